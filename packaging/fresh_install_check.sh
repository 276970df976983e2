#!/usr/bin/env bash
# Installs the Debian package on a fresh, minimal Debian 12 root made with
# debootstrap, with apt as a user would, and starts the installed program
# there: its window must appear on a private X server and its page be drawn.
# This machine's own system is never changed: the run lives in private mount
# and PID namespaces (mounts and processes go when it ends, however it ends),
# and only the Debian archive that this machine's apt uses is reached (its
# mirror and security archive, and its proxy, as apt is set up here); the
# program itself gets a network namespace of its own with nothing but loopback.
# Needs root, debootstrap, Xvfb, xwininfo/xprop, ImageMagick and that archive.
# Leaves the screenshot and the logs in BUILD_DIR/fresh-install/.
# usage: fresh_install_check.sh BUILD_DIR VERSION
set -euo pipefail

if [ $# -lt 2 ]; then
  echo "usage: $0 BUILD_DIR VERSION" >&2
  exit 2
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: a debootstrap root and its mounts need root"
  exit 77
fi
# Everything below runs as PID 1 of its own PID and mount namespaces.
if [ "${TAVU_FRESH_NS:-}" != 1 ]; then
  TAVU_FRESH_NS=1 unshare --pid --fork --kill-child=TERM --mount-proc --propagation private \
    -- "$0" "$@" &
  ns=$!
  # unshare holds TERM and INT back while it waits: hand them to the run.
  forward() {
    local run
    run=$(cat "/proc/$ns/task/$ns/children" 2>/dev/null) || return 0
    # shellcheck disable=SC2086
    [ -n "$run" ] && kill -TERM $run 2>/dev/null
    return 0
  }
  trap forward TERM INT
  while :; do
    status=0
    wait "$ns" || status=$?
    [ "$status" -gt 128 ] && kill -0 "$ns" 2>/dev/null && continue
    exit "$status"
  done
fi

build=$(realpath "$1") version=$2
SUITE=bookworm
APP=quodrix-tavu
APP_ID=ai.quodrix.tavu
TITLE=quodrix
# The heading colour of the bundled page: seen on screen means WebKit drew it.
PAGE_COLOUR='#7a2e2e'
START_DEADLINE=180  # seconds for the window and the page (a deadline only)
# Seconds for what was killed to be gone: only there to catch a hang.
STOP_DEADLINE=300

out=$build/fresh-install
# A run that was killed outright leaves its files here, never its mounts:
# those lived in its own mount namespace.
rm -rf --one-file-system "$out"
work=$out/work
root=$work/root
mkdir -p "$work"
app_pid='' xvfb_pid='' step_pid='' x_mounted=0
exec 3>&1 4>&2
failed=0
times=()

stamp() { date +%s.%N; }
took() { awk -v a="$1" -v b="$(stamp)" 'BEGIN { printf "%.1f", b - a }'; }
note_time() { times+=("$(printf '%-34s %7s s' "$1" "$2")"); }
check() {  # check NAME COMMAND...
  local name=$1; shift
  if "$@"; then echo "ok   $name"; else echo "FAIL $name"; failed=1; fi
}
# wait_until SECONDS COMMAND...: polls COMMAND until it succeeds; fails once
# SECONDS have passed, which only a hang should take.
wait_until() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}
die() {  # die STEP MESSAGE [LOG]
  echo "FAIL $1: $2" >&2
  if [ -n "${3:-}" ] && [ -f "$3" ]; then
    echo "---- last lines of $3" >&2
    tail -n 40 "$3" >&2
  fi
  exit 1
}

# Processes whose root is the chroot (the program's namespace keeps none once
# it is ended, but a stray one must not hold the mounts).
chroot_pids() {
  local p r
  for p in /proc/[0-9]*; do
    r=$(readlink "$p/root" 2>/dev/null) || continue
    case $r in "$root" | "$root"/*) echo "${p#/proc/}" ;; esac
  done
}

no_chroot_pids() { [ -z "$(chroot_pids)" ]; }

# The program's processes, by name, one a line: all that run in a PID
# namespace below this run's (NSpid lists one id per level), that is in the
# program's own namespace or one it made (WebKit's sandboxes). Nothing else
# of this run makes a PID namespace, and nothing outside this run is seen
# here. A zombie has ended and only waits to be reaped: not counted.
app_procs() {
  local p
  for p in /proc/[0-9]*; do
    awk '/^Name:/ { sub(/^Name:[ \t]*/, ""); name = $0 }
      /^State:/ { state = $2 }
      /^NSpid:/ { levels = NF - 1 }
      END { if (levels > 1 && state != "Z" && state != "X") print name }' "$p/status" 2>/dev/null
  done
}
no_app_procs() { [ -z "$(app_procs)" ]; }
# "name xN, ..." of app_procs' lines.
count_names() {
  sort | uniq -c | awk '{ n = $1; sub(/^ *[0-9]+ /, ""); printf "%s%s x%s", sep, $0, n; sep = ", " }'
}
group_gone() { ! kill -0 -- "-$1" 2>/dev/null; }

root_mounts() {
  findmnt -n -l -o TARGET | awk -v r="$root" '$0 == r || index($0, r "/") == 1'
}
# Deepest mounts first; a lazy unmount if one is still busy.
unmount_root() {
  root_mounts | sort -r | while read -r m; do
    umount "$m" 2>/dev/null || umount -l "$m"
  done
}

# run LOG COMMAND...: waited in the background, so that a stop is handled at
# once, and in a process group of its own, so that a stop ends all of it.
run() {
  local log=$1 status=0
  shift
  setsid "$@" >"$log" 2>&1 </dev/null &
  step_pid=$!
  wait "$step_pid" || status=$?
  step_pid=''
  return "$status"
}

stop_app() {
  [ -n "$app_pid" ] || return 0
  # Killing the launcher ends the program's PID namespace, and with it the
  # program, its bus and every WebKit process; the kernel does that after the
  # launcher has gone, so wait for them to be gone too. What is left after
  # the deadline the caller sees in app_procs.
  kill -KILL "$app_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
  app_pid=''
  wait_until "$STOP_DEADLINE" no_app_procs || true
}

cleanup() {
  local status=$?
  set +e
  trap - EXIT INT TERM
  exec 1>&3 2>&4
  cd /
  if [ -n "$step_pid" ]; then
    kill -KILL -- "-$step_pid" 2>/dev/null
    wait "$step_pid" 2>/dev/null
    wait_until "$STOP_DEADLINE" group_gone "$step_pid"
  fi
  stop_app
  if [ -d "$root" ]; then
    local left
    left=$(chroot_pids)
    if [ -n "$left" ]; then
      echo "killing processes left in the root: $left" >&2
      # shellcheck disable=SC2086
      kill -KILL $left 2>/dev/null
      wait_until "$STOP_DEADLINE" no_chroot_pids
    fi
    unmount_root
    if [ -n "$(root_mounts)" ]; then
      echo "FAIL cleanup: mounts left under $root, not removing it:" >&2
      root_mounts >&2
      status=1
    else
      rm -rf --one-file-system "$work"
    fi
  else
    rm -rf "$work"
  fi
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
  fi
  [ "$x_mounted" = 1 ] && umount /tmp/.X11-unix
  if [ -n "${t_all:-}" ]; then
    note_time "total" "$(took "$t_all")"
    echo "-- times"
    printf '%s\n' "${times[@]}" | tee "$out/times.txt"
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

for tool in cpack dpkg-deb debootstrap chroot findmnt Xvfb xwininfo xprop import convert ip apt-get apt-config; do
  command -v "$tool" >/dev/null || die setup "$tool is missing (scripts/install-deps.sh installs it)"
done

# The archive as this machine's apt reaches it: apt itself reads its sources
# (sources.list, deb822 .sources files) and prints, without fetching or
# changing anything, the address it would fetch a suite's main component
# from, be it the public archive, a local mirror or a caching proxy.
apt_source() {  # apt_source SUITE
  apt-get -o Debug::NoLocking=1 update --print-uris |
    awk -v tail="/dists/$1/main/binary-" '{ uri = $1; gsub(/\047/, "", uri); i = index(uri, tail) }
      !found && i > 0 && uri ~ /^https?:\/\// { print substr(uri, 1, i); found = 1 }'
}
MIRROR=$(apt_source "$SUITE") || die setup "apt could not read this machine's sources"
SECURITY=$(apt_source "$SUITE-security") || die setup "apt could not read this machine's sources"
[ -n "$MIRROR" ] || die setup "this machine's apt sources name no http(s) archive for $SUITE main"
[ -n "$SECURITY" ] || die setup "this machine's apt sources name no http(s) archive for $SUITE-security main"
echo "archive: $MIRROR, security: $SECURITY"
# apt's own proxy setting, when there is one, serves debootstrap and the
# root's apt too.
apt_proxy=$(apt-config dump --format '%f "%v";%n' Acquire::http::Proxy Acquire::https::Proxy)
http_proxy_apt='' https_proxy_apt=''
eval "$(apt-config shell http_proxy_apt Acquire::http::Proxy https_proxy_apt Acquire::https::Proxy)"
[ -z "$http_proxy_apt" ] || [ "$http_proxy_apt" = DIRECT ] || export http_proxy="$http_proxy_apt"
[ -z "$https_proxy_apt" ] || [ "$https_proxy_apt" = DIRECT ] || export https_proxy="$https_proxy_apt"
t_all=$(stamp)

# 1. The package, built from the build folder.
t=$(stamp)
cd "$work"
run "$out/cpack.log" cpack --config "$build/CPackConfig.cmake" -B "$work/pkg" ||
  die cpack "cpack failed" "$out/cpack.log"
deb_name=${APP}_${version}_amd64.deb
[ -f "$work/pkg/$deb_name" ] || die cpack "no $deb_name made" "$out/cpack.log"
note_time "cpack" "$(took "$t")"

# 2. A fresh minimal Debian 12.
t=$(stamp)
# The archive is the one outside peer: a download that fails on the way is
# tried again (debootstrap from the start, apt by its own retries).
tries=0
until run "$out/debootstrap.log" debootstrap --variant=minbase "$SUITE" "$root" "$MIRROR"; do
  tries=$((tries + 1))
  [ "$tries" -lt 3 ] || die debootstrap "debootstrap $SUITE from $MIRROR failed" "$out/debootstrap.log"
  echo "debootstrap failed, trying again" >&2
  tail -n 5 "$out/debootstrap.log" >&2
  unmount_root
  [ -z "$(root_mounts)" ] || die debootstrap "mounts left under $root after a failed try"
  rm -rf --one-file-system "$root"
  sleep 10
done
note_time "debootstrap (minbase)" "$(took "$t")"

# The suites a Debian 12 machine has by default, so that the library versions
# the package was linked against can be had.
rm -f "$root/etc/apt/sources.list"
cat >"$root/etc/apt/sources.list.d/debian.sources" <<EOF
Types: deb
URIs: $MIRROR
Suites: $SUITE $SUITE-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: $SECURITY
Suites: $SUITE-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
[ -z "$apt_proxy" ] || printf '%s\n' "$apt_proxy" >"$root/etc/apt/apt.conf.d/01proxy"
# No service may start inside the root.
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"
[ -s "$root/etc/resolv.conf" ] || cp -L /etc/resolv.conf "$root/etc/resolv.conf"
install -m 644 "$work/pkg/$deb_name" "$root/tmp/$deb_name"

# The root is a mount point of its own, as / is on a real machine: the web
# process sandbox (bubblewrap) cannot set up its namespace otherwise.
mount --bind "$root" "$root"
mount -t proc proc "$root/proc"
mount -t sysfs sysfs "$root/sys"
mount --bind /dev "$root/dev"
mount --bind /dev/pts "$root/dev/pts"

IN_ROOT=(chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
  LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive)
in_root() { "${IN_ROOT[@]}" "$@"; }

# 3. apt installs the package and what it depends on.
t=$(stamp)
run "$out/apt-update.log" "${IN_ROOT[@]}" apt-get -o Acquire::Retries=5 update || die apt "apt-get update failed" "$out/apt-update.log"
note_time "apt-get update" "$(took "$t")"
t=$(stamp)
run "$out/apt-install.log" "${IN_ROOT[@]}" apt-get -o Acquire::Retries=5 install -y "./tmp/$deb_name" ||
  die apt "apt-get install ./$deb_name failed" "$out/apt-install.log"
note_time "apt-get install ./$deb_name" "$(took "$t")"
grep -E '^[0-9]+ upgraded, [0-9]+ newly installed' "$out/apt-install.log" || true
got=$(in_root dpkg-query -W -f='${Status} ${Version}' "$APP" 2>/dev/null || true)
check "package installed ($got)" test "$got" = "install ok installed $version"
path=$(in_root sh -c "command -v $APP" || true)
check "$APP is on PATH (${path:-not found})" test "$path" = "/usr/bin/$APP"
# The updater leaves a program alone when dpkg lists it for this package.
check "dpkg lists /usr/bin/$APP for $APP" grep -Fxq "/usr/bin/$APP" "$root/var/lib/dpkg/info/$APP.list"

# 4. The desktop entry: its program and its icon are found in the root.
desktop=$root/usr/share/applications/$APP_ID.desktop
check "desktop entry installed" test -f "$desktop"
if [ -f "$desktop" ]; then
  if command -v desktop-file-validate >/dev/null; then
    check "desktop entry validates" desktop-file-validate "$desktop"
  fi
  exec_cmd=$(sed -n 's/^Exec=//p' "$desktop" | head -1 | awk '{print $1}')
  check "desktop Exec=$exec_cmd is a program on PATH" in_root sh -c "command -v '$exec_cmd' >/dev/null"
  icon=$(sed -n 's/^Icon=//p' "$desktop" | head -1)
  theme=$root/usr/share/icons/hicolor
  icons=$(find "$theme" -path "*/apps/$icon.png" -o -path "*/apps/$icon.svg" 2>/dev/null |
    sed "s|^$theme/||" | sort)
  check "desktop Icon=$icon is in the hicolor theme" test -n "$icons"
  # The theme only looks in the folders its index lists.
  dirs=$(sed -n 's/^Directories=//p' "$theme/index.theme" 2>/dev/null | tr ',' '\n')
  for f in $icons; do
    d=${f%/*}
    check "icon folder $d is listed by the theme" grep -Fxq -- "$d" <<<"$dirs"
  done
fi

# 5. The installed program starts in the root under a private X server.
t=$(stamp)
# Xvfb's socket goes to a folder of this run only: a tmpfs on this
# namespace's /tmp/.X11-unix, which the root sees too.
[ -d /tmp/.X11-unix ] || install -d -m 1777 /tmp/.X11-unix
mount -t tmpfs -o mode=1777,size=1m tmpfs /tmp/.X11-unix
x_mounted=1
mkdir -p "$root/tmp/.X11-unix"
mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix"
Xvfb -displayfd 9 -screen 0 1600x1000x24 -nolisten tcp 9>"$work/display" >"$out/xvfb.log" 2>&1 &
xvfb_pid=$!
# It writes its display number once it takes connections.
xvfb_up() {
  [ -s "$work/display" ] && return 0
  kill -0 "$xvfb_pid" 2>/dev/null || die xvfb "Xvfb did not start" "$out/xvfb.log"
  return 1
}
wait_until "$START_DEADLINE" xvfb_up || die xvfb "Xvfb gave no display within ${START_DEADLINE}s" "$out/xvfb.log"
display=$(tr -dc 0-9 <"$work/display")
[ -n "$display" ] || die xvfb "Xvfb gave no display number" "$out/xvfb.log"
export DISPLAY=:$display

home=/home/check
mkdir -p "$root$home" "$root/run/user/0"
chmod 700 "$root/run/user/0"
# The user's session bus, as on a desktop, when the dependencies brought dbus.
launcher=()
if [ -x "$root/usr/bin/dbus-run-session" ]; then
  launcher=(dbus-run-session --)
  echo "session bus: dbus-run-session"
else
  echo "session bus: none (dbus is not installed in the root)"
fi
# The program gets its own network (loopback only), PID and mount namespaces:
# it reaches nothing outside, and ending the launcher ends all its processes.
unshare --net --pid --mount --fork --kill-child=KILL -- bash -c '
  root=$1 home=$2; shift 2
  ip link set lo up
  mount -t proc proc "$root/proc"
  exec chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    LANG=C.UTF-8 HOME="$home" XDG_RUNTIME_DIR=/run/user/0 DISPLAY="$DISPLAY" \
    GSK_RENDERER=cairo WEBKIT_DISABLE_COMPOSITING_MODE=1 NO_AT_BRIDGE=1 "$@"' \
  _ "$root" "$home" "${launcher[@]}" "$APP" >"$out/app.out" 2>"$out/app.err" &
app_pid=$!

# Its top-level window, then its page on screen (deadlines, not timings).
window=
page=0
deadline=$((SECONDS + START_DEADLINE))
while [ $SECONDS -lt $deadline ]; do
  kill -0 "$app_pid" 2>/dev/null || break
  if [ -z "$window" ]; then
    window=$(xwininfo -root -children 2>/dev/null |
      sed -n "s/^ *\(0x[0-9a-f]*\) \"$TITLE\": .*/\1/p" | head -1)
    [ -n "$window" ] && note_time "start to window" "$(took "$t")"
  fi
  if [ -n "$window" ] && import -window root "$work/shot.png" 2>/dev/null; then
    n=$(convert "$work/shot.png" -fill black +opaque "$PAGE_COLOUR" -fill white -opaque "$PAGE_COLOUR" \
      -format '%[fx:mean*w*h]' info: 2>/dev/null || echo 0)
    if [ "${n%.*}" -gt 200 ] 2>/dev/null; then
      page=1
      note_time "start to page drawn" "$(took "$t")"
      break
    fi
  fi
  sleep 0.5
done
kill -0 "$app_pid" 2>/dev/null || die start "$APP exited before its page was drawn" "$out/app.err"
[ -n "$window" ] || die start "no top-level window \"$TITLE\" within ${START_DEADLINE}s" "$out/app.err"
echo "ok   top-level window \"$TITLE\" ($window)"
check "its page is drawn" test "$page" = 1
wm_class=$(xprop -id "$window" WM_CLASS 2>/dev/null || true)
echo "$wm_class"
startup_class=$(sed -n 's/^StartupWMClass=//p' "$desktop" 2>/dev/null | head -1)
check "window class matches the desktop entry's StartupWMClass ($startup_class)" \
  grep -Fq "\"$startup_class\"" <<<"$wm_class"
# Still running a moment later, window and all.
sleep 3
check "$APP is still running" kill -0 "$app_pid"
check "its window is still there" bash -c 'xwininfo -id "$1" >/dev/null 2>&1' _ "$window"
import -window root "$out/screen.png" || die screenshot "import failed"
echo "screenshot: $out/screen.png"

# 6. Stop it: the program, its bus and every WebKit process.
running=$(app_procs | count_names)
echo "running: $running"
check "the program's web process runs" grep -q WebKitWebProces <<<"$running"
t=$(stamp)
stop_app
left=$(app_procs | count_names)
check "none of them left after stopping it (${left:-none})" test -z "$left"
check "no process left in the root" test -z "$(chroot_pids)"
note_time "stop" "$(took "$t")"
exit $failed
