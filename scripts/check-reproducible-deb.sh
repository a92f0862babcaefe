#!/usr/bin/env bash
# Builds the Debian packages of one commit twice, in two folders of different names, one after the
# other, with another umask, time zone, locale and number of compile jobs the second time, and
# checks that the .debs are byte-identical; a difference is shown member by member. Takes two
# release builds (minutes).
#   scripts/check-reproducible-deb.sh [COMMIT]
set -euo pipefail
cd "$(dirname "$0")/.."
# Named once: a commit made meanwhile must not become the second build's.
commit=$(git rev-parse --verify "${1:-HEAD}^{commit}")
echo "Building $commit twice"
base=$PWD/build-reproducible
rm -rf "$base"
mkdir -p "$base"
./scripts/build-deb.sh --out "$base/first" "$commit" >"$base/first.log" 2>&1 \
  || { tail -n 30 "$base/first.log" >&2; echo "FAIL: the first build" >&2; exit 1; }
# Another folder name and length, another umask (the files it makes), time zone and locale (dates
# and sorting), and another order of compilation.
(umask 002 && export TZ=Pacific/Auckland LC_ALL=C ORVIK_SKIP_DEPS=1 &&
 ./scripts/build-deb.sh --out "$base/second-of-two" --jobs 3 "$commit") \
  >"$base/second.log" 2>&1 || { tail -n 30 "$base/second.log" >&2; echo "FAIL: the second build" >&2; exit 1; }
status=0
for first in "$base"/first/*.deb; do
  name=${first##*/}
  second=$base/second-of-two/$name
  if cmp -s "$first" "$second"; then
    echo "same: $name ($(sha256sum "$first" | cut -d' ' -f1))"
    continue
  fi
  status=1
  echo "FAIL: $name differs between the two builds" >&2
  for deb in "$first" "$second"; do
    dir=$base/unpacked/$(basename "$(dirname "$deb")")
    mkdir -p "$dir"
    dpkg-deb -R "$deb" "$dir"
    dpkg-deb -c "$deb" >"$dir.list"
  done
  diff "$base/unpacked/first.list" "$base/unpacked/second-of-two.list" >&2 || true
  diff -r "$base/unpacked/first" "$base/unpacked/second-of-two" >&2 || true
  rm -rf "$base/unpacked"
done
[ $status -eq 0 ] && rm -rf "$base"
exit $status
