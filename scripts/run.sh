#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVU_GUI=ON >/dev/null
cmake --build build -j "$(nproc)" --target quodrix-tavu
exec ./build/src/quodrix-tavu "$@"
