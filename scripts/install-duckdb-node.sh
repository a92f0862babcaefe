#!/usr/bin/env bash
# Installs the npm packages the tests use to read the Parquet files back, into a cache folder
# outside the repository (kept between runs), when they are not there yet: DuckDB, and hyparquet
# (a reader in plain JavaScript, written apart from DuckDB) with its ZSTD decompressor. Prints the
# folder of node_modules. A failure (no network) is reported; the read-back tests then skip.
set -uo pipefail
dir="${XDG_CACHE_HOME:-$HOME/.cache}/orvik-test-node"
packages=("@duckdb/node-api@1.5.6-r.1" "hyparquet@1.33.0" "hyparquet-compressors@1.1.2")
mkdir -p "$dir"
[ -f "$dir/package.json" ] || echo '{"name":"orvik-test-node","private":true}' > "$dir/package.json"
for spec in "${packages[@]}"; do
  name=${spec%@*}
  version=${spec##*@}
  installed=$(sed -n 's/^  "version": "\(.*\)",$/\1/p' "$dir/node_modules/$name/package.json" 2>/dev/null)
  [ "$installed" = "$version" ] && continue
  if ! (cd "$dir" && npm install --silent --no-audit --no-fund "$spec" >&2); then
    echo "install-duckdb-node: could not install $spec; the Parquet read-back tests that need it will skip" >&2
  fi
done
echo "$dir/node_modules"
