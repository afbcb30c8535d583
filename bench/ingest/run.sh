#!/usr/bin/env bash
# Ingest benchmark: "lumoreco-server add --jobs C" against "add --jobs 1", both allowed the same C
# cores (taskset), on real music and on generated songs.
#
#   bench/ingest/run.sh --bin-dir BUILD/bin [--cores C] [--rounds R] [--files N] [--work DIR]
#
# Sets:
#   real       every Ogg track of at least 40 s of Debian's free game soundtracks
#              (hyperrogue-music, singularity-music, planetblupi-music-ogg, installed at run time),
#              as the packages ship them
#   generated  N songs of lumoreco-musicgen, 60 s, Ogg Vorbis (default N = 32)
# Each run adds the whole set to a new catalogue (--no-index: the index build is the same for
# both and not what is measured). Runs are paired and interleaved: every round runs both, in an
# order that turns from round to round, and each ratio (wall time of one job over wall time of C
# jobs) is taken within a round. Printed: the median over the rounds, and the medians of the odd
# and the even rounds, two halves that must agree; beside them the CPU time of each (user +
# system), which shows what the workers cost.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
bin_dir="" cores=4 rounds=6 files=32 work=/tmp/lumoreco-bench-ingest
while [ $# -gt 0 ]; do
  case "$1" in
    --bin-dir) bin_dir="$2"; shift 2 ;;
    --cores) cores="$2"; shift 2 ;;
    --rounds) rounds="$2"; shift 2 ;;
    --files) files="$2"; shift 2 ;;
    --work) work=$(realpath -m "$2"); shift 2 ;;
    -h|--help) sed -n '2,19p' "$0"; exit 0 ;;
    *) echo "run.sh: unknown argument $1" >&2; exit 1 ;;
  esac
done
[ -n "$bin_dir" ] || { echo "usage: run.sh --bin-dir DIR [options]" >&2; exit 1; }
[ "$rounds" -ge 2 ] || { echo "run.sh: --rounds must be at least 2 (two halves are compared)" >&2; exit 1; }
case "$work" in "$repo"|"$repo"/*) echo "run.sh: --work must lie outside the repository" >&2; exit 1 ;; esac

packages=(hyperrogue-music singularity-music planetblupi-music-ogg)
bash "$repo/scripts/setup-deps.sh" "${packages[@]}" python3 time util-linux
server="$(realpath "$bin_dir")/lumoreco-server"
musicgen="$(realpath "$bin_dir")/lumoreco-musicgen"
mkdir -p "$work/real" "$work/generated"
run=$(mktemp -d "$work/run-XXXXXX")
trap 'rm -rf "$run"' EXIT

# --- the sets (kept in WORK between runs) -------------------------------------------------------
if [ -z "$(ls -A "$work/real")" ]; then
  n=0
  for p in "${packages[@]}"; do dpkg -L "$p" | grep -E '\.ogg$' || true; done | sort | while IFS= read -r f; do
    d=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$f" 2>/dev/null || true)
    if [ -n "$d" ] && awk -v d="$d" 'BEGIN { exit !(d >= 40) }'; then
      n=$((n + 1)); ln -sf "$f" "$work/real/track$n.ogg"
    fi
  done
fi
for k in $(seq 1 "$files"); do
  [ -f "$work/generated/song$k.ogg" ] && continue
  "$musicgen" --seed "$k" --seconds 60 --out "$run/song.wav"
  ffmpeg -nostdin -hide_banner -loglevel error -y -i "$run/song.wav" -c:a libvorbis "$work/generated/song$k.ogg"
done

cpus="0-$((cores - 1))"
# One add of a set with J jobs into a new catalogue: "wall cpu" seconds.
add() {
  local set="$1" jobs="$2"
  rm -f "$run/c.db" "$run/c.db-wal" "$run/c.db-shm"
  /usr/bin/time -f "%e %U %S" -o "$run/time" taskset -c "$cpus" \
    "$server" add --db "$run/c.db" --no-index --jobs "$jobs" "$work/$set" >/dev/null 2>"$run/add.log" ||
    { tail -5 "$run/add.log" >&2; exit 1; }
  awk '{ printf "%s %.2f\n", $1, $2 + $3 }' "$run/time"
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

for set in real generated; do
  count=$(find -L "$work/$set" -name '*.ogg' | wc -l)
  : > "$run/ratios"
  : > "$run/cpu1"
  : > "$run/cpuC"
  for r in $(seq 1 "$rounds"); do
    if [ $((r % 2)) -eq 1 ]; then
      one=$(add "$set" 1); many=$(add "$set" "$cores")
    else
      many=$(add "$set" "$cores"); one=$(add "$set" 1)
    fi
    echo "$r $(awk -v a="${one% *}" -v b="${many% *}" 'BEGIN { printf "%.3f", a / b }')" >> "$run/ratios"
    echo "${one#* }" >> "$run/cpu1"
    echo "${many#* }" >> "$run/cpuC"
    echo "run.sh: $set round $r: jobs 1 ${one% *} s, jobs $cores ${many% *} s" >&2
  done
  all=$(awk '{ print $2 }' "$run/ratios" | median)
  odd=$(awk 'NR % 2 == 1 { print $2 }' "$run/ratios" | median)
  even=$(awk 'NR % 2 == 0 { print $2 }' "$run/ratios" | median)
  printf '%-9s %3d files, %d cores: jobs 1 / jobs %d wall = %s (odd rounds %s, even %s); CPU s jobs 1 %s, jobs %d %s\n' \
    "$set" "$count" "$cores" "$cores" "$all" "$odd" "$even" "$(median < "$run/cpu1")" "$cores" "$(median < "$run/cpuC")"
done
