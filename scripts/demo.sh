#!/usr/bin/env bash
# The whole system in one command: installs what it needs, builds, makes a small catalogue of
# generated music-like songs, serves it with lumoreco-server on a free loopback port, and lets
# lumoreco identify three sets of files twice:
#   exact/       byte-exact copies of catalogue files     -> settled by signature
#   reencoded/   catalogue songs in another codec and rate -> by fingerprint, then by signature
#   unknown/     songs the catalogue does not hold         -> not found
# Everything lives in a scratch folder that is removed at the end; the server is stopped on
# every way out.
#
#   scripts/demo.sh                 the demo above
#   scripts/demo.sh --short         one song per set (what CI runs)
#   scripts/demo.sh ~/Music         ingest that folder instead, then identify it twice
#   --build-dir DIR                 build in DIR (default build/)
#   --no-build                      use the programs already built in the build folder
#   --keep                          keep the scratch folder and print where it is
#   --serve                         afterwards keep the server running on 127.0.0.1:8080 over the
#                                   scratch folder until Ctrl-C (the README's examples use it)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

short=0
keep=0
serve=0
build=1
build_dir="$root/build"
music=""
while [ $# -gt 0 ]; do
  case "$1" in
    --short) short=1 ;;
    --keep) keep=1 ;;
    --serve) serve=1 ;;
    --no-build) build=0 ;;
    --build-dir) build_dir=$(realpath -m "${2:?demo: --build-dir needs a folder}"); shift ;;
    -h|--help) sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "demo: unknown option $1 (try --help)" >&2; exit 2 ;;
    *) music=$(realpath "$1") || { echo "demo: no such folder: $1" >&2; exit 2; } ;;
  esac
  shift
done
if [ -n "$music" ] && [ ! -d "$music" ]; then
  echo "demo: not a folder: $music" >&2
  exit 2
fi

say() { printf '\n\033[1m== %s\033[0m\n' "$*" >&2; }

if [ "$build" = 1 ]; then
  say "Installing what the build needs"
  bash scripts/setup-deps.sh

  say "Building in $build_dir"
  # Only the programs of the demo and the C library of the README's examples are built; the tests
  # and benchmarks are scripts/test.sh's business.
  cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build_dir" --parallel "$(nproc 2>/dev/null || echo 2)" \
    --target lumoreco lumoreco-server recoEngine lumoreco-musicgen lumoreco_c
fi
bin="$build_dir/bin"
for program in lumoreco lumoreco-server lumoreco-musicgen; do
  if [ ! -x "$bin/$program" ]; then
    echo "demo: $bin/$program is missing; run without --no-build" >&2
    exit 1
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/lumoreco-demo.XXXXXX")
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  if [ "$keep" = 1 ]; then
    echo "demo: scratch folder kept: $work" >&2
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

catalogue="$work/catalogue.db"
store="$work/fingerprints.sqlite"

# song SEED SECONDS OUT.wav
song() { "$bin/lumoreco-musicgen" --seed "$1" --seconds "$2" --out "$3"; }
# encode IN OUT ARGS...: ffmpeg quietly, overwriting
encode() { local in=$1 out=$2; shift 2; ffmpeg -nostdin -v error -y -i "$in" "$@" "$out"; }

if [ -z "$music" ]; then
  if [ "$short" = 1 ]; then per_set=1; else per_set=3; fi
  say "Generating music: $((2 * per_set)) catalogue songs, $per_set unknown (45 s each)"
  mkdir -p "$work/wav" "$work/catalogue" "$work/music/exact" "$work/music/reencoded" "$work/music/unknown"
  titles=("Morning Scale" "Bassline Walk" "Noise Beat" "Quiet Minor" "Long Fifths" "Last Chord")
  for ((i = 0; i < 2 * per_set; i++)); do
    seed=$((101 + i))
    song "$seed" 45 "$work/wav/song$i.wav"
    encode "$work/wav/song$i.wav" "$work/catalogue/song$i.mp3" -b:a 192k \
      -metadata title="${titles[$i]}" -metadata artist="The Generators" \
      -metadata album="Seeded Vol. $((i % 2 + 1))" -metadata track=$((i + 1))
  done
  for ((i = 0; i < per_set; i++)); do
    # Set 1: the very files of the catalogue.
    cp "$work/catalogue/song$i.mp3" "$work/music/exact/"
    # Set 2: other catalogue songs in another codec and bit rate (Ogg Vorbis, or MP3 at 96k).
    j=$((per_set + i))
    if [ $((i % 2)) = 0 ]; then
      encode "$work/catalogue/song$j.mp3" "$work/music/reencoded/song$j.ogg" -c:a libvorbis -q:a 2
    else
      encode "$work/catalogue/song$j.mp3" "$work/music/reencoded/song$j.mp3" -b:a 96k
    fi
    # Set 3: songs that were never added.
    song $((901 + i)) 45 "$work/wav/stranger$i.wav"
    encode "$work/wav/stranger$i.wav" "$work/music/unknown/stranger$i.mp3" -b:a 160k \
      -metadata title="Stranger $i" -metadata artist="Nobody Known"
  done
  rm -rf "$work/wav"
  sources=("$work/catalogue")
  targets=("$work/music/exact" "$work/music/reencoded" "$work/music/unknown")
else
  say "Using your music in $music"
  sources=("$music")
  targets=("$music")
fi

say "Building the catalogue"
set +e
"$bin/lumoreco-server" add --db "$catalogue" "${sources[@]}"
added=$?
set -e
# 3: some files were skipped (reported above); the rest is in the catalogue.
if [ "$added" != 0 ] && [ "$added" != 3 ]; then
  echo "demo: lumoreco-server add failed with exit code $added" >&2
  exit 1
fi

say "Starting lumoreco-server on a free loopback port"
# The examples of the README name the port; the demo alone takes any free one.
listen=127.0.0.1:0
[ "$serve" = 0 ] || listen=127.0.0.1:8080
"$bin/lumoreco-server" serve --db "$catalogue" --listen "$listen" --port-file "$work/port" \
  2>"$work/server.log" &
server_pid=$!
for _ in $(seq 1 300); do
  [ -s "$work/port" ] && break
  if ! kill -0 "$server_pid" 2>/dev/null; then
    server_pid=""
    echo "demo: the server did not start:" >&2
    cat "$work/server.log" >&2
    exit 1
  fi
  sleep 0.1
done
if [ ! -s "$work/port" ]; then
  echo "demo: the server did not start listening within 30 s" >&2
  exit 1
fi
server="http://127.0.0.1:$(cat "$work/port")/"
echo "listening at $server" >&2

# run NAME ARGS...: lumoreco identify, then its table and its summary, in that order.
run() {
  local name=$1 rc
  shift
  set +e
  # Paths shown relative to the folder above the music keep the table narrow.
  (cd "$run_dir" && "$bin/lumoreco" identify --server "$server" --store "$store" "$@") \
    >"$work/$name.txt" 2>"$work/$name.err"
  rc=$?
  set -e
  cat "$work/$name.txt"
  cat "$work/$name.err" >&2
  return "$rc"
}
if [ -n "$music" ]; then run_dir=$(dirname "$music"); else run_dir=$work; fi
relative_targets=()
for t in "${targets[@]}"; do relative_targets+=("$(realpath --relative-to="$run_dir" "$t")"); done

say "First run: lumoreco identify ${relative_targets[*]}"
rc1=0
run run1 "${relative_targets[@]}" || rc1=$?
if [ -n "$music" ]; then
  say "Second run"
else
  say "Second run: the files the fingerprint recognised now settle by signature"
fi
rc2=0
run run2 "${relative_targets[@]}" || rc2=$?
if [ "$rc1" != 0 ] || [ "$rc2" != 0 ]; then
  echo "demo: lumoreco identify exited with $rc1 and $rc2 (see lumoreco identify --help)" >&2
  exit 1
fi

# With --serve: the server goes on answering until Ctrl-C, which also ends the demo.
serve_on() {
  [ "$serve" = 1 ] || return 0
  say "Serving $server until Ctrl-C; the scratch folder is $work"
  wait "$server_pid"
  exit 0
}

if [ -n "$music" ]; then
  say "Done: your folder was ingested and identified twice"
  serve_on
  exit 0
fi

# count FILE FOLDER HOW: rows of FOLDER settled by HOW.
count() { grep -E "^…?[^ ]*$2/" "$1" | grep -cE "  $3\$" || true; }
check() {
  local what=$1 got=$2
  if [ "$got" = "$per_set" ]; then
    printf '  ok    %s (%s of %s)\n' "$what" "$got" "$per_set" >&2
  else
    printf '  FAIL  %s (%s of %s)\n' "$what" "$got" "$per_set" >&2
    failed=1
  fi
}
failed=0
say "Summary"
check "exact copies settled by signature" "$(count "$work/run1.txt" music/exact signature)"
check "re-encoded copies settled by fingerprint on the first run" \
  "$(count "$work/run1.txt" music/reencoded fingerprint)"
check "re-encoded copies settled by signature on the second run" \
  "$(count "$work/run2.txt" music/reencoded signature)"
check "songs outside the catalogue not found" "$(count "$work/run1.txt" music/unknown 'not found')"
if [ "$failed" = 1 ]; then
  echo "demo: some files did not settle as expected; server log:" >&2
  cat "$work/server.log" >&2
  exit 1
fi
serve_on
say "Demo finished: the server is stopped and the scratch folder removed"
