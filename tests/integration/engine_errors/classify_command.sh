#!/usr/bin/env bash
# classify_engine_error through the real dispatcher: argument decoding comes
# before classification, engine before text; decoded calls always answer.
set -euo pipefail
INVOKE="$1"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"

failures=0
# expect ARGS_JSON PATTERN...: the answer line must contain every pattern.
expect() {
  local args="$1"; shift
  local out
  out=$("$INVOKE" classify_engine_error "$args")
  for p in "$@"; do
    if [[ "$out" != *"$p"* ]]; then
      echo "FAIL: $args -> $out (wanted: $p)"
      failures=$((failures + 1))
      return
    fi
  done
}

# engine is decoded first: a call missing both keys, or with a bad text as
# well, is rejected for engine.
expect '{}' '"ok":false' '`engine`' 'missing'
expect '{"text":5}' '"ok":false' '`engine`' 'missing'
expect '{"engine":5,"text":"token expired"}' '"ok":false' '`engine`' 'a number'
expect '{"engine":"claude"}' '"ok":false' '`text`' 'missing'
expect '{"engine":"claude","text":null}' '"ok":false' '`text`' 'null'
# Decoded calls answer a label or null; extra keys are ignored.
expect '{"engine":"claude","text":"\u001b[31mToken expired\u001b[0m"}' '{"ok":true,"value":"auth_expired"}'
expect '{"engine":"cursor","text":"Session '"'"'a1b2-c3'"'"' not found","extra":[1]}' \
  '{"ok":true,"value":"session_missing"}'
expect '{"engine":"Claude","text":"anthropic: invalid api key"}' '{"ok":true,"value":null}'
expect '{"engine":"claude","text":""}' '{"ok":true,"value":null}'

raw="$tmp/body"
printf 'token expired' >"$raw"
out=$("$INVOKE" classify_engine_error --raw-body "$raw")
if [[ "$out" != *'"ok":false'* || "$out" != *'`engine`'* ]]; then
  echo "FAIL: raw body -> $out"
  failures=$((failures + 1))
fi

[ "$failures" -eq 0 ] && echo "all passed"
exit "$failures"
