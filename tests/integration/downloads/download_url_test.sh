#!/usr/bin/env bash
# download_url through the headless harness against a stand-in of the file
# store's download host, inside a private network and mount namespace: the
# host's name resolves to 198.18.0.1 through a hosts file mounted only here,
# and the server's test certificate authority is the only trusted one here.
# Nothing leaves the namespace.
#   download_url_test.sh TAVU_INVOKE STORAGE_SERVER
set -uo pipefail
if [[ "${1:-}" != --inside ]]; then
  WORK="$(mktemp -d /tmp/tavu-dlurl-XXXXXX)"
  trap 'rm -rf "$WORK"' EXIT
  exec 3>&1
  unshare --net --mount --propagation private "$0" --inside "$WORK" "$(realpath "$1")" "$(realpath "$2")"
  exit $?
fi
WORK="$2"
INVOKE="$3"
SERVER="$4"
HOST=firebasestorage.googleapis.com
failures=0

check() {  # check NAME EXPECTED ACTUAL
  if [[ "$2" == "$3" ]]; then
    echo "ok   $1"
  else
    echo "FAIL $1"
    echo "     expected: $2"
    echo "     actual:   $3"
    failures=$((failures + 1))
  fi
}

ip link set lo up
ip addr add 198.18.0.1/32 dev lo

# A certificate authority and a certificate for the host, made now.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=tavu test CA" \
  -keyout "$WORK/ca.key" -out "$WORK/ca.pem" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=$HOST" \
  -keyout "$WORK/server.key" -out "$WORK/server.csr" 2>/dev/null
printf 'subjectAltName=DNS:%s\nbasicConstraints=CA:FALSE\n' "$HOST" > "$WORK/ext"
openssl x509 -req -in "$WORK/server.csr" -CA "$WORK/ca.pem" -CAkey "$WORK/ca.key" \
  -CAcreateserial -days 2 -extfile "$WORK/ext" -out "$WORK/server.pem" 2>/dev/null

printf '198.18.0.1 %s\n' "$HOST" > "$WORK/hosts"
mount --bind "$WORK/hosts" /etc/hosts
mount --bind "$WORK/ca.pem" /etc/ssl/certs/ca-certificates.crt
unset HTTP_PROXY HTTPS_PROXY ALL_PROXY NO_PROXY http_proxy https_proxy all_proxy no_proxy

"$SERVER" "$WORK/server.pem" "$WORK/server.key" 198.18.0.1 443 "$WORK/log" "$WORK/ready" &
server_pid=$!
for _ in $(seq 1 3000); do [[ -f "$WORK/ready" ]] && break; sleep 0.1; done
trap 'kill $server_pid 2>/dev/null; wait $server_pid 2>/dev/null' EXIT

export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/config" XDG_DATA_HOME="$WORK/data"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME"
DL="$HOME/Downloads"

answer() { "$INVOKE" download_url "$1" | tail -n 1; }
args() { printf '{"url":"%s","name":"%s"}' "$1" "$2"; }
expected_bytes() {  # the server's first N bytes
  python3 -c 'import sys
n=int(sys.argv[1]); sys.stdout.buffer.write(bytes(((i*7 + i//251) % 256) for i in range(n)))' "$1"
}

# --- success: streamed body, saved byte-exact under the sanitized name
check "chunked body saved" "{\"ok\":true,\"value\":\"$DL/Karar_ 1.pdf\"}" \
  "$(answer "$(args "https://$HOST/file?size=3000000" "Karar: 1.pdf")")"
expected_bytes 3000000 > "$WORK/expected"
cmp -s "$WORK/expected" "$DL/Karar_ 1.pdf"
check "bytes are exact" 0 $?
check "no user agent, no cookie" "/file ua=no cookie=no" "$(grep '^/file' "$WORK/log" | head -n 1)"
check "host in capitals passes" "{\"ok\":true,\"value\":\"$DL/Karar_ 1 (1).pdf\"}" \
  "$(answer "$(args "https://FIREBASESTORAGE.GOOGLEAPIS.COM/file?size=0" "Karar: 1.pdf")")"

# --- the size limit, checked before each chunk is kept
check "exactly the limit is saved" "{\"ok\":true,\"value\":\"$DL/tam.bin\"}" \
  "$(answer "$(args "https://$HOST/sized?size=209715200" "tam.bin")")"
check "saved file has the limit's size" 209715200 "$(stat -c %s "$DL/tam.bin")"
rm -f "$DL/tam.bin"
check "one byte over, with Content-Length" '{"ok":false,"error":"Dosya çok büyük."}' \
  "$(answer "$(args "https://$HOST/sized?size=209715201" "fazla.bin")")"
check "one byte over, chunked" '{"ok":false,"error":"Dosya çok büyük."}' \
  "$(answer "$(args "https://$HOST/file?size=209715201" "fazla.bin")")"
check "an endless body is abandoned" '{"ok":false,"error":"Dosya çok büyük."}' \
  "$(answer "$(args "https://$HOST/endless" "fazla.bin")")"
for _ in $(seq 1 3000); do grep -q '^endless stopped' "$WORK/log" && break; sleep 0.1; done
stopped_at=$(sed -n 's/^endless stopped at //p' "$WORK/log")
check "the server saw the client go before 300 MiB" yes \
  "$([[ -n "$stopped_at" && "$stopped_at" -lt 314572800 ]] && echo yes || echo "no (${stopped_at:-never})")"
check "a body cut short: the client's error text" '{"ok":false,"error":"error decoding response body"}' \
  "$(answer "$(args "https://$HOST/truncated" "kesik.bin")")"
check "nothing written for refused bodies" "Karar_ 1 (1).pdf|Karar_ 1.pdf" "$(ls "$DL" | paste -sd'|')"

# --- statuses: redirects are not followed
check "302 answered, not followed" '{"ok":false,"error":"HTTP 302 Found"}' \
  "$(answer "$(args "https://$HOST/redirect" "r.bin")")"
check "redirect target never requested" 0 "$(grep -c '^/redirect-target' "$WORK/log")"
check "404" '{"ok":false,"error":"HTTP 404 Not Found"}' \
  "$(answer "$(args "https://$HOST/status/404" "r.bin")")"
check "status without a phrase" '{"ok":false,"error":"HTTP 599 <unknown status code>"}' \
  "$(answer "$(args "https://$HOST/status/599" "r.bin")")"

# --- addresses that are refused before any connection
for url in "http://$HOST/file?size=1" "https://evil$HOST/file?size=1" \
           "https://$HOST.evil.example/file" "https://198.18.0.1/file?size=1" "ftp://$HOST/x"; do
  check "refused: $url" '{"ok":false,"error":"Bu adresten indirilemez."}' "$(answer "$(args "$url" "r.bin")")"
done
check "nothing listening: the client's error text" \
  "{\"ok\":false,\"error\":\"error sending request for url (https://$HOST:444/file)\"}" \
  "$(answer "$(args "https://$HOST:444/file" "r.bin")")"
check "unparsable address" '{"ok":false,"error":"relative URL without a base"}' \
  "$(answer "$(args "/file" "r.bin")")"

# --- two downloads of one name at once
"$INVOKE" download_url "$(args "https://$HOST/file?size=2000000" "x.pdf")" > "$WORK/a" &
first=$!
"$INVOKE" download_url "$(args "https://$HOST/file?size=2000000" "x.pdf")" > "$WORK/b" &
second=$!
wait $first $second
check "two at once: x.pdf and x (1).pdf" "x (1).pdf|x.pdf" \
  "$(ls "$DL" | grep '^x' | paste -sd'|')"

if [[ $failures -gt 0 ]]; then
  echo "$failures check(s) failed"
  exit 1
fi
