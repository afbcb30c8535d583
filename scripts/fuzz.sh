#!/usr/bin/env bash
# Builds every libFuzzer target with clang in its own build folder and runs each one over its
# corpus for a bounded time. Crashes are kept in build-fuzz/artifacts; the corpora grow in
# build-fuzz/corpus.
#   scripts/fuzz.sh            60 seconds per fuzzer
#   scripts/fuzz.sh 300        300 seconds per fuzzer (CI runs each for a few seconds)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

seconds=60
case "${1:-}" in
  "") ;;
  -h|--help) sed -n '2,6p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
  *[!0-9]*) echo "fuzz: SECONDS must be a whole number, not $1 (try --help)" >&2; exit 2 ;;
  *) seconds=$1 ;;
esac
dir=$root/build-fuzz

# libFuzzer and the sanitizer runtimes are in libclang-rt, which Debian 12's clang (14) only
# recommends, and setup-deps installs without recommends.
bash scripts/setup-deps.sh clang libclang-rt-14-dev

cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DLUMORECO_BUILD_FUZZ=ON -DLUMORECO_BUILD_TESTS=OFF -DLUMORECO_BUILD_BENCH=OFF
# The fuzz folder's "fuzzers" target holds every fuzzer it declares; each one built is run.
cmake --build "$dir" --target fuzzers
fuzzers=()
for program in "$dir"/fuzz/bin/fuzz_*; do
  [ -x "$program" ] && fuzzers+=("$(basename "$program")")
done
if [ ${#fuzzers[@]} -eq 0 ]; then
  echo "fuzz: no fuzzer was built in $dir/fuzz/bin" >&2
  exit 1
fi

# A few seeds, so that the runs start from the shapes the wire carries.
seed() {
  local name=$1 file=$2
  shift 2
  mkdir -p "$dir/corpus/$name"
  printf "$@" > "$dir/corpus/$name/$file"
}
seed fuzz_decode_text body 'MHAscSxyJTA5bWV0YT1Tb25nfEJhbmR8RGlzY3wzfDEwfDkwMHx8eC5tcDMlMDlzaWc9MWEyYiUyQ2ZmJTBEJTBBAD09'
seed fuzz_decode_text pad 'YQ=='
seed fuzz_parse_answer plain '\x03\x00\x31\x0942\x09Song\x09Band\x09Disc\x0a\x32\x0a\x33'
seed fuzz_parse_answer fields '\x02\x00\x31\x091\x09T\x09A\x09B\x094\x095\x096\x097\x098\x099\x0910\x0d\x0a'
seed fuzz_parse_answer encoded '\x0a\x00MQk0MglTb25nCUJhbmQJRGlzYwoyCgA9'
seed fuzz_server_answer signature '\x00\x30p%%09meta=T|A|B|240|192|4000000||x.mp3%%09sig=1%%2C1%%0D%%0A'
seed fuzz_server_answer fingerprint '\x00\x31p%%09meta=T|A|B|240|192|4000000||x.ogg%%09sig=5%%2C5%%09fp=1%%2C2%%2C3%%0D%%0A0p%%09meta=|||0|0|0||%%09sig=5%%2C5%%0D%%0A'
seed fuzz_server_answer encoded '\x01MHAlMDltZXRhPVR8QXxCfDI0MHwxOTJ8NDAwMDAwMHx8eC5tcDMlMDlzaWc9MSUyQzElMEQlMEExcCUwOW1ldGE9VHxBfEJ8MjQwfDE5Mnw0MDAwMDAwfHx4Lm9nZyUwOXNpZz01JTJDNSUwOWZwPTElMkMyJTBEJTBBAAAA'
seed fuzz_query_lines markers '\x00\x02\x0eNice%%0D%%0ASong\x0ax%%09sig=1%%2C2\x12%%0D%%0A0fz,1.0,x%%09meta=\x04f4|x\x0ba%%0D%%0Aevil.mp3'
seed fuzz_file_signature wma '\x01\x00\x00\x30\x26\xb2\x75\x8e\x66\xcf\x11\xa6\xd9\x00\xaa\x00\x62\xce\x6c\x1e\x00\x00\x00\x00\x00\x00\x00'
# Exchange files of one and of two records (2720 bytes each, a path at the start of each).
python3 - "$dir/corpus/fuzz_exchange_file" <<'PY'
import os, struct, sys
os.makedirs(sys.argv[1], exist_ok=True)
def record(path):
    return path.encode().ljust(2720, b"\0")
for name, records in (("one", [record("/music/a.mp3")]), ("two", [record("b.ogg"), b"\x41" * 2720])):
    with open(os.path.join(sys.argv[1], name), "wb") as f:
        f.write(struct.pack("<I", len(records)) + b"".join(records))
PY
seed fuzz_http_server health 'GET /health HTTP/1.1\r\nHost: x\r\n\r\n'
seed fuzz_http_server query 'POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 92\r\n\r\nMHAscSxyJTA5bWV0YT1Tb25nfEJhbmR8RGlzY3wzfDEwfDkwMHx8eC5tcDMlMDlzaWc9MWEyYiUyQ2ZmJTBEJTBBAD09'
seed fuzz_http_server chunked 'POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5c\r\nMHAscSxyJTA5bWV0YT1Tb25nfEJhbmR8RGlzY3wzfDEwfDkwMHx8eC5tcDMlMDlzaWc9MWEyYiUyQ2ZmJTBEJTBBAD09\r\n0\r\n\r\n'
seed fuzz_http_server pipelined 'GET /health HTTP/1.1\r\nHost: x\r\n\r\nPOST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\nX-Forwarded-For: 10.0.0.1\r\n\r\nYWJjGET / HTTP/1.0\r\n\r\n'
seed fuzz_partition_wire request '\x03lumoreco-partition 2\nf 0000000100000002\nw \ns 00000007 5 -3 9 12\n'
seed fuzz_partition_wire answer '\x82lumoreco-partition 2 1 30\nv 1 9 7 0 1 7 -2 3fb999999999999a 0 256 3fd0000000000000 3e4ccccd\ns 1 1 - 7 0 3fb999999999999a 1 3fd0000000000000 3fd8000000000000 - 0\n'
# The index fuzzer starts from a valid index of its own: an even first byte, then edits.
seed fuzz_index_file unchanged '\x00'
seed fuzz_index_file edited '\x00\x00\x08\x09\x10\x00\xff'
seed fuzz_send_query answer '\x00\x40\x00\x00\x03MQk0MglTb25nCUJhbmQJRGlzYwoyCgA9'

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
mkdir -p "$dir/artifacts"
failed=()
for f in "${fuzzers[@]}"; do
  echo "== $f for ${seconds}s" >&2
  mkdir -p "$dir/corpus/$f"
  if ! "$dir/fuzz/bin/$f" -max_total_time="$seconds" -max_len=12000 -print_final_stats=1 \
      -artifact_prefix="$dir/artifacts/$f-" "$dir/corpus/$f"; then
    failed+=("$f")
  fi
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "== fuzzers that found a fault: ${failed[*]} (inputs in $dir/artifacts)" >&2
  exit 1
fi
echo "== no fuzzer found a fault" >&2
