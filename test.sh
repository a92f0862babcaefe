#!/usr/bin/env bash
# Installs what is missing, builds every suite with AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs them all with ctest; then builds the core alone (no viewer, so no widget can creep into
# it) and runs its suites.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
# DuckDB, through Node.js, reads back the Parquet files the tests write.
ORVIK_NODE_MODULES="$(./scripts/install-duckdb-node.sh)"
export ORVIK_NODE_MODULES
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions="$PWD/tests/lsan.supp":print_suppressions=0
export QT_QPA_PLATFORM=offscreen

build=build-test
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVIK_SANITIZE=ON -DORVIK_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
(cd "$build" && ctest --output-on-failure -j "$(nproc)" --timeout 600)

core=build-test-core
cmake -S . -B "$core" -DCMAKE_BUILD_TYPE=Release -DORVIK_GUI=OFF -DORVIK_BENCHMARKS=OFF >/dev/null
cmake --build "$core" -j "$(nproc)"
(cd "$core" && ctest --output-on-failure -j "$(nproc)" --timeout 600)
