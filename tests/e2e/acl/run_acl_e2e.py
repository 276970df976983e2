#!/usr/bin/env python3
"""Runs the rights e2e program under Xvfb on a private desktop and checks what
reached the system: the stand-in URL handler (a .desktop entry in a temporary
XDG data folder), the stand-in notification service and file manager on a
private session bus, and the program's own record of calls that reached it.

usage: run_acl_e2e.py PROGRAM SERVICES SHOT_DIR [restart]
"""
import http.server
import json
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import e2e_program  # noqa: E402

program, services, shot_dir = sys.argv[1], sys.argv[2], sys.argv[3]
mode = sys.argv[4] if len(sys.argv) > 4 else "checks"
here = os.path.dirname(os.path.abspath(__file__))
os.makedirs(shot_dir, exist_ok=True)
failures = []


def check(name, ok, detail=""):
    print(("ok   " if ok else "FAIL ") + name + ("" if ok else "  " + str(detail)))
    if not ok:
        failures.append(name)


def wait_for(pred, seconds=120):
    # A wait for something to happen, not a measurement: generous on purpose.
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if pred():
            return True
        time.sleep(0.1)
    return pred()


def lines(path):
    try:
        with open(path, encoding="utf-8") as f:
            return [l.rstrip("\n") for l in f if l.strip()]
    except FileNotFoundError:
        return []


done = {}


class Probe(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        u = urllib.parse.urlparse(self.path)
        q = urllib.parse.parse_qs(u.query)
        if u.path == "/probe.html":
            body = open(os.path.join(here, "probe.html"), "rb").read()
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        if u.path == "/done":
            done[q["who"][0]] = json.loads(q["seen"][0])
        self.send_response(204)
        self.end_headers()

    def log_message(self, *a):
        pass


with tempfile.TemporaryDirectory(prefix="tavu-acl-e2e-", ignore_cleanup_errors=True) as tmp:
    env = e2e_program.program_env(tmp)
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    # The system's data and configuration folders are private too.
    for k, v in dict(XDG_DATA_DIRS="sys-data", XDG_CONFIG_DIRS="sys-config").items():
        env[k] = os.path.join(tmp, v)
        os.makedirs(env[k])
    opened_log = os.path.join(tmp, "opened.log")
    recorder = os.path.join(tmp, "record-open")
    with open(recorder, "w") as f:
        f.write("#!/bin/sh\nprintf '%%s\\n' \"$1\" >> '%s'\n" % opened_log)
    os.chmod(recorder, 0o755)
    types = ["x-scheme-handler/" + s for s in ("http", "https", "mailto", "tel", "vscode", "cursor")]
    types.append("inode/directory")
    os.makedirs(os.path.join(env["XDG_DATA_HOME"], "applications"))
    with open(os.path.join(env["XDG_DATA_HOME"], "applications", "tavu-test-recorder.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Recorder\nNoDisplay=true\n"
                "Exec=%s %%u\nMimeType=%s;\n" % (recorder, ";".join(types)))
    with open(os.path.join(env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\n" + "".join(t + "=tavu-test-recorder.desktop\n" for t in types))
    reveal = os.path.join(env["HOME"], "Karar 1.pdf")
    open(reveal, "w").write("x")

    # The private session bus and the stand-in services on it.
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"], env=env,
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
    services_log = os.path.join(tmp, "services.log")
    svc = subprocess.Popen([services, "--log", services_log, "--notifications", "--file-manager"],
                           env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    ready = svc.stdout.readline().strip() == "ready"

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Probe)
    threading.Thread(target=server.serve_forever, daemon=True).start()

    report = env["TAVU_E2E_OUT"]
    reached = os.path.join(tmp, "reached.log")
    env.update(
        TAVU_E2E_MODE=mode,
        TAVU_E2E_REACHED=reached,
        TAVU_E2E_REVEAL=reveal,
        TAVU_E2E_PROBE="http://127.0.0.1:%d/probe.html" % server.server_address[1],
        # The data folders are private; the installed schemas stay visible.
        GSETTINGS_SCHEMA_DIR="/usr/share/glib-2.0/schemas",
    )
    if mode == "checks":
        env["TAVU_E2E_SHOT"] = os.path.join(shot_dir, "acl-e2e.png")
    cmd = e2e_program.under_xvfb(program)
    proc = subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            text=True, start_new_session=True)
    try:
        check("stand-in services ready", ready)
        if mode == "restart":
            for phase in ("first", "second"):
                path = report + "." + phase
                check("reported in the %s run" % phase, wait_for(lambda: os.path.exists(path)))
                if os.path.exists(path):
                    # The writer may not be done yet: wait for a whole report.
                    report_of = {}

                    def whole():
                        try:
                            report_of["results"] = json.load(open(path))["results"]
                            return True
                        except (ValueError, KeyError):
                            return False
                    check("whole report in the %s run" % phase, wait_for(whole))
                    for r in report_of.get("results", []):
                        check(r["name"], r["ok"], json.dumps(r, ensure_ascii=False))
        else:
            check("page reported", wait_for(lambda: os.path.exists(report)))
            check("outside pages probed", wait_for(lambda: "main" in done and "kaynak" in done),
                  sorted(done))
            data = json.load(open(report)) if os.path.exists(report) else {"results": []}
            if "error" in data:
                check("page ran to the end", False, data["error"])
            for r in data["results"]:
                check(r["name"], r["ok"], json.dumps(r, ensure_ascii=False))

            allowed = ["https://quodrix.ai/fiyatlar", "https://www.yargitay.gov.tr/", "http://example.org/a",
                       "mailto:destek@quodrix.ai", "tel:+902120000000", "vscode:extension/x",
                       "cursor://deeplink/mcp", "https://www.yargitay.gov.tr/karar"]
            # Allowed addresses and the two taken-over links reach the handler.
            wait_for(lambda: len(set(lines(opened_log)) & set(allowed + ["mailto:destek@quodrix.ai"])) >= len(allowed))
            opened = lines(opened_log)
            for url in allowed:
                check("system opened " + url, url in opened, opened)
            for url in ("file:///etc/hostname", "https://www.mevzuat.gov.tr/plain"):
                check("system did not open " + url, url not in opened, opened)
            check("nothing opened for outside pages", not any("from-" in u for u in opened), opened)

            log = [json.loads(l) for l in lines(services_log)]
            shown = [e for e in log if e["method"] == "Notify"]
            check("notification reached the service",
                  any(e["summary"] == "Rapor hazır" and e["body"] == "Karar analizi tamamlandı"
                      and e["app"] == "quodrix" for e in shown), log)
            reveal_uri = "file://" + urllib.parse.quote(reveal)
            check("file manager asked to show the item",
                  any(e["method"] == "ShowItems" and e["uris"] == [reveal_uri] for e in log), log)

            got = lines(reached)
            check("own command from the local page reached the dispatcher", "own:main-local" in got, got)
            for who in ("kaynak", "main"):
                check("nothing from the outside page in " + who + " reached native code",
                      not any(g.endswith(":" + who) for g in got), got)
                seen = done.get(who, {})
                check("no bridge script in the outside page of " + who, seen.get("ipc") == "undefined", seen)
    finally:
        os.killpg(proc.pid, signal.SIGTERM)
        try:
            out, _ = proc.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            out, _ = proc.communicate()
        if failures:
            print(out[-4000:])
        server.shutdown()
        svc.terminate()
        svc.wait()
        bus.terminate()
        bus.wait()

print(len(failures), "failed")
sys.exit(1 if failures else 0)
