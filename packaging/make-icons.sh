#!/usr/bin/env bash
# Renders every icon of the program from icon.svg (needs ImageMagick):
#   icons/32x32.png, icons/128x128.png, icons/128x128@2x.png, icons/icon.ico
#   (the ico holds 16, 24, 32, 48, 64 and 256 pixels), and the theme sizes
#   under icons/hicolor/. The program embeds icons/128x128.png as its default
#   window icon. The results are committed; run this after editing icon.svg.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$here/icon.svg
out=$here/icons
mkdir -p "$out/hicolor"
render() { convert -density 384 -background none "$src" -resize "$1x$1" -strip "PNG32:$2"; }
render 32 "$out/32x32.png"
render 128 "$out/128x128.png"
render 256 "$out/128x128@2x.png"
for s in 16 24 48 64; do render "$s" "$out/hicolor/${s}x${s}.png"; done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for s in 16 24 32 48 64 256; do render "$s" "$tmp/$s.png"; done
convert "$tmp"/16.png "$tmp"/24.png "$tmp"/32.png "$tmp"/48.png "$tmp"/64.png "$tmp"/256.png "$out/icon.ico"
