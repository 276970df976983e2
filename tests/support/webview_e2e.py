"""The web-view e2e scripts' run of the program (see e2e_program) and the
printing of the page's checks.

    env = e2e_program.program_env(tmp, TAVU_E2E_HTTP=...)
    report, code = webview_e2e.run(program, env)
    return webview_e2e.summarize(report, code, more_failures)
"""
import json

import e2e_program


def run(program, env, timeout=240):
    """Runs the program under Xvfb until its page reports; answers the report
    (None when there is none, with what the program printed) and its exit
    status."""
    report, p = e2e_program.run(program, env, timeout)
    if p is None:
        print("the e2e program did not report within the deadline")
        return None, 1
    if report is None:
        print("no report; exit status", p.returncode)
        print(p.stdout)
        print(p.stderr)
        return None, p.returncode or 1
    return report, p.returncode


def summarize(report, code, more_failures=()):
    """Prints the page's checks and the test's own failures; answers the
    script's exit status."""
    if report is None:
        return 1
    failed = [r for r in report["results"] if not r["ok"]]
    for r in report["results"]:
        print(("ok   " if r["ok"] else "FAIL ") + r["name"])
    for r in failed:
        print("FAIL", r["name"], "\n  got: ", json.dumps(r["got"], ensure_ascii=False),
              "\n  want:", json.dumps(r["want"], ensure_ascii=False))
    for m in more_failures:
        print("FAIL", m)
    print(len(report["results"]), "checks,", len(failed) + len(more_failures), "failed")
    return 1 if failed or more_failures or not report["results"] or code != 0 else 0
