#!/usr/bin/env bash
# Cross-builds the libraries the Windows build needs, from Debian's source packages, into a cached
# prefix, and prints the prefix's path.
#   build-deps.sh ARCH WORK_DIR        ARCH: x86_64 or i686
#
# TagLib (static, with Debian's MinGW zlib for compressed ID3v2 frames, as Debian's own TagLib),
# FFmpeg (static, audio decoding only: the demuxers the engine accepts and the decoders of the
# formats they hold, the file protocol, nothing of the network), Chromaprint (static, FFmpeg's
# FFT) and GoogleTest (from the machine's own googletest sources).
#
# The prefix lives under ${XDG_CACHE_HOME:-~/.cache}/lumoreco/windows-deps (LUMORECO_DEPS_CACHE
# chooses another folder), outside any clone, so a fresh clone reuses it. Its name is a hash of
# everything that shapes it: the architecture, the source packages' versions, the compiler's
# version, GoogleTest's version and this script with the toolchain files (every flag is in them).
# A prefix is built aside and renamed into place when complete, so an interrupted build leaves no
# half prefix behind. The source indexes are read on every run (a few seconds); without them, the
# newest prefix of the same recipe is used.
set -euo pipefail

case "${1:-}" in
  -h|--help) sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
esac
if [ $# -ne 2 ]; then
  echo "usage: $0 x86_64|i686 WORK_DIR" >&2
  exit 2
fi
arch=$1
work_dir=$(realpath -m "$2")
case "$arch" in
  x86_64) triplet=x86_64-w64-mingw32; ffmpeg_arch=x86_64; ffmpeg_cflags="" ;;
  # As the toolchain file: SSE2 float arithmetic, the same as on x86_64.
  i686) triplet=i686-w64-mingw32; ffmpeg_arch=x86; ffmpeg_cflags="-msse2 -mfpmath=sse" ;;
  *) echo "build-deps: unknown architecture $arch" >&2; exit 2 ;;
esac
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
toolchain="$root/cmake/toolchains/$triplet.cmake"
jobs=${LUMORECO_JOBS:-$(nproc 2>/dev/null || echo 2)}
cache_root=${LUMORECO_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/lumoreco/windows-deps}
cc=$triplet-gcc-posix
cxx=$triplet-g++-posix
packages=(ffmpeg taglib chromaprint)

log() { echo "build-deps($arch): $*" >&2; }

# What shapes the prefix besides the source versions.
recipe=$(
  {
    echo "arch $arch"
    "$cxx" -dumpmachine
    # The compiler's own version line says only "12-posix"; the packages say which build.
    dpkg-query -W -f='${Package} ${Version}\n' "g++-mingw-w64-${arch/_/-}-posix" mingw-w64-common \
      libz-mingw-w64-dev 2>/dev/null || true
    echo "googletest $(dpkg-query -W -f='${Version}' googletest 2>/dev/null || echo none)"
    cat "$0" "$root/cmake/toolchains/mingw-w64-common.cmake" "$toolchain"
  } | sha256sum | cut -c1-16
)

mkdir -p "$cache_root" "$work_dir"
if versions=$(bash "$here/fetch-debian-sources.sh" versions "$work_dir/apt" "${packages[@]}"); then
  key=$(printf '%s\n%s\n' "$recipe" "$versions" | sha256sum | cut -c1-16)
  prefix="$cache_root/$arch-$key"
else
  # No source index: any finished prefix of this recipe will do.
  prefix=$(ls -1dt "$cache_root/$arch"-*/ 2>/dev/null | while read -r d; do
             [ "$(cat "$d/RECIPE" 2>/dev/null)" = "$recipe" ] && { echo "${d%/}"; break; }; done || true)
  if [ -z "$prefix" ]; then
    log "the source indexes cannot be read and no cached prefix fits"
    exit 1
  fi
  log "the source indexes cannot be read; using $prefix"
fi

if [ -f "$prefix/COMPLETE" ]; then
  log "cached: $prefix"
  echo "$prefix"
  exit 0
fi

log "building $prefix"
started=$(date +%s)
src="$work_dir/sources"
build="$work_dir/deps-$arch"
stage="$prefix.partial.$$"
rm -rf "$build" "$stage"
mkdir -p "$src" "$build" "$stage"
trap 'rm -rf "$stage"' EXIT

requests=()
while read -r name version; do requests+=("$name=$version"); done <<<"$versions"
declare -A dsc_of
while read -r name version dsc; do dsc_of[$name]=$dsc; done \
  < <(bash "$here/fetch-debian-sources.sh" download "$work_dir/apt" "$src" "${requests[@]}")

# Patches of Debian's series that only fit Debian's own build (system copies of bundled code,
# packaging of the config script); every other patch, security fixes included, is applied.
debian_only_patches=" 0001-Use-system-libutf8cpp-library.patch 0002-Make-taglib-config-arch-independent.patch "

# Unpacks a source package into $build/NAME and applies its Debian patches when they arrived.
unpack() {
  local name=$1 dsc=${dsc_of[$1]} dir="$build/$1" file patch
  mkdir -p "$dir"
  for file in $(awk '/^Checksums-Sha256:/ { s = 1; next } /^ / && s { print $3; next } { s = 0 }' "$dsc"); do
    case "$file" in
      *.orig.tar.*[!c]) tar -xf "$(dirname "$dsc")/$file" -C "$dir" --strip-components=1 ;;
    esac
  done
  for file in $(awk '/^Checksums-Sha256:/ { s = 1; next } /^ / && s { print $3; next } { s = 0 }' "$dsc"); do
    case "$file" in
      *.debian.tar.*)
        [ -f "$(dirname "$dsc")/$file" ] || continue
        tar -xf "$(dirname "$dsc")/$file" -C "$dir"
        [ -f "$dir/debian/patches/series" ] || continue
        while read -r patch _; do
          case "$patch" in ''|'#'*) continue ;; esac
          case "$debian_only_patches" in *" $patch "*) log "$name: leaving out $patch"; continue ;; esac
          patch -d "$dir" -p1 --forward --quiet <"$dir/debian/patches/$patch"
        done <"$dir/debian/patches/series"
        ;;
    esac
  done
}

cmake_common=(
  -G Ninja
  -DCMAKE_TOOLCHAIN_FILE="$toolchain"
  -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_INSTALL_PREFIX="$stage"
  -DLUMORECO_WINDOWS_DEPS="$stage"
  -DBUILD_SHARED_LIBS=OFF
)

log "TagLib"
unpack taglib
cmake -S "$build/taglib" -B "$build/taglib/_build" "${cmake_common[@]}" \
  -DBUILD_TESTING=OFF -DBUILD_EXAMPLES=OFF -DBUILD_BINDINGS=OFF -DWITH_ZLIB=ON \
  -DZLIB_INCLUDE_DIR="/usr/$triplet/include" -DZLIB_LIBRARY="/usr/$triplet/lib/libz.a" >&2
cmake --build "$build/taglib/_build" --parallel "$jobs" >&2
cmake --install "$build/taglib/_build" >&2

log "FFmpeg"
unpack ffmpeg
# The engine's own list (fingerprint/src/AudioDecoder.cpp) and no more.
demuxers=mp3,flac,ogg,mov,aac,asf,wav,aiff,ape,wv,mpc,mpc8,matroska
decoders=mp3,mp3float,mp2,mp2float,mp1,mp1float,vorbis,opus,flac,aac,aac_latm,alac,wmav1,wmav2,wmapro,wmalossless,ape,wavpack,mpc7,mpc8,pcm_s16le,pcm_s16be,pcm_s24le,pcm_s24be,pcm_s32le,pcm_s32be,pcm_u8,pcm_f32le,pcm_f32be,pcm_f64le,pcm_f64be,pcm_alaw,pcm_mulaw,adpcm_ms,adpcm_ima_wav
parsers=mpegaudio,aac,aac_latm,flac,vorbis,opus
(
  cd "$build/ffmpeg"
  ./configure --prefix="$stage" --enable-cross-compile --target-os=mingw32 --arch="$ffmpeg_arch" \
    --cross-prefix="$triplet-" --cc="$cc" --cxx="$cxx" --pkg-config=false --extra-cflags="$ffmpeg_cflags" \
    --enable-static --disable-shared --disable-programs --disable-doc --disable-debug \
    --disable-autodetect --enable-w32threads --disable-network --disable-x86asm \
    --disable-avdevice --disable-avfilter --disable-swscale --disable-postproc \
    --disable-everything --enable-protocol=file --enable-demuxer="$demuxers" \
    --enable-decoder="$decoders" --enable-parser="$parsers" --enable-swresample >&2
  make -j"$jobs" >&2
  make install >&2
)

log "Chromaprint"
unpack chromaprint
cmake -S "$build/chromaprint" -B "$build/chromaprint/_build" "${cmake_common[@]}" \
  -DFFT_LIB=avfft -DBUILD_TOOLS=OFF -DBUILD_TESTS=OFF -DFFMPEG_ROOT="$stage" >&2
cmake --build "$build/chromaprint/_build" --parallel "$jobs" >&2
cmake --install "$build/chromaprint/_build" >&2

log "GoogleTest"
cmake -S /usr/src/googletest -B "$build/googletest" "${cmake_common[@]}" -Dgtest_force_shared_crt=OFF >&2
cmake --build "$build/googletest" --parallel "$jobs" >&2
cmake --install "$build/googletest" >&2

{
  echo "recipe $recipe"
  echo "$versions"
  echo "googletest $(dpkg-query -W -f='${Version}' googletest 2>/dev/null || echo none)"
  dpkg-query -W -f='${Package} ${Version}\n' "g++-mingw-w64-${arch/_/-}-posix" 2>/dev/null || true
} >"$stage/MANIFEST"
echo "$recipe" >"$stage/RECIPE"
touch "$stage/COMPLETE"
rm -rf "$prefix"
mv "$stage" "$prefix"
trap - EXIT
rm -rf "$build"
log "built in $(( $(date +%s) - started )) s: $prefix"
echo "$prefix"
