#!/usr/bin/env bash
# Finds and downloads Debian source packages with apt through a private apt configuration.
#   fetch-debian-sources.sh versions APT_DIR PACKAGE...               "PACKAGE VERSION" per line
#   fetch-debian-sources.sh download APT_DIR DOWNLOAD_DIR PACKAGE[=VERSION]...
# The deb-src entries are derived at run time from the apt sources this machine already uses (its
# Debian archives only), so no archive address is written anywhere, and the system's own apt
# configuration, lists and cache are left alone. Every file of each package is checked against
# the SHA-256 sums of its .dsc; the Debian packaging tarball may be missing from the archive when
# the upstream tarball is there. A download prints "PACKAGE VERSION DSC" per package on stdout.
set -euo pipefail

usage() {
  echo "usage: $0 versions APT_DIR PACKAGE... | download APT_DIR DOWNLOAD_DIR PACKAGE[=VERSION]..." >&2
  exit 2
}
case "${1:-}" in
  -h|--help) sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
esac
[ $# -ge 3 ] || usage
mode=$1
apt_dir=$(realpath -m "$2")
shift 2
case "$mode" in
  versions) ;;
  download)
    [ $# -ge 2 ] || usage
    download_dir=$(realpath -m "$1")
    shift ;;
  *) usage ;;
esac

mkdir -p "$apt_dir/etc/sources.list.d" "$apt_dir/etc/preferences.d" "$apt_dir/state/lists/partial" \
         "$apt_dir/cache/archives/partial"

# One deb-src line per Debian archive, suite and component the machine installs binaries from.
sources_list="$apt_dir/etc/sources.list"
apt-get indextargets --format '$(ORIGIN)|$(REPO_URI)|$(RELEASE)|$(COMPONENT)' 'Created-By: Packages' |
  awk -F'|' '$1 == "Debian" && $2 != "" && $3 != "" && $4 != "" { print "deb-src " $2 " " $3 " " $4 }' |
  sort -u >"$sources_list.new"
if [ ! -s "$sources_list.new" ]; then
  echo "fetch-debian-sources: this machine's apt sources name no Debian archive" >&2
  exit 1
fi
mv "$sources_list.new" "$sources_list"

apt_private=(
  -o "Dir::Etc::SourceList=$sources_list"
  -o "Dir::Etc::SourceParts=$apt_dir/etc/sources.list.d"
  -o "Dir::Etc::Preferences=$apt_dir/etc/preferences"
  -o "Dir::Etc::PreferencesParts=$apt_dir/etc/preferences.d"
  -o "Dir::State=$apt_dir/state"
  -o "Dir::State::Lists=$apt_dir/state/lists"
  -o "Dir::Cache=$apt_dir/cache"
  -o "Dir::Cache::Archives=$apt_dir/cache/archives"
  -o "Dir::Cache::pkgcache=" -o "Dir::Cache::srcpkgcache="
  -o "APT::Get::List-Cleanup=false"
  -o "Debug::NoLocking=true"
)
# apt hands downloads to an unprivileged user when run as root; that user cannot write here.
if [ "$(id -u)" -eq 0 ]; then
  apt_private+=(-o "APT::Sandbox::User=root")
fi

echo "fetch-debian-sources: reading the source indexes" >&2
apt-get "${apt_private[@]}" -q update >&2

if [ "$mode" = versions ]; then
  for package in "$@"; do
    # The candidate's .dsc, as apt would download it, names the version.
    dsc=$(apt-get "${apt_private[@]}" -q source --print-uris "$package" 2>/dev/null |
            awk '$1 ~ /\.dsc\x27$/ { print $2 }' | head -n 1)
    if [ -z "$dsc" ]; then
      echo "fetch-debian-sources: no source package $package" >&2
      exit 1
    fi
    version=${dsc#"${package}_"}
    echo "$package ${version%.dsc}"
  done
  exit 0
fi

mkdir -p "$download_dir"
cd "$download_dir"
for request in "$@"; do
  # apt takes the candidate version; a version asked for is what the versions mode printed,
  # checked below by the .dsc's name.
  package=${request%%=*}
  # Whatever apt reports: a missing packaging tarball makes it fail although the rest arrived. The
  # checks below decide.
  apt-get "${apt_private[@]}" -q source --download-only "$package" >&2 ||
    echo "fetch-debian-sources: apt reported a failure for $package; checking what arrived" >&2
done

# Checks the files a .dsc lists; the upstream tarballs must be there, the packaging may be absent.
check_dsc() {
  local dsc=$1 in_sums=0 line sum size name have
  while IFS= read -r line; do
    case "$line" in
      Checksums-Sha256:*) in_sums=1; continue ;;
      " "*) ;;
      *) in_sums=0; continue ;;
    esac
    [ "$in_sums" -eq 1 ] || continue
    read -r sum size name <<<"$line"
    case "$name" in
      */*|.*|"") echo "fetch-debian-sources: $dsc names an odd file '$name'" >&2; return 1 ;;
    esac
    if [ ! -f "$name" ]; then
      case "$name" in
        *.debian.tar.*|*.diff.gz)
          echo "fetch-debian-sources: $name is missing; only the upstream sources are used" >&2
          continue ;;
      esac
      echo "fetch-debian-sources: $name did not arrive" >&2
      return 1
    fi
    have=$(sha256sum "$name" | cut -d' ' -f1)
    if [ "$have" != "$sum" ] || [ "$(stat -c %s "$name")" != "$size" ]; then
      echo "fetch-debian-sources: $name does not match its checksum in $dsc" >&2
      rm -f "$name"
      return 1
    fi
  done <"$dsc"
  grep -q '^Checksums-Sha256:' "$dsc"
}

for request in "$@"; do
  package=${request%%=*}
  if [ "$package" != "$request" ]; then
    # The file name carries the version without its epoch.
    wanted=${request#*=}
    dsc="${package}_${wanted#*:}.dsc"
  else
    # The newest .dsc of the package that arrived (apt takes the candidate version).
    dsc=$(ls -1 "${package}"_*.dsc 2>/dev/null | sort -V | tail -n 1 || true)
  fi
  if [ -z "$dsc" ] || [ ! -f "$dsc" ]; then
    echo "fetch-debian-sources: no .dsc for $package" >&2
    exit 1
  fi
  check_dsc "$dsc"
  version=$(sed -n 's/^Version: *//p' "$dsc" | head -n 1)
  echo "$package $version $download_dir/$dsc"
done
