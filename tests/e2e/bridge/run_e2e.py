#!/usr/bin/env python3
"""Runs the e2e program under Xvfb with its test page and checks the page's report.

usage: run_e2e.py PROGRAM SHOT_DIR [relaunch]
"""
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import e2e_program  # noqa: E402

program, shot_dir = sys.argv[1], sys.argv[2]
mode = sys.argv[3] if len(sys.argv) > 3 else "checks"
os.makedirs(shot_dir, exist_ok=True)
with tempfile.TemporaryDirectory(prefix="tavu-e2e-", ignore_cleanup_errors=True) as tmp:
    env = e2e_program.program_env(tmp, TAVU_E2E_MODE=mode)
    if mode == "checks":
        env["TAVU_E2E_SHOT"] = os.path.join(shot_dir, "e2e-page.png")
    cmd = e2e_program.under_xvfb(program)
    if mode == "relaunch":
        cmd += ["--e2e-arg", "ikinci değer"]
    try:
        p = subprocess.run(cmd, env=env, timeout=180, capture_output=True, text=True)
    except subprocess.TimeoutExpired:
        print("the e2e program did not report within the deadline")
        sys.exit(1)
    if not os.path.exists(env["TAVU_E2E_OUT"]):
        print("no report; exit status", p.returncode)
        print(p.stdout)
        print(p.stderr)
        sys.exit(1)
    report = json.load(open(env["TAVU_E2E_OUT"]))
    if p.returncode != 0:
        print("exit status", p.returncode, p.stderr)
        sys.exit(1)
failed = [r for r in report["results"] if not r["ok"]]
for r in report["results"]:
    print(("ok   " if r["ok"] else "FAIL ") + r["name"])
for r in failed:
    print("FAIL", r["name"], "\n  got: ", json.dumps(r["got"], ensure_ascii=False),
          "\n  want:", json.dumps(r["want"], ensure_ascii=False))
print(len(report["results"]), "checks,", len(failed), "failed")
sys.exit(1 if failed or not report["results"] else 0)
