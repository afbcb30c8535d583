#!/usr/bin/env bash
# Builds the Windows folder (scripts/build-windows.sh) and runs the Windows tests under Wine:
# the unit tests of the core, the OS layer, the companions, the engine and a black-box player
# against the Linux recognition server. Programs the tests need from Linux (lumoreco-server,
# lumoreco-musicgen, the Linux recoEngine.exe to compare fingerprints with) come from build/,
# built here when missing.
#
# Wine lives entirely under build-win/wine/ (prefix, HOME, XDG folders); its server is started
# before the build, with no descriptor of ours (test discovery runs the test programs under Wine
# during the build), and stopped at the end. The 32-bit folder is built and checked from outside;
# running it needs a 32-bit Wine, which Debian has only for the i386 architecture.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

case "${1:-}" in
  "") ;;
  -h|--help) sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
  *) echo "test-windows: unknown argument $1 (try --help)" >&2; exit 2 ;;
esac

bash scripts/setup-deps.sh
jobs=${LUMORECO_JOBS:-$(nproc 2>/dev/null || echo 2)}
started=$(date +%s)

echo "== Linux programs the Windows tests use" >&2
if [ ! -f "$root/build/build.ninja" ]; then
  cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$root/build" --parallel "$jobs" --target lumoreco-server lumoreco-musicgen recoEngine

# The dependency cache stays where the user's cache is, not in Wine's HOME.
export LUMORECO_DEPS_CACHE=${LUMORECO_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/lumoreco/windows-deps}
. scripts/windows/wine-session.sh
wine_session_setup "$root/build-win"
trap wine_session_stop EXIT
echo "== Wine session in $root/build-win/wine" >&2
wine_session_start

bash scripts/build-windows.sh --tests --linux-build "$root/build"
built=$(date +%s)

echo "== Windows tests (x86_64, under Wine)" >&2
ctest --test-dir "$root/build-win/x86_64" --output-on-failure --parallel "$jobs" --timeout 600
echo "== The 32-bit folder, from outside" >&2
python3 tests/windows/check_dll_folder.py --objdump i686-w64-mingw32-objdump "$root/build-win/dist-i686"
echo "== Windows: built in $((built - started)) s, tested in $(( $(date +%s) - built )) s" >&2
