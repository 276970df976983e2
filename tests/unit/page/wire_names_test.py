#!/usr/bin/env python3
"""tavu-wire-names fills @NAME@ from the wire names, refuses a name it does not
know, and the page scripts spell none of our wire names themselves.

    wire_names_test.py <tavu-wire-names> <framework/page folder>
"""
import glob
import os
import re
import subprocess
import sys
import tempfile

tool, page_dir = sys.argv[1], sys.argv[2]
PLACEHOLDER = re.compile(r"@([A-Z_]+)@")
failures = []


def fill(text):
    with tempfile.TemporaryDirectory() as tmp:
        src, out = os.path.join(tmp, "in.js"), os.path.join(tmp, "out.js")
        with open(src, "w") as f:
            f.write(text)
        run = subprocess.run([tool, src, out], capture_output=True, text=True)
        filled = open(out).read() if os.path.exists(out) else None
        return run.returncode, filled, run.stderr


def check(what, ok):
    if not ok:
        failures.append(what)


# Placeholders are filled; an '@' that starts none stays as it is.
for given, expected in [
    ("const BASE = '@IPC_BASE@';", "const BASE = 'ipc://localhost/';"),
    ("'@STATUS_HEADER@' '@IPC_SCHEME@:'", "'X-Tavu-Status' 'ipc:'"),
    ("a@b.c @ @@ @lower@ @IPC_BASE x@", "a@b.c @ @@ @lower@ @IPC_BASE x@"),
    ("// Names in @…@ are filled.", "// Names in @…@ are filled."),
]:
    rc, out, err = fill(given)
    check(f"fill {given!r}: rc {rc}, {out!r}, {err!r}", rc == 0 and out == expected)

# A name that wire.hpp does not have fails the build and writes nothing.
for given in ["'@IPC_BASES@'", "ok @IPC_BASE@ then @NO_SUCH_NAME@"]:
    rc, out, err = fill(given)
    check(f"unknown name in {given!r}: rc {rc}, {out!r}", rc != 0 and out is None and "is no wire name" in err)

# Every script fills; no script spells one of our names (the schemes' bases,
# the X-Tavu-* headers, the globals) other than through its placeholder.
ours = {}
scripts = sorted(glob.glob(os.path.join(page_dir, "*.js")))
check("page scripts found", scripts)
for path in scripts:
    text = open(path).read()
    rc, _, err = fill(text)
    check(f"{os.path.basename(path)} fills: {err}", rc == 0)
    for name in set(PLACEHOLDER.findall(text)):
        _, value, _ = fill(f"@{name}@")
        if value and ("tavu" in value.lower() or "://" in value):
            ours[name] = value
check("our names found in the scripts", len(ours) >= 5)
for path in scripts:
    text = open(path).read().lower()
    for name, value in ours.items():
        check(f"{os.path.basename(path)} spells {value} (use @{name}@)", value.lower() not in text)

for f in failures:
    print("FAIL:", f)
print(f"{len(failures)} failure(s)")
sys.exit(1 if failures else 0)
