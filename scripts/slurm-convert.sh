#!/usr/bin/env bash
#SBATCH --job-name=orvik-convert
#SBATCH --ntasks=1
#SBATCH --cpus-per-task=2
#SBATCH --output=orvik-convert-%A_%a.log
#
# Converts a folder of recordings to Parquet under Slurm, one array task per recording.
#
#   scripts/slurm-convert.sh IN_DIR OUT_DIR [-- SBATCH_OPTION...]
#       submits itself as an array job with one task per *.h5, *.hdf and *.hdf5 file of IN_DIR
#       (byte order of the names), prints the job id and returns; task N writes
#       OUT_DIR/NAME.parquet for recording N, its log goes to OUT_DIR/logs/.
#   sbatch --array=0-$((N-1)) scripts/slurm-convert.sh IN_DIR OUT_DIR
#       the same without the helper: every task lists IN_DIR itself, so the folder must not
#       change until the job is done; logs go where --output says (the default above: the
#       folder sbatch was started in). Slurm runs a copy of the script, so the converter must
#       be in ORVIK_CONVERT, on PATH or in build/bin/ of the folder sbatch was started in.
#
# Inside an array task (SLURM_ARRAY_TASK_ID set) it runs
#   orvik-convert --quiet --data OUT_DIR/NAME.parquet IN_DIR/NAME.h5
# (with ORVIK_STATS=1 also --stats OUT_DIR/stats/NAME.parquet: each channel's statistics) and exits with the converter's status. The converter is $ORVIK_CONVERT, else orvik-convert on
# PATH, else build/bin/orvik-convert of this repository; the submitting side resolves it and
# hands the absolute path to the tasks.
#
# Environment of the submitting side:
#   ORVIK_CPUS_PER_TASK   CPUs per task (default 2: the converter and its reader process)
#   ORVIK_ARRAY_LIMIT     at most this many tasks running at once (sbatch --array=...%N)
#   ORVIK_JOB_NAME        job name (default orvik-convert)
#   ORVIK_STATS           1: each task also writes the recording's statistics to OUT_DIR/stats/
#   ORVIK_FILES_PER_TASK  recordings one task converts in turn (default 1); more than one pays
#                         off for small recordings, whose conversion takes less time than
#                         the scheduler spends starting a task
# Options after -- go to sbatch as they are (--partition, --time, --mem, --account...); sbatch's
# own SBATCH_* variables work too.
#
# With ORVIK_FILES_PER_TASK, or a folder of more recordings than the cluster's MaxArraySize,
# the array has SIZE < N tasks and task K converts recordings K, K+SIZE, K+2*SIZE... in turn,
# one converter run each; its status is then the worst of them.
set -uo pipefail
shopt -s nullglob

usage() {
  echo "usage: $0 IN_DIR OUT_DIR [-- SBATCH_OPTION...]" >&2
  exit 2
}

# The recordings of folder $1 into the array `inputs`, sorted by the bytes of their names.
list_inputs() {
  local f
  inputs=()
  for f in "$1"/*; do
    case $f in
      *.h5 | *.hdf | *.hdf5) [ -f "$f" ] && inputs+=("$f") ;;
    esac
  done
  [ ${#inputs[@]} -gt 0 ] || return 0
  mapfile -d '' -t inputs < <(printf '%s\0' "${inputs[@]}" | LC_ALL=C sort -z)
}

# The absolute path of folder $1 into the variable named $2. A plain `$(cd "$1" && pwd)` would
# drop the newlines a folder's name may end in.
absolute_dir() {
  local dir
  dir=$(cd -- "$1" && pwd && printf x) || return 1
  printf -v "$2" '%s' "${dir%$'\n'x}"
}

# The folder part of path $1 into the variable named $2 (what dirname prints, newlines kept).
folder_of() {
  local folder=.
  case $1 in
    */*) folder=${1%/*} ;;
  esac
  printf -v "$2" '%s' "${folder:-/}"
}

output_for() { # recording path, output folder -> Parquet path
  local name=${1##*/}
  name=${name%.*}
  printf '%s/%s.parquet' "$2" "$name"
}

find_converter() {
  local found here candidate
  if [ -n "${ORVIK_CONVERT:-}" ]; then
    case $ORVIK_CONVERT in
      */*) found=$ORVIK_CONVERT ;;
      *) found=$(command -v "$ORVIK_CONVERT") || return 1 ;;
    esac
  elif ! found=$(command -v orvik-convert); then
    folder_of "${BASH_SOURCE[0]}" here
    absolute_dir "$here" here || return 1
    for candidate in "$here/../build/bin/orvik-convert" "${SLURM_SUBMIT_DIR:-.}/build/bin/orvik-convert"; do
      [ -x "$candidate" ] && { found=$candidate; break; }
    done
    [ -n "${found:-}" ] || return 1
  fi
  case $found in
    /*) ;;
    *)
      folder_of "$found" here
      absolute_dir "$here" here || return 1
      found=$here/${found##*/}
      ;;
  esac
  printf '%s' "$found"
}

# --- one array task -------------------------------------------------------------------------
run_task() {
  local in_dir=$1 out_dir=$2
  local index=$SLURM_ARRAY_TASK_ID
  local step=${ORVIK_ARRAY_STEP:-} convert
  if ! convert=$(find_converter); then
    echo "slurm-convert: orvik-convert not found: set ORVIK_CONVERT or put it on PATH" >&2
    return 2
  fi
  if [ -n "${ORVIK_INPUT_LIST:-}" ]; then
    # The list the submitting side saw: indices stay put when the folder changes meanwhile.
    mapfile -d '' -t inputs <"$ORVIK_INPUT_LIST" || return 2
  else
    list_inputs "$in_dir"
  fi
  local count=${#inputs[@]}
  if ! [[ $index =~ ^[0-9]+$ ]] || [ "$index" -ge "$count" ]; then
    echo "slurm-convert: task $index, but $in_dir has $count recordings" >&2
    return 2
  fi
  [[ $step =~ ^[1-9][0-9]*$ ]] || step=$count
  mkdir -p "$out_dir" || return 1
  local stats=
  if [ "${ORVIK_STATS:-0}" = 1 ]; then
    stats=$out_dir/stats
    mkdir -p "$stats" || return 1
  fi
  local worst=0 status i input output extra
  for ((i = index; i < count; i += step)); do
    input=${inputs[i]}
    output=$(output_for "$input" "$out_dir")
    extra=()
    [ -n "$stats" ] && extra=(--stats "$stats/${output##*/}")
    echo "task $index on $(hostname -s): $input -> $output"
    "$convert" --quiet --data "$output" "${extra[@]}" "$input"
    status=$?
    [ "$status" -ne 0 ] && echo "slurm-convert: $input failed (status $status)" >&2
    [ "$status" -gt "$worst" ] && worst=$status
  done
  return "$worst"
}

# --- submission -------------------------------------------------------------------------------
submit() {
  local in_dir=$1 out_dir=$2
  shift 2
  [ -d "$in_dir" ] || { echo "slurm-convert: $in_dir is not a folder" >&2; return 2; }
  absolute_dir "$in_dir" in_dir || return 1
  case $out_dir in
    /*) ;;
    *) out_dir=$PWD/$out_dir ;;
  esac
  case $out_dir in
    *%*) echo "slurm-convert: OUT_DIR must not contain '%' (Slurm reads it in log names)" >&2; return 2 ;;
  esac

  list_inputs "$in_dir"
  local count=${#inputs[@]}
  if [ "$count" -eq 0 ]; then
    echo "slurm-convert: no *.h5, *.hdf or *.hdf5 files in $in_dir" >&2
    return 1
  fi
  # x.h5 and x.hdf5 would both write x.parquet.
  local -A seen=()
  local f out
  for f in "${inputs[@]}"; do
    out=$(output_for "$f" "$out_dir")
    if [ -n "${seen[$out]:-}" ]; then
      echo "slurm-convert: ${seen[$out]} and $f would both write $out" >&2
      return 2
    fi
    seen[$out]=$f
  done

  local convert
  if ! convert=$(find_converter); then
    echo "slurm-convert: orvik-convert not found: set ORVIK_CONVERT, put it on PATH or build it in build/" >&2
    return 2
  fi
  [ -x "$convert" ] || { echo "slurm-convert: $convert is not executable" >&2; return 2; }
  mkdir -p "$out_dir/logs" || return 1
  absolute_dir "$out_dir" out_dir || return 1

  local per=${ORVIK_FILES_PER_TASK:-1} max size
  [[ $per =~ ^[1-9][0-9]*$ ]] || { echo "slurm-convert: ORVIK_FILES_PER_TASK must be a positive count" >&2; return 2; }
  size=$(((count + per - 1) / per))
  max=$(scontrol show config | sed -n 's/^MaxArraySize *= *\([0-9]*\).*/\1/p')
  [ -n "$max" ] || max=1001
  [ "$size" -gt "$max" ] && size=$max
  local array="0-$((size - 1))"
  [ -n "${ORVIK_ARRAY_LIMIT:-}" ] && array+="%$ORVIK_ARRAY_LIMIT"

  local list
  list=$(mktemp "$out_dir/logs/inputs.XXXXXX") || return 1
  printf '%s\0' "${inputs[@]}" >"$list" || return 1

  local id
  id=$(ORVIK_CONVERT=$convert ORVIK_INPUT_LIST=$list ORVIK_ARRAY_STEP=$size \
    sbatch --parsable --array="$array" \
      --job-name="${ORVIK_JOB_NAME:-orvik-convert}" \
      --ntasks=1 --cpus-per-task="${ORVIK_CPUS_PER_TASK:-2}" \
      --output="$out_dir/logs/%x-%A_%a.log" \
      --export=ALL "$@" "${BASH_SOURCE[0]}" "$in_dir" "$out_dir") || {
    rm -f "$list"
    return 1
  }
  id=${id%%;*}
  echo "slurm-convert: job $id, $count recordings in $size tasks, $in_dir -> $out_dir (logs in $out_dir/logs/)" >&2
  echo "$id"
}

if [ -n "${SLURM_ARRAY_TASK_ID:-}" ]; then
  [ $# -eq 2 ] || usage
  run_task "$1" "$2"
  exit
fi
[ $# -ge 2 ] || usage
in_dir=$1 out_dir=$2
shift 2
if [ $# -gt 0 ]; then
  [ "$1" = -- ] || usage
  shift
fi
submit "$in_dir" "$out_dir" "$@"
