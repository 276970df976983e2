#!/usr/bin/env bash
# The program's memory under an outside page's floods (5,000 concurrent calls,
# 1 MiB names, 200 MB bodies): its UI process when idle, at its peak, right
# after and 10 s after, and the main window's slowest answer meanwhile.
# Printed, never pass/fail; needs root (a private network namespace).
#   bench/flood/run.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
exec python3 "$here/../../tests/e2e/webview/run_hostile_bodies_e2e.py" \
  "$build/tests/e2e/webview/quodrix-tavu-e2e-hostile" --bench
