#!/usr/bin/env bash
# The download commands through the headless harness, with temporary HOME
# and XDG folders: save_download as the page sends it (raw body, "x-name"
# header), the size limit, a full disk, and download_reveal without a bus.
set -uo pipefail
INVOKE="$1"
WORK="$(mktemp -d /tmp/tavu-save-XXXXXX)"
trap 'rm -rf "$WORK"' EXIT
failures=0

reset_home() {
  rm -rf "$WORK/home" "$WORK/config" "$WORK/data"
  mkdir -p "$WORK/home" "$WORK/config" "$WORK/data"
  export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/config" XDG_DATA_HOME="$WORK/data"
}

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

answer() { "$INVOKE" "$@" | tail -n 1; }

# --- naming through the header, byte-exact contents, numbering
reset_home
head -c 100000 /dev/urandom > "$WORK/body"
check "percent-encoded name" \
  "{\"ok\":true,\"value\":\"$HOME/Downloads/Rapor özet.pdf\"}" \
  "$(answer save_download --raw-body "$WORK/body" --header 'x-name:Rapor%20%C3%B6zet.pdf')"
check "second save is numbered" \
  "{\"ok\":true,\"value\":\"$HOME/Downloads/Rapor özet (1).pdf\"}" \
  "$(answer save_download --raw-body "$WORK/body" --header 'x-name:Rapor%20%C3%B6zet.pdf')"
cmp -s "$WORK/body" "$HOME/Downloads/Rapor özet.pdf" && cmp -s "$WORK/body" "$HOME/Downloads/Rapor özet (1).pdf"
check "contents are byte-exact" 0 $?
check "no header" \
  "{\"ok\":true,\"value\":\"$HOME/Downloads/indirilen-dosya\"}" \
  "$(answer save_download --raw-body "$WORK/body")"
check "solidus decoded then replaced" \
  "{\"ok\":true,\"value\":\"$HOME/Downloads/a_b.pdf\"}" \
  "$(answer save_download --raw-body "$WORK/body" --header 'x-name:a%2Fb.pdf')"
check "named arguments instead of a body" \
  '{"ok":false,"error":"Geçersiz indirme."}' \
  "$(answer save_download '{"name":"x.pdf"}')"

# --- the XDG download folder wins over ~/Downloads and is created on demand
reset_home
printf 'XDG_DOWNLOAD_DIR="$HOME/İndirilenler/alt"\n' > "$XDG_CONFIG_HOME/user-dirs.dirs"
check "XDG download folder" \
  "{\"ok\":true,\"value\":\"$HOME/İndirilenler/alt/x.bin\"}" \
  "$(answer save_download --raw-body "$WORK/body" --header 'x-name:x.bin')"

# --- the size limit: exactly 200 MiB is saved, one byte more is refused
reset_home
head -c 209715200 /dev/zero | tr '\0' 'q' > "$WORK/limit"
check "exactly the limit is saved" \
  "{\"ok\":true,\"value\":\"$HOME/Downloads/buyuk.bin\"}" \
  "$(answer save_download --raw-body "$WORK/limit" --header 'x-name:buyuk.bin')"
cmp -s "$WORK/limit" "$HOME/Downloads/buyuk.bin"
check "200 MiB byte-exact" 0 $?
printf 'q' >> "$WORK/limit"
check "one byte more is refused" \
  '{"ok":false,"error":"Dosya çok büyük."}' \
  "$(answer save_download --raw-body "$WORK/limit" --header 'x-name:buyuk2.bin')"
check "nothing written for the refused body" "buyuk.bin" "$(ls "$HOME/Downloads")"
rm -f "$WORK/limit"

# --- a full disk: a 1 MiB tmpfs over the Downloads folder, in a mount namespace of our own
reset_home
mkdir -p "$HOME/Downloads"
head -c 3000000 /dev/urandom > "$WORK/big"
out="$(unshare --mount --propagation private bash -c '
  mount -t tmpfs -o size=1m tavu-test "$HOME/Downloads" || exit 99
  "$1" save_download --raw-body "$2" --header "x-name:dolu.bin" | tail -n 1
  echo "left: $(ls -A "$HOME/Downloads")"' _ "$INVOKE" "$WORK/big")"
check "full disk answers the system error and leaves no file" \
  $'{"ok":false,"error":"No space left on device (os error 28)"}\nleft: ' "$out"

# --- download_reveal with no session bus: the folder goes to the default handler
reset_home
mkdir -p "$HOME/Downloads/alt" "$XDG_DATA_HOME/applications"
echo x > "$HOME/Downloads/alt/k.pdf"
cat > "$WORK/handler" <<HANDLER
#!/bin/sh
printf '%s\n' "\$*" > "$WORK/handler-record.tmp" && mv "$WORK/handler-record.tmp" "$WORK/handler-record"
HANDLER
chmod +x "$WORK/handler"
printf '[Desktop Entry]\nType=Application\nName=Folders\nExec=%s %%u\nMimeType=inode/directory;\n' \
  "$WORK/handler" > "$XDG_DATA_HOME/applications/tavu-test-folders.desktop"
printf '[Default Applications]\ninode/directory=tavu-test-folders.desktop\n' > "$XDG_CONFIG_HOME/mimeapps.list"
check "reveal without a bus answers null" '{"ok":true,"value":null}' \
  "$(DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent answer download_reveal "{\"path\":\"$HOME/Downloads/alt/k.pdf\"}")"
for _ in $(seq 1 3000); do [[ -s "$WORK/handler-record" ]] && break; sleep 0.1; done
check "the folder was opened" "$HOME/Downloads/alt" "$(cat "$WORK/handler-record" 2>/dev/null)"
check "reveal outside the folder" '{"ok":false,"error":"Dosya bulunamadı."}' \
  "$(DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent answer download_reveal '{"path":"/etc/hostname"}')"
check "reveal without its argument" \
  '{"ok":false,"error":"invalid argument `path` for command `download_reveal`: command download_reveal missing required key path"}' \
  "$(answer download_reveal '{}')"

# --- download_url reads url, then name; nothing is fetched when either is bad
check "download_url without url" \
  '{"ok":false,"error":"invalid argument `url` for command `download_url`: command download_url missing required key url"}' \
  "$(answer download_url '{"name":5}')"
check "download_url with a name that is not text" \
  '{"ok":false,"error":"invalid argument `name` for command `download_url`: invalid type: a number, expected a string"}' \
  "$(answer download_url '{"url":"https://firebasestorage.googleapis.com/x","name":5}')"

if [[ $failures -gt 0 ]]; then
  echo "$failures check(s) failed"
  exit 1
fi
