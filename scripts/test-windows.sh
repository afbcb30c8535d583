#!/usr/bin/env bash
# Builds the Windows folder (scripts/build-windows.sh) and runs the Windows tests under Wine:
# the unit tests of the core, the OS layer, the companions, the engine and a black-box player
# against the Linux recognition server, for x86_64 under the 64-bit Wine and for i686 under the
# 32-bit one. Programs the tests need from Linux (lumoreco-server, lumoreco-musicgen, the Linux
# recoEngine.exe to compare fingerprints with) come from build/, built here when missing.
#
# Wine lives entirely under build-win/wine/ (prefix, HOME, XDG folders); its server is started
# before the build, with no descriptor of ours (test discovery runs the test programs under Wine
# during the build), and stopped at the end. The tests that depend on the ANSI code page run
# under locales compiled into build-win/locales/. Nothing is run twice: a test that fails fails
# the run.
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

bash scripts/windows/wine-locales.sh "$root/build-win/locales"
bash scripts/build-windows.sh --tests --linux-build "$root/build" --wine-locales "$root/build-win/locales"
built=$(date +%s)

status=0
for arch in x86_64 i686; do
  echo "== Windows tests ($arch, under Wine)" >&2
  arch_started=$(date +%s)
  ctest --test-dir "$root/build-win/$arch" --output-on-failure --parallel "$jobs" --timeout 600 || status=1
  echo "== Windows tests ($arch): $(( $(date +%s) - arch_started )) s" >&2
done
echo "== Windows: built in $((built - started)) s, tested in $(( $(date +%s) - built )) s" >&2
exit $status
