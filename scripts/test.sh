#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: unit, integration and
# e2e tests, the same unit and integration tests under ASan+UBSan and under
# TSan, and short fuzz runs.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

JOBS=$(nproc)
LOGDIR=$(mktemp -d)
stage=0
status=0
# run_ctest STAGE ARGS...: runs ctest, keeps its log for the closing lines. A
# failing stage does not stop the later ones; the script fails at the end.
run_ctest() {
  stage=$((stage + 1))
  local name=$1 rc=0
  shift
  ctest "$@" 2>&1 | tee "$LOGDIR/ctest-$stage-$name.log" || rc=${PIPESTATUS[0]}
  [ "$rc" -eq 0 ] || status=1
}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$JOBS}

# Every build of the test command fails on a compiler warning in our code.
echo "== build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVU_GUI=ON -DTAVU_WERROR=ON >/dev/null
cmake --build build -j "$JOBS"
echo "== tests"
run_ctest tests --test-dir build --output-on-failure --timeout 600

echo "== ASan+UBSan build (unit and integration)"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAVU_SANITIZE=ON -DTAVU_GUI=OFF -DTAVU_WERROR=ON >/dev/null
cmake --build build-asan -j "$JOBS"
ASAN_OPTIONS=detect_leaks=1 run_ctest asan --test-dir build-asan --output-on-failure --timeout 900 -L 'unit|integration'

echo "== TSan build (unit and integration)"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAVU_TSAN=ON -DTAVU_GUI=OFF -DTAVU_WERROR=ON >/dev/null
cmake --build build-tsan -j "$JOBS"
# The suppressions cover only libraries built without TSan (GLib, GIO, GObject,
# cpp-httplib). A report ends the process at once with status 66, so it fails
# the test even from a program that leaves through _Exit (tavu-invoke, the
# update child), where an exit-time status would never be set.
TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp halt_on_error=1 exitcode=66 second_deadlock_stack=1" \
  run_ctest tsan --test-dir build-tsan --output-on-failure --timeout 1200 -L 'unit|integration'

echo "== fuzz (short runs)"
CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTAVU_FUZZ=ON -DTAVU_GUI=OFF -DTAVU_WERROR=ON >/dev/null
cmake --build build-fuzz -j "$JOBS"
run_ctest fuzz --test-dir build-fuzz --output-on-failure -L fuzz

# CI keeps only the end of the log, so the failures are repeated here: each
# failed test's name and the last lines of its output.
for f in "$LOGDIR"/ctest-*.log; do
  grep -q 'The following tests FAILED' "$f" || continue
  echo "== failed in stage $(basename "$f" .log | sed -E 's/ctest-[0-9]+-//')"
  sed -n '/The following tests FAILED/,$p' "$f" | grep -E '^[[:space:]]+[0-9]+ - ' | while read -r _ _ name _; do
    echo "-- $name"
    awk -v name="$name" '
      $0 ~ /Test +#[0-9]+: / && index($0, ": " name " ") { on = 1; next }
      on && ($0 ~ /^ +Start +[0-9]+: / || $0 ~ /^ *[0-9]+\/[0-9]+ Test +#/ || $0 ~ /tests passed, /) { on = 0 }
      on { print }' "$f" | tail -n 80
  done
done

# One closing line over every stage.
passed=0; failed=0
for f in "$LOGDIR"/ctest-*.log; do
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$f" | tail -1 || true)
  [ -z "$line" ] && continue
  total=$(echo "$line" | sed -E 's/.* out of ([0-9]+).*/\1/')
  bad=$(echo "$line" | sed -E 's/.*, ([0-9]+) tests failed.*/\1/')
  passed=$((passed + total - bad)); failed=$((failed + bad))
done
echo "$passed passed, $failed failed"
exit "$status"
