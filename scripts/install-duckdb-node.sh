#!/usr/bin/env bash
# Installs DuckDB's npm package, which the tests use to read the Parquet files back, into a cache
# folder outside the repository (kept between runs), when it is not there yet. Prints the folder
# of node_modules. A failure (no network) is reported; the Parquet read-back tests then skip.
set -uo pipefail
dir="${XDG_CACHE_HOME:-$HOME/.cache}/orvik-test-node"
version=1.5.6-r.1
if [ ! -f "$dir/node_modules/@duckdb/node-api/package.json" ]; then
  mkdir -p "$dir"
  [ -f "$dir/package.json" ] || echo '{"name":"orvik-test-node","private":true}' > "$dir/package.json"
  if ! (cd "$dir" && npm install --silent --no-audit --no-fund "@duckdb/node-api@$version" >&2); then
    echo "install-duckdb-node: could not install @duckdb/node-api; the Parquet read-back tests will skip" >&2
  fi
fi
echo "$dir/node_modules"
