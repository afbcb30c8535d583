#!/usr/bin/env bash
# Recognition quality on real music, end to end.
#
#   bench/quality/run.sh [--work DIR] [--build DIR] [--max-ber R]
#
# Installs three free game soundtracks from Debian, splits their tracks into a catalogue and an
# unknown set, makes degraded copies of the catalogue songs (make-queries.sh), ingests the
# catalogue with lumoreco-server, serves it on loopback and runs `lumoreco identify --json` over
# every set. In the same run, lumoreco-quality-reference scores every query by brute force (every
# offset of every catalogue fingerprint) and through the server's index in-process. Prints the
# table (also WORK/report.md) and plots the bit error rates (WORK/quality.png).
#
# WORK (default /tmp/lumoreco-quality) keeps the generated audio between runs; the catalogue
# database, the store and the results are made fresh every run. Nothing is written into the
# repository but the build folder.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
WORK=/tmp/lumoreco-quality
BUILD=$repo/build
MAX_BER=""
# Parallel jobs for making the audio and for the reference: several cores, not the whole machine.
export JOBS=${JOBS:-6}
while [ $# -gt 0 ]; do
  case "$1" in
    # Absolute, so that the check below also sees a relative path into the repository.
    --work) WORK=$(realpath -m "${2:?run.sh: --work needs a folder}"); shift 2 ;;
    --build) BUILD=$(realpath -m "${2:?run.sh: --build needs a folder}"); shift 2 ;;
    --max-ber) MAX_BER=${2:?run.sh: --max-ber needs a number}; shift 2 ;;
    -h|--help) sed -n '2,16p' "$0"; exit 0 ;;
    *) echo "run.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
case "$WORK" in "$repo"|"$repo"/*) echo "run.sh: --work must lie outside the repository" >&2; exit 2 ;; esac

# The music (make-queries.sh says which tracks it takes from each) and the report's tools.
bash "$repo/scripts/setup-deps.sh" hyperrogue-music singularity-music planetblupi-music-ogg \
  asc-music nexuiz-music ufoai-music fb-music-high drascula-music warzone2100-music \
  wesnoth-1.16-music supertux-data freedroidrpg-data hedgewars-data extremetuxracer-data \
  gnuplot-nox python3

mkdir -p "$WORK"

# --- build ----------------------------------------------------------------------------------------
if [ ! -f "$BUILD/build.ninja" ]; then
  cmake -S "$repo" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
fi
cmake --build "$BUILD" --target lumoreco-server lumoreco recoEngine lumorecosong \
  lumoreco-quality-reference > "$WORK/build.log" 2>&1 || { tail -30 "$WORK/build.log" >&2; exit 1; }
server=$BUILD/bin/lumoreco-server
cli=$BUILD/bin/lumoreco
reference=$BUILD/bin/lumoreco-quality-reference

# --- data -----------------------------------------------------------------------------------------
bash "$here/make-queries.sh" "$WORK"

run=$WORK/run
rm -rf "$run" "$WORK/results" "$WORK"/lookups-*.tsv "$WORK"/partitions-*.tsv "$WORK"/reference*.tsv "$WORK"/scatter-*.dat
mkdir -p "$run" "$WORK/results"

query_list=$run/queries.list
sets=()
for d in "$WORK"/queries/*/; do
  s=$(basename "$d")
  [ "$s" = unknown ] || sets+=("$s")
  for f in "$d"*; do
    n=$(basename "$f"); n=${n%.*}
    # Queries of songs outside the catalogue: unknown, and the harder sets' unknown-SET.
  case "$s" in unknown*) n=- ;; esac
    printf '%s\t%s\t%s\n' "$s" "$n" "$f"
  done
done > "$query_list"
sets+=(unknown)

# --- the real system ------------------------------------------------------------------------------
db=$run/catalogue.sqlite
echo "run.sh: ingesting $(find "$WORK/catalogue" -type f ! -name '.*' | wc -l) catalogue songs" >&2
# Exit 3 is "some files skipped": the sound effects among the short songs are too short for the
# engine to fingerprint, and stay in the catalogue folder as songs nobody can find.
rc=0
"$server" add --db "$db" "$WORK/catalogue" 2> "$run/add.log" || rc=$?
if [ "$rc" -ne 0 ] && [ "$rc" -ne 3 ]; then tail -20 "$run/add.log" >&2; exit 1; fi
tail -1 "$run/add.log" >&2

# One highest bit error rate for the server and the reference: the matcher's default unless
# --max-ber says otherwise (the rest of the decision keeps its defaults).
threshold=${MAX_BER:-$("$reference" --show-threshold)}
"$server" serve --db "$db" --listen 127.0.0.1:0 --port-file "$run/port" --max-ber "$threshold" \
  2> "$run/serve.log" &
server_pid=$!
stop_server() {
  if kill -0 "$server_pid" 2> /dev/null; then
    kill -TERM "$server_pid"
    wait "$server_pid" 2> /dev/null || true
  fi
}
trap stop_server EXIT
for _ in $(seq 100); do
  [ -s "$run/port" ] && break
  kill -0 "$server_pid" 2> /dev/null || { cat "$run/serve.log" >&2; exit 1; }
  sleep 0.1
done
[ -s "$run/port" ] || { echo "run.sh: the server did not start" >&2; exit 1; }
url="http://127.0.0.1:$(cat "$run/port")/"
echo "run.sh: server at $url" >&2

for s in "${sets[@]}"; do
  n=$(find "$WORK/queries/$s" -type f ! -name '.*' | wc -l)
  from=$(wc -l < "$run/serve.log")
  t0=$(date +%s.%N)
  # One batch per set: one signature request, then one fingerprint request for the open files.
  "$cli" identify --json --batch 1000 --server "$url" --store "$run/store-$s.sqlite" \
    "$WORK/queries/$s" > "$WORK/results/$s.jsonl" 2> "$WORK/results/$s.stderr" || true
  t1=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f\n", b - a }' > "$WORK/results/$s.time"
  tail -n +"$((from + 1))" "$run/serve.log" > "$WORK/results/$s.log"
  echo "run.sh: $s: $n files in $(cat "$WORK/results/$s.time") s" >&2
done
stop_server

# --- brute-force reference and index in-process, over the fingerprints the server stored ---------------------------------------------------
echo "run.sh: brute-force reference over $(wc -l < "$query_list") queries" >&2
"$reference" --db "$db" --queries "$query_list" --max-ber "$threshold" --jobs "$JOBS" \
  --records "$run/records.tsv" > "$WORK/reference.tsv" 2> "$run/reference.log"

# The index alone with one part of the matcher changed at a time, to show what each one does.
variant() {
  local name=$1; shift
  "$reference" --db "$db" --queries "$query_list" --max-ber "$threshold" --jobs "$JOBS" --index-only \
    --records "$run/records.tsv" "$@" \
    > "$WORK/reference-$name.tsv" 2>> "$run/reference.log"
}
variant rate-only-0.17 --max-ber 0.17 --min-distinct-share 0.25
variant rate-only-0.32 --clear-rate 0.32
variant no-contrast --min-contrast -1
variant no-coverage --min-coverage 0
variant chance-other-songs --chance other-songs
variant chance-off-alignment --chance off-alignment
variant distinct-0.25 --min-distinct-share 0.25
variant no-information-rule --no-information-rule
variant no-coarse-vote --coarse-bits 0
variant no-time-scales --time-scales none
variant drift-windows --drift-candidates 16
variant no-short-songs --short-song-min-words 100000
variant wide-vote-at-scales --wide-vote-at-scales
variant contrast-0.04 --min-contrast 0.04
variant contrast-0.04-clear-0.19 --min-contrast 0.04 --clear-rate 0.19

# Lookup time of the index alone, for this catalogue and for one of 100k songs (synthetic
# fingerprints beside the real ones; the real queries keep finding their songs among them).
"$reference" --db "$db" --queries "$query_list" --max-ber "$threshold" --records "$run/records.tsv" \
  --time-lookups 0 \
  > "$WORK/lookups-catalogue.tsv" 2>> "$run/reference.log"
"$reference" --db "$db" --queries "$query_list" --max-ber "$threshold" --records "$run/records.tsv" \
  --time-lookups 100000 \
  > "$WORK/lookups-100k.tsv" 2>> "$run/reference.log"

# A front over three partitions of the same catalogue against one index, every query; the
# answers that differ are listed in reference.log.
"$reference" --db "$db" --queries "$query_list" --max-ber "$threshold" --jobs "$JOBS" \
  --records "$run/records.tsv" --partitions 3 \
  > "$WORK/partitions-3.tsv" 2>> "$run/reference.log" || true

# --- report ---------------------------------------------------------------------------------------
python3 "$here/score.py" "$WORK"
gnuplot -e "work='$WORK'; clear=$("$reference" --show-clear-rate); maxrate=$threshold" "$here/plot.gp"
echo "run.sh: plot in $WORK/quality.png, table in $WORK/report.md" >&2
