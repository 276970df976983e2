"""Running the real program under Xvfb for the web-view e2e scripts: servers
on threads, the program's environment in a temporary home, the run itself and
the printing of the page's checks.

    env = webview_e2e.program_env(tmp, home, config, TAVU_E2E_HTTP=...)
    report, code = webview_e2e.run(program, env)
    return webview_e2e.summarize(report, code, env, more_failures)
"""
import json
import os
import subprocess
import threading

import private_net


def serve(server):
    """Runs `server` on a daemon thread; answers it."""
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def program_env(tmp, home, config, **extra):
    """The program's environment: HOME and the XDG folders under `tmp`, no
    display of the caller's, software rendering; the page's report goes to
    tmp/report.json."""
    env = dict(os.environ)
    for k in ("WAYLAND_DISPLAY", "DISPLAY", private_net.INNER):
        env.pop(k, None)
    env.update(
        HOME=home,
        XDG_CONFIG_HOME=config,
        XDG_DATA_HOME=os.path.join(tmp, "data"),
        XDG_CACHE_HOME=os.path.join(tmp, "cache"),
        XDG_RUNTIME_DIR=tmp,
        TAVU_E2E_OUT=os.path.join(tmp, "report.json"),
        WEBKIT_DISABLE_COMPOSITING_MODE="1",
        GSK_RENDERER="cairo",
        NO_AT_BRIDGE="1",
    )
    env.update(extra)
    return env


def run(program, env, timeout=240):
    """Runs the program under Xvfb until its page reports; answers the report
    (None when there is none, with what the program printed) and its exit
    status."""
    cmd = ["xvfb-run", "-a", "-s", "-screen 0 1600x1000x24", program]
    try:
        p = subprocess.run(cmd, env=env, timeout=timeout, capture_output=True, text=True)
    except subprocess.TimeoutExpired:
        print("the e2e program did not report within the deadline")
        return None, 1
    if not os.path.exists(env["TAVU_E2E_OUT"]):
        print("no report; exit status", p.returncode)
        print(p.stdout)
        print(p.stderr)
        return None, p.returncode or 1
    with open(env["TAVU_E2E_OUT"]) as f:
        return json.load(f), p.returncode


def summarize(report, code, more_failures=()):
    """Prints the page's checks and the test's own failures; answers the
    script's exit status."""
    if report is None:
        return 1
    failed = [r for r in report["results"] if not r["ok"]]
    for r in report["results"]:
        print(("ok   " if r["ok"] else "FAIL ") + r["name"])
    for r in failed:
        print("FAIL", r["name"], "\n  got: ", json.dumps(r["got"], ensure_ascii=False),
              "\n  want:", json.dumps(r["want"], ensure_ascii=False))
    for m in more_failures:
        print("FAIL", m)
    print(len(report["results"]), "checks,", len(failed) + len(more_failures), "failed")
    return 1 if failed or more_failures or not report["results"] or code != 0 else 0
