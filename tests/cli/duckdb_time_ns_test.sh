#!/usr/bin/env bash
# The README's DuckDB query for exact time stamps, run on the time_ns column that orvik-convert
# --time-ns writes: the demo recording (stamps a nanosecond below a microsecond) and two cards
# of interleaved channels (stamps apart by less than a microsecond), every stamp checked against
# the CSV. Without --time-ns the file has no such column. Skips (77) without DuckDB's npm package.
#   duckdb_time_ns_test.sh SOURCE_DIR ORVIK_CONVERT ORVIK_SYNTH
set -euo pipefail
source_dir=$1 convert=$2 synth=$3
modules=${ORVIK_NODE_MODULES:-${HOME:-}/.cache/orvik-test-node/node_modules}
if [ ! -f "$modules/@duckdb/node-api/package.json" ] || ! command -v node >/dev/null; then
  echo "SKIP: DuckDB's npm package is not installed (./test.sh installs it into ~/.cache/orvik-test-node)"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
"$synth" --quiet --demo "$work/demo.h5"
"$synth" --quiet --cards 2 --channels 4 --interleaved --samples 20000 "$work/interleaved.h5"
for name in demo interleaved; do
  "$convert" --quiet --time-ns --data "$work/$name.parquet" "$work/$name.h5"
  "$convert" --quiet --float-digits shortest --data "$work/$name.csv" "$work/$name.h5"
  if ! NODE_PATH=$modules node "$source_dir/tests/cli/duckdb_time_ns.cjs" "$source_dir/README.md" \
      "$work/$name.parquet" "$work/$name.csv"; then
    echo "FAIL: $name" >&2
    status=1
  fi
done
# The column is there only when asked for: the default file is as before.
"$convert" --quiet --data "$work/plain.parquet" "$work/demo.h5"
"$convert" --quiet --time-ns --format parquet "$work/demo.h5"
cmp -s "$work/demo.parquet" "$work/plain.parquet" && { echo "FAIL: --time-ns made no difference" >&2; status=1; }
if "$convert" --quiet --time-ns --data "$work/x.csv" "$work/demo.h5" 2>"$work/err"; then
  echo "FAIL: --time-ns with CSV data was accepted" >&2
  status=1
fi
grep -q -- '--time-ns adds a column to Parquet data' "$work/err" || { cat "$work/err" >&2; status=1; }
exit $status
