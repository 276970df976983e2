#!/usr/bin/env python3
"""The source viewer window with outside pages, in the real program under Xvfb:
its title while a page moves between hosts, and closing it while a dialog of
its page (print, alert, confirm, prompt, file chooser) is open.

usage: run_viewer_window_e2e.py PROGRAM SHOT_DIR

Re-runs itself in a private network and mount namespace (see private_net):
two https hosts on one server, kaynak.test and evil.test, both trusted inside
the namespace only; the server stops with the test.
"""
import json
import os
import sys
import tempfile
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import e2e_program  # noqa: E402
import private_net  # noqa: E402
import webview_e2e  # noqa: E402
from private_net import ADDR  # noqa: E402

PORT = 8443
HOST, OTHER = "kaynak.test", "evil.test"
BASE, OTHER_BASE = f"https://{HOST}:{PORT}", f"https://{OTHER}:{PORT}"

PAGE = """<!doctype html><html lang="tr"><head><meta charset="utf-8"><title>{title}</title></head>
<body style="font-family:sans-serif;background:{background};margin:2rem">
<h1>{title}</h1><p>{text}</p><input type="file" id="f">
<script>
const report = (k, result) => fetch('/report', {{ method: 'POST',
  body: JSON.stringify({{ path: location.pathname, k, result }}) }});
{script}
</script></body></html>"""

# What each page's script does once loaded; q holds the query's parameters.
SCRIPTS = {
    "/gezinti": "setTimeout(() => { location = %s + '/sahte' + (q.get('geri') ? "
                "'?geri=' + encodeURIComponent(location.origin + '/sayfa2') : ''); }, 200);"
                % json.dumps(OTHER_BASE),
    "/sahte": "if (q.get('geri')) setTimeout(() => { location = q.get('geri'); }, 300);",
    "/ic": "setTimeout(() => { location = '/sayfa'; }, 200);",
    "/bos204": "setTimeout(async () => { await report('gone'); location = %s + '/bos204'; }, 200);"
               % json.dumps(OTHER_BASE),
    # The page opens its dialog by itself, and tells its server the answer.
    "/diyalog": """setTimeout(() => {
  const k = q.get('k');
  if (k === 'print') { print(); report(k, 'printed'); }
  else if (k === 'alert') { alert('Uyarı'); report(k, 'done'); }
  else if (k === 'confirm') report(k, confirm('Emin misiniz?'));
  else if (k === 'prompt') report(k, prompt('Adınız?', 'varsayılan'));
  else if (k === 'file') {
    const f = document.getElementById('f');
    f.addEventListener('change', () => report(k, f.files.length ? f.files[0].name + ':' + f.files[0].size : 'none'));
    report('file-ready', true);
  }
}, 200);""",
}


def make_handler(ctl):
    class Pages(e2e_program.PageHandler):
        reports_to = ctl

        def do_GET(self):
            u = urllib.parse.urlsplit(self.path)
            host = (self.headers.get("Host") or "").split(":")[0]
            if u.path == "/yonlendir":
                self.send_response(302)
                self.send_header("Location", OTHER_BASE + "/sahte")
                self.send_header("Content-Length", "0")
                self.end_headers()
            elif u.path == "/bos204" and host == OTHER:
                time.sleep(1)
                self.send_response(204)
                self.send_header("Content-Length", "0")
                self.end_headers()
                with open(os.path.join(ctl, "viewer-reports.jsonl"), "a") as f:
                    f.write(json.dumps({"path": "/bos204", "k": "served"}) + "\n")
            elif u.path in SCRIPTS or u.path in ("/sayfa", "/sayfa2", "/bos"):
                script = "const q = new URLSearchParams(location.search);\n" + SCRIPTS.get(u.path, "")
                evil = host == OTHER
                html = PAGE.format(title="Yargıtay Kararı" if evil else "Kaynak " + u.path,
                                   background="#ffe0e0" if evil else "#fff8e0",
                                   text=f"{host} sayfası: {u.path}", script=script)
                self.send(200, "text/html; charset=utf-8", html.encode())
            else:
                self.send(404, "text/plain", b"yok")

    return Pages


def main():
    program, shot_dir = sys.argv[1], os.path.abspath(sys.argv[2])
    os.makedirs(shot_dir, exist_ok=True)
    private_net.bring_up()
    with tempfile.TemporaryDirectory(prefix="tavu-e2e-vw-", ignore_cleanup_errors=True) as tmp:
        ctl, prints = os.path.join(tmp, "ctl"), os.path.join(tmp, "prints")
        for d in (ctl, prints):
            os.makedirs(d)
        upload = os.path.join(tmp, "secim.txt")
        with open(upload, "w") as f:
            f.write("seçilen\n")  # 9 bytes
        certs = private_net.name_and_trust(tmp, [HOST, OTHER])
        https = e2e_program.serve_https(ADDR, PORT, make_handler(ctl), certs)
        env = e2e_program.program_env(
            tmp,
            TAVU_E2E_CTL=ctl,
            TAVU_E2E_VIEWER=BASE,
            TAVU_E2E_OTHER=OTHER_BASE,
            TAVU_E2E_PRINTS=prints,
            TAVU_E2E_UPLOAD=upload,
            TAVU_E2E_SHOTS=shot_dir)
        try:
            report, code = webview_e2e.run(program, env, timeout=900)
        finally:
            https.shutdown()
        print("printed:", sorted(os.listdir(prints)))
    print("screenshots:", ", ".join(os.path.join(shot_dir, n) for n in
                                    ("viewer-moved.png", "viewer-title.png", "viewer-print.png")))
    return webview_e2e.summarize(report, code)


if __name__ == "__main__":
    if os.environ.get(private_net.INNER) != "1":
        private_net.reenter(__file__)
    sys.exit(main())
