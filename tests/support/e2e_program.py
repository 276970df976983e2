"""Running a test build of the real program under Xvfb, inside the private
namespace of private_net: the servers of its outside pages, its environment
with folders of its own, and the report it writes before it ends.

    env = e2e_program.program_env(tmp, TAVU_E2E_VIEWER=...)
    report, p = e2e_program.run(program, env, timeout=600)
"""
import json
import os
import subprocess
import threading
from http.server import ThreadingHTTPServer

import private_net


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
        WEBKIT_DISABLE_COMPOSITING_MODE="1",
        GSK_RENDERER="cairo",
        NO_AT_BRIDGE="1",
    )
    env.update(extra)
    return env


def run(program, env, timeout):
    """Runs the program to its end; answers its report (None when it wrote
    none) and the finished process, or (None, None) when it hung."""
    cmd = ["xvfb-run", "-a", "-s", "-screen 0 1600x1000x24", program]
    try:
        p = subprocess.run(cmd, env=env, timeout=timeout, capture_output=True, text=True)
    except subprocess.TimeoutExpired:
        return None, None
    if not os.path.exists(env["TAVU_E2E_OUT"]):
        return None, p
    with open(env["TAVU_E2E_OUT"]) as f:
        return json.load(f), p
