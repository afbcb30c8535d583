#!/usr/bin/env bash
# Engine benchmark: one set of generated MP3 songs, fingerprinted in one run by
#   - recoEngine.exe with 1 worker and with one worker per core (one process for the batch),
#   - fpcalc -raw -length 35 and -length 120, one process per file (the usual way to call it),
#   - the floor: decode + resample + fingerprint of the record form in one process, no engine,
#   - the same over each whole file, to show what decoding only what is needed saves.
# Prints files/s, audio seconds per CPU second, peak memory and ratios side by side.
#
#   bench/engine/run.sh --bin-dir BUILD/bin --lib-dir BUILD/lib [--files N] [--seconds S] [--repeat R]
#
# Each contender runs R times; the fastest run counts (the others mostly measure other load).
set -euo pipefail

bin_dir="" lib_dir="" files=64 seconds=130 repeat=3
while [ $# -gt 0 ]; do
  case "$1" in
    --bin-dir) bin_dir="$2"; shift 2 ;;
    --lib-dir) lib_dir="$2"; shift 2 ;;
    --files) files="$2"; shift 2 ;;
    --seconds) seconds="$2"; shift 2 ;;
    --repeat) repeat="$2"; shift 2 ;;
    *) echo "run.sh: unknown argument $1" >&2; exit 1 ;;
  esac
done
[ -n "$bin_dir" ] && [ -n "$lib_dir" ] || { echo "usage: run.sh --bin-dir DIR --lib-dir DIR [--files N] [--seconds S]" >&2; exit 1; }
for tool in ffmpeg fpcalc /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is needed (scripts/setup-deps.sh)" >&2; exit 1; }
done

engine="$lib_dir/recoEngine.exe"
helper="$bin_dir/lumoreco-engine-bench"
cores=$(nproc)
work=$(mktemp -d "${TMPDIR:-/tmp}/lumoreco-bench-engine-XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "Generating $files songs of $seconds s (MP3 128 kbit/s) in $work ..." >&2
seq 1 "$files" | xargs -P "$cores" -I{} sh -c \
  "'$bin_dir/lumoreco-musicgen' --seed {} --seconds $seconds --out '$work/song{}.wav' &&
   ffmpeg -nostdin -v error -y -i '$work/song{}.wav' -c:a libmp3lame -b:a 128k '$work/song{}.mp3' &&
   rm '$work/song{}.wav'"
songs=()
for i in $(seq 1 "$files"); do songs+=("$work/song$i.mp3"); done
"$helper" exchange "$work/fp.template" "${songs[@]}"

# measure NAME AUDIO_SECONDS_PER_FILE COMMAND...: wall, user, sys, max RSS of the fastest of the
# repeated runs into results.
results="$work/results"
: > "$results"
measure() {
  local name="$1" audio="$2"; shift 2
  local best=""
  for _ in $(seq 1 "$repeat"); do
    /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$@" > /dev/null
    read -r wall user sys rss < "$work/time"
    if [ -z "$best" ] || awk -v a="$wall" -v b="${best%% *}" 'BEGIN { exit !(a < b) }'; then
      best="$wall $user $sys $rss"
    fi
  done
  echo "$name $audio $best" >> "$results"
}
engine_run() {
  cp "$work/fp.template" "$work/fp0"
  LUMORECO_ENGINE_JOBS="$1" "$engine" "$work/fp0"
}
fpcalc_each() {
  local length="$1"; shift
  # fpcalc reports an error when a file ends before -length; its output is still complete.
  for f in "$@"; do fpcalc -raw -length "$length" "$f" 2>/dev/null || true; done
}
export -f engine_run fpcalc_each
export engine work

# A warm-up pass, so that every contender reads the songs from the page cache.
cat "${songs[@]}" > /dev/null

measure "engine_1_worker"        36  bash -c 'engine_run 1'
measure "engine_${cores}_workers" 36  bash -c "engine_run $cores"
measure "fpcalc_-length_35"      35  bash -c 'fpcalc_each 35 "$@"' _ "${songs[@]}"
measure "fpcalc_-length_120"     120 bash -c 'fpcalc_each 120 "$@"' _ "${songs[@]}"
measure "floor_record_in_process" 36 "$helper" record "${songs[@]}"
measure "whole_file_in_process"  "$seconds" "$helper" whole "${songs[@]}"

echo
echo "$files files of $seconds s, $cores cores, best of $repeat, load average $(cut -d' ' -f1-3 /proc/loadavg) (other work on the machine skews the speed-up)"
awk -v files="$files" '
  { name[NR]=$1; audio[NR]=$2; wall[NR]=$3; cpu[NR]=$4+$5; rss[NR]=$6 }
  END {
    printf "%-26s %9s %9s %11s %12s %10s\n", "run", "wall s", "files/s", "audio s/CPU", "peak MB", "vs engine1"
    for (i = 1; i <= NR; ++i) {
      fps = wall[i] > 0 ? files / wall[i] : 0
      apc = cpu[i] > 0 ? files * audio[i] / cpu[i] : 0
      printf "%-26s %9.2f %9.1f %11.0f %12.1f %9.2fx\n", name[i], wall[i], fps, apc, rss[i] / 1024, wall[1] / wall[i]
    }
    printf "\n"
    printf "speed-up with %s workers over 1:               %.2fx\n", name[2], wall[1] / wall[2]
    printf "engine (all cores) vs fpcalc -length 35 per file: %.2fx faster\n", wall[3] / wall[2]
    printf "engine (1 worker) vs fpcalc -length 35 per file:  %.2fx faster\n", wall[3] / wall[1]
    printf "engine (1 worker) cost over the in-process floor:  %+.1f%%\n", 100 * (wall[1] / wall[5] - 1)
    printf "whole file vs record form (in process):          %.2fx slower\n", wall[6] / wall[5]
  }' "$results"
