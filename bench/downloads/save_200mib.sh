#!/usr/bin/env bash
# save_download of a 200 MiB body through the headless harness, next to dd
# writing the same bytes into the same folder, in the same run. Prints
# figures only; never fails on timing.
#   bench/downloads/save_200mib.sh build/tests/integration/harness/tavu-invoke [rounds]
set -euo pipefail
INVOKE="$(realpath "$1")"
ROUNDS="${2:-5}"
WORK="$(mktemp -d /tmp/tavu-bench-save-XXXXXX)"
trap 'rm -rf "$WORK"' EXIT
export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/config" XDG_DATA_HOME="$WORK/data"
mkdir -p "$HOME/Downloads" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME"
head -c 209715200 /dev/urandom > "$WORK/body"
MIB=200

now() { date +%s.%N; }
rate() { awk -v s="$1" -v e="$2" -v m="$MIB" 'BEGIN { t = e - s; printf "%7.1f ms  %7.0f MiB/s", t * 1000, m / t }'; }

echo "200 MiB body, $ROUNDS rounds, files in $HOME/Downloads (page cache, no fsync)"
for r in $(seq 1 "$ROUNDS"); do
  s=$(now); "$INVOKE" save_download --raw-body "$WORK/body" --header "x-name:bench.bin" > /dev/null; e=$(now)
  inv=$(rate "$s" "$e")
  s=$(now); dd if="$WORK/body" of="$HOME/Downloads/dd-$r.bin" bs=4M status=none; e=$(now)
  ddr=$(rate "$s" "$e")
  echo "round $r: tavu-invoke save_download $inv | dd bs=4M $ddr"
  rm -f "$HOME/Downloads/"*
done
echo "tavu-invoke includes process start, reading the body file into memory and the write; dd streams file to file."
