#!/usr/bin/env python3
"""The layering check on a copy of the tree: clean as it is, and each kind of
fault it exists for is reported with its file and line."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else
                       os.path.join(os.path.dirname(__file__), "..", "..", ".."))
SCRIPT = os.path.join(ROOT, "scripts", "check_layers.py")


def copy_tree(dest):
    for top in ("framework", "manifest", "src"):
        shutil.copytree(os.path.join(ROOT, top), os.path.join(dest, top),
                        ignore=shutil.ignore_patterns("*.js", "*.png", "*.sh", "dist"))


def run(root):
    p = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)
    return p.returncode, p.stdout


class CheckLayers(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        copy_tree(self.dir.name)

    def tearDown(self):
        self.dir.cleanup()

    def read(self, rel):
        with open(os.path.join(self.dir.name, rel)) as f:
            return f.read()

    def write(self, rel, text, mode="a"):
        with open(os.path.join(self.dir.name, rel), mode) as f:
            f.write(text)

    def test_the_tree_is_clean(self):
        code, out = run(self.dir.name)
        self.assertEqual(code, 0, out)

    def test_each_fault_is_reported_where_it_is(self):
        cases = [
            # (file, added line, expected text)
            ("framework/core/result.hpp", '#include "manifest/identity.hpp"\n',
             'framework/core may not include manifest'),
            ("framework/plugins/app.cpp", '#include "framework/app/context.hpp"\n',
             'framework/plugins may not include framework/app'),
            ("framework/headless/headless_app.cpp", '#include "src/dispatch.hpp"\n',
             'framework/headless may not include src'),
            ("src/dispatch.cpp", '#include "framework/gtk/gtk_internal.hpp"\n',
             'src may not include framework/gtk'),
            ("framework/bridge/call.cpp", '#include "tests/support/netns.hpp"\n',
             'from outside the layers'),
            ("src/win/connect.cpp", '#include "nowhere/thing.hpp"\n',
             'is in no module of the layer table'),
            # Namespaces follow folders.
            ("framework/plugins/updater/install.cpp", "namespace tavu::updater {}\n",
             "opens namespace tavu::updater; its own is tavu::plugins::updater"),
            ("src/downloads/naming.cpp", "namespace tavu::gtk {}\n",
             "opens namespace tavu::gtk; its own is tavu::downloads"),
            ("framework/core/bytes.hpp", "namespace tavu::bridge {}\n",
             "opens namespace tavu::bridge; its own is tavu"),
            ("src/dispatch.cpp", "namespace tavu {}\n",
             "opens namespace tavu; its own is tavu::program"),
        ]
        for rel, line, expected in cases:
            with self.subTest(rel=rel):
                before = self.read(rel)
                self.write(rel, line)
                number = before.count("\n") + 1
                code, out = run(self.dir.name)
                self.assertEqual(code, 1, out)
                self.assertIn(f"{rel}:{number}: ", out)
                self.assertIn(expected, out)
                self.write(rel, before, "w")

    def test_a_file_outside_its_namespace_is_reported(self):
        rel = "src/viewer/viewer.hpp"
        self.write(rel, self.read(rel).replace("tavu::viewer", "tavu::bridge"), "w")
        code, out = run(self.dir.name)
        self.assertEqual(code, 1, out)
        self.assertIn(f"{rel}:", out)
        self.assertIn("src/viewer never opens its namespace tavu::viewer", out)

    def test_an_include_without_its_link_is_reported(self):
        cmake = "src/win/CMakeLists.txt"
        text = self.read(cmake)
        self.write(cmake, text.replace(" tavu_bridge", ""), "w")
        code, out = run(self.dir.name)
        self.assertEqual(code, 1, out)
        self.assertIn("src/win's target does not link tavu_bridge", out)


if __name__ == "__main__":
    unittest.main()
