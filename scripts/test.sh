#!/usr/bin/env bash
# Installs what the project needs, then builds and runs every test twice: in a normal build and
# in a build with AddressSanitizer and UndefinedBehaviorSanitizer. Exits non-zero on any failure.
#   scripts/test.sh            both builds
#   scripts/test.sh --quick    the normal build only
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

quick=0
case "${1:-}" in
  "") ;;
  --quick) quick=1 ;;
  -h|--help) sed -n '2,5p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
  *) echo "test: unknown argument $1 (try --help)" >&2; exit 2 ;;
esac

bash scripts/setup-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)

run_build() {
  local dir=$1
  shift
  echo "== configure $dir" >&2
  cmake -S "$root" -B "$root/$dir" -G Ninja "$@"
  echo "== build $dir" >&2
  cmake --build "$root/$dir" --parallel "$jobs"
  echo "== test $dir" >&2
  ctest --test-dir "$root/$dir" --output-on-failure --parallel "$jobs" --timeout 600
}

run_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
if [ "$quick" = 0 ]; then
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  run_build build-asan -DCMAKE_BUILD_TYPE=Debug -DLUMORECO_SANITIZE=ON -DLUMORECO_BUILD_BENCH=OFF
fi
echo "== all tests passed" >&2
