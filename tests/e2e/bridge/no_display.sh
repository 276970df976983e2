#!/usr/bin/env bash
# A start without a display ends with the framework's error and status 101.
set -u
program=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp" 2>/dev/null || true' EXIT
status=0
env -u DISPLAY -u WAYLAND_DISPLAY HOME="$tmp" XDG_DATA_HOME="$tmp/data" XDG_RUNTIME_DIR="$tmp" \
  "$program" >"$tmp/out" 2>"$tmp/err" || status=$?
echo "status: $status"; echo "stderr:"; cat "$tmp/err"
[ "$status" -eq 101 ] || { echo "want status 101"; exit 1; }
head -n1 "$tmp/err" | grep -q '^quodrix-tavu başlatılamadı: cannot open display' || {
  echo "want the start-up failure message"; exit 1; }
