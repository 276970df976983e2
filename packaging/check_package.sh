#!/usr/bin/env bash
# Builds the Debian package from the build folder, unpacks it and checks its
# control data, its dependency list, its files, the desktop entry and icons,
# that Debian's own checker (lintian) finds nothing to warn about, and that
# the packaged program starts (it ends with the display error here).
# usage: check_package.sh BUILD_DIR VERSION WITH_EXTENSION(0|1)
set -euo pipefail
build=$1 version=$2 with_extension=${3:-1}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failed=0
check() {  # check NAME COMMAND...
  local name=$1; shift
  if "$@"; then echo "ok   $name"; else echo "FAIL $name"; failed=1; fi
}

if ! (cd "$tmp" && cpack --config "$build/CPackConfig.cmake" -B "$tmp/out") >"$tmp/cpack.log" 2>&1; then
  cat "$tmp/cpack.log"; echo "FAIL cpack"; exit 1
fi
deb=$tmp/out/quodrix-tavu_${version}_amd64.deb
check "package file name" test -f "$deb"
[ -f "$deb" ] || { ls "$tmp/out"; exit 1; }

dpkg-deb -f "$deb" > "$tmp/control"
field() { sed -n "s/^$1: //p" "$tmp/control"; }
check "package name" test "$(field Package)" = quodrix-tavu
check "version" test "$(field Version)" = "$version"
check "architecture" test "$(field Architecture)" = amd64
depends=$(field Depends)
echo "Depends: $depends"
names=$(sed 's/, /\n/g' <<<"$depends" | sed 's/ .*//')
for lib in libc6 libstdc++6 libglib2.0-0 libgtk-4-1 libwebkitgtk-6.0-4 libcurl4 libicu72 libbrotli1; do
  check "depends on $lib" grep -Fxq -- "$lib" <<<"$names"
done
check "no development package among the dependencies" bash -c '! grep -q -- "-dev" <<<"$1"' _ "$depends"

mkdir "$tmp/root"
dpkg-deb -x "$deb" "$tmp/root"
(cd "$tmp/root" && find . ! -type d | LC_ALL=C sort) > "$tmp/files"
cat > "$tmp/want" <<LIST
./usr/bin/quodrix-tavu
./usr/lib/quodrix-tavu/webext/libtavu-bridge-ext.so
./usr/share/applications/ai.quodrix.tavu.desktop
./usr/share/icons/hicolor/128x128/apps/ai.quodrix.tavu.png
./usr/share/icons/hicolor/16x16/apps/ai.quodrix.tavu.png
./usr/share/icons/hicolor/24x24/apps/ai.quodrix.tavu.png
./usr/share/icons/hicolor/256x256/apps/ai.quodrix.tavu.png
./usr/share/icons/hicolor/32x32/apps/ai.quodrix.tavu.png
./usr/share/icons/hicolor/48x48/apps/ai.quodrix.tavu.png
./usr/share/icons/hicolor/64x64/apps/ai.quodrix.tavu.png
./usr/share/doc/quodrix-tavu/changelog.gz
./usr/share/doc/quodrix-tavu/copyright
./usr/share/icons/hicolor/scalable/apps/ai.quodrix.tavu.svg
./usr/share/man/man1/quodrix-tavu.1.gz
LIST
[ "$with_extension" = 1 ] || sed -i '/webext/d' "$tmp/want"
LC_ALL=C sort -o "$tmp/want" "$tmp/want"
check "exactly the program, its extension, the desktop entry, the icons and the documents" diff -u "$tmp/want" "$tmp/files"
check "program is executable" test -x "$tmp/root/usr/bin/quodrix-tavu"

# Each theme icon has the size of its folder.
for f in "$tmp"/root/usr/share/icons/hicolor/*/apps/*.png; do
  size=$(basename "$(dirname "$(dirname "$f")")")
  got=$(python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); print("%dx%d" % struct.unpack(">II", d[16:24]))' "$f")
  check "icon $size" test "$got" = "$size"
done

desktop=$tmp/root/usr/share/applications/ai.quodrix.tavu.desktop
for line in "Type=Application" "Name=quodrix" "Exec=quodrix-tavu" "Icon=ai.quodrix.tavu" \
            "StartupWMClass=ai.quodrix.tavu" "Categories=Office;"; do
  check "desktop entry: $line" grep -qx -- "$line" "$desktop"
done
if command -v desktop-file-validate >/dev/null; then
  # Hints (such as two main categories) count as faults too.
  check "desktop entry validates without a hint" \
    bash -c 'out=$(desktop-file-validate "$1" 2>&1); rc=$?; [ -z "$out" ] || echo "$out"; [ $rc = 0 ] && [ -z "$out" ]' _ "$desktop"
fi

check "changelog names this version" bash -c 'zcat "$1" | head -1 | grep -Fq "quodrix-tavu ($2)"' \
  _ "$tmp/root/usr/share/doc/quodrix-tavu/changelog.gz" "$version"

# Debian's own checker: no error and no warning.
if command -v lintian >/dev/null; then
  check "lintian: no error and no warning" \
    bash -c 'lintian --fail-on error,warning "$1" >"$2" 2>&1; rc=$?; cat "$2"; exit $rc' _ "$deb" "$tmp/lintian.log"
else
  check "lintian is installed (scripts/install-deps.sh)" false
fi

# The packaged program finds its libraries and starts; without a display it
# ends with the framework's message and status 101.
status=0
env -u DISPLAY -u WAYLAND_DISPLAY HOME="$tmp/home" XDG_DATA_HOME="$tmp/home/data" XDG_RUNTIME_DIR="$tmp" \
  "$tmp/root/usr/bin/quodrix-tavu" >"$tmp/run.out" 2>"$tmp/run.err" || status=$?
check "packaged program starts (status 101 without a display)" test "$status" = 101
check "packaged program names the missing display" grep -q "cannot open display" "$tmp/run.err"

# apt resolves the dependencies from what this machine knows (no download).
if command -v apt-get >/dev/null; then
  check "apt-get accepts the package (simulated)" \
    bash -c 'apt-get install -s "$1" >"$2" 2>&1 || { cat "$2"; false; }' _ "$deb" "$tmp/apt.log"
fi
exit $failed
