#!/usr/bin/env python3
"""Keeps the project's C++ in the form the checked-in .clang-format gives it.

  scripts/format.py [--check] [ROOT]

Formats in place, with clang-format 14 and ROOT's .clang-format, every C++
source and header under ROOT's framework/, src/, manifest/, tests/, bench/,
fuzz/ and tools/ (ROOT is the repository by default). With --check it changes
nothing: it prints every file whose formatted form differs and exits 1 if there
is one; the unit test `format` runs it so.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys

ROOTS = ["framework", "src", "manifest", "tests", "bench", "fuzz", "tools"]
SOURCE_SUFFIXES = (".cpp", ".hpp", ".h", ".c", ".cc")
VIOLATION = re.compile(r"^(.+?):\d+:\d+: (?:error|warning): .*\[-Wclang-format-violations\]$", re.M)


def clang_format():
    """clang-format 14: other versions lay out the same style differently."""
    for name in ("clang-format-14", "clang-format"):
        path = shutil.which(name)
        if path and " version 14." in subprocess.run(
                [path, "--version"], capture_output=True, text=True).stdout:
            return path
    sys.exit("format: clang-format 14 is missing (Debian package clang-format-14)")


def sources(root):
    found = []
    for top in ROOTS:
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs[:] = sorted(d for d in dirs if not d.startswith("."))
            found += [os.path.join(folder, f) for f in sorted(files) if f.endswith(SOURCE_SUFFIXES)]
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--check", action="store_true",
                        help="change nothing; list the files that differ and fail if there is one")
    parser.add_argument("root", nargs="?", default=os.path.join(os.path.dirname(__file__), ".."))
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    tool = clang_format()
    command = [tool, "--style=file:" + os.path.join(root, ".clang-format")]
    files = sources(root)

    if not files:
        sys.exit(f"format: no C++ files under {root}")
    if not args.check:
        subprocess.run(command + ["-i"] + files, check=True)
        print(f"format: {len(files)} files formatted")
        return 0

    # One run over every file: clang-format starts slowly, and names each
    # file that differs on the lines of its report.
    p = subprocess.run(command + ["--dry-run", "--Werror"] + files, capture_output=True, text=True)
    reported = set(VIOLATION.findall(p.stderr))
    if p.returncode != 0 and not reported:
        sys.exit(f"format: clang-format failed: {p.stderr.strip()}")
    bad = [f for f in files if f in reported]
    for f in bad:
        print(os.path.relpath(f, root))
    if bad:
        print(f"{len(bad)} of {len(files)} files differ from clang-format 14's form; "
              "scripts/format.py formats them in place")
        return 1
    print(f"format: all {len(files)} files match .clang-format")
    return 0


if __name__ == "__main__":
    sys.exit(main())
