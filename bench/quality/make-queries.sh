#!/usr/bin/env bash
# Builds the benchmark's data under WORK (never inside the repository):
#   WORK/tracks.tsv                one line per track: id, role, seconds, source path
#   WORK/catalogue/ID.ogg          catalogue songs, re-muxed with the title "qbench ID" so that an
#                                  answer names the song it recognised
#   WORK/queries/SET/ID.EXT        one folder per degradation, made from the catalogue songs
#   WORK/queries/unknown/...       songs never ingested, short tracks and silence-like signals
# Deterministic: the split hashes file names, noise sources are seeded, encoders run with fixed
# settings and one thread. A folder that is complete (marked .done) is not made again.
set -euo pipefail

case "${1:-}" in
  -h|--help) echo "usage: make-queries.sh WORK"; sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
esac
WORK=${1:?usage: make-queries.sh WORK}
# Several cores, but not the whole machine.
JOBS=${JOBS:-6}
mkdir -p "$WORK"
export WORK

# Every query keeps at most this much audio: the engine fingerprints the first 36 s only, so a
# longer file changes disk use and nothing else.
export QUERY_SECONDS=60

# Debian's free music: soundtrack packages (every track) and game data packages (their music
# folders only). Two ship their tracks inside a zip archive (.pk3).
music_packages=(hyperrogue-music singularity-music planetblupi-music-ogg asc-music nexuiz-music
  ufoai-music fb-music-high drascula-music warzone2100-music wesnoth-1.16-music)
data_packages=(supertux-data freedroidrpg-data hedgewars-data extremetuxracer-data)

ff() { ffmpeg -nostdin -hide_banner -loglevel error -y -threads 1 "$@"; }
export -f ff

seconds_of() {
  ffprobe -v error -show_entries format=duration -of csv=p=0 "$1" 2>/dev/null || true
}

# Mean level of the first QUERY_SECONDS of a file, in dB (RMS over all channels).
mean_db() {
  ffmpeg -nostdin -hide_banner -nostats -t "$QUERY_SECONDS" -i "$1" -af volumedetect -f null - 2>&1 |
    sed -n 's/.*mean_volume: \(-\?[0-9.]*\) dB.*/\1/p'
}
export -f mean_db

# mean_db, kept under WORK/levels: the babble set uses each unknown song many times.
level_of() {
  local cache
  cache=$WORK/levels/$(printf '%s' "$1" | sha1sum | cut -c1-16)
  if [ ! -s "$cache" ]; then
    mkdir -p "$WORK/levels"
    mean_db "$1" > "$cache.$$"
    mv -f "$cache.$$" "$cache"
  fi
  cat "$cache"
}
export -f level_of

# --- tracks and split ---------------------------------------------------------------------------
audio_re='\.(ogg|mp3|flac|wav|opus|xm)$'

# The lines of stdin that match, and no failure when none does.
matching() { grep -iE "$1" || true; }

# PACKAGE<TAB>PATH for every audio file of the packages, archives unpacked under WORK/sources.
list_sources() {
  local p f
  for p in "${music_packages[@]}"; do
    dpkg -L "$p" | matching "$audio_re" | sed "s|^|$p\t|"
    for f in $(dpkg -L "$p" | matching '\.pk3$'); do
      local dir=$WORK/sources/$p
      if [ ! -f "$dir/.done" ]; then
        rm -rf "$dir"; mkdir -p "$dir"
        python3 -c 'import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
for n in z.namelist():
    if n.lower().endswith(".ogg") and ".." not in n and not n.startswith("/"):
        z.extract(n, sys.argv[2])' "$f" "$dir"
        touch "$dir/.done"
      fi
      find "$WORK/sources/$p" -type f | matching "$audio_re" | sed "s|^|$p\t|"
    done
  done
  for p in "${data_packages[@]}"; do
    dpkg -L "$p" | matching "$audio_re" | matching '/music/' | sed "s|^|$p\t|"
  done
}

make_tracks() {
  [ -f "$WORK/tracks.tsv" ] && return
  local list=$WORK/tracks.tmp
  : > "$list"
  local n_cat=0 n_unk=0 n_short=0 n_short_cat=0 n_same=0
  declare -A seen=()
  while IFS=$'\t' read -r pkg path; do
    local s base h bucket role id sum
    # Some packages ship the same file several times (one per language): the first copy counts.
    sum=$(sha1sum < "$path" | cut -c1-40)
    if [ -n "${seen[$sum]:-}" ]; then n_same=$((n_same + 1)); continue; fi
    seen[$sum]=1
    s=$(seconds_of "$path")
    base=$(basename "$path")
    if [ -z "$s" ]; then
      echo "make-queries: skipping $path: ffmpeg cannot decode it" >&2
      continue
    fi
    # The split looks at the package and file name only, so it never changes with the machine
    # or the order: even hashes go to the catalogue, odd ones stay unknown.
    h=$(printf '%s/%s' "$pkg" "$base" | sha1sum | cut -c1-8)
    bucket=$(( 16#$h % 2 ))
    if awk -v s="$s" 'BEGIN { exit !(s < 40) }'; then
      # Short tracks (jingles, sound effects) are split alike: those in the catalogue have no
      # signature and are found by their fingerprint alone (the short-* sets).
      if [ "$bucket" -eq 0 ]; then
        n_short_cat=$((n_short_cat + 1)); role=short; id=$(printf 's%03d' "$n_short_cat")
      else
        n_short=$((n_short + 1)); role=unknown; id=$(printf 'short%03d' "$n_short")
      fi
    else
      if [ "$bucket" -eq 0 ]; then
        n_cat=$((n_cat + 1)); role=catalogue; id=$(printf 'c%03d' "$n_cat")
      else
        n_unk=$((n_unk + 1)); role=unknown; id=$(printf 'u%03d' "$n_unk")
      fi
    fi
    printf '%s\t%s\t%s\t%s\n' "$id" "$role" "$s" "$path" >> "$list"
  done < <(list_sources | LC_ALL=C sort -t$'\t' -k1,1 -k2,2)
  mv "$list" "$WORK/tracks.tsv"
  echo "make-queries: $n_cat catalogue songs, $n_unk unknown songs, $n_short_cat short catalogue" \
    "songs, $n_short short unknown tracks ($n_same repeated files left out)" >&2
}

# --- catalogue ----------------------------------------------------------------------------------
make_catalogue() {
  local dir=$WORK/catalogue
  [ -f "$dir/.done" ] && return
  rm -rf "$dir"; mkdir -p "$dir"
  awk -F'\t' '$2 == "catalogue" || $2 == "short"' "$WORK/tracks.tsv" |
    while IFS=$'\t' read -r id _ _ path; do
      # Same audio packets, new tags: the answer's title tells which song the server found. A
      # module (.xm) has no packets to keep and is rendered to FLAC.
      local -a codec=(-c copy)
      local ext=ogg name
      name=$(basename "$path"); name=${name%.*}
      case "${path,,}" in
        *.mp3) ext=mp3 ;;
        *.ogg|*.opus) ext=ogg ;;
        *) ext=flac; codec=(-c:a flac -sample_fmt s16) ;;
      esac
      ff -i "$path" -map 0:a "${codec[@]}" -map_metadata -1 -metadata "title=qbench $id" \
        -metadata "artist=$name" -metadata "album=lumoreco quality bench" "$dir/$id.$ext"
    done
  touch "$dir/.done"
}

# --- degraded queries ---------------------------------------------------------------------------
# set name, file extension, ffmpeg arguments after the input (or a recipe handled in make_one).
# The first 18 sets are the bench's original ones; the rest are harder.
SETS=(
  "exact|copy|"
  "mp3-128k|mp3|-c:a libmp3lame -b:a 128k"
  "mp3-64k|mp3|-c:a libmp3lame -b:a 64k"
  "mp3-32k-mono|mp3|-ac 1 -c:a libmp3lame -b:a 32k"
  "aac-96k|m4a|-c:a aac -b:a 96k"
  "opus-48k|opus|-c:a libopus -b:a 48k"
  "pink-20db|flac|noise:pink:20"
  "pink-10db|flac|noise:pink:10"
  "white-20db|flac|noise:white:20"
  "white-10db|flac|noise:white:10"
  "lowpass-3khz|flac|-af lowpass=f=3000 -c:a flac"
  "volume-10db|flac|-af volume=-10dB -c:a flac"
  "compressed|flac|-af acompressor=threshold=-20dB:ratio=4:attack=20:release=250:makeup=6dB,alimiter=limit=0.9:level=false -c:a flac"
  "compressed-hard|flac|-af acompressor=threshold=-30dB:ratio=10:attack=5:release=50:makeup=12dB,alimiter=limit=0.9:level=false -c:a flac"
  "silence-3s|flac|-af adelay=3000|3000 -c:a flac"
  "silence-20s|flac|-af adelay=20000|20000 -c:a flac"
  "cut-5s|flac|cut:5"
  "excerpt-30s-60s|flac|excerpt:30:60"
  "pink-5db|flac|noise:pink:5"
  "white-5db|flac|noise:white:5"
  "babble-10db|flac|babble:10"
  "babble-5db|flac|babble:5"
  "babble-0db|flac|babble:0"
  "tempo-2pct|flac|-af atempo=1.02 -c:a flac"
  "tempo-4pct|flac|-af atempo=1.04 -c:a flac"
  "tempo-minus2pct|flac|-af atempo=0.98 -c:a flac"
  "tempo-minus4pct|flac|-af atempo=0.96 -c:a flac"
  "speed-2pct|flac|-af aresample=44100,asetrate=44982,aresample=44100 -c:a flac"
  "speed-4pct|flac|-af aresample=44100,asetrate=45864,aresample=44100 -c:a flac"
  "speed-minus2pct|flac|-af aresample=44100,asetrate=43218,aresample=44100 -c:a flac"
  "speed-minus4pct|flac|-af aresample=44100,asetrate=42336,aresample=44100 -c:a flac"
  "telephone-8khz|flac|-af highpass=f=300,lowpass=f=3400 -ac 1 -ar 8000 -c:a flac"
  "echo|flac|-af aecho=0.8:0.6:37|71|113|167|239:0.5|0.4|0.3|0.22|0.15 -c:a flac"
)
# The short catalogue songs' own sets: an exact copy and the common re-encodes (cuts and
# excerpts would leave little or nothing of them).
SHORT_SETS=(
  "short-exact|copy|"
  "short-mp3-128k|mp3|-c:a libmp3lame -b:a 128k"
  "short-mp3-64k|mp3|-c:a libmp3lame -b:a 64k"
  "short-aac-96k|m4a|-c:a aac -b:a 96k"
  "short-opus-48k|opus|-c:a libopus -b:a 48k"
)
# The harder degradations applied to the songs and short tracks outside the catalogue as well,
# one folder each (queries/unknown-SET): a matcher that searches harder (other time scales, a
# narrower band) must not find a catalogue song in them either.
UNKNOWN_SETS=(babble-5db babble-0db tempo-2pct tempo-4pct tempo-minus2pct tempo-minus4pct speed-2pct
  speed-4pct speed-minus2pct speed-minus4pct telephone-8khz echo)
export SETS_TEXT
SETS_TEXT=$(printf '%s\n' "${SETS[@]}" "${SHORT_SETS[@]}")

# Level of the seeded noise sources at amplitude 1, measured once.
noise_db() {
  local color=$1 cache=$WORK/noise-$1.db
  if [ ! -f "$cache" ]; then
    ffmpeg -nostdin -hide_banner -nostats -f lavfi \
      -i "anoisesrc=color=$color:amplitude=0.1:seed=7:sample_rate=44100:duration=$QUERY_SECONDS" \
      -af volumedetect -f null - 2>&1 | sed -n 's/.*mean_volume: \(-\?[0-9.]*\) dB.*/\1/p' > "$cache"
  fi
  cat "$cache"
}
export -f noise_db

# One query file: SET ID [SOURCE] (reads the set's line from SETS_TEXT). Without SOURCE the query
# is made from catalogue song ID into queries/SET; with it, from that file into
# queries/unknown-SET.
make_one() {
  local set=$1 id=$2 line ext args src out part folder=$1
  line=$(grep "^$set|" <<< "$SETS_TEXT")
  ext=$(cut -d'|' -f2 <<< "$line")
  args=$(cut -d'|' -f3- <<< "$line")
  if [ $# -ge 3 ]; then
    src=$3; folder=unknown-$set
  else
    src=$(ls "$WORK/catalogue/$id".*)
  fi
  [ "$ext" = copy ] && ext=${src##*.}
  out=$WORK/queries/$folder/$id.$ext
  [ -s "$out" ] && return
  # Written under a hidden name and renamed when complete: a run that is stopped half-way must not
  # leave a cut file that the check above would keep. The extension stays, ffmpeg goes by it.
  part=$WORK/queries/$folder/.part-$id.$ext
  # Lossless sets keep CD sample format; FLAC would otherwise store the filters' float output
  # in 32 bits and double the disk use.
  local -a fmt=()
  [ "$ext" = flac ] && fmt=(-sample_fmt s16)
  case "$args" in
    "")  cp "$src" "$part" ;;
    noise:*)
      local color snr sig nz gain
      IFS=: read -r _ color snr <<< "$args"
      sig=$(mean_db "$src"); nz=$(noise_db "$color")
      gain=$(awk -v s="$sig" -v n="$nz" -v r="$snr" 'BEGIN { printf "%.2f", s - r - n }')
      ff -t "$QUERY_SECONDS" -i "$src" -f lavfi \
        -i "anoisesrc=color=$color:amplitude=0.1:seed=7:sample_rate=44100:duration=$QUERY_SECONDS" \
        -filter_complex "[0:a]aformat=sample_fmts=fltp:channel_layouts=stereo[s];[1:a]volume=${gain}dB,aformat=sample_fmts=fltp:channel_layouts=stereo[n];[s][n]amix=inputs=2:duration=first:normalize=0" \
        -map_metadata -1 -c:a flac "${fmt[@]}" "$part" ;;
    babble:*)
      # Crowd-like: six songs that are not in the catalogue, each at the same level, together
      # SNR dB below the track's mean level.
      local snr sig i n k other odb
      local -a pool
      snr=${args#babble:}
      sig=$(mean_db "$src")
      mapfile -t pool < <(awk -F'\t' '$2 == "unknown" && $1 ~ /^u/ { print $4 }' "$WORK/tracks.tsv")
      n=${#pool[@]}
      # The digits of the identifier (c012, u012, short012) choose the six.
      k=$((10#${id//[!0-9]/}))
      local -a inputs=() chains=() labels=()
      for i in 0 1 2 3 4 5; do
        other=${pool[$(( (k * 7 + i * 23) % n ))]}
        odb=$(level_of "$other")
        # Each of the six at SNR + 7.8 dB below the track: their sum is SNR below it.
        inputs+=(-t "$QUERY_SECONDS" -i "$other")
        chains+=("[$((i + 1)):a]volume=$(awk -v s="$sig" -v o="$odb" -v r="$snr" 'BEGIN { printf "%.2f", s - r - 7.78 - o }')dB,aresample=44100,aformat=sample_fmts=fltp:channel_layouts=stereo[b$i]")
        labels+=("[b$i]")
      done
      local graph
      graph="[0:a]aresample=44100,aformat=sample_fmts=fltp:channel_layouts=stereo[s];$(IFS=';'; echo "${chains[*]}");[s]$(IFS=; echo "${labels[*]}")amix=inputs=7:duration=first:normalize=0"
      ff -t "$QUERY_SECONDS" -i "$src" "${inputs[@]}" -filter_complex "$graph" \
        -map_metadata -1 -c:a flac "${fmt[@]}" "$part" ;;
    cut:*)
      ff -ss "${args#cut:}" -t "$QUERY_SECONDS" -i "$src" -map_metadata -1 -c:a flac "${fmt[@]}" "$part" ;;
    excerpt:*)
      local from len
      IFS=: read -r _ from len <<< "$args"
      ff -ss "$from" -t "$len" -i "$src" -map_metadata -1 -c:a flac "${fmt[@]}" "$part" ;;
    *)
      # shellcheck disable=SC2086 # the set's arguments are words on purpose
      ff -t "$QUERY_SECONDS" -i "$src" -map_metadata -1 $args "${fmt[@]}" "$part" ;;
  esac || { rm -f "$part"; return 1; }
  mv -f "$part" "$out"
}
export -f make_one

make_sets() {
  local todo=$WORK/todo.txt
  : > "$todo"
  local entry set
  for entry in "${SETS[@]}" "${SHORT_SETS[@]}"; do
    set=${entry%%|*}
    [ -f "$WORK/queries/$set/.done" ] && continue
    mkdir -p "$WORK/queries/$set"
    local role=catalogue
    case "$set" in short-*) role=short ;; esac
    awk -F'\t' -v set="$set" -v role="$role" '$2 == role { print set, $1 }' "$WORK/tracks.tsv" >> "$todo"
  done
  if [ -s "$todo" ]; then
    noise_db pink > /dev/null; noise_db white > /dev/null
    # shellcheck disable=SC2016 # $0 and $1 belong to the inner shell
    xargs -P "$JOBS" -L 1 bash -c 'make_one "$0" "$1"' < "$todo"
  fi
  for entry in "${SETS[@]}" "${SHORT_SETS[@]}"; do touch "$WORK/queries/${entry%%|*}/.done"; done
}

make_unknown_one() {
  local set id path
  IFS=$'\t' read -r set id path <<< "$1"
  make_one "$set" "$id" "$path"
}
export -f make_unknown_one

# The unknown versions of the harder sets, from the original files of the tracks outside the
# catalogue ("SET<TAB>ID<TAB>PATH" per job: a path may hold spaces).
make_unknown_sets() {
  local todo=$WORK/todo-unknown.txt set
  : > "$todo"
  for set in "${UNKNOWN_SETS[@]}"; do
    [ -f "$WORK/queries/unknown-$set/.done" ] && continue
    mkdir -p "$WORK/queries/unknown-$set"
    awk -F'\t' -v set="$set" '$2 == "unknown" { print set "\t" $1 "\t" $4 }' "$WORK/tracks.tsv" >> "$todo"
  done
  if [ -s "$todo" ]; then
    # shellcheck disable=SC2016 # $0 belongs to the inner shell
    xargs -P "$JOBS" -d '\n' -n 1 bash -c 'make_unknown_one "$0"' < "$todo"
  fi
  for set in "${UNKNOWN_SETS[@]}"; do touch "$WORK/queries/unknown-$set/.done"; done
}

# One unknown track as the query it makes: "ID<TAB>PATH" (a path may hold spaces).
encode_unknown() {
  local id=${1%%$'\t'*} path=${1#*$'\t'}
  ff -t "$QUERY_SECONDS" -i "$path" -map 0:a -map_metadata -1 -c:a libmp3lame -b:a 128k \
    "$WORK/queries/unknown/$id.mp3"
}
export -f encode_unknown

# --- unknown set --------------------------------------------------------------------------------
make_unknown() {
  local dir=$WORK/queries/unknown
  [ -f "$dir/.done" ] && return
  rm -rf "$dir"; mkdir -p "$dir"
  # shellcheck disable=SC2016 # $0 belongs to the inner shell
  awk -F'\t' '$2 == "unknown" { print $1 "\t" $4 }' "$WORK/tracks.tsv" |
    xargs -P "$JOBS" -d '\n' -n 1 bash -c 'encode_unknown "$0"'
  # Silence-like signals: a fingerprint of these is a long run of near-identical words, which can
  # sit close to any song that has quiet passages.
  local -a quiet=(
    "silence|anullsrc=r=44100:cl=stereo"
    "noise-70db|anoisesrc=color=white:amplitude=0.0003:seed=3:sample_rate=44100"
    "pink-60db|anoisesrc=color=pink:amplitude=0.001:seed=5:sample_rate=44100"
    "hum-50hz|sine=frequency=50:sample_rate=44100,volume=-40dB"
    "tone-440hz|sine=frequency=440:sample_rate=44100,volume=-20dB"
    "dither|anoisesrc=color=white:amplitude=0.00003:seed=9:sample_rate=44100"
  )
  local q name src
  for q in "${quiet[@]}"; do
    name=${q%%|*}; src=${q#*|}
    ff -f lavfi -i "$src" -t "$QUERY_SECONDS" -c:a libmp3lame -b:a 128k "$dir/quiet-$name.mp3"
  done
  touch "$dir/.done"
}

# Silence-like songs in the catalogue too: a quiet query must not match them, and a quiet
# catalogue song must not attract music.
make_quiet_catalogue() {
  local dir=$WORK/catalogue
  [ -f "$dir/.quiet-done" ] && return
  ff -f lavfi -i "anullsrc=r=44100:cl=stereo" -t 150 -c:a libvorbis -q:a 4 \
    -metadata "title=qbench quiet-silence" -metadata "album=lumoreco quality bench" \
    "$dir/quiet-silence.ogg"
  ff -f lavfi -i "anoisesrc=color=white:amplitude=0.0002:seed=11:sample_rate=44100" -t 150 \
    -c:a libvorbis -q:a 4 -metadata "title=qbench quiet-noise" \
    -metadata "album=lumoreco quality bench" "$dir/quiet-noise.ogg"
  touch "$dir/.quiet-done"
}

make_tracks
make_catalogue
make_sets
make_unknown
make_unknown_sets
make_quiet_catalogue
echo "make-queries: data ready in $WORK" >&2
