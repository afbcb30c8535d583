#!/usr/bin/env bash
# Builds the project the two ways a user of the library alone builds it, each in a scratch folder
# under build-variants/, with the packages that only the server and the command-line tool need
# hidden (SQLite, CLI11, JSON by CMake's package switch; libmicrohttpd, libpq and libsystemd by a
# pkg-config that does not know them), so that a build asking for any of them fails:
#   1. -DLUMORECO_BUILD_SERVER=OFF: the library, the C interface, the companions and the engine,
#      and some of their tests, which are run;
#   2. as a part of a parent project (tests/subproject/, add_subdirectory) without a build type:
#      the parent's two programs over the class and the C interface are built and run.
#   scripts/check-builds.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

case "${1:-}" in
  "") ;;
  -h|--help) sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
  *) echo "check-builds: unknown argument $1 (try --help)" >&2; exit 2 ;;
esac

jobs=${LUMORECO_JOBS:-$(nproc 2>/dev/null || echo 2)}
dir=$root/build-variants
mkdir -p "$dir"

# pkg-config without the server's modules: the server's packages may well be installed here.
real_pkg_config=$(command -v pkg-config)
hiding=$dir/pkg-config-hiding
cat >"$hiding" <<SCRIPT
#!/usr/bin/env bash
for word in "\$@"; do
  case "\$word" in
    libmicrohttpd*|libpq*|libsystemd*) echo "pkg-config: \$word is hidden from this build" >&2; exit 1 ;;
  esac
done
exec "$real_pkg_config" "\$@"
SCRIPT
chmod +x "$hiding"
hidden=(-DPKG_CONFIG_EXECUTABLE="$hiding"
        -DCMAKE_DISABLE_FIND_PACKAGE_SQLite3=ON -DCMAKE_DISABLE_FIND_PACKAGE_CLI11=ON
        -DCMAKE_DISABLE_FIND_PACKAGE_nlohmann_json=ON)

# Nothing the build runs may name the hidden libraries.
no_hidden_library() {
  if grep -E -o 'lib(sqlite3|microhttpd|pq|systemd)[.a-z0-9]*' "$1/build.ninja" | sort -u | grep .; then
    echo "check-builds: $1 links a library of the server" >&2
    exit 1
  fi
}

echo "== without the server ($dir/no-server)" >&2
cmake -S "$root" -B "$dir/no-server" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DLUMORECO_BUILD_SERVER=OFF -DLUMORECO_BUILD_BENCH=OFF "${hidden[@]}" >/dev/null
no_hidden_library "$dir/no-server"
tests=(common_test protocol_test interface_test)
cmake --build "$dir/no-server" --parallel "$jobs" --target lumorecosong lumoreco_c recoEngine \
  c_interface_test "${tests[@]}"
for test in "${tests[@]}"; do
  "$dir/no-server/tests/bin/$test" --gtest_brief=1
done
"$dir/no-server/tests/bin/c_interface_test"

echo "== as a part of a parent project ($dir/subproject)" >&2
cmake -S "$root/tests/subproject" -B "$dir/subproject" -G Ninja -DLUMORECO_SOURCE_DIR="$root" --no-warn-unused-cli \
  "${hidden[@]}" >/dev/null
no_hidden_library "$dir/subproject"
cmake --build "$dir/subproject" --parallel "$jobs"
"$dir/subproject/consumer"
"$dir/subproject/consumer_c"
echo "== both builds passed" >&2
