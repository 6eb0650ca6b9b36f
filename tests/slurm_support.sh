# A one-node Slurm of a test's own (sourced): munged with a fresh key, and
# slurmctld and slurmd started by hand with a fresh state folder, on free
# ports of 127.0.0.1, with task/affinity binding each task to the CPUs it was
# given and processes tracked without cgroups. Every daemon is stopped by its
# process id.
#
#   start_slurm FOLDER   starts the daemons with their files in FOLDER and
#                        exports SLURM_CONF for the client commands; returns 1
#                        with the reason in slurm_failure when they do not
#                        come up
#   stop_slurm           stops them (call it from the test's EXIT trap)
#   wait_for_job ID SECONDS  polls squeue until job ID (all of its array
#                        tasks; with an empty ID every job) has left the
#                        queue; returns 1 after SECONDS
#   job_states ID        prints "TASK STATE EXITCODE" for each task of the
#                        array job ID, as slurmctld keeps them for a while
#                        after they end

slurm_pids=()
slurm_failure=''

# slurm_programs: the programs the daemons and the clients need; sets
# slurm_failure to the first one missing.
slurm_programs() {
  local program
  for program in munged mungekey slurmctld slurmd sbatch squeue sinfo scontrol; do
    if ! command -v "$program" >/dev/null && [ ! -x "/usr/sbin/$program" ]; then
      slurm_failure="$program is not installed (Debian: munge, slurmctld, slurmd, slurm-client)"
      return 1
    fi
  done
}

# slurm_free_port: prints a port of 127.0.0.1 on which nothing answers now.
slurm_free_port() {
  local port
  while true; do
    port=$((20000 + (RANDOM * 32768 + RANDOM) % 40000))
    # A refused connection: nothing listens there.
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return
    fi
  done
}

# slurm_sbin NAME: the daemon NAME, on PATH or in /usr/sbin.
slurm_sbin() {
  command -v "$1" || echo "/usr/sbin/$1"
}

# slurm_write_config FOLDER CTLD_PORT SLURMD_PORT
slurm_write_config() {
  local folder=$1 node user
  user=$(id -un)
  # The node as slurmd finds it (CPUs, sockets, cores, threads), under a name
  # of the test's own; its memory is not a resource here.
  node=$("$(slurm_sbin slurmd)" -C | sed -n '1{s/^NodeName=[^ ]*//;s/ RealMemory=[0-9]*//;p}')
  cat >"$folder/slurm.conf" <<CONFIG
ClusterName=osdenoise-test
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort=$2
SlurmdPort=$3
CommunicationParameters=NoCtldInAddrAny,NoInAddrAny
SlurmUser=$user
SlurmdUser=$user
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$folder/munge/socket
StateSaveLocation=$folder/state
SlurmdSpoolDir=$folder/spool
SlurmctldPidFile=$folder/slurmctld.pid
SlurmdPidFile=$folder/slurmd.pid
SlurmctldLogFile=$folder/slurmctld.log
SlurmdLogFile=$folder/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/affinity
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SchedulerParameters=batch_sched_delay=0
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
MpiDefault=none
MailProg=/bin/true
ReturnToService=2
NodeName=node1 NodeHostname=localhost NodeAddr=127.0.0.1$node State=UNKNOWN
PartitionName=test Nodes=node1 Default=YES MaxTime=INFINITE State=UP
CONFIG
}

# slurm_up SECONDS: the node is idle within SECONDS and every daemon is alive.
slurm_up() {
  local pid
  for _ in $(seq $(($1 * 10))); do
    for pid in "${slurm_pids[@]}"; do kill -0 "$pid" 2>/dev/null || return 1; done
    [ "$(sinfo -h -N -o %T 2>/dev/null)" = idle ] && return 0
    sleep 0.1
  done
  return 1
}

start_slurm() {
  local folder=$1 attempt
  slurm_programs || return 1
  mkdir -p "$folder"
  # munged refuses a socket folder that others may write, and its clients
  # need to reach the socket.
  mkdir -m 0755 "$folder/munge"
  mungekey --create --keyfile="$folder/munge/key" || {
    slurm_failure="mungekey could not create a key"
    return 1
  }
  "$(slurm_sbin munged)" --foreground --force --socket="$folder/munge/socket" \
    --key-file="$folder/munge/key" --log-file="$folder/munge/log" --pid-file="$folder/munge/pid" \
    --seed-file="$folder/munge/seed" </dev/null >"$folder/munge/stderr" 2>&1 &
  slurm_pids+=($!)
  export SLURM_CONF=$folder/slurm.conf
  # A port taken between its choice and the daemon's start: try afresh.
  for attempt in 1 2 3; do
    rm -rf "$folder/state" "$folder/spool"
    mkdir -m 0700 "$folder/state" "$folder/spool"
    slurm_write_config "$folder" "$(slurm_free_port)" "$(slurm_free_port)"
    "$(slurm_sbin slurmctld)" -D -i -f "$SLURM_CONF" </dev/null >"$folder/slurmctld.stderr" 2>&1 &
    slurm_pids+=($!)
    "$(slurm_sbin slurmd)" -D -N node1 -f "$SLURM_CONF" </dev/null >"$folder/slurmd.stderr" 2>&1 &
    slurm_pids+=($!)
    slurm_up 20 && return 0
    slurm_failure="the node did not come up: $(grep -h -i -E 'fatal|error' "$folder"/munge/log \
      "$folder"/slurmctld.log "$folder"/slurmd.log 2>/dev/null | grep -v -i pmix | tail -n 3 | tr '\n' ' ')"
    stop_slurm_daemons 2
  done
  return 1
}

# stop_slurm_daemons COUNT: stops the last COUNT daemons started, by their
# ids, and waits for them.
stop_slurm_daemons() {
  local pid
  while [ "$1" -gt 0 ] && [ ${#slurm_pids[@]} -gt 0 ]; do
    pid=${slurm_pids[-1]}
    unset 'slurm_pids[-1]'
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    set -- $(($1 - 1))
  done
  return 0
}

stop_slurm() {
  # Tasks still running (a test that failed half way) are ended by the
  # scheduler that started them, before the daemons go.
  if [ ${#slurm_pids[@]} -eq 3 ] && scancel -u "$(id -un)" 2>/dev/null; then
    wait_for_job '' 10
  fi
  stop_slurm_daemons ${#slurm_pids[@]}
}

wait_for_job() {
  local id=$1 tenths=$(($2 * 10))
  while [ "$tenths" -gt 0 ]; do
    [ -z "$(squeue -h ${id:+-j "$id"} -o %i 2>/dev/null)" ] && return 0
    sleep 0.1
    tenths=$((tenths - 1))
  done
  return 1
}

job_states() {
  scontrol -o show job "$1" | sed -n 's/.*ArrayTaskId=\([0-9]*\) .*JobState=\([A-Z_]*\) .*ExitCode=\([0-9:]*\) .*/\1 \2 \3/p'
}
