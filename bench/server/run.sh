#!/usr/bin/env bash
# The server benchmark: matcher speed against synthetic catalogues of 1k, 10k and 100k songs,
# the whole server path over HTTP, then recognition and false-match rates on re-encoded and
# noisy copies of generated audio.
#   bench/server/run.sh [BUILD_DIR]      (default: build)
# The audio is generated into a temporary folder, removed afterwards. Prints Markdown tables.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target lumoreco-server-bench lumoreco-musicgen >/dev/null
bench="$build/bin/lumoreco-server-bench"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$bench" scale --sizes 1000,10000,100000 --queries 2000
echo
"$bench" http --work "$work" --songs 1000 --threads 8
echo
# FFmpeg's decoder notes go to stderr; the tables to stdout.
"$bench" accuracy --work "$work" --songs 30 --unknown 30 --threads "$(nproc)" 2>"$work/stderr.log"
