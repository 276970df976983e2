#!/usr/bin/env python3
"""The format check on a small tree with the repository's .clang-format: it
lists exactly the C++ files of the project's folders that differ, and the
in-place run leaves nothing for it to list."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else
                       os.path.join(os.path.dirname(__file__), "..", "..", ".."))
SCRIPT = os.path.join(ROOT, "scripts", "format.py")

GOOD = "int answer() { return 42; }\n"
BAD = "int  answer( ){return 42;}\n"


def run(*args):
    p = subprocess.run([sys.executable, SCRIPT, *args], capture_output=True, text=True)
    return p.returncode, p.stdout + p.stderr


class FormatCheck(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.root = self.dir.name
        shutil.copy(os.path.join(ROOT, ".clang-format"), self.root)
        self.write("framework/core/good.hpp", GOOD)
        # Outside the project's C++: another folder, and a file that is not C++.
        self.write("build/generated.cpp", BAD)
        self.write("tests/unit/data/case.json", '{"a" :1}\n')

    def tearDown(self):
        self.dir.cleanup()

    def write(self, rel, text):
        path = os.path.join(self.root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)

    def read(self, rel):
        with open(os.path.join(self.root, rel)) as f:
            return f.read()

    def test_a_formatted_tree_passes(self):
        code, out = run("--check", self.root)
        self.assertEqual(code, 0, out)

    def test_each_badly_formatted_file_is_listed(self):
        bad = ["src/app.cpp", "manifest/ids.hpp", "tests/unit/x/x_test.cpp", "bench/b/b.cc",
               "fuzz/f/f.cpp", "tools/gen.cpp", "framework/gtk/webext/ext.c"]
        for rel in bad:
            self.write(rel, BAD)
        code, out = run("--check", self.root)
        self.assertEqual(code, 1, out)
        listed = [line for line in out.splitlines() if not line.startswith(f"{len(bad)} of ")]
        self.assertEqual(sorted(listed), sorted(bad), out)
        self.assertEqual(self.read("src/app.cpp"), BAD)

    def test_the_in_place_run_formats_what_the_check_lists(self):
        self.write("src/app.cpp", BAD)
        code, out = run(self.root)
        self.assertEqual(code, 0, out)
        self.assertEqual(self.read("src/app.cpp"), GOOD)
        self.assertEqual(self.read("framework/core/good.hpp"), GOOD)
        self.assertEqual(self.read("build/generated.cpp"), BAD)
        code, out = run("--check", self.root)
        self.assertEqual(code, 0, out)


if __name__ == "__main__":
    unittest.main()
