#!/usr/bin/env bash
# Cross-builds the Windows folder: LumoRecoSong.dll, its companion DLLs, recoEngine.exe, the C
# interface lumoreco.dll, their headers and import libraries, in build-win/dist/ (64-bit) and
# build-win/dist-i686/ (32-bit). Everything is linked statically: the folder needs nothing else.
#
#   scripts/build-windows.sh                 both architectures, no tests
#   scripts/build-windows.sh --arch x86_64   one architecture (x86_64 or i686)
#   scripts/build-windows.sh --tests         also the Windows tests of each architecture (needs a
#                                            Wine session, see scripts/test-windows.sh, which
#                                            passes this)
#   scripts/build-windows.sh --wine-locales DIR  compiled locales for the tests under other code
#                                            pages (scripts/windows/wine-locales.sh)
#
# The libraries the DLL and the engine need (TagLib, FFmpeg, Chromaprint) and GoogleTest come from
# Debian's source packages, cross-built once into a cache outside the clone
# (scripts/windows/build-deps.sh); a fresh clone on the same machine reuses it.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

arches=(x86_64 i686)
tests=OFF
linux_build=""
wine_locales=""
while [ $# -gt 0 ]; do
  case "$1" in
    --arch) arches=("${2:?build-windows: --arch needs x86_64 or i686}"); shift ;;
    --tests) tests=ON ;;
    --linux-build) linux_build=$(realpath -m "${2:?build-windows: --linux-build needs a folder}"); shift ;;
    --wine-locales) wine_locales=$(realpath -m "${2:?build-windows: --wine-locales needs a folder}"); shift ;;
    -h|--help) sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "build-windows: unknown argument $1 (try --help)" >&2; exit 2 ;;
  esac
  shift
done

bash scripts/setup-deps.sh
jobs=${LUMORECO_JOBS:-$(nproc 2>/dev/null || echo 2)}
out="$root/build-win"
mkdir -p "$out"

for arch in "${arches[@]}"; do
  case "$arch" in
    x86_64) dist="$out/dist" ;;
    i686) dist="$out/dist-i686" ;;
    *) echo "build-windows: unknown architecture $arch" >&2; exit 2 ;;
  esac
  started=$(date +%s)
  echo "== Windows $arch: dependencies" >&2
  prefix=$(LUMORECO_JOBS=$jobs bash scripts/windows/build-deps.sh "$arch" "$out")
  echo "== Windows $arch: dependencies ready after $(( $(date +%s) - started )) s" >&2

  # Each width runs under a Wine loader of its own: once the 32-bit Wine is installed,
  # /usr/bin/wine starts a 64-bit program through the 32-bit loader, which hands it on, and a
  # signal sent to the process it started no longer reaches the program.
  case "$arch" in
    x86_64) loader=/usr/lib/wine/wine64 ;;
    i686) loader=/usr/lib/wine/wine ;;
  esac
  wine_loader=()
  [ -x "$loader" ] && wine_loader=(-DLUMORECO_WINE="$loader")
  echo "== Windows $arch: configure and build (tests $tests)" >&2
  cmake -S "$root" -B "$out/$arch" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/$arch-w64-mingw32.cmake" \
    -DLUMORECO_WINDOWS_DEPS="$prefix" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DLUMORECO_BUILD_TESTS="$tests" -DLUMORECO_LINUX_BUILD="$linux_build" \
    -DLUMORECO_WINE_LOCALES="$wine_locales" "${wine_loader[@]}" >/dev/null
  cmake --build "$out/$arch" --parallel "$jobs"
  rm -rf "$dist"
  cmake --install "$out/$arch" --prefix "$dist" --strip >/dev/null
  # The folder as it ships: exports, imports, and the licence and notices beside the files.
  python3 "$root/tests/windows/check_dll_folder.py" --shipped --objdump "$arch-w64-mingw32-objdump" "$dist" >&2
  echo "== Windows $arch: $dist ready after $(( $(date +%s) - started )) s" >&2
done
