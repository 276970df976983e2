#!/usr/bin/env bash
# Starts the program with its placeholder page under Xvfb and keeps a
# screenshot once the page has drawn its heading colour (a deadline, not a
# timing check).
set -u
. "$(dirname "$0")/../../support/e2e_display.sh"
program=$1 out=$2
mkdir -p "$(dirname "$out")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp" 2>/dev/null || true' EXIT
export HOME="$tmp" XDG_DATA_HOME="$tmp/data" XDG_RUNTIME_DIR="$tmp" "${E2E_DISPLAY_ENV[@]}"
xvfb-run "${E2E_XVFB_ARGS[@]}" bash -c '
  "$0" & pid=$!
  for i in $(seq 1 240); do
    sleep 0.5
    import -window root "$1.tmp.png" 2>/dev/null || continue
    # the placeholder heading colour #7a2e2e
    n=$(convert "$1.tmp.png" -fill black +opaque "#7a2e2e" -fill white -opaque "#7a2e2e" -format "%[fx:mean*w*h]" info: 2>/dev/null)
    if [ "${n%.*}" -gt 200 ] 2>/dev/null; then mv "$1.tmp.png" "$1"; break; fi
  done
  kill $pid; wait $pid 2>/dev/null; true' "$program" "$out"
[ -f "$out" ] || { echo "the placeholder page was not drawn"; exit 1; }
echo "screenshot: $out"
