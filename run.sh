#!/usr/bin/env bash
# Installs what is missing, builds a release build and starts the viewer on a demo recording
# (or on FILE when one is given: ./run.sh FILE).
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
build=build
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DORVIK_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
file=${1:-}
if [ -z "$file" ]; then
  file=demo/demo.h5
  if [ ! -f "$file" ]; then
    mkdir -p demo
    "$build/bin/orvik-synth" --demo "$file"
  fi
fi
exec "$build/bin/orvik-viewer" "$file"
