#!/usr/bin/env python3
"""The fetch bridge measured in the page of the real program.

usage: bench/fetch_page/run.py BUILD_DIR   (as root)

In a private network and mount namespace (as the fetch e2e test makes it) an
https server answers for the API host: /v1/lines sends 1,000 "data:" lines,
2 ms apart, noting when it wrote each, and /v1/big a 100 MiB
body. The page marks each line on the native side as it gets
it, and reports the body's rate; curl then
fetches the same body from the same server. Prints figures; never fails on
timing.
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e", "fetch"))
import e2e_program  # noqa: E402
import private_net  # noqa: E402
from run_fetch_e2e import API_HOST, pattern  # noqa: E402

BIG = 100 << 20
sent = {}  # line -> the server's monotonic clock when it wrote it


class Api(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    big = pattern(BIG, 3)

    def log_message(self, *a):
        pass

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        n = int(urllib.parse.parse_qs(url.query).get("n", ["0"])[0])
        if url.path == "/v1/lines":
            self.send_response(200)
            self.send_header("Content-Type", "text/event-stream")
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for i in range(n):
                time.sleep(0.002)
                data = b'data: {"i":%d}\n\n' % i
                sent[i] = time.monotonic_ns()
                self.wfile.write(b"%x\r\n" % len(data) + data + b"\r\n")
                self.wfile.flush()
            self.wfile.write(b"0\r\n\r\n")
        elif url.path == "/v1/big":
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(n))
            self.end_headers()
            view = memoryview(self.big)[:n]
            for at in range(0, n, 1 << 20):
                self.wfile.write(view[at:at + (1 << 20)])
        else:
            self.send_error(404)


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    program = os.path.join(build, "bench", "fetch_page", "tavu-bench-fetch-page")
    private_net.bring_up()
    with tempfile.TemporaryDirectory(prefix="tavu-bench-fetch-", ignore_cleanup_errors=True) as tmp:
        certs = private_net.name_and_trust(tmp, [API_HOST])

        server = ThreadingHTTPServer((private_net.ADDR, 443), Api)
        server.daemon_threads = True
        server.socket = private_net.tls_context(certs).wrap_socket(server.socket, server_side=True)
        threading.Thread(target=server.serve_forever, daemon=True).start()

        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", private_net.INNER)}
        report = os.path.join(tmp, "report.json")
        env.update(HOME=tmp, XDG_DATA_HOME=os.path.join(tmp, "data"), XDG_CACHE_HOME=os.path.join(tmp, "cache"),
                   XDG_RUNTIME_DIR=tmp, TAVU_BENCH_OUT=report, **e2e_program.DISPLAY_ENV)
        subprocess.run(e2e_program.under_xvfb(program), env=env, timeout=600, capture_output=True)
        with open(report) as f:
            r = json.load(f)
        if "error" in r:
            print("the page failed:", r["error"])
            return 1
        # The last run's 1,000 lines: mark time minus write time.
        lat = sorted((r["marks"][str(i)] - sent[i]) / 1e6 for i in range(1000) if str(i) in r["marks"])
        q = lambda p: lat[min(len(lat) - 1, int(p * len(lat)))]
        print(f"line latency (server write -> the page's mark reaches native code), {len(lat)} lines:")
        print(f"  median {statistics.median(lat):.3f} ms, p90 {q(0.9):.3f} ms, p99 {q(0.99):.3f} ms, "
              f"max {lat[-1]:.3f} ms")
        print(f"  (includes one page->native call; a small call's round trip is "
              f"{r['small_call_ms']:.3f} ms on average; the page's clock steps by {r['step_ms']:.3f} ms)")
        for b in r["body"]:
            print(f"100 MiB through the bridge to the page: {b['ms']:.0f} ms, "
                  f"{b['bytes'] / b['ms'] / 1e3:.0f} MB/s ({b['pieces']} pieces)")
        for _ in range(3):
            t0 = time.monotonic()
            got = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{size_download}",
                                  f"https://{API_HOST}/v1/big?n={BIG}"], capture_output=True, text=True).stdout
            t = (time.monotonic() - t0) * 1e3
            print(f"100 MiB through curl (same server):     {t:.0f} ms, {int(got) / t / 1e3:.0f} MB/s")
        server.shutdown()
    return 0


if __name__ == "__main__":
    if os.environ.get(private_net.INNER) != "1":
        private_net.reenter(__file__)
    sys.exit(main())
