#!/usr/bin/env bash
# Uses an installed tree as another project would through pkg-config alone, after moving it: the
# tree is copied to another folder first, so a .pc file that still named the install prefix
# would be caught. Builds and runs a C program against lumoreco-c and a C++ program against
# lumoreco, and imports the installed Python package, which finds the library of its own tree.
#   pkgconfig_consumer.sh PREFIX WORK_DIR CC CXX CONSUMER_SOURCE_DIR
set -euo pipefail
prefix=$1 work=$2 cc=$3 cxx=$4 sources=$5
rm -rf "$work"
mkdir -p "$work"
moved=$work/moved-prefix
cp -a "$prefix" "$moved"
export PKG_CONFIG_PATH=$moved/lib/pkgconfig
unset LUMORECO_LIBRARY PYTHONPATH LD_LIBRARY_PATH

for pc in lumoreco lumoreco-c; do
  flags=$(pkg-config --cflags --libs "$pc")
  case "$flags" in
    *"$moved"*) ;;
    *) echo "FAIL $pc.pc does not describe the tree it lies in: $flags" >&2; exit 1 ;;
  esac
  case "$flags" in
    *"$prefix"*) echo "FAIL $pc.pc names the install prefix $prefix: $flags" >&2; exit 1 ;;
  esac
done

# shellcheck disable=SC2046  # pkg-config's words are meant to split
"$cc" -std=c99 -Wall -Werror "$sources/consumer_c.c" -o "$work/consumer_c" $(pkg-config --cflags --libs lumoreco-c)
# shellcheck disable=SC2046
"$cxx" -std=c++17 -Wall -Werror "$sources/consumer.cpp" -o "$work/consumer" $(pkg-config --cflags --libs lumoreco)
"$work/consumer_c"
"$work/consumer"

# The Python package of the installed tree, on the path as Debian's dist-packages would be, finds
# the library two folders above itself without being told.
PYTHONPATH=$moved/lib/python3/dist-packages python3 -c '
import lumoreco, lumoreco._native as native, os, sys
version = lumoreco.version()
where = os.path.realpath(native._loaded_from)
assert where.startswith(os.path.realpath(sys.argv[1])), where
print("python: lumoreco", version, "from", where)' "$moved"

# The licence and the third-party notices travel with the tree.
for notice in LICENSE THIRD-PARTY-NOTICES.txt; do
  [ -s "$moved/share/doc/lumoreco/$notice" ] || { echo "FAIL the tree lacks share/doc/lumoreco/$notice" >&2; exit 1; }
done
