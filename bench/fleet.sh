#!/usr/bin/env bash
# A fleet of recordings through Slurm: starts a one-node Slurm on this machine, writes FILES
# synthetic recordings, converts them to Parquet with scripts/slurm-convert.sh (one array task
# per file), checks every task and output, reads all outputs at once with DuckDB, and prints the
# times. For comparison the same files are also converted by one `orvik-convert --jobs N`.
#
#   bench/fleet.sh                         64 recordings of 4M samples (2 cards x 8 channels)
#   FILES=256 TOTAL=16M bench/fleet.sh
#
# Run as root. Installs slurm-wlm, munge, bc (and nodejs, npm) when missing. Slurm runs from a private
# configuration under $WORK/slurm (SLURM_CONF), so nothing under /etc/slurm is written and a
# configuration already there is left alone; the daemons run as root, are stopped at the end
# and their state is thrown away. munged is started (as the munge user, with Debian's key
# /etc/munge/munge.key, made when missing) only when none answers, and then stopped again.
# Refuses to run next to a Slurm daemon that is already running.
#
# Environment: FILES (64), TOTAL (4M: samples per recording, orvik-synth --total), CARDS (2),
# CHANNELS (8), BUILD (build-fleet), WORK (/tmp/orvik-fleet), ORVIK_CPUS_PER_TASK (2),
# ORVIK_FILES_PER_TASK (1), SCHED_PARAMS (SchedulerParameters of the test cluster, e.g.
# batch_sched_delay=0; default Slurm's), TIMEOUT (seconds for the array job, 1800), KEEP=1 keeps
# the recordings and Parquet files.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
files=${FILES:-64}
total=${TOTAL:-4M}
cards=${CARDS:-2}
channels=${CHANNELS:-8}
build=${BUILD:-build-fleet}
work=${WORK:-/tmp/orvik-fleet}
cpus_per_task=${ORVIK_CPUS_PER_TASK:-2}
per_task=${ORVIK_FILES_PER_TASK:-1}
timeout=${TIMEOUT:-1800}
cores=$(nproc)
node=$(hostname -s)

say() { printf 'fleet: %s\n' "$*" >&2; }
die() { say "$*"; exit 1; }
now() { date +%s.%N; }
since() { echo "$(now) - $1" | bc -l | xargs printf '%.2f'; }

[ "$(id -u)" -eq 0 ] || die "run as root: it starts Slurm's daemons"
[[ $files =~ ^[1-9][0-9]*$ ]] || die "FILES must be a positive count"
[[ $per_task =~ ^[1-9][0-9]*$ ]] || die "ORVIK_FILES_PER_TASK must be a positive count"
tasks_expected=$(((files + per_task - 1) / per_task))
case $build in /*) ;; *) build=$repo/$build ;; esac
mkdir -p "$work"
work=$(cd "$work" && pwd)

# --- packages ---------------------------------------------------------------------------------
missing=()
for p in slurm-wlm munge bc; do
  dpkg-query -W -f='${Status}' "$p" 2>"$work/dpkg-query.err" | grep -q 'install ok installed' || missing+=("$p")
done
# Node.js with npm, for DuckDB's package (nodejs may come with its own npm).
command -v node >"$work/which.out" || missing+=(nodejs)
command -v npm >"$work/which.out" || missing+=(npm)
if [ ${#missing[@]} -gt 0 ]; then
  say "installing ${missing[*]}"
  # Where systemd runs, munge's service starts with its package and is used below as it is;
  # slurmctld's and slurmd's do not start without /etc/slurm/slurm.conf.
  apt-get update -qq >"$work/apt.log" 2>&1
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" \
    >>"$work/apt.log" 2>&1 || { tail -20 "$work/apt.log" >&2; die "apt-get install failed"; }
fi

for d in slurmctld slurmd slurmdbd; do
  if pgrep -x "$d" >"$work/pgrep.out"; then
    die "a $d is already running (pid $(tr '\n' ' ' <"$work/pgrep.out")): stop it first, this bench starts its own"
  fi
done

# --- build, recordings ------------------------------------------------------------------------
say "building orvik-convert and orvik-synth in $build"
if ! cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DORVIK_TESTS=OFF -DORVIK_BENCHMARKS=OFF \
  -DORVIK_GUI=OFF >"$work/build.log" 2>&1 ||
  ! cmake --build "$build" -j"$cores" --target orvik-convert orvik-synth orvik-read >>"$work/build.log" 2>&1; then
  tail -30 "$work/build.log" >&2
  die "build failed (log: $work/build.log)"
fi
convert=$build/bin/orvik-convert
synth=$build/bin/orvik-synth

# Names with spaces on purpose, in and out.
recordings="$work/recordings"
outputs="$work/parquet out"
rm -rf "$recordings" "$outputs" "$work/slurm"
mkdir -p "$recordings"

say "writing $files recordings of $total samples ($cards cards x $channels channels)"
t0=$(now)
running=0
for ((i = 1; i <= files; i++)); do
  "$synth" --quiet --cards "$cards" --channels "$channels" --total "$total" --seed "$i" \
    "$(printf '%s/run %03d.h5' "$recordings" "$i")" &
  running=$((running + 1))
  if [ "$running" -ge "$cores" ]; then
    wait -n || die "orvik-synth failed"
    running=$((running - 1))
  fi
done
while [ "$running" -gt 0 ]; do
  wait -n || die "orvik-synth failed"
  running=$((running - 1))
done
synth_s=$(since "$t0")
input_mb=$(du -sm "$recordings" | cut -f1)

# --- munge, Slurm -----------------------------------------------------------------------------
slurm_dir=$work/slurm
export SLURM_CONF=$slurm_dir/slurm.conf
mkdir -p "$slurm_dir/state" "$slurm_dir/spool"
ctld_pid='' slurmd_pid='' munged_pid='' made_run_munge=''

stop_all() {
  local status=$? pid waited
  trap - EXIT INT TERM
  if [ -n "$ctld_pid$slurmd_pid" ]; then
    say "stopping Slurm"
    scontrol shutdown >"$slurm_dir/shutdown.log" 2>&1 || true
    for pid in $ctld_pid $slurmd_pid; do
      for ((waited = 0; waited < 100; waited++)); do
        kill -0 "$pid" 2>"$slurm_dir/kill.err" || break
        sleep 0.1
      done
      if kill -0 "$pid" 2>"$slurm_dir/kill.err"; then
        kill -TERM "$pid" 2>"$slurm_dir/kill.err" || true
        sleep 1
        kill -KILL "$pid" 2>"$slurm_dir/kill.err" || true
      fi
      wait "$pid" 2>"$slurm_dir/wait.err" || true
    done
  fi
  if [ -n "$munged_pid" ]; then
    say "stopping munged"
    kill -TERM "$munged_pid" 2>"$slurm_dir/kill.err" || true
    for ((waited = 0; waited < 50; waited++)); do
      kill -0 "$munged_pid" 2>"$slurm_dir/kill.err" || break
      sleep 0.1
    done
    [ -z "$made_run_munge" ] || rmdir /run/munge 2>"$slurm_dir/rmdir.err" || true
  fi
  if [ "$status" -eq 0 ] && [ "${KEEP:-}" != 1 ]; then
    rm -rf "$recordings" "$outputs"
  fi
  exit "$status"
}
trap stop_all EXIT
trap 'exit 130' INT TERM

munge_answers() { munge -n 2>"$slurm_dir/munge.err" | unmunge >"$slurm_dir/unmunge.out" 2>&1; }
if munge_answers; then
  say "using the munged that is running"
else
  if [ ! -s /etc/munge/munge.key ]; then
    say "making /etc/munge/munge.key"
    if command -v mungekey >"$slurm_dir/which.out"; then
      mungekey --create --keyfile=/etc/munge/munge.key
    else
      create-munge-key
    fi
    chown munge:munge /etc/munge/munge.key
    chmod 0400 /etc/munge/munge.key
  fi
  if [ ! -d /run/munge ]; then
    mkdir -p /run/munge
    made_run_munge=1
  fi
  chown munge:munge /run/munge
  chmod 0755 /run/munge
  runuser -u munge -- /usr/sbin/munged >"$slurm_dir/munged.out" 2>&1 ||
    { cat "$slurm_dir/munged.out" >&2; die "munged did not start"; }
  munged_pid=$(cat /run/munge/munged.pid)
  for ((i = 0; i < 50; i++)); do munge_answers && break; sleep 0.1; done
  munge_answers || die "munged does not answer: $(cat "$slurm_dir/unmunge.out")"
fi

mem_mb=$(awk '/^MemTotal:/ { printf "%d", $2 / 1024 * 0.95 }' /proc/meminfo)
cat >"$SLURM_CONF" <<EOF
# One-node cluster of bench/fleet.sh on $node; everything it keeps is under $slurm_dir.
ClusterName=orvikfleet
SlurmctldHost=$node(127.0.0.1)
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
StateSaveLocation=$slurm_dir/state
SlurmdSpoolDir=$slurm_dir/spool
SlurmctldPidFile=$slurm_dir/slurmctld.pid
SlurmdPidFile=$slurm_dir/slurmd.pid
SlurmctldLogFile=$slurm_dir/slurmctld.log
SlurmdLogFile=$slurm_dir/slurmd.log
# No cgroups on these machines.
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
ReturnToService=2
MailProg=/bin/true
${SCHED_PARAMS:+SchedulerParameters=$SCHED_PARAMS}
MinJobAge=3600
NodeName=$node NodeAddr=127.0.0.1 CPUs=$cores RealMemory=$mem_mb State=UNKNOWN
PartitionName=debug Nodes=$node Default=YES MaxTime=INFINITE State=UP
EOF

say "starting slurmctld and slurmd ($cores CPUs, ${mem_mb} MB)"
slurmctld -D -f "$SLURM_CONF" >"$slurm_dir/slurmctld.out" 2>&1 &
ctld_pid=$!
slurmd -D -f "$SLURM_CONF" -N "$node" >"$slurm_dir/slurmd.out" 2>&1 &
slurmd_pid=$!
state=
for ((i = 0; i < 600; i++)); do
  state=$(sinfo -h -N -n "$node" -o %t 2>"$slurm_dir/sinfo.err" || true)
  [ "$state" = idle ] && break
  kill -0 "$ctld_pid" 2>"$slurm_dir/kill.err" || break
  kill -0 "$slurmd_pid" 2>"$slurm_dir/kill.err" || break
  sleep 0.1
done
if [ "$state" != idle ]; then
  tail -15 "$slurm_dir/slurmctld.log" "$slurm_dir/slurmctld.out" "$slurm_dir/slurmd.log" "$slurm_dir/slurmd.out" >&2 || true
  die "node $node is not idle (state '${state:-none}')"
fi

# --- conversion through the scheduler ---------------------------------------------------------
say "submitting $files recordings, $cpus_per_task CPUs a task"
t0=$(now)
job=$(ORVIK_CONVERT=$convert ORVIK_CPUS_PER_TASK=$cpus_per_task ORVIK_FILES_PER_TASK=$per_task \
  scripts/slurm-convert.sh "$recordings" "$outputs" 2>"$slurm_dir/submit.err") ||
  { cat "$slurm_dir/submit.err" >&2; die "submission failed"; }
[[ $job =~ ^[0-9]+$ ]] || die "no job id from the submission: '$job'"
while :; do
  if ! queued=$(squeue -h -j "$job" -o '%i %T %r' 2>"$slurm_dir/squeue.err"); then
    # squeue refuses a job id that has left the controller's memory altogether.
    grep -q 'Invalid job id' "$slurm_dir/squeue.err" && break
    die "squeue failed: $(cat "$slurm_dir/squeue.err")"
  fi
  [ -z "$queued" ] && break
  # Pending for a reason that this one node will never lift (too many CPUs asked, say).
  if stuck=$(grep -E -m1 ' PENDING (PartitionConfig|PartitionNodeLimit|PartitionTimeLimit|BadConstraints|ReqNodeNotAvail|DependencyNeverSatisfied|Job.*Held.*)$' <<<"$queued"); then
    scancel "$job" 2>"$slurm_dir/scancel.err" || true
    die "job $job cannot run here: $stuck"
  fi
  (($(echo "$(now) - $t0 > $timeout" | bc -l))) && die "job $job not done after $timeout s"
  sleep 0.1
done
slurm_s=$(since "$t0")

scontrol -o show job "$job" >"$slurm_dir/job.txt"
completed=$(grep -c 'JobState=COMPLETED .*ExitCode=0:0' "$slurm_dir/job.txt" || true)
tasks=$(grep -c 'ArrayTaskId=' "$slurm_dir/job.txt" || true)
if [ "$completed" -ne "$tasks_expected" ]; then
  grep -v 'JobState=COMPLETED .*ExitCode=0:0' "$slurm_dir/job.txt" |
    awk '{ for (i = 1; i <= NF; i++) if ($i ~ /^(ArrayTaskId|JobState|ExitCode)=/) printf "%s ", $i; print "" }' >&2 || true
  die "$completed of $tasks_expected tasks completed with status 0 ($tasks task records; logs in $outputs/logs/)"
fi
made=$(find "$outputs" -maxdepth 1 -name '*.parquet' -type f | wc -l)
[ "$made" -eq "$files" ] || die "$made Parquet files for $files recordings"
output_mb=$(du -sm --exclude=logs "$outputs" | cut -f1)

# --- the same in one process ------------------------------------------------------------------
t0=$(now)
"$convert" --quiet --jobs "$cores" --format parquet "$recordings"/*.h5 ||
  die "orvik-convert --jobs $cores failed"
direct_s=$(since "$t0")

# --- DuckDB over all outputs ------------------------------------------------------------------
node_path=$(scripts/install-duckdb-node.sh)
[ -f "$node_path/@duckdb/node-api/package.json" ] || die "@duckdb/node-api is not installed"
NODE_PATH=$node_path node bench/fleet/query.cjs "$outputs/*.parquet" "$recordings/*.parquet" \
  >"$slurm_dir/query.tsv" || die "the DuckDB query failed"
IFS=$'\t' read -r _ rows sum query_s <"$slurm_dir/query.tsv"
IFS=$'\t' read -r _ direct_rows direct_sum _ < <(sed -n 2p "$slurm_dir/query.tsv")
[ "$rows" = "$direct_rows" ] || die "$rows rows through Slurm, $direct_rows from one process"
awk -v a="$sum" -v b="$direct_sum" 'BEGIN { d = a - b; if (d < 0) d = -d; m = (a < 0 ? -a : a); exit !(d <= 1e-9 * m + 1e-9) }' ||
  die "sum $sum through Slurm, $direct_sum from one process"

printf '\n%s recordings of %s samples (%s cards x %s channels): %s MB of HDF5, %s MB of Parquet\n' \
  "$files" "$total" "$cards" "$channels" "$input_mb" "$output_mb"
printf '%-52s %8s s\n' "orvik-synth ($cores at a time)" "$synth_s"
printf '%-52s %8s s\n' "convert through Slurm ($tasks_expected tasks, $cpus_per_task of $cores CPUs each)" "$slurm_s"
printf '%-52s %8s s\n' "convert in one orvik-convert --jobs $cores (+ metadata)" "$direct_s"
printf '%-52s %8s s\n' "DuckDB: count(*), sum(\"1!ch1\") over $files files" "$query_s"
printf 'rows %s, sum("1!ch1") %s\n' "$rows" "$sum"
