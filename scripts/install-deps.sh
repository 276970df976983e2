#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the e2e runs need.
# Only asks apt when something is missing, so repeated runs are quick.
set -euo pipefail
# Each one is used by the build, a test, a benchmark or the package checks:
# libgmock-dev because GTest's CMake files import it, dbus-x11 because GLib
# starts the session bus with dbus-launch under xvfb-run, curl beside the
# fetch benchmark, lintian for the package.
PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libwebkitgtk-6.0-dev libgtk-4-dev libcurl4-openssl-dev
  nlohmann-json3-dev libicu-dev libbrotli-dev libssl-dev
  libnotify-dev libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  minisign xvfb xauth imagemagick dbus dbus-x11 iproute2 util-linux
  clang-14 libclang-rt-14-dev clang-format-14 openssl curl
  debootstrap x11-utils desktop-file-utils lintian
)
missing=()
command -v node >/dev/null 2>&1 || PACKAGES+=(nodejs)
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
