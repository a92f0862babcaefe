#!/usr/bin/env bash
# End-to-end: every row of the performance table in one run, each beside its floor measured in the
# same run, on all cores and pinned to two (taskset -c 0,1, as a machine of two cores would run
# it). Medians of RUNS runs (BIG_RUNS for the large recording), warm page cache.
#   floor "raw":  h5py reads every dataset of the recording whole (python3-h5py, installed when
#                 missing)
#   floor "cat":  the file's bytes read once
#   floor "start": one start of orvik-convert (--version)
#   floor "pipe": the same number of bytes through the same pipe (dd | wc -c)
# The large recording (BIG values, default 3G: a 12 GB file; BIG= leaves its rows out) is converted
# to Parquet on the null device and to CSV into a pipe; the viewer's first open of it (a new cache
# folder), its index's size and the reopen from the cache need bench_large_view (VIEWER=0 leaves
# them out). Peak memory is that of the converter or its reader, whichever is larger.
#   bench/e2e.sh
#   BIG=1G RUNS=3 bench/e2e.sh
#   SMALL=16M INTER=4M BIG= VIEWER=0 bench/e2e.sh      a quick run
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build-release}
runs=${RUNS:-5}
big_runs=${BIG_RUNS:-1}
small=${SMALL:-64M}
inter=${INTER:-16M}
big=${BIG-3G}
viewer=${VIEWER:-1}
pin=${PIN:-0,1}
work=${WORK:-$(mktemp -d)}
mkdir -p "$work"
. bench/null_sink.sh
sink=$(null_sink "$work")

if ! dpkg-query -W -f='${Status}' python3-h5py 2>/dev/null | grep -q 'install ok installed'; then
  if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
  $SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends python3-h5py
fi

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DORVIK_TESTS=OFF -DORVIK_BENCHMARKS=ON >/dev/null
targets=(orvik-convert orvik-read orvik-synth)
[ "$viewer" = 1 ] && [ -n "$big" ] && targets+=(bench_large_view)
cmake --build "$build" -j4 --target "${targets[@]}" >/dev/null
bin=$build/bin

cat > "$work/raw.py" <<'PY'
import sys, h5py
def read(name, obj):
    if isinstance(obj, h5py.Dataset):
        obj[...]
with h5py.File(sys.argv[1], "r") as f:
    f.visititems(read)
PY

demo=$work/demo.h5
aligned=$work/synth_${small}_aligned.h5
interleaved=$work/synth_${inter}_interleaved.h5
large=$work/synth_${big}_aligned.h5
[ -f "$demo" ] || "$bin/orvik-synth" --quiet --demo "$demo"
[ -f "$aligned" ] || "$bin/orvik-synth" --quiet --total "$small" "$aligned"
[ -f "$interleaved" ] || "$bin/orvik-synth" --quiet --total "$inter" --interleaved "$interleaved"
if [ -n "$big" ]; then
  [ -f "$large" ] || "$bin/orvik-synth" --quiet --cards 2 --channels 8 --total "$big" "$large"
fi

fail() {
  echo "failed: $* ($(cat "$work/stderr"))" >&2
  exit 1
}

# Seconds one run of a command takes (its output discarded).
once() {
  local s e
  s=$(date +%s.%N)
  "$@" >/dev/null 2>"$work/stderr" || fail "$@"
  e=$(date +%s.%N)
  echo "$e - $s" | bc -l
}

median() {
  sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# The median of n runs of a command.
timed() {
  local n=$1
  shift
  for _ in $(seq "$n"); do once "$@"; done | median
}

# CSV of the large recording into a pipe: "seconds bytes peak_KiB".
pipe_once() {
  local s e bytes
  s=$(date +%s.%N)
  bytes=$( { "$@" /usr/bin/time -f '%M' -o "$work/peak" "$bin/orvik-convert" --quiet --data - "$large" \
             2>"$work/stderr" || fail "CSV into a pipe"; } | wc -c)
  e=$(date +%s.%N)
  echo "$(echo "$e - $s" | bc -l) $bytes $(tail -1 "$work/peak")"
}

# Peak resident KiB of one conversion (the converter, or its reader if larger).
peak() {
  /usr/bin/time -f '%M' -o "$work/peak" "$@" >/dev/null 2>"$work/stderr" || fail "$@"
  tail -1 "$work/peak"
}

# The viewer's open of the large recording: "first_open_s index_bytes reopen_s viewer_MiB reader_MiB".
viewer_once() {
  local cache open reopen
  cache=$(mktemp -d "$work/cache.XXXX")
  XDG_CACHE_HOME=$cache ORVIK_BENCH_NO_READ=1 "$@" "$bin/bench_large_view" --on-demand "$large" \
    --benchmark_filter=BM_ScrollToRow >"$work/view1" 2>"$work/stderr" || fail "first open"
  open=$(sed -n 's/.*; open \([0-9.]*\) s.*/\1/p' "$work/view1")
  XDG_CACHE_HOME=$cache ORVIK_BENCH_NO_READ=1 "$@" "$bin/bench_large_view" --on-demand "$large" \
    --benchmark_filter=BM_ScrollToRow >"$work/view2" 2>"$work/stderr" || fail "reopen"
  reopen=$(sed -n 's/.*; open \([0-9.]*\) s.*/\1/p' "$work/view2")
  echo "$open $(du -sb "$cache" | cut -f1) $reopen $(sed -n 's/peak memory: viewer \([0-9]*\) MiB, reader \([0-9]*\) MiB/\1 \2/p' "$work/view1")"
  rm -rf "$cache"
}

ratio() { echo "$1 / $2" | bc -l; }

# One side of the table: every row, measured under the prefix given (nothing, or taskset).
measure() {
  local side=$1
  shift
  for f in "$demo" "$aligned" "$interleaved"; do cat "$f" >/dev/null; done
  local raw64 raw16 start
  raw64=$(timed "$runs" "$@" /usr/bin/python3 "$work/raw.py" "$aligned")
  raw16=$(timed "$runs" "$@" /usr/bin/python3 "$work/raw.py" "$interleaved")
  start=$(timed "$runs" "$@" "$bin/orvik-convert" --version)
  r[$side,csv64]=$(timed "$runs" "$@" "$bin/orvik-convert" --quiet --data "$sink" "$aligned")
  f[$side,csv64]=$raw64
  r[$side,pq64]=$(timed "$runs" "$@" "$bin/orvik-convert" --quiet --format parquet --data "$sink" "$aligned")
  f[$side,pq64]=$raw64
  r[$side,csv16]=$(timed "$runs" "$@" "$bin/orvik-convert" --quiet --data "$sink" "$interleaved")
  f[$side,csv16]=$raw16
  r[$side,demo]=$(timed "$runs" "$@" "$bin/orvik-convert" --quiet --data "$sink" "$demo")
  f[$side,demo]=$start
  m[$side,csv64]=$(peak "$@" "$bin/orvik-convert" --quiet --data "$sink" "$aligned")
  m[$side,pq64]=$(peak "$@" "$bin/orvik-convert" --quiet --format parquet --data "$sink" "$aligned")
  m[$side,csv16]=$(peak "$@" "$bin/orvik-convert" --quiet --data "$sink" "$interleaved")
  m[$side,demo]=$(peak "$@" "$bin/orvik-convert" --quiet --data "$sink" "$demo")
  [ -n "$big" ] || return 0
  cat "$large" >/dev/null
  f[$side,cat]=$(timed "$runs" "$@" cat "$large")
  f[$side,pqbig]=${f[$side,cat]}
  r[$side,pqbig]=$(timed "$big_runs" "$@" "$bin/orvik-convert" --quiet --format parquet --data "$sink" "$large")
  m[$side,pqbig]=$(peak "$@" "$bin/orvik-convert" --quiet --format parquet --data "$sink" "$large")
  local line seconds=() bytes=0 peaks=()
  for _ in $(seq "$big_runs"); do
    line=$(pipe_once "$@")
    seconds+=("${line%% *}")
    bytes=$(echo "$line" | cut -d' ' -f2)
    peaks+=("${line##* }")
  done
  r[$side,pipe]=$(printf '%s\n' "${seconds[@]}" | median)
  m[$side,pipe]=$(printf '%s\n' "${peaks[@]}" | sort -n | tail -1)
  r[$side,pipebytes]=$bytes
  # The pipe itself: as many bytes through it to the same reader.
  f[$side,pipe]=$(timed "$runs" bash -c "$* dd if=/dev/zero bs=1M count=$((bytes / 1048576)) status=none | $* wc -c")
  if [ "$viewer" = 1 ]; then
    local opens=() reopens=() index=0 vpeak=0 rpeak=0 v
    for _ in $(seq "$big_runs"); do
      read -r -a v <<<"$(viewer_once "$@")"
      opens+=("${v[0]}")
      index=${v[1]}
      reopens+=("${v[2]}")
      vpeak=${v[3]:-0}
      rpeak=${v[4]:-0}
    done
    r[$side,open]=$(printf '%s\n' "${opens[@]}" | median)
    r[$side,reopen]=$(printf '%s\n' "${reopens[@]}" | median)
    r[$side,index]=$index
    m[$side,open]="$vpeak MiB viewer, $rpeak MiB reader"
  fi
}

declare -A r f m
measure all
measure pinned taskset -c "$pin"

mib() { echo "$1 / 1024" | bc; }
row() {  # label key floor-name
  local label=$1 key=$2 floor=$3 out="" side
  for side in all pinned; do
    out+=$(printf ' | %8.3f s %8.3f s %6.2fx %5s MiB' "${r[$side,$key]}" "${f[$side,$key]}" \
      "$(ratio "${r[$side,$key]}" "${f[$side,$key]}")" "$(mib "${m[$side,$key]}")")
  done
  printf '%-44s %-6s%s\n' "$label" "$floor" "$out"
}

echo
echo "cores: $(nproc) (all) and $pin (pinned); medians of $runs runs (large recording: $big_runs); inputs in $work"
printf '%-44s %-6s | %-38s | %-38s\n' "work" "floor" "all cores: now, floor, ratio, peak" "taskset -c $pin: now, floor, ratio, peak"
row "CSV of $small aligned values, null device" csv64 raw
row "Parquet of the same, null device" pq64 raw
row "CSV of $inter interleaved values, null device" csv16 raw
row "demo ($(du -hL "$demo" | cut -f1)) to CSV, null device" demo start
if [ -n "$big" ]; then
  row "$big values ($(du -hL "$large" | cut -f1)) to Parquet, null device" pqbig cat
  for side in all pinned; do
    bytes=${r[$side,pipebytes]}
    printf '%-44s %-6s   %s: %.1f s, %d bytes, %.0f MB/s (pipe alone %.0f MB/s), peak %s MiB\n' \
      "$big values CSV into a pipe" pipe "$side" "${r[$side,pipe]}" "$bytes" \
      "$(echo "$bytes / ${r[$side,pipe]} / 1000000" | bc -l)" "$(echo "$bytes / ${f[$side,pipe]} / 1000000" | bc -l)" \
      "$(mib "${m[$side,pipe]}")"
  done
  if [ "$viewer" = 1 ]; then
    for side in all pinned; do
      printf '%-44s %-6s   %s: %.2f s, cat %.2f s, %.2fx; index %d bytes (%.2f %% of the file), reopen %.2f s; peak %s\n' \
        "viewer, first open of the $big-value recording" cat "$side" "${r[$side,open]}" "${f[$side,cat]}" \
        "$(ratio "${r[$side,open]}" "${f[$side,cat]}")" "${r[$side,index]}" \
        "$(echo "100 * ${r[$side,index]} / $(stat -L -c %s "$large")" | bc -l)" "${r[$side,reopen]}" "${m[$side,open]}"
    done
  fi
fi
"$bin/orvik-convert" --quiet --format parquet --data "$work/size.parquet" "$aligned"
printf '%-44s %-6s   %d bytes for %d bytes of HDF5 (%.2fx)\n' "Parquet size, $small synthetic values" "" \
  "$(stat -c %s "$work/size.parquet")" "$(stat -L -c %s "$aligned")" \
  "$(echo "$(stat -c %s "$work/size.parquet") / $(stat -L -c %s "$aligned")" | bc -l)"
rm -f "$work/size.parquet"
echo "inputs kept in $work (delete the folder when done)"
