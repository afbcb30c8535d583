#!/usr/bin/env bash
# recheck against identify over the same files, paired and interleaved, on real music.
#
#   bench/cli/run.sh --bin-dir BUILD/bin [--files N] [--rounds R] [--work DIR]
#
# The catalogue: N tracks (default 40) of Debian's free game soundtracks (hyperrogue-music,
# singularity-music, planetblupi-music-ogg, installed at run time), their first 60 s as MP3. The
# queries: the same N tracks, half as exact copies of the catalogue files and half re-encoded to
# Ogg Vorbis, served by lumoreco-server on the loopback. One identify first fills the fingerprint
# store and teaches the server the re-encodes' signatures, as a user's first run does. Then every
# round runs `lumoreco identify` and `lumoreco recheck` once each over the queries, each on a
# fresh copy of the store that first run left (so every round's recheck is the first after that
# identify), in an order that turns from round to round, and takes the ratio of their wall times
# within the round. The printed ratio is the median over the rounds, with the medians of the odd
# and of the even rounds beside it (two halves that must agree).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
bin_dir="" files=40 rounds=8 work=/tmp/lumoreco-bench-recheck
while [ $# -gt 0 ]; do
  case "$1" in
    --bin-dir) bin_dir=$(realpath "$2"); shift 2 ;;
    --files) files="$2"; shift 2 ;;
    --rounds) rounds="$2"; shift 2 ;;
    --work) work=$(realpath -m "$2"); shift 2 ;;
    -h|--help) sed -n '2,15p' "$0"; exit 0 ;;
    *) echo "run.sh: unknown argument $1" >&2; exit 1 ;;
  esac
done
[ -n "$bin_dir" ] || { echo "usage: run.sh --bin-dir DIR [options]" >&2; exit 1; }
[ "$rounds" -ge 2 ] || { echo "run.sh: --rounds must be at least 2 (two halves are compared)" >&2; exit 1; }
case "$work" in "$repo"|"$repo"/*) echo "run.sh: --work must lie outside the repository" >&2; exit 1 ;; esac

packages=(hyperrogue-music singularity-music planetblupi-music-ogg)
bash "$repo/scripts/setup-deps.sh" "${packages[@]}"

mkdir -p "$work/catalogue" "$work/queries"
run=$(mktemp -d "$work/run-XXXXXX")
server_pid=""
trap '[ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; rm -rf "$run"' EXIT
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y -threads 1 "$@"; }

# --- the files (kept in WORK between runs) -----------------------------------------------------
n=0
for p in "${packages[@]}"; do dpkg -L "$p" | grep -E '\.ogg$' || true; done | sort | while IFS= read -r f; do
  d=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$f" 2>/dev/null || true)
  [ -n "$d" ] && awk -v d="$d" 'BEGIN { exit !(d >= 40) }' && echo "$f"
done | head -n "$files" > "$run/tracks.list"
while IFS= read -r f; do
  n=$((n + 1))
  song="$work/catalogue/track$n.mp3"
  [ -f "$song" ] || ff -t 60 -i "$f" -c:a libmp3lame -b:a 192k -metadata title="Track $n" "$song"
  if [ $((n % 2)) -eq 0 ]; then
    [ -f "$work/queries/copy$n.mp3" ] || cp "$song" "$work/queries/copy$n.mp3"
  else
    [ -f "$work/queries/reencoded$n.ogg" ] || ff -i "$song" -c:a libvorbis -q:a 3 "$work/queries/reencoded$n.ogg" 2>/dev/null
  fi
done < "$run/tracks.list"
echo "run.sh: $n tracks" >&2

# --- the server ----------------------------------------------------------------------------------
"$bin_dir/lumoreco-server" add --db "$run/catalogue.db" "$work/catalogue" > /dev/null 2>&1
timeout 3600 "$bin_dir/lumoreco-server" serve --db "$run/catalogue.db" --listen 127.0.0.1:0 \
  --port-file "$run/port" > "$run/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 100); do [ -s "$run/port" ] && break; sleep 0.1; done
server="127.0.0.1:$(cat "$run/port")"

lumoreco() { "$bin_dir/lumoreco" "$1" --server "$server" --store "$2" "$work/queries" > /dev/null 2>&1 || true; }
lumoreco identify "$run/first.sqlite"  # the user's first run
wall() {
  local t0 t1
  cp "$run/first.sqlite" "$run/round.sqlite"
  t0=$(date +%s.%N); lumoreco "$1" "$run/round.sqlite"; t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc
}

# --- rounds --------------------------------------------------------------------------------------
: > "$run/ratios"
for r in $(seq 1 "$rounds"); do
  if [ $((r % 2)) -eq 1 ]; then i=$(wall identify); c=$(wall recheck); else c=$(wall recheck); i=$(wall identify); fi
  echo "$r $i $c" | tee -a "$run/rounds" >&2
  echo "$r $(echo "$c / $i" | bc -l)" >> "$run/ratios"
done
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
all=$(cut -d' ' -f2 "$run/ratios" | median)
odd=$(awk '$1 % 2 == 1 { print $2 }' "$run/ratios" | median)
even=$(awk '$1 % 2 == 0 { print $2 }' "$run/ratios" | median)
identify=$(cut -d' ' -f2 "$run/rounds" | median)
recheck=$(cut -d' ' -f3 "$run/rounds" | median)
printf 'recheck / identify over %d files, %d rounds: %.2fx (odd rounds %.2fx, even %.2fx); medians identify %.3f s, recheck %.3f s\n' \
  "$n" "$rounds" "$all" "$odd" "$even" "$identify" "$recheck"
