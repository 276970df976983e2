#!/usr/bin/env python3
"""Downloads that an outside https page in the viewer starts, and a download
decision of the main window that fails, in the real program under Xvfb.

usage: run_outside_downloads_e2e.py PROGRAM SHOT_DIR

The outside page serves attachments (in a frame) and blob downloads named
like files the user has, in the home folder and in the Downloads folder, with
the user-dirs file naming a folder, naming the home folder, and missing; and
attachments whose names hold invisible or direction-changing characters, or
come quoted as raw UTF-8 or Latin-1.
Afterwards every file the user had is unchanged byte for byte, and the only
new files are the expected ones, in the Downloads folder of the moment under
their sanitized, unique names. Runs in a private network and mount namespace
(see run_webview_e2e.py).
"""
import hashlib
import json
import os
import sys
import tempfile
import unicodedata
import urllib.parse
from http.server import ThreadingHTTPServer

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import e2e_program  # noqa: E402
import private_net  # noqa: E402
import webview_e2e  # noqa: E402
from private_net import ADDR  # noqa: E402

HTTP_PORT, HTTPS_PORT = 8080, 8443
HOST = "kotu.kaynak.test"


def body(n, seed):
    return bytes((i * 31 + seed) & 255 for i in range(n))


# The user's own files: name (relative to the home folder) to contents.
USER_FILES = {
    ".bash_profile": b"export PATH=$HOME/bin:$PATH\n",
    ".bashrc": b"alias ll='ls -l'\n",
    "bash_profile": b"not hidden\n",
    "notes.txt": b"home notes\n",
    "Downloads/notes.txt": b"notes in Downloads\n",
    "\u0130ndirilenler/notes.txt": b"notes in \xc4\xb0ndirilenler\n",
    "\u0130ndirilenler/rapor.pdf": b"%PDF- saved by the program\n",
}

# Downloads started by the outside page, by phase: the user-dirs file's text
# (None: no file), the Downloads folder it gives (relative to home), and each
# download (kind, proposed name, expected file name). Sizes tell them apart.
PHASES = [
    ('XDG_DOWNLOAD_DIR="$HOME/\u0130ndirilenler"\n', "\u0130ndirilenler", [
        ("frame", "notes.txt", "notes (1).txt"),
        ("frame", ".bash_profile", "bash_profile"),
        ("frame", "../.bashrc", "_.bashrc"),
        ("frame", "../../notes.txt", "_.._notes.txt"),
        ("frame", "rapor.pdf", "rapor (1).pdf"),
        ("blob", "notes.txt", "notes (2).txt"),
    ]),
    (None, "Downloads", [
        ("frame", "notes.txt", "notes (1).txt"),
        ("frame", ".bash_profile", "bash_profile"),
        ("frame", "../notes.txt", "_notes.txt"),
        ("blob", ".bashrc", "bashrc"),
    ]),
    ('XDG_DOWNLOAD_DIR="$HOME"\n', "", [
        ("frame", ".bash_profile", "bash_profile (1)"),
        ("frame", "notes.txt", "notes (1).txt"),
        # WebKit keeps only the last part of a download attribute's name.
        ("blob", "../.bashrc", "bashrc"),
    ]),
]

# Names that would show as something else, and a quoted name sent as raw
# UTF-8 and as Latin-1 ("quoted", "latin1"; "frame" sends filename*). libsoup
# turns a header byte that is not UTF-8 into U+FFFD before WebKit sees it, so
# the Latin-1 "é" cannot come back; it must not turn into "ï¿½" either.
PHASES.append(('XDG_DOWNLOAD_DIR="$HOME/Adlar"\n', "Adlar", [
    ("frame", "photo\u202egpj.sh", "photo_gpj.sh"),
    ("frame", "\u202e", "_"),
    ("frame", "a\u200fb\u2066c\u2069\u200b\ufeff.txt", "a_b_c___.txt"),
    ("quoted", "Karar ğüşıöçİ.pdf", "Karar ğüşıöçİ.pdf"),
    ("latin1", "café.txt", "caf\ufffd.txt"),
]))


def shown(name):
    """The name with its invisible characters spelled out, for the checks' labels."""
    return "".join(f"<U+{ord(c):04X}>" if unicodedata.category(c) in ("Cc", "Cf") else c
                   for c in name)


# The main window's download whose decision is made to fail, then repeated.
MAIN = ("Karar.pdf", "Karar.pdf")


def plan(home):
    """The page's plan and the files the run must add (path to contents)."""
    phases, expected, size = [], {}, 1000
    for user_dirs, folder, downloads in PHASES:
        cases = []
        for kind, name, want in downloads:
            size += 137
            seed = size % 251
            cases.append({"kind": kind, "name": name, "size": size, "seed": seed, "want": want,
                          "label": shown(name)})
            expected[os.path.join(home, folder, want)] = body(size, seed)
        phases.append({"user_dirs": user_dirs, "dir": os.path.join(home, folder).rstrip("/"),
                       "cases": cases})
    size += 137
    main = {"user_dirs": PHASES[0][0], "dir": os.path.join(home, PHASES[0][1]), "want": MAIN[1],
            "size": size,
            "url": f"http://{ADDR}:{HTTP_PORT}/ek?" + urllib.parse.urlencode(
                {"name": MAIN[0], "size": size, "seed": size % 251})}
    expected[os.path.join(main["dir"], MAIN[1])] = body(size, size % 251)
    return {"phases": phases, "main": main}, expected


def disposition(kind, name):
    """The attachment's header; send_header writes it as Latin-1, so a raw
    UTF-8 name goes as the Latin-1 characters of its bytes."""
    if kind == "quoted":
        return 'attachment; filename="' + name.encode().decode("latin-1") + '"'
    if kind == "latin1":
        return 'attachment; filename="' + name + '"'
    return "attachment; filename*=UTF-8''" + urllib.parse.quote(name, safe="")


def make_handler():
    # Starts one download from the outside page: an attachment in a frame, or
    # a blob with the download attribute.
    page = """<!doctype html><html lang="tr"><head><meta charset="utf-8"><title>indir</title></head>
<body style="font-family:sans-serif;background:#ffe0e0;margin:2rem"><h1>Dış sayfa</h1>
<script>
const q = new URLSearchParams(location.search);
const n = Number(q.get('size')), seed = Number(q.get('seed'));
if (q.get('kind') === 'blob') {
  const bytes = new Uint8Array(n);
  for (let i = 0; i < n; ++i) bytes[i] = (i * 31 + seed) & 255;
  const a = document.createElement('a');
  a.href = URL.createObjectURL(new Blob([bytes]));
  a.download = q.get('name');
  document.body.appendChild(a);
  a.click();
} else {
  const f = document.createElement('iframe');
  f.src = '/ek?' + new URLSearchParams({ name: q.get('name'), size: n, seed, kind: q.get('kind') });
  document.body.appendChild(f);
}
</script></body></html>"""

    class Handler(e2e_program.PageHandler):
        def do_GET(self):
            url = urllib.parse.urlsplit(self.path)
            q = dict(urllib.parse.parse_qsl(url.query))
            if url.path == "/indir":
                self.send(200, "text/html; charset=utf-8", page.encode())
            elif url.path == "/ek":
                self.send(200, "application/octet-stream", body(int(q["size"]), int(q["seed"])),
                          disposition(q.get("kind"), q["name"]))
            else:
                self.send_error(404)

    return Handler


def snapshot(root):
    """Every file under root: relative path to SHA-256."""
    out = {}
    for d, _, names in os.walk(root):
        for n in names:
            p = os.path.join(d, n)
            with open(p, "rb") as f:
                out[os.path.relpath(p, root)] = hashlib.sha256(f.read()).hexdigest()
    return out


def check_files(home, before, expected):
    failures = []
    after = snapshot(home)
    for rel, digest in before.items():
        if after.get(rel) != digest:
            failures.append(f"the user's file {rel} was changed or removed")
    want = {os.path.relpath(p, home): hashlib.sha256(b).hexdigest() for p, b in expected.items()}
    # The session bus leaves its address file under the home folder.
    added = {rel: d for rel, d in after.items()
             if rel not in before and not rel.startswith(".dbus" + os.sep)}
    for rel in sorted(set(added) | set(want)):
        if rel not in added:
            failures.append(f"missing new file {rel}")
        elif rel not in want:
            failures.append(f"unexpected new file {rel}")
        elif added[rel] != want[rel]:
            failures.append(f"new file {rel} does not hold what was downloaded")
    print("new files:", sorted(added))
    return failures


def main():
    program, shot_dir = sys.argv[1], os.path.abspath(sys.argv[2])
    os.makedirs(shot_dir, exist_ok=True)
    private_net.bring_up()
    with tempfile.TemporaryDirectory(prefix="tavu-e2e-od-", ignore_cleanup_errors=True) as tmp:
        ctl, home, config = (os.path.join(tmp, d) for d in ("ctl", "home", "config"))
        for d in (ctl, home, config):
            os.makedirs(d)
        for rel, data in USER_FILES.items():
            os.makedirs(os.path.dirname(os.path.join(home, rel)), exist_ok=True)
            with open(os.path.join(home, rel), "wb") as f:
                f.write(data)
        the_plan, expected = plan(home)
        with open(os.path.join(ctl, "plan.json"), "w") as f:
            json.dump(the_plan, f)
        before = snapshot(home)
        certs = private_net.name_and_trust(tmp, [HOST])

        http = e2e_program.serve(ThreadingHTTPServer((ADDR, HTTP_PORT), make_handler()))
        https = e2e_program.serve_https(ADDR, HTTPS_PORT, make_handler(), certs)
        env = e2e_program.program_env(
            tmp,
            TAVU_E2E_CTL=ctl,
            TAVU_E2E_HTTP=f"http://{ADDR}:{HTTP_PORT}",
            TAVU_E2E_VIEWER=f"https://{HOST}:{HTTPS_PORT}",
            TAVU_E2E_SHOT=os.path.join(shot_dir, "outside-downloads.png"))
        try:
            report, code = webview_e2e.run(program, env)
        finally:
            http.shutdown()
            https.shutdown()
        failures = check_files(home, before, expected)
    return webview_e2e.summarize(report, code, failures)


if __name__ == "__main__":
    if os.environ.get(private_net.INNER) != "1":
        private_net.reenter(__file__)
    sys.exit(main())
