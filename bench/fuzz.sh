#!/usr/bin/env bash
# bench/fuzz.sh SECONDS: fuzzes the import in-process for SECONDS, split between the two modes (raw
# file bytes, then recordings built by the fixture writer from the input), and reports executions
# per second, coverage and findings. Builds the fuzz programs with clang when needed (installing
# clang and its fuzzer runtime from Debian when missing), builds orvik-convert in a release build
# for the replays and regenerates the seed corpus on every run.
#
# Every finding (crash, leak, timeout, out-of-memory, sanitizer report) is run again alone for its
# report and sorted by the stack of the failing thread (see stack_owner below):
#  - HDF5's findings: the fault lies in libhdf5, which crashes on damaged files in ways our code
#    cannot prevent in-process. They are listed, not failures; instead each one is replayed
#    through the release orvik-convert (--data OUT.csv INPUT.h5), which must refuse the file:
#    exit status 1, a message on standard error and no output left behind. A signal, no end within
#    the time limit, any other exit status, no message or a file left behind is a replay failure.
#    Except one: a finding that is only a read past an HDF5 buffer, which the sanitizer sees and a
#    release build does not, may convert (exit status 0, the output written, no message); such
#    inputs are listed as converted, since the reader process cannot tell them from sound files.
#    Structure-mode findings are replayed with the recording bench/fuzz-structure-file.sh writes
#    from them; the few where HDF5 fails while the recording is still being written have no file
#    to replay and are only counted.
#  - our findings: everything else.
# Exits 1 when there is a finding of ours or a replay failure, or when a mode made no progress.
# Reports are kept in $FUZZ_BUILD/fuzz-run/reports, replays (input, stderr, what was left) in
# $FUZZ_BUILD/fuzz-run/replay.
#
# Environment: FUZZ_JOBS parallel fuzzing processes (default 3, at most 4); FUZZ_BUILD build
# directory (default build-fuzz); FUZZ_MODES modes to run (default "import structure");
# FUZZ_REPLAY_BUILD release build directory of the converter (default build-fuzz-release);
# FUZZ_REPLAY_TIMEOUT seconds a replay may take (default 30).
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
release=${FUZZ_REPLAY_BUILD:-$root/build-fuzz-release}
replay_timeout=${FUZZ_REPLAY_TIMEOUT:-30}
work=$build/fuzz-run
converter=$release/bin/orvik-convert

"$root/scripts/install-deps.sh" clang libclang-rt-dev >/dev/null
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVIK_FUZZ=ON \
  -DORVIK_GUI=OFF -DORVIK_TESTS=OFF -DORVIK_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target fuzz_import fuzz_structure orvik-fuzz-seeds >/dev/null
cmake -S "$root" -B "$release" -DCMAKE_BUILD_TYPE=Release -DORVIK_GUI=OFF -DORVIK_TESTS=OFF \
  -DORVIK_BENCHMARKS=OFF >/dev/null
cmake --build "$release" -j "$jobs" --target orvik-convert >/dev/null

rm -rf "$work/seeds" "$work/reports" "$work/replay" "$work/findings"
"$build/bin/orvik-fuzz-seeds" "$work/seeds"
mkdir -p "$work/findings"

export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1:handle_abort=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$root/fuzz/lsan.supp:print_suppressions=0
export HDF5_USE_FILE_LOCKING=FALSE

# The stack of the failing thread in a sanitizer or libFuzzer report, innermost frame first: the
# first stack after the error line (the faulting access, the deadly signal, the frame that was
# running when the time limit struck, the allocation over the memory limit). For a leak report,
# the allocation stack of each direct leak, each after a line "--" (indirect leaks hang off those).
# The stacks that follow in a report (where memory was allocated or freed, where a thread was
# started) are left out.
crash_stack() {
  awk '
    /^SUMMARY:/ { exit }
    /Direct leak of .* allocated from:/ { print "--"; leak = 1; next }
    leak { if ($0 ~ /^ +#[0-9]+ /) print; else leak = 0; next }
    !started && /ERROR: (AddressSanitizer|UndefinedBehaviorSanitizer|libFuzzer)|runtime error:/ {
      started = 1; next
    }
    started && /^ +#[0-9]+ / { print; frames = 1; next }
    started && frames { exit }
  '
}

# "hdf5" or "ours" for a report. A stack is HDF5's when, going outwards from the fault, the first
# frame that is either HDF5's (a libhdf5*.so, its C++ wrapper included) or ours (a source file of
# this tree) is HDF5's: the stack runs through libhdf5 and the fault is not in code of ours that
# HDF5 calls back (the error handler, the attribute lister). A leak is HDF5's only when every
# direct leak's allocation stack is. Frames are told apart by the library's file name, which the
# sanitizers print as long as HDF5's debug symbols are not installed.
#
# Timeouts and out-of-memory findings follow the same rule with the stack libFuzzer prints: for a
# timeout, the frames that were running when the time limit struck; for an allocation over the
# limit, the allocating stack. So a hang or a huge allocation inside HDF5 on a damaged file (a
# cycle in its B-tree, a size read from the file) is HDF5's, and the replay still requires the
# converter to refuse the input within its own time limit. A slow loop of ours caught by the
# alarm while inside an HDF5 call counts as HDF5's too, but still fails the run when the release
# converter does not end within FUZZ_REPLAY_TIMEOUT. An out-of-memory report without a stack
# (the resident size grew past the limit, no single allocation did) and a finding that gives no
# report when run again carry no evidence against HDF5: they are ours, to be looked at.
#
# An exception that escapes our code is ours even when HDF5's C++ wrapper threw it: the stack of
# std::terminate passes through the throwing frame in libhdf5_cpp.
stack_owner() {
  local report=$1
  if grep -q -E '^terminate called (after throwing|without an active exception)' <<<"$report"; then
    echo ours
    return
  fi
  crash_stack <<<"$report" | awk -v ours=" $root/" '
    function close_block() { if (open) { blocks++; if (owner == "hdf5") hdf5++ } open = 0 }
    /^--$/ { close_block(); open = 1; owner = ""; next }
    !open { open = 1; owner = "" }
    owner == "" && /\/libhdf5[^\/ ]*\.so/ { owner = "hdf5" }
    owner == "" && index($0, ours) { owner = "ours" }
    END { close_block(); print (blocks > 0 && hdf5 == blocks) ? "hdf5" : "ours" }
  '
}

# One line for a report: its kind, the sanitizer's summary, the innermost frame inside HDF5 and
# the innermost frame of our own code (outside the fuzz programs when there is one).
describe() {
  local kind=$1 report=$2 summary frames hdf5 own
  summary=$(grep -m1 -E '^SUMMARY|HDF5 still holds|^terminate called' <<<"$report" |
    sed -E 's/ on address 0x[0-9a-f]+.*//; s/ \(BuildId: [0-9a-f]+\)//g' || echo "no report on a rerun")
  frames=$(crash_stack <<<"$report" | grep -v '^--$' |
    sed -E 's/^ +#[0-9]+ 0x[0-9a-f]+ (in )?//; s/ \(BuildId.*//' || true)
  hdf5=$(grep -m1 -E 'libhdf5' <<<"$frames" | sed -E 's/ ?\(\/.*libhdf5/ (libhdf5/' || true)
  own=$({ grep -F " $root/" <<<"$frames" | grep -v -F " $root/fuzz/" || grep -F " $root/" <<<"$frames"; } |
    head -1 | sed -E "s| $root/| |; s/\(anonymous namespace\):://g" | sed -E 's/\(.*\) / /' || true)
  echo "$kind | $summary | in HDF5: ${hdf5:--} | ours: ${own:--}"
}

share=$((seconds / ${#modes[@]}))
status=0
for mode in "${modes[@]}"; do
  corpus=$work/corpus/$mode
  artifacts=$work/artifacts/$mode
  reports=$work/reports/$mode
  mkdir -p "$corpus" "$artifacts" "$reports"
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
  mode_ours=0
  mode_hdf5=0
  while read -r input; do
    name=$(basename "$input")
    timeout 60 "$build/bin/fuzz_$mode" -timeout=10 -rss_limit_mb=2048 "$input" >"$reports/$name.txt" 2>&1 \
      </dev/null || true
    report=$(cat "$reports/$name.txt")
    line="$mode | $(describe "${name%%-*}" "$report")"
    if [ "$(stack_owner "$report")" = hdf5 ]; then
      mode_hdf5=$((mode_hdf5 + 1))
      printf '%s\t%s\n' "$line" "$input" >>"$work/findings/hdf5"
    else
      mode_ours=$((mode_ours + 1))
      printf '%s\t%s\n' "$line" "$input" >>"$work/findings/ours"
    fi
  done <<<"$found"
  echo "findings: $(wc -l <<<"$found") inputs in $artifacts (ours: $mode_ours, HDF5's: $mode_hdf5; reports in $reports)"
done

# One line per distinct report: how many inputs gave it and the first of them.
list() {
  awk -F '\t' '!($1 in n) { order[++k] = $1; first[$1] = $2; sub(/.*\//, "", first[$1]) } { n[$1]++ }
    END { for (i = 1; i <= k; i++) printf "  %4d %s (%s)\n", n[order[i]], order[i], first[order[i]] }' "$1"
}
ours=0
theirs=0
[ -f "$work/findings/ours" ] && ours=$(wc -l <"$work/findings/ours")
[ -f "$work/findings/hdf5" ] && theirs=$(wc -l <"$work/findings/hdf5")
if [ "$ours" -gt 0 ]; then
  echo "== our findings: $ours inputs"
  list "$work/findings/ours"
  status=1
fi
if [ "$theirs" -gt 0 ]; then
  echo "== HDF5's findings: $theirs inputs (not failures; each is replayed through $converter)"
  list "$work/findings/hdf5"
fi

# The replays. Each input is copied to a name ending in .h5, as a recording is named; the output
# goes to a folder of its own, which must stay empty (no OUT.csv, no staging file).
replayed=0
converted=()
failures=()
unwritten=()
if [ "$theirs" -gt 0 ]; then
  while IFS=$'\t' read -r -u 3 line input; do
    mode=${line%% *}
    name=$mode/$(basename "$input")
    dir=$work/replay/$mode-$(basename "$input")
    mkdir -p "$dir/out"
    if [ "$mode" = structure ]; then
      if ! "$root/bench/fuzz-structure-file.sh" "$build/bin/fuzz_structure" "$input" "$dir/input.h5" \
        2>"$dir/writer.log" </dev/null; then
        stack=$(crash_stack <"$work/reports/$mode/$(basename "$input").txt")
        if grep -q writeHostileRecording <<<"$stack"; then
          unwritten+=("$name")
        else
          failures+=("$name: $(tail -1 "$dir/writer.log")")
        fi
        continue
      fi
    else
      cp "$input" "$dir/input.h5"
    fi
    started=$SECONDS
    rc=0
    # No core files; the subshell, not this shell, notes a death by a signal (on /dev/null).
    (ulimit -c 0; timeout -k 5 "$replay_timeout" "$converter" --data "$dir/out/OUT.csv" "$dir/input.h5" \
      >"$dir/stdout" 2>"$dir/stderr"; exit $?) 2>/dev/null </dev/null || rc=$?
    problems=()
    report=$work/reports/$mode/$(basename "$input").txt
    if [ "$rc" -eq 0 ] && [ -s "$dir/out/OUT.csv" ] && grep -qE 'ERROR: AddressSanitizer: (heap|stack|global)-buffer-overflow' "$report" &&
      grep -qE '^READ of size' "$report"; then
      converted+=("$name")
      continue
    fi
    if [ "$rc" -eq 124 ] || [ $((SECONDS - started)) -ge "$replay_timeout" ]; then
      problems+=("no end within ${replay_timeout}s")
    elif [ "$rc" -gt 128 ] && signal=$(kill -l $((rc - 128)) 2>/dev/null); then
      problems+=("killed by SIG$signal")
    elif [ "$rc" -ne 1 ]; then
      problems+=("exit status $rc")
    fi
    grep -q '^orvik-convert: ' "$dir/stderr" || problems+=("no message on stderr")
    left=$(ls -A "$dir/out")
    [ -n "$left" ] && problems+=("left behind: $(tr '\n' ' ' <<<"$left" | sed 's/ $//')")
    if [ ${#problems[@]} -eq 0 ]; then
      replayed=$((replayed + 1))
    else
      failures+=("$name: $(printf '%s; ' "${problems[@]}" | sed 's/; $//')")
    fi
  done 3<"$work/findings/hdf5"
fi

summary="ours: $ours  HDF5's: $theirs  replayed OK: $replayed  replay failures: ${#failures[@]}"
[ ${#converted[@]} -gt 0 ] && summary+="  converted despite a read past an HDF5 buffer: ${#converted[@]}"
[ ${#unwritten[@]} -gt 0 ] && summary+="  no recording to replay: ${#unwritten[@]}"
echo "== summary: $summary"
for f in "${failures[@]+"${failures[@]}"}"; do
  echo "  replay failure: $f"
done
for f in "${converted[@]+"${converted[@]}"}"; do
  echo "  converted: $f (a read past an HDF5 buffer; the release reader does not see it)"
done
for f in "${unwritten[@]+"${unwritten[@]}"}"; do
  echo "  not replayed: $f (HDF5 failed while the recording was written)"
done
[ ${#failures[@]} -gt 0 ] && status=1
[ "$theirs" -gt 0 ] && echo "replays in $work/replay"
exit $status
