#!/bin/bash
# doc_fetch through the real dispatcher: raw bytes out, rejections as strings.
# Runs inside a network namespace of its own (see CMakeLists.txt).
set -euo pipefail
invoke="$1"
work=$(mktemp -d)
trap 'kill $server 2>/dev/null || true; rm -rf "$work"' EXIT

ip link set lo up
ip addr add 198.18.0.1/32 dev lo

mkdir "$work/www"
head -c 300000 /dev/urandom > "$work/tail.bin"
{ printf '%%PDF-1.7\n'; cat "$work/tail.bin"; } > "$work/www/doc.pdf"
python3 -m http.server 8080 --bind 198.18.0.1 --directory "$work/www" >/dev/null 2>&1 &
server=$!
# A wait for the server to come up, generous for a busy machine.
for _ in $(seq 3000); do
  if python3 -c 'import socket; socket.create_connection(("198.18.0.1", 8080), 1)' 2>/dev/null; then break; fi
  sleep 0.1
done

fail() { echo "FAIL: $*" >&2; exit 1; }

out=$("$invoke" doc_fetch '{"url":"http://198.18.0.1:8080/doc.pdf"}' --out "$work/got.bin")
[[ "$out" == '{"ok":true,"raw":300009,"file":"'"$work/got.bin"'"}' ]] || fail "raw answer: $out"
cmp -s "$work/got.bin" "$work/www/doc.pdf" || fail "bytes differ"

out=$("$invoke" doc_fetch '{"url":"http://198.18.0.1:8080/missing.pdf"}')
[[ "$out" == '{"ok":false,"error":"sunucu 404 döndü"}' ]] || fail "404: $out"

out=$("$invoke" doc_fetch '{"url":"http://127.0.0.1:8080/doc.pdf"}')
[[ "$out" == '{"ok":false,"error":"yerel ağ adreslerine erişilemez"}' ]] || fail "loopback: $out"

out=$("$invoke" doc_fetch '{"url":"javascript:alert(1)"}')
[[ "$out" == '{"ok":false,"error":"yalnız http/https"}' ]] || fail "scheme: $out"

out=$("$invoke" doc_fetch '{}')
[[ "$out" == '{"ok":false,"error":'*url* ]] || fail "missing url: $out"

out=$("$invoke" doc_fetch '{"url":42}')
[[ "$out" == '{"ok":false,"error":'* ]] || fail "non-string url: $out"

out=$("$invoke" DOC_FETCH '{"url":"http://198.18.0.1:8080/doc.pdf"}')
[[ "$out" == '{"ok":false,"error":'*DOC_FETCH* ]] || fail "name case: $out"
echo "ok"
