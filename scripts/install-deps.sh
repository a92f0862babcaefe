#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, skipping those already there.
set -euo pipefail
packages=(
  build-essential cmake pkg-config
  qtbase5-dev qtbase5-dev-tools libqt5svg5-dev
  libhdf5-dev hdf5-tools
  libqcustomplot-dev
  libgtest-dev googletest libgmock-dev
  libbenchmark-dev
  libdouble-conversion-dev
  libzstd-dev
  libmuparser-dev
  nodejs
  xvfb xauth x11-apps x11-utils imagemagick
  desktop-file-utils man-db
  "$@"
)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# Debian's nodejs comes without npm (other builds of nodejs bring their own): the Parquet tests
# read our files back with DuckDB's npm package.
if ! command -v npm >/dev/null 2>&1; then
  if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends npm
fi
