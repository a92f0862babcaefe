#!/usr/bin/env bash
# The cost of --derive: times `orvik-convert` on a synthetic recording of 64 M values (aligned and
# interleaved) with and without one derived column over two channels, as CSV and as Parquet
# written to /dev/null, best of REPEAT runs each, with the peak resident memory of each run.
#   bench/derive.sh [BUILD_DIR]          (a Release build: build-rel by default)
# SIZE (64M), REPEAT (3), WORK (/tmp/orvik-derive-bench) and EXPR change the run.
set -euo pipefail
build=${1:-build-rel}
size=${SIZE:-64M}
repeat=${REPEAT:-3}
work=${WORK:-/tmp/orvik-derive-bench}
expr=${EXPR:-'d="1!ch1" - "2!ch1"'}
mkdir -p "$work"
convert="$build/bin/orvik-convert"
[ -x "$convert" ] || { echo "derive.sh: no $convert; build it first" >&2; exit 1; }

# Best wall-clock seconds of REPEAT runs and the largest peak RSS (MiB) among them.
measure() {
  local best= peak=0 line s m
  for ((i = 0; i < repeat; i++)); do
    /usr/bin/time -f '%e %M' -o "$work/time" "$convert" --quiet "$@"
    read -r s m < "$work/time"
    if [ -z "$best" ] || awk -v a="$s" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$s; fi
    [ "$m" -gt "$peak" ] && peak=$m
  done
  echo "$best $((peak / 1024))"
}

printf '%-12s %-8s %10s %10s %7s %12s %12s\n' layout format plain_s derive_s ratio plain_MiB derive_MiB
for mode in aligned interleaved; do
  input="$work/synth_${size}_${mode}.h5"
  [ -f "$input" ] || "$build/bin/orvik-synth" --quiet --total "$size" "--$mode" "$input"
  for format in csv parquet; do
    read -r plain plainMem < <(measure --format "$format" --data /dev/null "$input")
    read -r derived derivedMem < <(measure --format "$format" --data /dev/null --derive "$expr" "$input")
    ratio=$(awk -v a="$derived" -v b="$plain" 'BEGIN { printf "%.3f", a / b }')
    printf '%-12s %-8s %10s %10s %7s %12s %12s\n' "$mode" "$format" "$plain" "$derived" "$ratio" "$plainMem" "$derivedMem"
  done
done
