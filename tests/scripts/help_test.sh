#!/usr/bin/env bash
# Every script of scripts/ and bench/ answers --help with its usage and does nothing else: it runs
# with a PATH that holds only what printing a usage needs, so a script that would go on to install,
# configure or build fails with "command not found" on stderr.
#   help_test.sh SOURCE_DIR
set -uo pipefail
source_dir=$(cd "${1:?usage: help_test.sh SOURCE_DIR}" && pwd)
tools=$(mktemp -d)
trap 'rm -rf "$tools"' EXIT
for tool in bash sed dirname nproc cat; do
  ln -s "$(command -v "$tool")" "$tools/$tool"
done

failed=0
cd "$source_dir"
# wine-session.sh is sourced by the Windows scripts, not run.
for script in scripts/*.sh scripts/windows/build-deps.sh scripts/windows/fetch-debian-sources.sh \
    bench/*/run.sh bench/quality/make-queries.sh; do
  out=$(PATH=$tools "$tools/bash" "$script" --help 2>"$tools/stderr")
  rc=$?
  err=$(cat "$tools/stderr")
  if [ "$rc" != 0 ] || [ -n "$err" ] || [ -z "$out" ]; then
    echo "FAIL $script --help: exit $rc, stderr: ${err:-(none)}, stdout: ${out:-(none)}" >&2
    failed=1
  fi
done
exit "$failed"
