#!/usr/bin/env bash
# The cost of --derive: times `orvik-convert` on a synthetic recording of 64 M values (aligned and
# interleaved) with and without one derived column over two channels, as CSV and as Parquet
# written to /dev/null, best of REPEAT runs each: wall-clock seconds and CPU seconds (user + system,
# the reader process included), and the peak resident memory of the runs.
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

# Best wall-clock and CPU seconds of REPEAT runs and the largest peak RSS (MiB) among them.
measure() {
  local best= cpu= peak=0 s u k m c
  for ((i = 0; i < repeat; i++)); do
    /usr/bin/time -f '%e %U %S %M' -o "$work/time" "$convert" --quiet "$@"
    read -r s u k m < "$work/time"
    c=$(awk -v a="$u" -v b="$k" 'BEGIN { printf "%.2f", a + b }')
    if [ -z "$best" ] || awk -v a="$s" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$s; fi
    if [ -z "$cpu" ] || awk -v a="$c" -v b="$cpu" 'BEGIN { exit !(a < b) }'; then cpu=$c; fi
    [ "$m" -gt "$peak" ] && peak=$m
  done
  echo "$best $cpu $((peak / 1024))"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

printf '%-12s %-8s %8s %8s %6s %8s %8s %6s %9s %9s\n' layout format wall wall+d ratio cpu cpu+d ratio MiB MiB+d
for mode in aligned interleaved; do
  input="$work/synth_${size}_${mode}.h5"
  [ -f "$input" ] || "$build/bin/orvik-synth" --quiet --total "$size" "--$mode" "$input"
  for format in csv parquet; do
    read -r plain plainCpu plainMem < <(measure --format "$format" --data /dev/null "$input")
    read -r derived derivedCpu derivedMem < <(measure --format "$format" --data /dev/null --derive "$expr" "$input")
    printf '%-12s %-8s %8s %8s %6s %8s %8s %6s %9s %9s\n' "$mode" "$format" "$plain" "$derived" \
      "$(ratio "$derived" "$plain")" "$plainCpu" "$derivedCpu" "$(ratio "$derivedCpu" "$plainCpu")" "$plainMem" "$derivedMem"
  done
done
