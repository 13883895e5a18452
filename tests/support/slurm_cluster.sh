#!/usr/bin/env bash
# A one-node Slurm cluster on loopback, for tests: every file (munge key and
# socket, configuration, state, spool, logs, pid files) lives in one folder.
#   slurm_cluster.sh up DIR CTLD_PORT SLURMD_PORT [CPUS]
#                                                   start munged, slurmctld, slurmd
#                                                   (a node of CPUS processors, by
#                                                   default this machine's count)
#   slurm_cluster.sh down DIR                       cancel every job, stop all, remove DIR
# Clients reach it with SLURM_CONF=DIR/slurm.conf. The node is named "node0".
set -euo pipefail
action=${1:-} dir=${2:-}
[ -n "$dir" ] || { echo "usage: $0 up DIR CTLD_PORT SLURMD_PORT [CPUS] | down DIR" >&2; exit 2; }
export SLURM_CONF=$dir/slurm.conf

# Runs a client with a time limit: a controller that is gone must not hang us.
client() { timeout 20 "$@"; }

up() {
  local ctld_port=$1 slurmd_port=$2 cpus=${3:-$(nproc)} i
  [[ $cpus =~ ^[1-9][0-9]{0,3}$ ]] || { echo "CPUS must be a whole number from 1, not '$cpus'" >&2; exit 2; }
  mkdir -p "$dir"/{munge,state,spool,log,run}
  chmod 755 "$dir" "$dir/munge"  # the socket's folder must be enterable by others
  head -c 1024 /dev/urandom >"$dir/munge/key"
  chmod 600 "$dir/munge/key"
  cat >"$SLURM_CONF" <<CONF
ClusterName=testcluster
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$dir/munge/socket,cred_expire=10
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
CommunicationParameters=NoInAddrAny,NoCtldInAddrAny
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/run/slurmctld.pid
SlurmdPidFile=$dir/run/slurmd.pid
SlurmctldLogFile=$dir/log/slurmctld.log
SlurmdLogFile=$dir/log/slurmd.log
ReturnToService=2
MinJobAge=300
SchedulerType=sched/backfill
SchedulerParameters=sched_interval=1
# The node may be declared larger than this machine, to size tasks as on a big one.
SlurmdParameters=config_overrides
NodeName=node0 NodeHostname=$(hostname) NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=main Nodes=node0 Default=YES MaxTime=INFINITE State=UP
CONF
  munged --force --key-file="$dir/munge/key" --socket="$dir/munge/socket" \
    --pid-file="$dir/run/munged.pid" --log-file="$dir/log/munged.log" --seed-file="$dir/munge/seed"
  slurmctld -f "$SLURM_CONF" -i
  slurmd -f "$SLURM_CONF" -N node0
  for i in $(seq 300); do
    [ "$(client sinfo -h -N -o %t 2>/dev/null)" = idle ] && return 0
    sleep 0.1
  done
  echo "the node did not become idle within 30 s:" >&2
  tail -n 5 "$dir/log/slurmctld.log" "$dir/log/slurmd.log" >&2 || true
  exit 1
}

# Job processes outlive the daemons: cancel them all and wait for them to go
# before stopping the daemons, each by its pid file.
down() {
  local i pid name
  if [ -f "$SLURM_CONF" ]; then
    client scancel --full --user="$(id -un)" >/dev/null 2>&1 || true
    for i in $(seq 300); do
      [ -z "$(client squeue -h 2>/dev/null)" ] && [ -z "$(client scontrol listpids 2>/dev/null | tail -n +2)" ] && break
      sleep 0.1
    done
  fi
  for name in slurmd slurmctld munged; do
    pid=$(cat "$dir/run/$name.pid" 2>/dev/null) || continue
    kill -TERM "$pid" 2>/dev/null || continue
    for i in $(seq 150); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
  done
  rm -rf -- "$dir"
}

case "$action" in
  up) [ $# -eq 4 ] || [ $# -eq 5 ] || { echo "usage: $0 up DIR CTLD_PORT SLURMD_PORT [CPUS]" >&2; exit 2; }
      up "$3" "$4" "${5:-}" ;;
  down) down ;;
  *) echo "usage: $0 up DIR CTLD_PORT SLURMD_PORT [CPUS] | down DIR" >&2; exit 2 ;;
esac
