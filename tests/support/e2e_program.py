"""Running a test build of the real program under Xvfb, inside the private
namespace of private_net: the servers of its outside pages, its environment
with folders of its own, and the report it writes before it ends. The one
home of the display and rendering every e2e run and bench uses; shell scripts
take them from tests/support/e2e_display.sh.

    env = e2e_program.program_env(tmp, TAVU_E2E_VIEWER=...)
    report, p = e2e_program.run(program, env, timeout=600)
"""
import json
import os
import shlex
import subprocess
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import private_net

XVFB_SCREEN = "-screen 0 1600x1000x24"
# Xvfb has no GPU: software rendering; and no accessibility bus to wait for.
DISPLAY_ENV = {"WEBKIT_DISABLE_COMPOSITING_MODE": "1", "GSK_RENDERER": "cairo", "NO_AT_BRIDGE": "1"}


def under_xvfb(*cmd):
    """The command run on a private X server of its own."""
    return ["xvfb-run", "-a", "-s", XVFB_SCREEN, *cmd]


class PageHandler(BaseHTTPRequestHandler):
    """A quiet HTTP/1.1 handler for the test's page servers."""
    protocol_version = "HTTP/1.1"
    reports_to = None  # the control folder of the viewer pages' reports

    def log_message(self, *a):
        pass

    def send(self, code, ctype, data, disposition=None):
        self.send_response(code)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        if disposition:
            self.send_header("Content-Disposition", disposition)
        self.end_headers()
        self.wfile.write(data)

    def body(self):
        return self.rfile.read(int(self.headers.get("Content-Length", "0")))

    def do_POST(self):
        """A viewer page's report goes to reports_to/viewer-reports.jsonl, one
        line a report, where the program's e2e_viewer_reports reads it."""
        data = self.body()
        if self.path == "/report" and self.reports_to:
            with open(os.path.join(self.reports_to, "viewer-reports.jsonl"), "ab") as f:
                f.write(data.replace(b"\n", b" ") + b"\n")
        self.send(200, "text/plain", b"ok")


def serve(server):
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def serve_https(addr, port, handler, certs):
    server = ThreadingHTTPServer((addr, port), handler)
    server.socket = private_net.tls_context(certs).wrap_socket(server.socket, server_side=True)
    return serve(server)


def program_env(tmp, **extra):
    """The program's environment: home, configuration, data, cache and runtime
    folders under tmp, no display of the caller's, software rendering; the
    report goes to tmp/report.json."""
    env = dict(os.environ)
    for k in ("WAYLAND_DISPLAY", "DISPLAY", private_net.INNER):
        env.pop(k, None)
    for d in ("home", "config", "data", "cache"):
        os.makedirs(os.path.join(tmp, d), exist_ok=True)
    env.update(
        HOME=os.path.join(tmp, "home"),
        XDG_CONFIG_HOME=os.path.join(tmp, "config"),
        XDG_DATA_HOME=os.path.join(tmp, "data"),
        XDG_CACHE_HOME=os.path.join(tmp, "cache"),
        XDG_RUNTIME_DIR=tmp,
        TAVU_E2E_OUT=os.path.join(tmp, "report.json"),
        **DISPLAY_ENV,
    )
    env.update(extra)
    return env


def run(program, env, timeout, args=()):
    """Runs the program with args to its end; answers its report (None when it
    wrote none) and the finished process, or (None, None) when it hung."""
    try:
        p = subprocess.run(under_xvfb(program, *args), env=env, timeout=timeout, capture_output=True,
                           text=True)
    except subprocess.TimeoutExpired:
        return None, None
    if not os.path.exists(env["TAVU_E2E_OUT"]):
        return None, p
    with open(env["TAVU_E2E_OUT"]) as f:
        return json.load(f), p


if __name__ == "__main__" and sys.argv[1:] == ["--shell"]:
    # For e2e_display.sh.
    print("E2E_XVFB_ARGS=(-a -s " + shlex.quote(XVFB_SCREEN) + ")")
    print("E2E_DISPLAY_ENV=(" + " ".join(shlex.quote(f"{k}={v}") for k, v in DISPLAY_ENV.items()) + ")")
