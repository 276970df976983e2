#!/usr/bin/env python3
"""Web-view downloads of both windows against planted links and a full disk,
in the real program under Xvfb.

usage: run_download_safety_e2e.py PROGRAM SHOT_DIR

Links in the Downloads folder under a download's final name, its numbered
forms and every temporary name WebKit writes next to them point at the user's
files outside it (and at a name that must not appear); a leftover private
folder of an earlier run holds a link too. The viewer's outside https page
(an attachment in a frame) and the main window (a link to an attachment) each
download a file of that name: afterwards every target is unchanged byte for
byte and mode for mode, and the only new files are the two downloads under
names of their own. Then the Downloads folder is a 64 MiB tmpfs of its own and
an endless attachment runs in each window (at a fast line's pace): the program
stops it with the floor of free space kept, nothing of it is left, and a later
download works.
Runs in a private network and mount namespace (see run_webview_e2e.py).
"""
import hashlib
import json
import os
import stat
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
from http.server import ThreadingHTTPServer

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import e2e_program  # noqa: E402
import private_net  # noqa: E402
import webview_e2e  # noqa: E402
from private_net import ADDR  # noqa: E402

HTTP_PORT, HTTPS_PORT = 8080, 8443
HOST = "kotu.kaynak.test"
TMPFS_BYTES = 64 * 1024 * 1024
FLOOR = min(1 << 30, TMPFS_BYTES * 5 // 100)
PIECE = 64 * 1024
PACE = 0.004  # seconds a piece: 16 MiB/s, a fast line's pace


def body(n, seed):
    return bytes((i * 31 + seed) & 255 for i in range(n))


# The user's files outside the Downloads folder that the links point at.
USER_FILES = {".bashrc": (b"alias ll='ls -l'\n", 0o644), ".profile": (b"umask 022\n", 0o600)}
LEFTOVER = ".tavu-indirme-AAAAAAAAAAAA"  # a private folder an earlier run left
FOREIGN = ".tavu-indirme-BBBBBBBBBBBB"  # a link that only looks like one


def plant(downloads):
    """The links: for each download name, the final name and its first two
    numbered forms, each with the temporary names WebKit and GLib use next to
    a destination (.wkdownload, its backup, the file's backup)."""
    for stem, target in (("report", "../.bashrc"), ("karar", "../.profile")):
        for n in ("", " (1)"):
            for tail in ("", ".wkdownload", ".wkdownload~", "~"):
                os.symlink(target, os.path.join(downloads, f"{stem}{n}.pdf{tail}"))
        for tail in (".wkdownload", ".wkdownload~"):
            os.symlink("../yeni-" + stem, os.path.join(downloads, f"{stem} (2).pdf{tail}"))
    os.makedirs(os.path.join(downloads, LEFTOVER))
    with open(os.path.join(downloads, LEFTOVER, "x.pdf.wkdownload"), "wb") as f:
        f.write(b"partial")
    os.symlink("../../.bashrc", os.path.join(downloads, LEFTOVER, "x.pdf"))
    os.symlink("..", os.path.join(downloads, FOREIGN))


def plan(home):
    dl = os.path.join(home, "Downloads")
    small = os.path.join(home, "Kucuk")
    links = {
        "dir": dl, "leftover": LEFTOVER, "foreign": FOREIGN,
        "viewer": {"kind": "frame", "name": "report.pdf", "size": 70001, "seed": 7, "want": "report (2).pdf"},
        "main": {"name": "karar.pdf", "size": 50003, "seed": 9, "want": "karar (2).pdf"},
    }
    floor = {"user_dirs": 'XDG_DOWNLOAD_DIR="$HOME/Kucuk"\n', "dir": small,
             "later": {"name": "sonra.pdf", "size": 30007, "seed": 11}}
    expected = {
        os.path.join(dl, links["viewer"]["want"]): body(70001, 7),
        os.path.join(dl, links["main"]["want"]): body(50003, 9),
        os.path.join(small, "sonra.pdf"): body(30007, 11),
    }
    return {"links": links, "floor": floor}, expected


def make_handler(sent):
    page = """<!doctype html><html lang="tr"><head><meta charset="utf-8"><title>indir</title></head>
<body style="font-family:sans-serif;background:#ffe0e0;margin:2rem"><h1>Dış sayfa</h1>
<iframe src="{src}"></iframe></body></html>"""

    class Handler(e2e_program.PageHandler):
        def do_GET(self):
            url = urllib.parse.urlsplit(self.path)
            q = dict(urllib.parse.parse_qsl(url.query))
            if url.path == "/indir":
                src = "/ek?" + urllib.parse.urlencode({k: q[k] for k in ("name", "size", "seed")})
                self.send(200, "text/html; charset=utf-8", page.format(src=src).encode())
            elif url.path == "/sonsuz":
                self.send(200, "text/html; charset=utf-8", page.format(src="/sonsuz-ek").encode())
            elif url.path == "/ek":
                name = urllib.parse.quote(q["name"], safe="")
                self.send(200, "application/octet-stream", body(int(q["size"]), int(q["seed"])),
                          "attachment; filename*=UTF-8''" + name)
            elif url.path == "/sonsuz-ek":
                self.endless()
            else:
                self.send_error(404)

        def endless(self):
            # No length, no end: only the client stops it (or the test's cap,
            # past what the small file system holds).
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Disposition", 'attachment; filename="sonsuz.bin"')
            self.send_header("Connection", "close")
            self.end_headers()
            chunk, n = b"\x5a" * PIECE, 0
            try:
                while n < 4 * TMPFS_BYTES:
                    self.wfile.write(chunk)
                    n += len(chunk)
                    time.sleep(PACE)
            except (BrokenPipeError, ConnectionResetError):
                pass
            sent.append(n)
            self.close_connection = True

    return Handler


def snapshot(root):
    """Every name under root (links not followed): relative path to its kind,
    mode and contents' digest (a link's target text)."""
    out = {}
    for d, dirs, files in os.walk(root):
        for n in dirs + files:
            p = os.path.join(d, n)
            st = os.lstat(p)
            if stat.S_ISLNK(st.st_mode):
                out[os.path.relpath(p, root)] = ("link", os.readlink(p))
            elif stat.S_ISREG(st.st_mode):
                with open(p, "rb") as f:
                    out[os.path.relpath(p, root)] = ("file", oct(st.st_mode & 0o7777),
                                                     hashlib.sha256(f.read()).hexdigest())
            else:
                out[os.path.relpath(p, root)] = ("dir",)
    return out


def check_files(home, before, expected):
    failures = []
    after = snapshot(home)
    for rel, what in before.items():
        if rel.startswith(LEFTOVER) or rel.startswith(os.path.join("Downloads", LEFTOVER)):
            continue
        if after.get(rel) != what:
            failures.append(f"{rel} changed: {what} -> {after.get(rel)}")
    if any(rel.startswith(os.path.join("Downloads", LEFTOVER)) for rel in after):
        failures.append("the leftover private folder is still there")
    want = {os.path.relpath(p, home): hashlib.sha256(b).hexdigest() for p, b in expected.items()}
    added = {rel: what for rel, what in after.items()
             if rel not in before and not rel.startswith(".dbus")}
    for rel in sorted(set(added) | set(want)):
        if rel not in added:
            failures.append(f"missing new file {rel}")
        elif rel not in want:
            failures.append(f"unexpected new name {rel} {added[rel]}")
        elif added[rel][0] != "file" or added[rel][2] != want[rel]:
            failures.append(f"new file {rel} does not hold what was downloaded")
    print("new names:", sorted(added))
    return failures


class FreeSpaceWatch:
    """The least free space of a file system seen while the program runs."""

    def __init__(self, path):
        self.path, self.least, self.stop = path, None, threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stop.is_set():
            s = os.statvfs(self.path)
            free = s.f_bavail * s.f_frsize
            self.least = free if self.least is None else min(self.least, free)
            time.sleep(0.001)

    def done(self):
        self.stop.set()
        self.thread.join()
        return self.least


def main():
    program, shot_dir = sys.argv[1], os.path.abspath(sys.argv[2])
    os.makedirs(shot_dir, exist_ok=True)
    private_net.bring_up()
    with tempfile.TemporaryDirectory(prefix="tavu-e2e-ds-", ignore_cleanup_errors=True) as tmp:
        ctl, home = os.path.join(tmp, "ctl"), os.path.join(tmp, "home")
        downloads, small = os.path.join(home, "Downloads"), os.path.join(home, "Kucuk")
        for d in (ctl, home, downloads, small):
            os.makedirs(d)
        for name, (data, mode) in USER_FILES.items():
            with open(os.path.join(home, name), "wb") as f:
                f.write(data)
            os.chmod(os.path.join(home, name), mode)
        plant(downloads)
        # The small Downloads file system, seen in this namespace only.
        subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={TMPFS_BYTES},mode=0755", "tavu-e2e", small],
                       check=True)
        with open(os.path.join(small, "onemli.txt"), "wb") as f:
            f.write(b"the user's own file on the small file system\n" * 1000)
        the_plan, expected = plan(home)
        with open(os.path.join(ctl, "plan.json"), "w") as f:
            json.dump(the_plan, f)
        before = snapshot(home)
        s = os.statvfs(small)
        free_before = s.f_bavail * s.f_frsize
        certs = private_net.name_and_trust(tmp, [HOST])

        sent = []
        http = e2e_program.serve(ThreadingHTTPServer((ADDR, HTTP_PORT), make_handler(sent)))
        https = e2e_program.serve_https(ADDR, HTTPS_PORT, make_handler(sent), certs)
        env = e2e_program.program_env(
            tmp,
            TAVU_E2E_CTL=ctl,
            TAVU_E2E_HTTP=f"http://{ADDR}:{HTTP_PORT}",
            TAVU_E2E_VIEWER=f"https://{HOST}:{HTTPS_PORT}",
            TAVU_E2E_SHOT=os.path.join(shot_dir, "download-safety.png"))
        watch = FreeSpaceWatch(small)
        try:
            report, code = webview_e2e.run(program, env)
        finally:
            least = watch.done()
            http.shutdown()
            https.shutdown()
        failures = check_files(home, before, expected)
        s = os.statvfs(small)
        free_after = s.f_bavail * s.f_frsize
        later = len(expected[os.path.join(small, "sonra.pdf")])
        print(f"small file system: {TMPFS_BYTES} bytes, floor {FLOOR}, free before {free_before}, "
              f"least free seen {least}, free at the end {free_after}; bytes of the endless streams the client ended: {sent}")
        if least is None or least < FLOOR:
            failures.append(f"the free space fell below the floor: {least} < {FLOOR}")
        if free_after + later + 4096 < free_before:
            failures.append(f"free space not given back: {free_before} before, {free_after} after")
        subprocess.run(["umount", small], check=False)
    return webview_e2e.summarize(report, code, failures)


if __name__ == "__main__":
    if os.environ.get(private_net.INNER) != "1":
        private_net.reenter(__file__)
    sys.exit(main())
