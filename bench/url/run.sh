#!/bin/sh
# Runs the URL benchmark and node's URL class on the same corpus.
#   bench/url/run.sh [build-dir]
set -e
build=${1:-build}
here=$(dirname "$0")
corpus=$(mktemp)
"$build/bench/url/bench_url" --write-corpus "$corpus"
node "$here/node_bench.js" "$corpus"
rm -f "$corpus"
