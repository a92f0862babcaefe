#!/usr/bin/env bash
# bench/fuzz.sh SECONDS: fuzzes the import for SECONDS, split between the two modes (raw file
# bytes, then recordings built by the fixture writer from the input), and reports executions per
# second, coverage and findings. Builds the fuzz programs with clang when needed (installing clang
# and its fuzzer runtime from Debian when missing) and regenerates the seed corpus on every run.
# Exits 1 when a crash, leak, timeout, out-of-memory or sanitizer report was found.
#
# Environment: FUZZ_JOBS parallel fuzzing processes (default 3, at most 4); FUZZ_BUILD build
# directory (default build-fuzz); FUZZ_MODES modes to run (default "import structure").
set -euo pipefail
if [ $# -ne 1 ] || ! [[ $1 =~ ^[0-9]+$ ]] || [ "$1" -lt 2 ]; then
  echo "usage: bench/fuzz.sh SECONDS" >&2
  exit 2
fi
seconds=$1
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${FUZZ_JOBS:-3}
[ "$jobs" -gt 4 ] && jobs=4
build=${FUZZ_BUILD:-$root/build-fuzz}
modes=(${FUZZ_MODES:-import structure})
work=$build/fuzz-run

"$root/scripts/install-deps.sh" clang libclang-rt-dev >/dev/null
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVIK_FUZZ=ON \
  -DORVIK_GUI=OFF -DORVIK_TESTS=OFF -DORVIK_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target fuzz_import fuzz_structure orvik-fuzz-seeds >/dev/null

rm -rf "$work/seeds"
"$build/bin/orvik-fuzz-seeds" "$work/seeds"

export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1:handle_abort=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$root/fuzz/lsan.supp:print_suppressions=0
export HDF5_USE_FILE_LOCKING=FALSE

share=$((seconds / ${#modes[@]}))
status=0
for mode in "${modes[@]}"; do
  corpus=$work/corpus/$mode
  artifacts=$work/artifacts/$mode
  mkdir -p "$corpus" "$artifacts"
  log=$work/$mode.log
  echo "== $mode: ${share}s on $jobs processes (log: $log)"
  # Each input must finish in 10 s and stay under 2 GiB; the fork mode keeps going after a finding
  # and leaves the input in $artifacts.
  (cd "$artifacts" && "$build/bin/fuzz_$mode" -fork="$jobs" -ignore_crashes=1 -ignore_ooms=1 -ignore_timeouts=1 \
    -max_total_time="$share" -timeout=10 -rss_limit_mb=2048 -max_len=65536 -artifact_prefix="$artifacts/" \
    "$corpus" "$work/seeds/$mode" >"$log" 2>&1) || true
  last=$(grep -E '^#[0-9]+: cov:' "$log" | tail -1 || true)
  if [ -z "$last" ]; then
    echo "no progress line in $log:"
    tail -20 "$log"
    status=1
    continue
  fi
  execs=$(sed -E 's/^#([0-9]+):.*/\1/' <<<"$last")
  cov=$(sed -E 's/.* cov: ([0-9]+).*/\1/' <<<"$last")
  ft=$(sed -E 's/.* ft: ([0-9]+).*/\1/' <<<"$last")
  rate=$(sed -E 's/.* exec\/s:? ([0-9]+).*/\1/' <<<"$last")
  echo "executions: $execs  exec/s: $rate  cov: $cov  ft: $ft  corpus: $(ls "$corpus" | wc -l) inputs"
  found=$(find "$artifacts" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' \
    -o -name 'oom-*' \) | sort)
  if [ -z "$found" ]; then
    echo "findings: none"
    continue
  fi
  status=1
  echo "findings: $(wc -l <<<"$found") inputs in $artifacts"
  # One line per distinct report: its kind, the sanitizer's summary, the innermost frame inside
  # HDF5 (when the fault is there) and the innermost frame of our own code.
  while read -r input; do
    report=$(timeout 60 "$build/bin/fuzz_$mode" -timeout=10 -rss_limit_mb=2048 "$input" 2>&1 || true)
    summary=$(grep -m1 -E '^SUMMARY|HDF5 still holds' <<<"$report" | sed -E 's/ on address 0x[0-9a-f]+.*//' ||
      echo "no report on a rerun")
    frames=$(grep -E '^ +#[0-9]+ ' <<<"$report" | sed -E 's/^ +#[0-9]+ 0x[0-9a-f]+ (in )?//; s/ \(BuildId.*//' || true)
    hdf5=$(grep -m1 -E 'libhdf5' <<<"$frames" | sed -E 's/ ?\(\/.*libhdf5/ (libhdf5/' || true)
    ours=$(grep -m1 -E "$root/(import|table|export)/" <<<"$frames" | sed -E "s|$root/||; s/\(anonymous namespace\):://g" |
      sed -E 's/\(.*\) //' || true)
    echo "$(basename "$input" | cut -d- -f1) | $summary | in HDF5: ${hdf5:--} | ours: ${ours:--}"
  done <<<"$found" | sort | uniq -c | sed 's/^/  /'
done
exit $status
