"""The e2e scripts' run of the program (see e2e_program) and the printing of
the page's checks.

    env = e2e_program.program_env(tmp, TAVU_E2E_HTTP=...)
    report, code = webview_e2e.run(program, env)
    return webview_e2e.summarize(report, code, more_failures)
"""
import json

import e2e_program


def run(program, env, timeout=240, args=()):
    """Runs the program with args under Xvfb until its page reports; answers the
    report (None when there is none, with what the program printed) and its
    exit status."""
    report, p = e2e_program.run(program, env, timeout, args)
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
    """Prints the page's checks, the error that stopped the page and the test's
    own failures; answers the script's exit status."""
    if report is None:
        return 1
    results = report.get("results", [])
    failed = [r for r in results if not r["ok"]]
    for r in results:
        print(("ok   " if r["ok"] else "FAIL ") + r["name"])
    for r in failed:
        print("FAIL", r["name"], "\n  got: ", json.dumps(r.get("got"), ensure_ascii=False)[:2000],
              "\n  want:", json.dumps(r.get("want"), ensure_ascii=False)[:2000])
    for m in more_failures:
        print("FAIL", m)
    if report.get("error"):
        print("the page failed:", report["error"])
    if code != 0:
        print("exit status", code)
    print(len(results), "checks,", len(failed) + len(more_failures), "failed")
    return 1 if failed or more_failures or not results or report.get("error") or code != 0 else 0
