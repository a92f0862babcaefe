#!/usr/bin/env bash
# End-to-end: times `orvik-convert --data` on synthetic recordings against a raw HDF5 read of the
# same datasets (h5py, every dataset read whole) and against a short h5py + pandas script doing the same merge and CSV, and
# prints the ratios. Installs python3-h5py and python3-pandas when they are missing.
# Then the large case: a recording of BIG values (default 3G, a 12 GB file; BIG= skips it)
# converted to a pipe, so that the disk is not the limit, with its CSV rate and the peak memory of
# the largest process (converter or reader).
#   bench/e2e.sh                  sizes 800K 16M 64M, aligned and interleaved, then 3G
#   SIZES="800K 16M" BIG= bench/e2e.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build-release}
sizes=${SIZES:-800K 16M 64M}
big=${BIG-3G}
work=${WORK:-$(mktemp -d)}
mkdir -p "$work"

missing=()
for p in python3-h5py python3-pandas; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
  $SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DORVIK_TESTS=OFF >/dev/null
cmake --build "$build" -j3 --target orvik-convert orvik-synth >/dev/null

cat > "$work/merge.py" <<'PY'
import sys, h5py, numpy as np, pandas as pd
path, out = sys.argv[1], sys.argv[2]
columns = {}
with h5py.File(path, "r") as f:
    prefixed = len(f.keys()) > 1
    for top in f:
        if not isinstance(f[top], h5py.Group):
            continue
        for ch in f[top]:
            g = f[top][ch]
            rate = float(g.attrs.get("Sample Rate", g.attrs.get("Sampling Rate", 10000.0)))
            name = (top.split(" ")[-1] + "!" + ch) if prefixed else ch
            for kind in ("IF_MEAS_FLOAT32", "IF_MEAS_INT32"):
                if kind not in g:
                    continue
                r = g[kind][...]
                samples = r["Samples"].reshape(len(r), -1)
                if kind == "IF_MEAS_INT32" and "DIO" not in name:
                    samples = samples / float(1 << 24)
                ps = (r["TimePicosecondsUpper"].astype(np.uint64) << 32) | r["TimePicosecondsLower"].astype(np.uint64)
                start = r["TimeSeconds"].astype(np.int64) * 10**9 + (ps // 1000).astype(np.int64)
                offset = (np.arange(samples.shape[1]) * (1e9 / rate)).astype(np.int64)
                t = (start[:, None] + offset[None, :]).ravel()
                columns[name] = pd.Series(samples.astype(np.float32).ravel(), index=t)
frame = pd.concat(columns, axis=1, sort=True) if columns else pd.DataFrame()
frame = frame[sorted(frame.columns)]
frame.index = [f"{t // 10**9}.{t % 10**9:09d}" for t in frame.index]
frame.index.name = "Time"
frame.to_csv(out, float_format="%g", lineterminator="\r\n")
PY

cat > "$work/raw.py" <<'PY'
import sys, h5py
def read(name, obj):
    if isinstance(obj, h5py.Dataset):
        obj[...]
with h5py.File(sys.argv[1], "r") as f:
    f.visititems(read)
PY

seconds() {
  local s e
  s=$(date +%s.%N)
  "$@" >"$work/stdout" 2>"$work/stderr" || { echo "failed: $* ($(cat "$work/stderr"))" >&2; exit 1; }
  e=$(date +%s.%N)
  echo "$e - $s" | bc -l
}

printf '%-6s %-12s %10s %10s %10s %12s %14s\n' values timestamps convert_s raw_read_s pandas_s convert/raw pandas/convert
for size in $sizes; do
  for mode in aligned interleaved; do
    input="$work/synth_${size}_${mode}.h5"
    [ -f "$input" ] || "$build/bin/orvik-synth" --quiet --total "$size" "--$mode" "$input"
    convert=$(seconds "$build/bin/orvik-convert" --quiet --data "$work/out.csv" "$input")
    raw=$(seconds /usr/bin/python3 "$work/raw.py" "$input")
    pandas=$(seconds /usr/bin/python3 "$work/merge.py" "$input" "$work/pandas.csv")
    printf '%-6s %-12s %10.2f %10.2f %10.2f %12.2f %14.2f\n' "$size" "$mode" "$convert" "$raw" "$pandas" \
      "$(echo "$convert / $raw" | bc -l)" "$(echo "$pandas / $convert" | bc -l)"
    rm -f "$work/out.csv" "$work/pandas.csv"
  done
done

if [ -n "$big" ]; then
  input="$work/synth_${big}_aligned.h5"
  [ -f "$input" ] || "$build/bin/orvik-synth" --quiet --cards 2 --channels 8 --total "$big" "$input"
  # The CSV goes to a pipe and is counted there; time reports the largest process's peak.
  s=$(date +%s.%N)
  bytes=$( { /usr/bin/time -f '%M' -o "$work/peak" "$build/bin/orvik-convert" --quiet --data - "$input" \
             2>"$work/stderr" || echo "failed: $(cat "$work/stderr")" >&2; } | wc -c)
  e=$(date +%s.%N)
  wall=$(echo "$e - $s" | bc -l)
  printf '\n%-6s to a pipe: %.1f s, %d bytes of CSV, %.0f MB/s, peak memory %.0f MiB\n' "$big" "$wall" "$bytes" \
    "$(echo "$bytes / $wall / 1000000" | bc -l)" "$(echo "$(tail -1 "$work/peak") / 1024" | bc -l)"
fi
echo "inputs kept in $work"
