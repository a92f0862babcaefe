#!/usr/bin/env bash
# The cost of --derive: times `orvik-convert` on a synthetic recording of 64 M values (aligned and
# interleaved) with and without one derived column over two channels, as CSV and as Parquet
# written to a null device, best of REPEAT runs each, taken turn about: wall-clock seconds, CPU
# seconds (user + system, the reader process included) and the peak resident memory.
#   bench/derive.sh [BUILD_DIR]          (a Release build: build-rel by default)
# SIZE (64M), REPEAT (3), WORK (/tmp/orvik-derive-bench) and EXPR change the run.
set -euo pipefail
build=${1:-build-rel}
size=${SIZE:-64M}
repeat=${REPEAT:-3}
work=${WORK:-/tmp/orvik-derive-bench}
expr=${EXPR:-'d="1!ch1" - "2!ch1"'}
mkdir -p "$work"
. "$(dirname "${BASH_SOURCE[0]}")/null_sink.sh"
sink=$(null_sink "$work")
convert="$build/bin/orvik-convert"
[ -x "$convert" ] || { echo "derive.sh: no $convert; build it first" >&2; exit 1; }

# One run: wall-clock seconds, CPU seconds (user + system) and peak RSS in KiB.
once() {
  /usr/bin/time -f '%e %U %S %M' -o "$work/time" "$convert" --quiet "$@"
  awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }' "$work/time"
}
smaller() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(b == "" || a < b) }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

printf '%-12s %-8s %8s %8s %6s %8s %8s %6s %9s %9s\n' layout format wall wall+d ratio cpu cpu+d ratio MiB MiB+d
for mode in aligned interleaved; do
  input="$work/synth_${size}_${mode}.h5"
  [ -f "$input" ] || "$build/bin/orvik-synth" --quiet --total "$size" "--$mode" "$input"
  for format in csv parquet; do
    # Runs with and without --derive taken turn about, so that both see the same load.
    plain= plainCpu= plainMem=0 derived= derivedCpu= derivedMem=0
    for ((i = 0; i < repeat; i++)); do
      read -r s c m < <(once --format "$format" --data "$sink" "$input")
      smaller "$s" "$plain" && plain=$s
      smaller "$c" "$plainCpu" && plainCpu=$c
      [ "$m" -gt "$plainMem" ] && plainMem=$m
      read -r s c m < <(once --format "$format" --data "$sink" --derive "$expr" "$input")
      smaller "$s" "$derived" && derived=$s
      smaller "$c" "$derivedCpu" && derivedCpu=$c
      [ "$m" -gt "$derivedMem" ] && derivedMem=$m
    done
    printf '%-12s %-8s %8s %8s %6s %8s %8s %6s %9s %9s\n' "$mode" "$format" "$plain" "$derived" \
      "$(ratio "$derived" "$plain")" "$plainCpu" "$derivedCpu" "$(ratio "$derivedCpu" "$plainCpu")" \
      "$((plainMem / 1024))" "$((derivedMem / 1024))"
  done
done
