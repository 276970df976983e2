#!/usr/bin/env bash
# Prints the bridge figures: decoding a call's arguments (200,000 keys beside
# the library's plain json, keys chosen against std::hash beside ordinary ones,
# a 2.9-million-number array's time and peak memory, a small call), small-call
# round trip (median, p99 over 1,000 calls), raw bytes page->native and
# native->page at 1, 16 and 100 MiB, cold start to the page's load (median
# of 10), memory of the program's processes after load, and the stripped size
# of the program.
#   bench/bridge/run.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
. "$here/../../tests/support/e2e_display.sh"
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run "${E2E_XVFB_ARGS[@]}" "$0" "$build"
fi
bench=$build/bench/bridge/tavu-bench-bridge
program=$build/src/quodrix-tavu
tmp=$(mktemp -d)
trap 'rm -rf "$tmp" 2>/dev/null || true' EXIT
export HOME=$tmp/home XDG_DATA_HOME=$tmp/data XDG_RUNTIME_DIR=$tmp
# A renderer set by the caller stays, to compare it.
for kv in "${E2E_DISPLAY_ENV[@]}"; do
  name=${kv%%=*}
  [ -n "${!name:-}" ] || export "$kv"
done
mkdir -p "$HOME"

echo "== decoding a call's arguments (native)"
"$build/bench/bridge/tavu-bench-decode"

echo "== bridge (measured in the page)"
TAVU_BENCH_MODE=bridge "$bench" 2>/dev/null | tail -n1 >"$tmp/bridge.json"
python3 "$here/report.py" bridge "$tmp/bridge.json"

echo "== cold start to the page's load (10 runs), memory after load"
for i in $(seq 1 10); do
  T0=$(python3 -c 'import time; print(time.monotonic_ns())')
  TAVU_BENCH_MODE=startup TAVU_BENCH_T0=$T0 "$bench" 2>/dev/null | tail -n1 >>"$tmp/start.jsonl"
done
python3 "$here/report.py" startup "$tmp/start.jsonl"

echo "== program size"
strip -o "$tmp/stripped" "$program"
assets=$(find "$here/../../web/dist" -type f -printf '%s\n' | awk '{s+=$1} END {print s}')
echo "stripped quodrix-tavu: $(stat -c %s "$tmp/stripped") bytes (the embedded placeholder assets are ${assets} bytes plain)"
