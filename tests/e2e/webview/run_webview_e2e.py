#!/usr/bin/env python3
"""Web-view downloads and the source viewer in the real program under Xvfb.

usage: run_webview_e2e.py PROGRAM SHOT_DIR

Re-runs itself in a private network and mount namespace: lo up with
198.18.0.1/32, the test's host name in a private /etc/hosts, and a certificate
authority made here and now added to the trust bundle seen inside the
namespace only. An http server serves the attachments, an https server the
viewer's pages; both stop with the test.
"""
import glob
import json
import os
import socket
import struct
import sys
import tempfile
import time
import urllib.parse
from http.server import ThreadingHTTPServer

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import e2e_program  # noqa: E402
import private_net  # noqa: E402
import webview_e2e  # noqa: E402
from private_net import ADDR  # noqa: E402

HTTP_PORT, HTTPS_PORT = 8080, 8443
HOST = "www.www.kaynak.test"


def body(n, seed):
    return bytes((i * 31 + seed) & 255 for i in range(n))


def make_http_handler(ctl, downloads):
    class Files(e2e_program.PageHandler):
        def head(self, length, disposition):
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(length))
            self.send_header("Content-Disposition", disposition)
            self.send_header("Connection", "close")
            self.end_headers()

        def do_GET(self):
            path = urllib.parse.urlsplit(self.path).path
            try:
                if path == "/karar":
                    data = body(30000, 1)
                    self.head(len(data), 'attachment; filename="Karar: 2023/15.pdf"')
                    self.wfile.write(data)
                elif path == "/ad":
                    # A name in a quoted filename, as raw UTF-8 bytes (written
                    # as the Latin-1 characters of its bytes), or in filename*.
                    q = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(self.path).query))
                    data = body(int(q["size"]), 4)
                    name = q["name"]
                    if q.get("form") == "quoted":
                        disposition = 'attachment; filename="' + name.encode().decode("latin-1") + '"'
                    else:
                        disposition = "attachment; filename*=UTF-8''" + urllib.parse.quote(name, safe="")
                    self.head(len(data), disposition)
                    self.wfile.write(data)
                elif path == "/yavas":
                    # Held after the first part until the page says go on.
                    data = body(20000, 2)
                    self.head(len(data), "attachment; filename*=UTF-8''Yava%C5%9F%20belge.pdf")
                    self.wfile.write(data[:5000])
                    self.wfile.flush()
                    flag = os.path.join(ctl, "release-yavas")
                    for _ in range(1200):
                        if os.path.exists(flag):
                            break
                        time.sleep(0.1)
                    self.wfile.write(data[5000:])
                elif path == "/kesik":
                    # Promises more than it sends, then hangs up.
                    self.head(200000, 'attachment; filename="Kesik.pdf"')
                    self.wfile.write(body(10000, 3))
                    self.wfile.flush()
                    for _ in range(600):
                        # WebKit writes in the download's private folder.
                        if glob.glob(os.path.join(downloads, ".tavu-indirme-*", "Kesik.pdf*")):
                            break
                        time.sleep(0.1)
                    # Once the download has its file, a reset, as a dropped network connection ends.
                    self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                               struct.pack("ii", 1, 0))
                    self.connection.close()
                    self.close_connection = True
                else:
                    self.send_error(404)
            except (BrokenPipeError, ConnectionResetError):
                pass

    return Files


def make_viewer_handler(ctl):
    page = """<!doctype html><html lang="tr"><head><meta charset="utf-8"><title>{title}</title></head>
<body style="font-family:sans-serif;background:#fff8e0;margin:2rem">
<h1>{title}</h1><p>Dış kaynak sayfası: {path}</p>
<script>
(async () => {{
  const report = {{ path: {path_js}, ipc: typeof window.__TAVU_IPC__, channel: typeof window.__TAVU_CHANNEL__, calls: [] }};
  const tries = [['e2e_mark', {{}}], ['viewer_open', {{ url: location.origin + '/sayfa9', title: 'sayfadan' }}]];
  for (const [cmd, args] of tries) {{
    try {{
      const r = await fetch('ipc://localhost/' + cmd, {{ method: 'POST', body: JSON.stringify(args),
        headers: {{ 'Content-Type': 'application/json' }} }});
      report.calls.push({{ cmd, ok: r.headers.get('x-tavu-status') === 'ok', status: r.headers.get('x-tavu-status'), body: await r.text() }});
    }} catch (e) {{
      report.calls.push({{ cmd, ok: false, error: String(e) }});
    }}
  }}
  await fetch('/report', {{ method: 'POST', body: JSON.stringify(report) }});
}})();
</script></body></html>"""

    # An outside page that asks the bridge's scheme for calls it must never
    # get: names that are not UTF-8 (which once ended the program), an own
    # command and a plugin command, by image and by fetch.
    hostile = """<!doctype html><html lang="tr"><head><meta charset="utf-8"><title>Boz</title></head>
<body style="font-family:sans-serif;background:#ffe0e0;margin:2rem"><h1>Dış sayfa</h1>
<script>
(async () => {
  const report = { path: '/boz', ipc: typeof window.__TAVU_IPC__, channel: typeof window.__TAVU_CHANNEL__,
    images: [], calls: [] };
  const image = (src) => new Promise((resolve) => {
    const img = new Image();
    img.onload = () => resolve({ src, loaded: true });
    img.onerror = () => resolve({ src, loaded: false });
    img.src = src;
    document.body.appendChild(img);
  });
  for (const path of ['%C3', '%C3%28', '%FF%FE', 'e2e_mark', 'plugin%3Aevent%7Clisten', 'plugin:app|version']) {
    report.images.push(await image('ipc://localhost/' + path));
  }
  const posts = [['%C3%28', '{}'], ['%ED%A0%80', '{}'], ['e2e_mark', '{}'], ['e2e_mark', '{"t":"\\ud83d"}'],
    ['e2e_mark', '{bozuk'], ['viewer_open', '{"url":"https://x.test/","title":"t"}'],
    ['plugin%3Aevent%7Clisten', '{"event":"tavu-download"}'], ['plugin%3Aapp%7Cversion', '{}']];
  for (const [path, body] of posts) {
    for (const mode of ['cors', 'no-cors']) {
      try {
        const r = await fetch('ipc://localhost/' + path, { method: 'POST', mode, body,
          headers: mode === 'cors' ? { 'Content-Type': 'application/json' } : {} });
        report.calls.push({ path, mode, ok: r.headers.get('x-tavu-status') === 'ok',
          status: r.headers.get('x-tavu-status'), body: await r.text() });
      } catch (e) {
        report.calls.push({ path, mode, ok: false, error: String(e) });
      }
    }
  }
  await fetch('/report', { method: 'POST', body: JSON.stringify(report) });
})();
</script></body></html>"""

    class Pages(e2e_program.PageHandler):
        reports_to = ctl

        def do_GET(self):
            path = urllib.parse.urlsplit(self.path).path
            if path == "/boz":
                self.send(200, "text/html; charset=utf-8", hostile.encode())
            elif path.startswith("/sayfa"):
                html = page.format(title="Kaynak " + path[6:], path=path, path_js=json.dumps(path))
                self.send(200, "text/html; charset=utf-8", html.encode())
            else:
                self.send(404, "text/plain", b"yok")

    return Pages


def main():
    program, shot_dir = sys.argv[1], os.path.abspath(sys.argv[2])
    os.makedirs(shot_dir, exist_ok=True)
    private_net.bring_up()
    with tempfile.TemporaryDirectory(prefix="tavu-e2e-wv-", ignore_cleanup_errors=True) as tmp:
        ctl = os.path.join(tmp, "ctl")
        home = os.path.join(tmp, "home")
        config = os.path.join(tmp, "config")
        for d in (ctl, home, config):
            os.makedirs(d)
        certs = private_net.name_and_trust(tmp, [HOST])

        # The Downloads folder comes from the user's folder settings.
        downloads = os.path.join(home, "İndirilenler")
        with open(os.path.join(config, "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOWNLOAD_DIR="$HOME/İndirilenler"\n')

        http = e2e_program.serve(ThreadingHTTPServer((ADDR, HTTP_PORT), make_http_handler(ctl, downloads)))
        https = e2e_program.serve_https(ADDR, HTTPS_PORT, make_viewer_handler(ctl), certs)

        env = e2e_program.program_env(
            tmp,
            TAVU_E2E_CTL=ctl,
            TAVU_E2E_HTTP=f"http://{ADDR}:{HTTP_PORT}",
            TAVU_E2E_VIEWER=f"https://{HOST}:{HTTPS_PORT}",
            TAVU_E2E_SHOT=os.path.join(shot_dir, "viewer.png"))
        try:
            report, code = webview_e2e.run(program, env)
        finally:
            http.shutdown()
            https.shutdown()
        left = sorted(os.listdir(downloads)) if os.path.isdir(downloads) else None
    print("Downloads folder at the end:", left)
    print("screenshot:", env["TAVU_E2E_SHOT"])
    return webview_e2e.summarize(report, code)


if __name__ == "__main__":
    if os.environ.get(private_net.INNER) != "1":
        private_net.reenter(__file__)
    sys.exit(main())
