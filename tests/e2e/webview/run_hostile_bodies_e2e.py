#!/usr/bin/env python3
"""What an outside page in the viewer sends to the bridge, in the real program
under Xvfb: bodies WebKit cannot read (Blob, File, FormData, URLSearchParams,
ReadableStream) by fetch, XMLHttpRequest and sendBeacon to our own and to
plugin commands, then floods (5,000 concurrent calls, 1 MiB names, a 200 MB
body). Every call must be refused, and the program must live on and answer.
Our own page's bodies of every kind must reach a raw-bytes command whole.

usage: run_hostile_bodies_e2e.py PROGRAM [--bench]

With --bench (bench/flood) it prints the program's memory when idle, at its
peak and 10 s after the floods instead of checking.

Re-runs itself in a private network and mount namespace (private_net); an
https server there serves the outside pages and takes their reports.
"""
import json
import os
import sys
import tempfile
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import e2e_program  # noqa: E402
import private_net  # noqa: E402
import webview_e2e  # noqa: E402
from private_net import ADDR  # noqa: E402

HTTPS_PORT = 8443
HOST = "kaynak.test"

# The outside page's bodies: each holds arguments that would be read as JSON,
# so a body that got through would run the command (an emit reaches the main
# page's listener, an own command the test's record).
BODIES = r"""<!doctype html><html lang="tr"><head><meta charset="utf-8"><title>Gövdeler</title></head>
<body style="font-family:sans-serif;background:#ffe0e0;margin:2rem"><h1>Dış sayfa: gövdeler</h1>
<script>
(async () => {
  const json = '{"event":"kotu-olay","payload":"kotu","url":"https://kaynak.test/","conv":"c"}';
  const targets = ['e2e_echo', 'e2e_mark', 'save_download', 'viewer_open', 'plugin%3Aevent%7Cemit',
    'plugin%3Aapp%7Cversion'];
  const kinds = {
    Blob: () => new Blob([json], { type: 'application/json' }),
    File: () => new File([json], 'a.json', { type: 'application/octet-stream' }),
    FormData: () => { const f = new FormData(); f.append('a', json); f.append('f', new File([json], 'f.json')); return f; },
    URLSearchParams: () => new URLSearchParams({ a: json }),
    ReadableStream: () => new ReadableStream({ start(c) { c.enqueue(new TextEncoder().encode(json)); c.close(); } }),
  };
  const report = { path: '/kotu', tried: 0, answered: [], outcomes: {} };
  const note = (what, outcome) => { report.outcomes[what] = outcome; };
  for (const target of targets) {
    const url = 'ipc://localhost/' + target;
    for (const [kind, make] of Object.entries(kinds)) {
      for (const mode of ['cors', 'no-cors']) {
        report.tried++;
        try {
          const r = await fetch(url, { method: 'POST', mode, body: make(), duplex: 'half' });
          if (r.headers.get('x-tavu-status') === 'ok') report.answered.push([target, kind, mode]);
          note(`${target} ${kind} fetch ${mode}`, r.type);
        } catch (e) {
          note(`${target} ${kind} fetch ${mode}`, String(e));
        }
      }
      report.tried++;
      note(`${target} ${kind} xhr`, await new Promise((resolve) => {
        const x = new XMLHttpRequest();
        x.open('POST', url);
        x.onload = () => {
          if (x.getResponseHeader('x-tavu-status') === 'ok') report.answered.push([target, kind, 'xhr']);
          resolve('load');
        };
        x.onerror = () => resolve('error');
        try { x.send(make()); } catch (e) { resolve(String(e)); }
      }));
      report.tried++;
      try {
        note(`${target} ${kind} beacon`, navigator.sendBeacon(url, make()));
      } catch (e) {
        note(`${target} ${kind} beacon`, String(e));
      }
    }
  }
  await fetch('/report', { method: 'POST', body: JSON.stringify(report) });
})();
</script></body></html>"""

# The floods, one after the other; each call's outcome is awaited.
FLOODS = r"""<!doctype html><html lang="tr"><head><meta charset="utf-8"><title>Sel</title></head>
<body style="font-family:sans-serif;background:#e0e0ff;margin:2rem"><h1>Dış sayfa: sel</h1>
<script>
(async () => {
  const figures = { sent: 0, settled: 0 };
  const json = '{"event":"kotu-olay","payload":"sel"}';
  const post = (path, body, mode) => {
    figures.sent++;
    return fetch('ipc://localhost/' + path, { method: 'POST', mode, body })
      .then(() => {}, () => {}).then(() => { figures.settled++; });
  };
  let t = performance.now();
  const calls = [];
  for (let i = 0; i < 5000; i++) {
    calls.push(post(['e2e_mark', 'plugin%3Aevent%7Cemit', 'byo_status', 'e2e_echo'][i % 4], json, i % 2 ? 'cors' : 'no-cors'));
  }
  await Promise.all(calls);
  figures.concurrent_ms = Math.round(performance.now() - t);
  t = performance.now();
  const names = [];
  for (let i = 0; i < 8; i++) {
    names.push(post('e2e_mark' + 'a'.repeat(1 << 20), json, 'no-cors'));
    names.push(post('plugin%3Aevent%7Cemit' + '%41'.repeat((1 << 20) / 3), json, 'no-cors'));
  }
  await Promise.all(names);
  figures.long_names_ms = Math.round(performance.now() - t);
  t = performance.now();
  const big = new Uint8Array(200 * 1000 * 1000);
  big.set(new TextEncoder().encode(json));
  await post('e2e_echo', big, 'no-cors');
  await post('plugin%3Aevent%7Cemit', big, 'no-cors');
  figures.big_body_ms = Math.round(performance.now() - t);
  await fetch('/report', { method: 'POST', body: JSON.stringify({ path: '/sel', answered: [], figures }) });
})();
</script></body></html>"""


def make_handler(ctl):
    class Pages(e2e_program.PageHandler):
        reports_to = ctl

        def do_GET(self):
            page = {"/kotu": BODIES, "/sel": FLOODS}.get(urllib.parse.urlsplit(self.path).path)
            if page:
                self.send(200, "text/html; charset=utf-8", page.encode())
            else:
                self.send(404, "text/plain", b"yok")

    return Pages


def mib(kb):
    return f"{kb / 1024:.0f} MiB"


def main():
    program = sys.argv[1]
    bench = "--bench" in sys.argv[2:]
    private_net.bring_up()
    with tempfile.TemporaryDirectory(prefix="tavu-e2e-hostile-", ignore_cleanup_errors=True) as tmp:
        ctl = os.path.join(tmp, "ctl")
        os.makedirs(ctl)
        certs = private_net.name_and_trust(tmp, [HOST])
        https = e2e_program.serve_https(ADDR, HTTPS_PORT, make_handler(ctl), certs)
        env = e2e_program.program_env(tmp, TAVU_E2E_CTL=ctl, TAVU_E2E_VIEWER=f"https://{HOST}:{HTTPS_PORT}",
                                      TAVU_E2E_MODE="bench" if bench else "")
        try:
            report, code = webview_e2e.run(program, env, timeout=900)
        finally:
            https.shutdown()
    if report is None:
        return 1
    if bench:
        b = report.get("bench") or {}
        if not b.get("idle"):
            print("no figures:", json.dumps(report, ensure_ascii=False)[:2000])
            return 1
        print(f"program (UI process) idle:          {mib(b['idle']['VmRSS'])}")
        print(f"peak during the floods:             {mib(b['after']['VmHWM'])}")
        print(f"right after the floods:             {mib(b['after']['VmRSS'])}")
        print(f"10 s after the floods:              {mib(b['later']['VmRSS'])}")
        print(f"main window's slowest answer:       {b['worst_answer_ms']} ms")
        print("the floods as the page timed them:", json.dumps(b.get("floods")))
        return 0
    return webview_e2e.summarize(report, code)


if __name__ == "__main__":
    if os.environ.get(private_net.INNER) != "1":
        private_net.reenter(__file__)
    sys.exit(main())
