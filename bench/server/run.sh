#!/usr/bin/env bash
# The server benchmark: matcher speed against synthetic catalogues of 1k, 10k and 100k songs
# (and 1M with --million: about 4 GB resident, 8 GB of index file under the temporary folder,
# and several minutes to generate), the whole server path over HTTP, the server program under
# attack beside legitimate clients (bounded, loopback), what a user sees over HTTP with the
# client's real bodies (against LUMORECO_BASELINE_SERVER when set), three partitions and a front against one
# server of the whole catalogue, then recognition and false-match rates
# on re-encoded and noisy copies of generated audio.
#   bench/server/run.sh [BUILD_DIR] [--million]      (default: build)
# The audio and the index files go into a temporary folder, removed afterwards. Prints Markdown
# tables.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build
million=()
for arg in "$@"; do
  case "$arg" in
    --million) million=(--million) ;;
    -h|--help) sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) build=$arg ;;
  esac
done
cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target lumoreco-server-bench lumoreco-server lumoreco-musicgen >/dev/null
bench="$build/bin/lumoreco-server-bench"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$bench" scale --sizes 1000,10000,100000 "${million[@]}" --queries 2000 --work "$work"
echo
"$bench" http --work "$work" --songs 1000 --threads 8
echo
"$bench" abuse --work "$work" --songs 1000 --threads 8
echo
# The many-address attacks again from IPv6, in a network namespace of the bench's own (root;
# otherwise a line says why they were skipped).
"$bench" abuse --work "$work" --songs 1000 --threads 8 --ipv6 --attack 1200 --attack 1000-line
echo
# The server program's start with and without its index file, SIGTERM during the build, and the
# processor time of an unknown line inside it against the matcher alone.
"$bench" serve --work "$work" --songs 10000 --requests 500 --rounds 3
echo
# What a user sees over HTTP: the client's real bodies (a first run with its learning, unknown
# lines, known lines), each beside the matcher alone; paired against another build of the server
# when LUMORECO_BASELINE_SERVER names its program (e.g. main's, built in a folder of its own). The
# servers get the first four processors the bench may use, the clients the rest (with fewer than
# eight, all share them).
server_cpus=$(python3 -c 'import os; c = sorted(os.sched_getaffinity(0)); print(",".join(map(str, c[:4])) if len(c) >= 8 else "")')
"$bench" learning --work "$work" --songs 1000 ${server_cpus:+--server-cpus "$server_cpus"} \
  ${LUMORECO_BASELINE_SERVER:+--base-server "$LUMORECO_BASELINE_SERVER"}
echo
# Three partitions and a front against one server, over a private PostgreSQL cluster (skipped
# without PostgreSQL's server programs), with one client and with eight.
"$bench" partitions --songs 10000 --requests 1000 --threads 1
echo
"$bench" partitions --songs 10000 --requests 2000 --threads 8
echo
# FFmpeg's decoder notes go to stderr; the tables to stdout.
"$bench" accuracy --work "$work" --songs 30 --unknown 30 --threads "$(nproc)" 2>"$work/stderr.log"
