#!/usr/bin/env bash
# Compiles the locales under which the Windows tests run Wine with other ANSI code pages (Wine
# takes the code page from the locale): en_US (cp1252), ru_RU (cp1251), ja_JP (cp932), all UTF-8
# on the Linux side, into FOLDER for LOCPATH. The system's own locales are not touched; the
# sources come with Debian's locales package.
#
#   scripts/windows/wine-locales.sh FOLDER
set -euo pipefail
folder=${1:?wine-locales: give the folder}
mkdir -p "$folder"
for locale in en_US ru_RU ja_JP; do
  if [ ! -f "$folder/$locale.UTF-8/LC_CTYPE" ]; then
    # localedef warns about details of some sources and exits 1 for warnings alone; the compiled
    # locale is checked instead.
    localedef -i "$locale" -f UTF-8 "$folder/$locale.UTF-8" >/dev/null 2>&1 || true
    if [ ! -f "$folder/$locale.UTF-8/LC_CTYPE" ]; then
      echo "wine-locales: could not compile $locale.UTF-8" >&2
      exit 1
    fi
  fi
done
