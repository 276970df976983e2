#!/usr/bin/env bash
# Runs inside its own network namespace (the test starts it with unshare
# --net): a server on 198.18.0.1 holds a PDF, the program under Xvfb fetches
# it through doc_fetch, and the page reports what it received.
set -u
. "$(dirname "$0")/../../support/e2e_display.sh"
program=$1 shot_dir=$2
mkdir -p "$shot_dir"
tmp=$(mktemp -d)
cleanup() { kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -rf "$tmp" 2>/dev/null || true; }
trap cleanup EXIT

ip link set lo up
ip addr add 198.18.0.1/32 dev lo

mkdir -p "$tmp/www" "$tmp/home"
{ printf '%%PDF-1.7\n'; head -c 2000000 /dev/urandom; printf '\n%%%%EOF\n'; } > "$tmp/www/karar.pdf"
python3 -m http.server 8080 --bind 198.18.0.1 --directory "$tmp/www" >/dev/null 2>&1 &
server=$!
# Waits for the listener; the limit only catches a server that never starts.
up=0
for _ in $(seq 1200); do
  python3 -c 'import socket; socket.create_connection(("198.18.0.1", 8080), 1)' 2>/dev/null && { up=1; break; }
  sleep 0.1
done
[ "$up" = 1 ] || { echo "the document server did not start"; exit 1; }

export HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" \
  XDG_CACHE_HOME="$tmp/cache" XDG_RUNTIME_DIR="$tmp" "${E2E_DISPLAY_ENV[@]}" \
  TAVU_E2E_OUT="$tmp/report.json" TAVU_E2E_SHOT="$shot_dir/e2e-doc-fetch.png" \
  TAVU_E2E_DOC_URL="http://198.18.0.1:8080/karar.pdf" TAVU_E2E_DOC_FILE="$tmp/www/karar.pdf" \
  TAVU_E2E_LOCAL_URL="http://127.0.0.1:8080/karar.pdf"
unset DISPLAY WAYLAND_DISPLAY
timeout 180 xvfb-run "${E2E_XVFB_ARGS[@]}" "$program" >"$tmp/out" 2>"$tmp/err"
status=$?
if [ ! -f "$tmp/report.json" ]; then
  echo "no report; exit status $status"; cat "$tmp/err"; exit 1
fi
python3 - "$tmp/report.json" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
for r in results:
    print(("ok   " if r["ok"] else "FAIL ") + r["name"], json.dumps(r["got"], ensure_ascii=False))
sys.exit(0 if results and all(r["ok"] for r in results) else 1)
PY
