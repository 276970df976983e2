#!/usr/bin/env python3
"""Runs the e2e program under Xvfb with its test page and checks the page's report.

usage: run_e2e.py PROGRAM SHOT_DIR [relaunch]
"""
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import e2e_program  # noqa: E402
import webview_e2e  # noqa: E402

program, shot_dir = sys.argv[1], sys.argv[2]
mode = sys.argv[3] if len(sys.argv) > 3 else "checks"
os.makedirs(shot_dir, exist_ok=True)
with tempfile.TemporaryDirectory(prefix="tavu-e2e-", ignore_cleanup_errors=True) as tmp:
    env = e2e_program.program_env(tmp, TAVU_E2E_MODE=mode)
    if mode == "checks":
        env["TAVU_E2E_SHOT"] = os.path.join(shot_dir, "e2e-page.png")
    args = ["--e2e-arg", "ikinci değer"] if mode == "relaunch" else []
    report, code = webview_e2e.run(program, env, timeout=180, args=args)
sys.exit(webview_e2e.summarize(report, code))
