#!/usr/bin/env bash
# Builds the Debian source package and its two binary packages from a commit (HEAD by default):
#   orvik-tools   orvik-convert, orvik-synth, the reader /usr/lib/orvik/orvik-read, manual pages
#                 and bash completion; no GUI library (servers, Slurm compute nodes)
#   orvik-viewer  the viewer, its desktop entry, icons and manual page; depends on orvik-tools
# The commit is exported with git archive and built by dpkg-buildpackage (debian/rules), so that
# only committed files go in and two builds of one commit give byte-identical .debs:
# SOURCE_DATE_EPOCH is the commit's time. Then lintian (no error, no warning) and a check that the
# tools link no Qt Widgets, Qt Gui or QCustomPlot.
#   scripts/build-deb.sh [--out DIR] [--jobs N] [COMMIT]
# DIR (default build-deb/) receives the .debs, the .dsc with its tarball, the .buildinfo and the
# .changes. Install with: apt install ./build-deb/orvik-tools_<version>_amd64.deb
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
out=$repo/build-deb
jobs=4
commit=HEAD
while [ $# -gt 0 ]; do
  case $1 in
    --out) out=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    -*) echo "usage: $0 [--out DIR] [--jobs N] [COMMIT]" >&2; exit 2 ;;
    *) commit=$1; shift ;;
  esac
done
case $out in /*) ;; *) out=$repo/$out ;; esac

if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
if [ -z "${ORVIK_SKIP_DEPS:-}" ]; then
  ./scripts/install-deps.sh
  if ! command -v lintian >/dev/null 2>&1; then
    echo "Installing lintian"
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends lintian >/dev/null \
      || { DEBIAN_FRONTEND=noninteractive $SUDO apt-get update -qq &&
           DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends lintian >/dev/null; }
  fi
fi

commit=$(git rev-parse --verify "$commit^{commit}")
if [ "$commit" = "$(git rev-parse HEAD)" ] && [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  echo "build-deb: note: uncommitted changes are not in the packages (they are built from $commit)" >&2
fi
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct "$commit")
export SOURCE_DATE_EPOCH
version=$(git show "$commit:debian/changelog" | dpkg-parsechangelog -l - -S Version)
project=$(git show "$commit:CMakeLists.txt" | sed -n 's/^project(orvik VERSION \([0-9.]*\).*/\1/p')
if [ "$version" != "$project" ]; then
  echo "build-deb: debian/changelog says $version, CMakeLists.txt $project" >&2
  exit 1
fi

# The folder the build happens in leaves no trace in the outputs (-ffile-prefix-map): any will do.
work=$out/work
rm -rf "$work"
mkdir -p "$work"
git archive --prefix="orvik-$version/" "$commit" | tar -x -C "$work"
# A tarball's files carry the commit's time already; the folders too, for dpkg-source.
find "$work" -newermt "@$SOURCE_DATE_EPOCH" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
log=$work/build.log
echo "Building orvik $version from $commit (log: $log)"
if ! (cd "$work/orvik-$version" && umask 022 &&
      dpkg-buildpackage --no-sign -j"$jobs" >"$log" 2>&1); then
  tail -n 40 "$log" >&2
  echo "build-deb: dpkg-buildpackage failed" >&2
  exit 1
fi
arch=$(dpkg --print-architecture)
files=(orvik-tools_"$version"_"$arch".deb orvik-viewer_"$version"_"$arch".deb
       orvik_"$version".dsc orvik_"$version".tar.xz orvik_"$version"_"$arch".buildinfo
       orvik_"$version"_"$arch".changes)
for f in "${files[@]}"; do
  cp -p "$work/$f" "$out/$f"
done
rm -rf "$work"
tools=$out/orvik-tools_${version}_$arch.deb
viewer=$out/orvik-viewer_${version}_$arch.deb

status=0
# The tools package is for machines without a display: no GUI library, not even indirectly.
gui='libqt5widgets|libqt5gui|libqcustomplot|libqt5printsupport|libqt5svg'
if dpkg-deb -f "$tools" Depends | grep -Eiq "$gui"; then
  echo "build-deb: orvik-tools depends on a GUI library: $(dpkg-deb -f "$tools" Depends)" >&2
  status=1
fi
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$tools" "$unpacked"
for program in "$unpacked"/usr/bin/* "$unpacked"/usr/lib/orvik/*; do
  if ldd "$program" | grep -Eiq 'libQt5Widgets|libQt5Gui|libqcustomplot|libQt5PrintSupport|libQt5Svg'; then
    echo "build-deb: ${program#"$unpacked"} links a GUI library:" >&2
    ldd "$program" | grep -Ei 'Qt5Widgets|Qt5Gui|qcustomplot|PrintSupport|Qt5Svg' >&2
    status=1
  fi
done
if ! dpkg-deb -f "$viewer" Depends | grep -q "orvik-tools (= $version)"; then
  echo "build-deb: orvik-viewer does not depend on orvik-tools (= $version)" >&2
  status=1
fi

# No error and no warning; overrides only with their reason (debian/*lintian-overrides).
if command -v lintian >/dev/null 2>&1; then
  lintian --allow-root --fail-on error,warning "$out/orvik_${version}_$arch.changes" || status=1
else
  echo "build-deb: lintian is not installed; not checked" >&2
fi

echo
for f in "$tools" "$viewer"; do
  echo "Package: $f ($(du -h "$f" | cut -f1), sha256 $(sha256sum "$f" | cut -c1-16)...)"
done
echo "Install with: apt install $tools   (and $viewer for the viewer)"
exit $status
