#!/usr/bin/env bash
# scripts/slurm-convert.sh submitted to a stand-in sbatch on PATH that runs the array's tasks
# at once, on this machine:
#  - folder names that end in a newline: every recording is converted into OUT_DIR itself;
#  - recordings named with spaces, a newline, a leading '-' and '$(...)', in folders named so:
#    each gets its NAME.parquet, and nothing in a name is run;
#  - a task sent SIGTERM while it converts (as Slurm ends a task at its time limit) leaves
#    nothing beside its output folder's logs.
#   slurm_convert_test.sh SCRIPT ORVIK_CONVERT ORVIK_SYNTH
set -euo pipefail
script=$1 convert=$2 synth=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir "$work/bin"
cat >"$work/bin/scontrol" <<'END'
#!/bin/sh
echo "MaxArraySize            = 1001"
END
# sbatch --parsable --array=0-N ... SCRIPT IN_DIR OUT_DIR: runs tasks 0..N in turn.
cat >"$work/bin/sbatch" <<'END'
#!/usr/bin/env bash
args=("$@")
n=${#args[@]}
last=0
for a in "$@"; do
  case $a in --array=0-*) last=${a#--array=0-}; last=${last%%%*} ;; esac
done
for ((i = 0; i <= last; i++)); do
  SLURM_ARRAY_TASK_ID=$i bash "${args[n-3]}" "${args[n-2]}" "${args[n-1]}" >&2 || exit 1
done
echo 4242
END
chmod +x "$work/bin/scontrol" "$work/bin/sbatch"

in_dir="$work/in"$'\n'
out_dir="$work/out"$'\n'
mkdir "$in_dir" "$work/in" "$work/out"
for name in a b; do
  "$synth" --cards 1 --channels 1 --samples 1000 "$in_dir/$name.h5" >/dev/null
done
cd "$work"
PATH="$work/bin:$PATH" ORVIK_CONVERT=$convert ORVIK_STATS=1 bash "$script" "in"$'\n' "out"$'\n' >"$work/id" 2>"$work/log" || {
  cat "$work/log" >&2
  echo "FAIL: the submission failed" >&2
  exit 1
}
status=0
for name in a b; do
  if [ ! -s "$out_dir/$name.parquet" ]; then
    echo "FAIL: no $name.parquet in the output folder whose name ends in a newline" >&2
    status=1
  fi
  if [ ! -s "$out_dir/stats/$name.parquet" ]; then
    echo "FAIL: no statistics of $name with ORVIK_STATS=1" >&2
    status=1
  fi
done
# The folders of the same names without the newline stay as they were.
if [ -n "$(find "$work/in" "$work/out" -mindepth 1)" ]; then
  echo "FAIL: written beside the folders given" >&2
  status=1
fi
[ "$status" -eq 0 ] || cat "$work/log" >&2

# Names a shell would split, take for an option or run.
odd_in="$work/in put "'$(touch ran-in)'$'\n'-x
odd_out="$work/-out put "'$(touch ran-out)'
mkdir "$odd_in"
names=("with space" $'new\nline' "-dash" '$(touch ran)' '`touch ran2`' "semi;colon")
for name in "${names[@]}"; do
  "$synth" --quiet --cards 1 --channels 1 --samples 1000 "$odd_in/$name.h5"
done
PATH="$work/bin:$PATH" ORVIK_CONVERT=$convert bash "$script" "$odd_in" "$odd_out" >"$work/id" 2>"$work/log" || {
  cat "$work/log" >&2
  echo "FAIL: the submission of odd names failed" >&2
  status=1
}
for name in "${names[@]}"; do
  [ -s "$odd_out/$name.parquet" ] || { echo "FAIL: no parquet for the recording named '$name'" >&2; status=1; }
done
made=$(find "$odd_out" -mindepth 1 -maxdepth 1 -name '*.parquet' -printf x | wc -c)
[ "$made" -eq ${#names[@]} ] || { echo "FAIL: $made outputs for ${#names[@]} recordings" >&2; status=1; }
for ran in ran ran2 ran-in ran-out; do
  [ ! -e "$work/$ran" ] || { echo "FAIL: a name was run as a command ($ran)" >&2; status=1; }
done

# One task of a recording large enough to take a while, ended by SIGTERM while the converter has
# its output open: the converter's start is seen through a wrapper, its open output in /proc.
big_in=$work/big
big_out=$work/big-out
mkdir "$big_in"
"$synth" --quiet --cards 2 --channels 4 --total 40M "$big_in/big.h5"
cat >"$work/bin/convert-wrapper" <<END
#!/bin/sh
echo \$\$ >"$work/converter.pid"
exec "$convert" "\$@"
END
chmod +x "$work/bin/convert-wrapper"
mkdir -p "$big_out/logs"
SLURM_ARRAY_TASK_ID=0 ORVIK_CONVERT=$work/bin/convert-wrapper setsid bash "$script" "$big_in" "$big_out" \
  >"$big_out/logs/task.log" 2>&1 &
task=$!
writing=
for _ in $(seq 1 1200); do
  if [ -s "$work/converter.pid" ]; then
    pid=$(cat "$work/converter.pid")
    if ls -l "/proc/$pid/fd" 2>/dev/null | grep -qF "$big_out/"; then
      writing=yes
      break
    fi
  fi
  kill -0 "$task" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$writing" ]; then
  echo "FAIL: the task's converter was never seen writing (it may have finished first)" >&2
  status=1
fi
kill -TERM -- "-$task" 2>/dev/null || true
task_status=0
wait "$task" || task_status=$?
[ "$task_status" -ne 0 ] || { echo "FAIL: the task ended by SIGTERM exited 0" >&2; status=1; }
left=$(find "$big_out" -mindepth 1 -not -path "$big_out/logs" -not -path "$big_out/logs/*")
[ -z "$left" ] || { echo "FAIL: the task ended by SIGTERM left: $left" >&2; status=1; }
exit "$status"
