#!/usr/bin/env bash
# Installs the Debian packages the project builds, tests and runs with.
# Idempotent: asks apt only for what is missing, refreshes the package lists only
# when something must be installed and a first attempt cannot find it.
#   scripts/setup-deps.sh                 the packages of the build, the tests, the demo and the
#                                         README's examples
#   scripts/setup-deps.sh PACKAGE...      those and the named extra ones (benchmarks, fuzzing)
set -euo pipefail

case "${1:-}" in
  -h|--help) sed -n '2,7p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
  -*) echo "setup-deps: unknown option $1 (try --help)" >&2; exit 2 ;;
esac

packages=(
  build-essential cmake ninja-build pkg-config git
  googletest libgtest-dev libgmock-dev
  libtag1-dev
  libcurl4-openssl-dev
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev ffmpeg
  libchromaprint-dev libchromaprint-tools
  libcpp-httplib-dev libssl-dev libmicrohttpd-dev
  libsqlite3-dev
  nlohmann-json3-dev libcli11-dev libsystemd-dev
  libpq-dev postgresql systemd
  haproxy
  time
  openssl
  python3 python3-pytest python3-venv python3-setuptools python3-wheel python3-pip beets python3-prometheus-client
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix binutils-mingw-w64-x86-64 binutils-mingw-w64-i686
  libz-mingw-w64-dev wine wine64 patch xz-utils
  wine32:i386 locales
)
# Extra packages a caller needs (benchmarks, demo), passed as arguments.
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  # The status is read whole first: grep -q stopping early must not fail the pipe under pipefail.
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  if [ "$status" != "install ok installed" ]; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "setup-deps: missing ${missing[*]}; run as root or install sudo" >&2
    exit 1
  fi
  sudo="sudo"
fi

# 32-bit Windows programs need Wine's 32-bit loader, which Debian ships for i386 only.
foreign=$(dpkg --print-foreign-architectures)
for p in "${missing[@]}"; do
  if [[ "$p" == *:i386 ]] && ! grep -qx i386 <<<"$foreign"; then
    echo "setup-deps: adding the i386 architecture for $p" >&2
    $sudo dpkg --add-architecture i386
    foreign=i386
  fi
done

echo "setup-deps: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
if ! $sudo apt-get install -y --no-install-recommends "${missing[@]}"; then
  $sudo apt-get update
  $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi
