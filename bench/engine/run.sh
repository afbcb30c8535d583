#!/usr/bin/env bash
# Engine benchmark: recoEngine.exe against fpcalc and against its own floor, at equal cores, on
# generated songs and on real music.
#
#   bench/engine/run.sh --bin-dir BUILD/bin --lib-dir BUILD/lib [--files N] [--rounds R]
#                       [--cores C] [--reference-engine PATH] [--work DIR] [--sets "SET..."]
#
# Sets of files, each fingerprinted in the record form (256 words):
#   generated  N songs of lumoreco-musicgen, 60 s, MP3 128 kbit/s (default N = 32)
#   real-mp3   every track of at least 40 s of Debian's free game soundtracks (hyperrogue-music,
#              singularity-music, planetblupi-music-ogg, installed at run time), first 60 s as
#              MP3 128 kbit/s
#   real-ogg   the same tracks as the packages ship them (Ogg Vorbis; 44.1 and 48 kHz)
#   real-flac  the same, first 60 s as 16-bit FLAC at the tracks' own rates
#   real-opus  the same, first 60 s as Opus 128 kbit/s (decoded at 48 kHz)
# Contenders, on one core and on C cores (default: all):
#   engine     recoEngine.exe --jobs 1 / --jobs C over an exchange file of the whole set
#   fpcalc     fpcalc -raw -length 35 (the shortest length that gives 256 words), given all files
#              in one process / the files split over C processes running at once
#   library    (one core) the same fingerprinting in one process without the engine around it
#   decode, chromaprint
#              (one core) the floor: decoding alone what the record form reads, and Chromaprint
#              alone on the same audio already mono at 11025 Hz (made by ffmpeg beforehand); the
#              engine is measured against their sum
#   reference  (with --reference-engine) another recoEngine.exe, e.g. an older build; its
#              fingerprints are compared with the engine's, which must be identical
#
# Runs are paired and interleaved: every round runs each contender once, in an order that turns
# from round to round, and every ratio is taken between two runs of the same round. The printed
# ratio is the median over the rounds; beside it are the medians of the odd and of the even
# rounds, two halves run independently, which must agree (a paired re-run in one go). One-core
# ratios are of CPU time (user + system), which other load on the machine disturbs least;
# C-core ratios are of wall time, which is what parallel work is for.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
chosen=(generated real-mp3 real-ogg real-flac real-opus)
bin_dir="" lib_dir="" files=32 rounds=8 cores=$(nproc) reference="" work=/tmp/lumoreco-bench-engine
while [ $# -gt 0 ]; do
  case "$1" in
    --bin-dir) bin_dir="$2"; shift 2 ;;
    --lib-dir) lib_dir="$2"; shift 2 ;;
    --files) files="$2"; shift 2 ;;
    --rounds) rounds="$2"; shift 2 ;;
    --cores) cores="$2"; shift 2 ;;
    --reference-engine) reference=$(realpath "$2"); shift 2 ;;
    --work) work=$(realpath -m "$2"); shift 2 ;;
    --sets) read -r -a chosen <<< "$2"; shift 2 ;;
    -h|--help) sed -n '2,35p' "$0"; exit 0 ;;
    *) echo "run.sh: unknown argument $1" >&2; exit 1 ;;
  esac
done
[ -n "$bin_dir" ] && [ -n "$lib_dir" ] || { echo "usage: run.sh --bin-dir DIR --lib-dir DIR [options]" >&2; exit 1; }
[ "$rounds" -ge 2 ] || { echo "run.sh: --rounds must be at least 2 (two halves are compared)" >&2; exit 1; }
case "$work" in "$repo"|"$repo"/*) echo "run.sh: --work must lie outside the repository" >&2; exit 1 ;; esac

packages=(hyperrogue-music singularity-music planetblupi-music-ogg)
bash "$repo/scripts/setup-deps.sh" "${packages[@]}" python3
engine="$(realpath "$lib_dir")/recoEngine.exe"
helper="$(realpath "$bin_dir")/lumoreco-engine-bench"
musicgen="$(realpath "$bin_dir")/lumoreco-musicgen"

mkdir -p "$work"
run=$(mktemp -d "$work/run-XXXXXX")
trap 'rm -rf "$run"' EXIT

ff() { ffmpeg -nostdin -hide_banner -loglevel error -y -threads 1 "$@"; }
export -f ff

# --- the sets (kept in WORK between runs) -------------------------------------------------------
mkdir -p "$work/generated" "$work/real-mp3" "$work/real-flac" "$work/real-opus" "$work/raw"
echo "run.sh: making the sets in $work ..." >&2
seq 1 "$files" | xargs -P "$(nproc)" -I{} bash -c \
  "[ -f '$work/generated/song{}.mp3' ] || { '$musicgen' --seed {} --seconds 60 --out '$work/generated/song{}.wav' &&
   ff -i '$work/generated/song{}.wav' -c:a libmp3lame -b:a 128k '$work/generated/song{}.mp3' &&
   rm '$work/generated/song{}.wav'; }"
if [ ! -f "$work/real-ogg.list" ]; then
  for p in "${packages[@]}"; do dpkg -L "$p" | grep -E '\.ogg$' || true; done | sort | while IFS= read -r f; do
    d=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$f" 2>/dev/null || true)
    [ -n "$d" ] && awk -v d="$d" 'BEGIN { exit !(d >= 40) }' && echo "$f"
  done > "$work/real-ogg.list.tmp"
  mv "$work/real-ogg.list.tmp" "$work/real-ogg.list"
fi
n=0
while IFS= read -r f; do
  n=$((n + 1))
  out="$work/real-mp3/track$n.mp3"
  [ -f "$out" ] || ff -t 60 -i "$f" -c:a libmp3lame -b:a 128k "$out"
  [ -f "$work/real-flac/track$n.flac" ] || ff -t 60 -i "$f" -c:a flac -sample_fmt s16 "$work/real-flac/track$n.flac"
  [ -f "$work/real-opus/track$n.opus" ] || ff -t 60 -i "$f" -c:a libopus -b:a 128k "$work/real-opus/track$n.opus"
done < "$work/real-ogg.list"
ls "$work"/generated/song*.mp3 | sort -V | head -n "$files" > "$run/generated.list"
ls "$work"/real-mp3/track*.mp3 | sort -V > "$run/real-mp3.list"
cp "$work/real-ogg.list" "$run/real-ogg.list"
ls "$work"/real-flac/track*.flac | sort -V > "$run/real-flac.list"
ls "$work"/real-opus/track*.opus | sort -V > "$run/real-opus.list"
sets=("${chosen[@]}")
# Chromaprint's input for the floor: each file's audio as mono 16-bit at 11025 Hz.
for set in "${sets[@]}"; do
  mkdir -p "$work/raw/$set"
  n=0
  while IFS= read -r f; do
    n=$((n + 1))
    raw="$work/raw/$set/file$n.raw"
    [ -f "$raw" ] || ff -i "$f" -t 35 -ac 1 -ar 11025 -f s16le "$raw"
    echo "$raw"
  done < "$run/$set.list" > "$run/$set.raw"
done

# --- contenders ---------------------------------------------------------------------------------
# Each reads the set's list from $list and works in $run; output of the fingerprinters is dropped.
engine_run() {  # BINARY JOBS OUT
  cp "$run/$set.template" "$3"
  "$1" --jobs "$2" "$3"
}
fpcalc_run() {  # PROCESSES
  local per=$(( ($(wc -l < "$list") + $1 - 1) / $1 ))
  # fpcalc reports an error when a file ends before -length; its output is complete all the same.
  xargs -d '\n' -P "$1" -n "$per" fpcalc -raw -length 35 < "$list" > /dev/null 2>&1 || true
}
library_run() { xargs -d '\n' "$helper" record < "$list" > /dev/null; }
decode_run() { xargs -d '\n' "$helper" decode < "$list" > /dev/null; }
chromaprint_run() { xargs -d '\n' "$helper" chromaprint < "${list%.list}.raw" > /dev/null; }

contenders() {
  echo "engine_1 engine_run $engine 1 $run/out.engine_1"
  echo "fpcalc_1 fpcalc_run 1"
  echo "library_1 library_run"
  echo "decode_1 decode_run"
  echo "chromaprint_1 chromaprint_run"
  echo "engine_C engine_run $engine $cores $run/out.engine_C"
  echo "fpcalc_C fpcalc_run $cores"
  if [ -n "$reference" ]; then
    echo "reference_1 engine_run $reference 1 $run/out.reference_1"
    echo "reference_C engine_run $reference $cores $run/out.reference_C"
  fi
}

export -f engine_run fpcalc_run library_run decode_run chromaprint_run
export run helper
results="$run/results.tsv"
: > "$results"
: > "$run/identity.tsv"
for set in "${sets[@]}"; do
  list="$run/$set.list"
  export set list
  count=$(wc -l < "$list")
  xargs -d '\n' "$helper" exchange "$run/$set.template" < "$list"
  xargs -d '\n' cat < "$list" > /dev/null  # from the page cache from now on, for everyone alike
  mapfile -t lines < <(contenders)
  echo "run.sh: $set: $count files, ${#lines[@]} contenders, $rounds rounds" >&2
  for round in $(seq 1 "$rounds"); do
    k=${#lines[@]}
    for i in $(seq 0 $((k - 1))); do
      line=${lines[$(( (i + round) % k ))]}
      name=${line%% *}
      cmd=${line#* }
      /usr/bin/time -f "%e %U %S %M" -o "$run/time" bash -c "$cmd"
      read -r wall user sys rss < "$run/time"
      printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$set" "$count" "$round" "$name" "$wall" "$user" "$sys" "$rss" >> "$results"
    done
  done
  if [ -n "$reference" ]; then
    for c in 1 C; do
      if cmp -s "$run/out.engine_$c" "$run/out.reference_$c"; then same="identical"; else same="DIFFERENT"; fi
      printf '%s\tidentity_%s\t%s\n' "$set" "$c" "$same" >> "$run/identity.tsv"
    done
  fi
done

echo
echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores on the machine, C = $cores, $rounds rounds, load average $(cut -d' ' -f1-3 /proc/loadavg)"
python3 "$here/report.py" "$results" "$cores" "${run}/identity.tsv"
