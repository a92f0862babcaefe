#!/usr/bin/env bash
# scripts/slurm-convert.sh with folder names that end in a newline, submitted to a stand-in
# sbatch that runs the array's tasks at once: every recording is converted into OUT_DIR itself.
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
PATH="$work/bin:$PATH" ORVIK_CONVERT=$convert bash "$script" "in"$'\n' "out"$'\n' >"$work/id" 2>"$work/log" || {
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
done
# The folders of the same names without the newline stay as they were.
if [ -n "$(find "$work/in" "$work/out" -mindepth 1)" ]; then
  echo "FAIL: written beside the folders given" >&2
  status=1
fi
[ "$status" -eq 0 ] || cat "$work/log" >&2
exit "$status"
