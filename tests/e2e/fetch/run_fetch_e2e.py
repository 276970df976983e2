#!/usr/bin/env python3
"""The page's fetch bridge and the updater in the real program under Xvfb.

usage: run_fetch_e2e.py PROGRAM SHOT_DIR

Re-runs itself in a private network and mount namespace: lo up with
198.18.0.1/32, the API host and the update endpoints' hosts named in a private
/etc/hosts, and a certificate authority made here and now added to the trust
bundle seen inside the namespace only. One https server answers for all three
hosts; listeners on ports 80 and 8443 count connections that must never come.

The program runs from a copy in a temporary folder. The update it is offered
is that copy with a mark at its end, signed by a throwaway minisign key whose
public half the test program uses in place of the built-in one. After the
page's first phase the program installs the update and starts again from the
new file; the second phase reports from there, then installs a signed update
that is not a program: the install answers that the program could not be
started again, and the page runs on in its window.
"""
import base64
import json
import os
import platform
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import e2e_program  # noqa: E402
import private_net  # noqa: E402
from private_net import ADDR, sh  # noqa: E402

API_HOST = "api.quodrix.ai"
SITE_HOST = "quodrix.ai"
STORE_HOST = "storage.googleapis.com"
MARK = b"\n#tavu-e2e-update 0.2.0\n"
PKG_PATH = "/quodrix-tavu-releases/pkg/quodrix-tavu"
UNSTARTABLE = "bu bir program değil\n".encode()
ACK_WAIT = 120  # seconds the chat server waits for the page's acknowledgement


class Keys:
    """Throwaway minisign keys and signatures (base64 of the files, as the manifest holds them)."""

    def __init__(self, d):
        self.d = d

    def make(self, name):
        pub, sec = os.path.join(self.d, name + ".pub"), os.path.join(self.d, name + ".key")
        sh("minisign", "-G", "-W", "-p", pub, "-s", sec, capture_output=True)
        return pub, sec

    def sign(self, sec, data):
        f = os.path.join(self.d, "to-sign.bin")
        with open(f, "wb") as out:
            out.write(data)
        if os.path.exists(f + ".minisig"):
            os.remove(f + ".minisig")
        sh("minisign", "-S", "-s", sec, "-m", f, capture_output=True)
        with open(f + ".minisig", "rb") as sig:
            return base64.b64encode(sig.read()).decode()


def pattern(n, seed):
    return bytes((i * 31 + seed) & 255 for i in range(256)) * (n // 256) + \
        bytes((i * 31 + seed) & 255 for i in range(n % 256))


def make_handler(ctl, log, update):
    def ctl_path(name):
        return os.path.join(ctl, name)

    def put(name, text):
        with open(ctl_path(name) + ".tmp", "w") as f:
            f.write(str(text))
        os.rename(ctl_path(name) + ".tmp", ctl_path(name))

    def wait_file(name, seconds):
        # A wait for the page, not a measurement: generous on purpose.
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if os.path.exists(ctl_path(name)):
                return True
            time.sleep(0.01)
        return False

    def scenario():
        try:
            with open(ctl_path("scenario")) as f:
                return f.read()
        except FileNotFoundError:
            return "none"

    class Api(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *a):
            pass

        def host(self):
            return (self.headers.get("Host") or "").split(":")[0]

        def send(self, code, ctype, data, extra=()):
            self.send_response(code)
            self.send_header("Content-Type", ctype)
            self.send_header("Content-Length", str(len(data)))
            for k, v in extra:
                self.send_header(k, v)
            self.end_headers()
            self.wfile.write(data)

        def start_chunks(self, ctype):
            self.send_response(200)
            self.send_header("Content-Type", ctype)
            self.send_header("Transfer-Encoding", "chunked")
            self.send_header("Cache-Control", "no-cache")
            self.end_headers()

        def chunk(self, data):
            self.wfile.write(b"%x\r\n" % len(data) + data + b"\r\n")
            self.wfile.flush()

        def end_chunks(self):
            self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()

        def do_GET(self):
            self.handle_any(b"")

        def do_POST(self):
            n = int(self.headers.get("Content-Length", "0"))
            self.handle_any(self.rfile.read(n))

        def handle_any(self, body):
            url = urllib.parse.urlsplit(self.path)
            host, path = self.host(), url.path
            log.append(f"{self.command} {host} {path}")
            try:
                if host == API_HOST:
                    self.api(path, urllib.parse.parse_qs(url.query), body)
                elif host in (SITE_HOST, STORE_HOST):
                    self.updates(host, path)
                else:
                    self.send(421, "text/plain", b"misdirected")
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
                self.close_connection = True

        def api(self, path, query, body):
            if path == "/v1/hello":
                self.send(200, "text/plain; charset=utf-8", "merhaba dünya".encode(),
                          [("X-Echo", self.headers.get("x-istek", ""))])
            elif path == "/v1/redirect":
                self.send(302, "text/plain", b"", [("Location", "/v1/hello")])
            elif path == "/v1/redirect-out":
                self.send(302, "text/plain", b"", [("Location", f"https://{SITE_HOST}/v1/forbidden-redirect")])
            elif path == "/v1/chat":
                self.chat(body)
            elif path == "/v1/endless":
                self.endless("endless-closed")
            elif path == "/v1/slow-head":
                put("slow-head-arrived", 1)
                wait_file("release-head", ACK_WAIT)
                self.endless("slow-head-closed")
            elif path == "/v1/upload":
                intact = body == pattern(len(body), 7)
                self.send(200, "application/json", json.dumps({"length": len(body), "intact": intact}).encode())
            elif path == "/v1/big":
                n = int(query.get("n", ["0"])[0])
                data = pattern(n, 3)
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Content-Length", str(n))
                self.end_headers()
                for at in range(0, n, 1 << 20):
                    self.wfile.write(data[at:at + (1 << 20)])
            else:
                self.send(404, "text/plain; charset=utf-8", "bulunamadı".encode())

        def chat(self, body):
            question = json.loads(body or b"{}").get("soru")
            if question != "Kira artış oranı nedir?":
                self.send(400, "text/plain", b"soru yok")
                return
            self.start_chunks("text/event-stream")
            result = "ok"
            for i in range(8):
                line = json.dumps({"i": i, "text": f"parça {i}: Yargıtay kararı"}, ensure_ascii=False)
                self.chunk(f"data: {line}\n\n".encode())
                # Once one line has gone unseen the result is known: no more waiting.
                if result == "ok" and not wait_file(f"chat-ack-{i}", ACK_WAIT):
                    result = f"line {i} was not received before the server went on"
            self.chunk(b"data: [DONE]\n\n")
            self.end_chunks()
            put("chat-result", result)

        def endless(self, closed_name):
            sent = 0
            try:
                self.start_chunks("text/event-stream")
                while sent < 3000:
                    self.chunk(b'data: {"tick": %d}\n\n' % sent)
                    sent += 1
                    time.sleep(0.02)
                self.end_chunks()
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
                put(closed_name, sent)
                raise

        def updates(self, host, path):
            sc = scenario()
            if sc == "unstartable":
                log[-1] += " (unstartable)"
            if path in ("/tavu/latest.json", "/quodrix-tavu-releases/latest.json"):
                first = host == SITE_HOST
                manifest = update["manifests"].get(sc)
                if manifest is None or (sc == "good" and first):
                    self.send(503, "text/plain", b"bakimda")
                else:
                    self.send(200, "application/json", manifest)
            elif path == PKG_PATH:
                self.send(200, "application/octet-stream", update["package"])
            elif path == PKG_PATH + "-tampered":
                self.send(200, "application/octet-stream", update["tampered"])
            elif path == PKG_PATH + "-unstartable":
                self.send(200, "application/octet-stream", UNSTARTABLE)
            else:
                self.send(404, "text/plain", b"yok")

    return Api


class Canary:
    """Counts connections on a port where nothing may arrive."""

    def __init__(self, port):
        self.count = 0
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((ADDR, port))
        self.sock.listen(16)
        threading.Thread(target=self.run, daemon=True).start()

    def run(self):
        while True:
            try:
                c, _ = self.sock.accept()
            except OSError:
                return
            self.count += 1
            c.close()


def manifests(keys, package):
    good_pub, good_sec = keys.make("good")
    _, other_sec = keys.make("other")
    good_sig = keys.sign(good_sec, package)
    plat = "linux-" + {"amd64": "x86_64", "arm64": "aarch64"}.get(platform.machine(), platform.machine())

    def manifest(version, signature, url=f"https://{STORE_HOST}{PKG_PATH}"):
        entry = {"url": url}
        if signature is not None:
            entry["signature"] = signature
        return json.dumps({"version": version, "notes": "Yeni sürüm: karar araması hızlandı",
                           "pub_date": "2026-12-13T12:00:00Z", "platforms": {plat: entry}}).encode()

    table = {
        "older": manifest("0.1.60", good_sig),
        "same": manifest("0.1.61", good_sig),
        "unsigned": manifest("0.2.0", None),
        "wrong-key": manifest("0.2.0", keys.sign(other_sec, package)),
        "tampered": manifest("0.2.0", good_sig, f"https://{STORE_HOST}{PKG_PATH}-tampered"),
        "good": manifest("0.2.0", good_sig),
        "unstartable": manifest("0.2.1", keys.sign(good_sec, UNSTARTABLE),
                                f"https://{STORE_HOST}{PKG_PATH}-unstartable"),
    }
    with open(good_pub, "rb") as f:
        pubkey = base64.b64encode(f.read()).decode()
    return table, pubkey


def main():
    program, shot_dir = sys.argv[1], os.path.abspath(sys.argv[2])
    os.makedirs(shot_dir, exist_ok=True)
    private_net.bring_up()
    failures = []

    def check(name, ok, detail=""):
        print(("ok   " if ok else "FAIL ") + name + ("" if ok else "  " + str(detail)))
        if not ok:
            failures.append(name)

    with tempfile.TemporaryDirectory(prefix="tavu-e2e-fetch-", ignore_cleanup_errors=True) as tmp:
        ctl, home, keydir, app = (os.path.join(tmp, d) for d in ("ctl", "home", "keys", "app"))
        for d in (ctl, home, keydir, app):
            os.makedirs(d)
        certs = private_net.name_and_trust(tmp, [API_HOST, SITE_HOST, STORE_HOST])

        # The program runs from a copy that the update replaces.
        copy = os.path.join(app, os.path.basename(program))
        shutil.copy2(program, copy)
        os.chmod(copy, 0o755)
        with open(copy, "rb") as f:
            original = f.read()
        package = original + MARK
        tampered = package + b"\n#eklenen\n"
        table, pubkey = manifests(Keys(keydir), package)
        update = {"manifests": table, "package": package, "tampered": tampered}
        with open(os.path.join(ctl, "package-size"), "w") as f:
            f.write(str(len(package)))
        with open(os.path.join(ctl, "program-path"), "w") as f:
            f.write(copy)

        log = []
        server = ThreadingHTTPServer((ADDR, 443), make_handler(ctl, log, update))
        server.daemon_threads = True
        server.socket = private_net.tls_context(certs).wrap_socket(server.socket, server_side=True)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        canaries = {port: Canary(port) for port in (80, 8443)}

        env = e2e_program.program_env(
            tmp,
            TAVU_E2E_CTL=ctl,
            TAVU_E2E_PUBKEY=pubkey,
            TAVU_E2E_MARK=MARK.decode(),
            TAVU_E2E_SHOT=os.path.join(shot_dir, "fetch-updater.png"),
        )
        out = env["TAVU_E2E_OUT"]
        cmd = e2e_program.under_xvfb(copy)
        try:
            p = subprocess.run(cmd, env=env, timeout=330, capture_output=True, text=True)
        except subprocess.TimeoutExpired as e:
            p = None
            print("the e2e program did not finish within the deadline")
            print(e.stderr.decode(errors="replace") if isinstance(e.stderr, bytes) else e.stderr)
        finally:
            server.shutdown()

        reports = {}
        for phase in ("first", "second", "install-failed"):
            try:
                with open(f"{out}.{phase}") as f:
                    reports[phase] = json.load(f)
            except FileNotFoundError:
                pass
        for phase in ("first", "second"):
            for r in reports.get(phase, {}).get("results", []):
                print(("ok   " if r["ok"] else "FAIL ") + f"[{phase}] " + r["name"])
                if not r["ok"]:
                    failures.append(r["name"])
                    print("  got: ", json.dumps(r["got"], ensure_ascii=False),
                          "\n  want:", json.dumps(r["want"], ensure_ascii=False))
        check("the first phase reported", "first" in reports and reports["first"]["results"])
        check("the installed update reported from its restart", "second" in reports,
              json.dumps(reports.get("install-failed"), ensure_ascii=False))
        with open(copy, "rb") as f:
            check("the program file is the last installed package, which is no program",
                  f.read() == UNSTARTABLE)
        check("nothing else is left beside the program", os.listdir(app) == [os.path.basename(copy)],
              os.listdir(app))
        check("no request outside the scope reached a server",
              not [line for line in log if "forbidden" in line], [l for l in log if "forbidden" in l])
        check("no connection on ports 80 and 8443",
              all(c.count == 0 for c in canaries.values()), {k: c.count for k, c in canaries.items()})
        # The last check: the first endpoint is asked, then the second, then the package.
        tail = [line for line in log if line.split()[1] in (SITE_HOST, STORE_HOST)
                and not line.endswith("(unstartable)")][-3:]
        want_tail = [f"GET {SITE_HOST} /tavu/latest.json",
                     f"GET {STORE_HOST} /quodrix-tavu-releases/latest.json",
                     f"GET {STORE_HOST} {PKG_PATH}"]
        check("the endpoints in their order, then the package", tail == want_tail, tail)
        check("the program ended normally", p is not None and p.returncode == 0,
              None if p is None else (p.returncode, p.stderr[-3000:]))
    print(len(failures), "failed; screenshot:", env["TAVU_E2E_SHOT"])
    return 1 if failures else 0


if __name__ == "__main__":
    if os.environ.get(private_net.INNER) != "1":
        private_net.reenter(__file__)
    sys.exit(main())
