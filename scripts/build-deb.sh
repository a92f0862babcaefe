#!/usr/bin/env bash
# Builds the Debian package: a release build in build-deb/, cpack -G DEB, then lintian over the
# package (installed first when missing). Prints where the .deb is; install it with
#   apt install ./build-deb/orvik_<version>_amd64.deb
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
build=build-deb
# Debian's hardening flags (stack protector, fortified functions, full RELRO) on top of the release
# build's own; the package strips the debug information again.
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_C_FLAGS="$CPPFLAGS $CFLAGS" -DCMAKE_CXX_FLAGS="$CPPFLAGS $CXXFLAGS" \
  -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" \
  -DORVIK_TESTS=OFF -DORVIK_BENCHMARKS=OFF -DORVIK_GUI=ON >/dev/null
cmake --build "$build" -j "$(nproc)"
rm -f "$build"/orvik_*.deb
(cd "$build" && cpack -G DEB)
deb=$(ls "$build"/orvik_*.deb)

if ! command -v lintian >/dev/null 2>&1; then
  if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
  echo "Installing lintian"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends lintian >/dev/null \
    || { DEBIAN_FRONTEND=noninteractive $SUDO apt-get update -qq &&
         DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends lintian >/dev/null; }
fi
# Errors fail the build; warnings are listed. Lintian refuses to run as root without this.
lintian --allow-root --fail-on error "$deb"

echo
echo "Package: $PWD/$deb ($(du -h "$deb" | cut -f1))"
echo "Install it with: apt install ./$deb"
