#!/usr/bin/env bash
# Captures the demo on several machines at once: splits the frames into
# segments, renders each with build/capture, joins them without re-encoding
# and lays the music over the whole once. The machines are either ssh logins
# (GNU parallel's login-file format; ":" is this machine) or the nodes of a
# Slurm cluster (one job array plus a join job, over a shared filesystem).
#
# The capture binary of this checkout (build/capture, or $CAPTURE_BINARY) is
# handed to every machine, so all segments come from the same build.
set -euo pipefail

usage_text() {
  cat <<'EOF'
usage: capture-farm.sh --hosts FILE [--segments N] [--threads T] [capture options] --out VIDEO
       capture-farm.sh --slurm [--partition P] [--account A] [--time LIMIT]
                       [--sbatch-option OPT]... [--workdir DIR] [--segments N]
                       [--threads T] [capture options] --out VIDEO
capture options: [--size WxH] [--fps N] [--from S] [--to S]
                 [--audio FILE | --no-audio] [--lossless]

Renders the demo like build/capture (same options, same defaults), spread
over the machines listed in FILE, one ssh login per line (GNU parallel's
--sshloginfile format; ":" is this machine), or over a Slurm cluster.
  --threads T          CPUs per segment: each capture runs T llvmpipe threads
                       (1 to 32, default DEFAULT_THREADS)
  --segments N         how many pieces to cut the frames into (default: 3 per
                       slot, a slot being T of a login's or a node's CPUs)
  --slurm              submit a job array (one task per segment) and a join job
  --partition P, --account A, --time LIMIT
                       handed to sbatch as they stand
  --sbatch-option OPT  one more sbatch option, e.g. --sbatch-option=--qos=low
  --workdir DIR        a folder every node can read and write, for the binary,
                       the music and the segments (default: the output's folder)
EOF
}
usage() { usage_text | sed "s/DEFAULT_THREADS/$default_threads/"; }

say() { echo "capture-farm: $*" >&2; }
die() { say "$*"; exit 1; }
bad_usage() { say "$*"; usage >&2; exit 2; }

# llvmpipe's CPU cost per frame grows with its thread count while the farm
# gains by running more captures side by side; README, "Sizing", has the
# figures behind this.
default_threads=2
# llvmpipe starts no more rasteriser threads than this, whatever it is asked.
max_threads=32
# How long the Slurm path waits for a controller that does not answer.
controller_wait=${CAPTURE_FARM_CONTROLLER_WAIT:-300}
[[ $controller_wait =~ ^[1-9][0-9]{0,5}$ ]] || controller_wait=300

root=$(cd "$(dirname "$0")/.." && pwd)
capture=${CAPTURE_BINARY:-$root/build/capture}

hosts="" out="" segments="" threads="" slurm=0 workdir=""
sbatch_options=()  # --partition, --account, --time and --sbatch-option
passed=()          # options handed to the capture tool as they stand
size="" fps="" lossless=0 audio=audio.mp3 silent=0
while [ $# -gt 0 ]; do
  arg=$1
  case "$arg" in
    -h|--help) usage; exit 0 ;;
    --lossless) lossless=1; passed+=("$arg"); shift; continue ;;
    --no-audio) silent=1; passed+=("$arg"); shift; continue ;;
    --slurm) slurm=1; shift; continue ;;
    --*=*) name=${arg%%=*}; value=${arg#*=}; shift ;;
    --*) name=$arg
         [ $# -ge 2 ] || bad_usage "$name needs a value"
         value=$2; shift 2 ;;
    *) bad_usage "unknown argument '$arg'" ;;
  esac
  case "$name" in
    --hosts) hosts=$value ;;
    --out) out=$value ;;
    --segments) segments=$value ;;
    --threads) threads=$value ;;
    --workdir) workdir=$value ;;
    --partition|--account|--time) sbatch_options+=("$name=$value") ;;
    --sbatch-option) sbatch_options+=("$value") ;;
    --size) size=$value; passed+=("$name" "$value") ;;
    --fps) fps=$value; passed+=("$name" "$value") ;;
    --from|--to) passed+=("$name" "$value") ;;
    --audio) audio=$value; passed+=("$name" "$value") ;;
    *) bad_usage "unknown argument '$name'" ;;
  esac
done
if [ "$slurm" -eq 1 ]; then
  [ -z "$hosts" ] || bad_usage "--hosts and --slurm exclude each other"
else
  [ -n "$hosts" ] || bad_usage "--hosts or --slurm is required"
  [ ${#sbatch_options[@]} -eq 0 ] && [ -z "$workdir" ] ||
    bad_usage "--partition, --account, --time, --sbatch-option and --workdir go with --slurm"
fi
[ -n "$out" ] || bad_usage "--out is required"
case "$out" in
  */|*.png|*.PNG) bad_usage "--out names a video file, e.g. demo.mp4" ;;
esac
if [ -n "$segments" ] && ! [[ $segments =~ ^[1-9][0-9]{0,5}$ ]]; then
  bad_usage "--segments takes a whole number from 1, not '$segments'"
fi
if [ -n "$threads" ] && ! { [[ $threads =~ ^[1-9][0-9]?$ ]] && [ "$threads" -le "$max_threads" ]; }; then
  bad_usage "--threads takes a whole number from 1 to $max_threads (llvmpipe's most), not '$threads'"
fi
for option in ${sbatch_options[@]+"${sbatch_options[@]}"}; do
  [[ $option == -* ]] || bad_usage "--sbatch-option takes an sbatch option starting with '-', not '$option'"
done

[ -x "$capture" ] || die "$capture is missing: build it first (scripts/setup.sh or cmake)"
if [ "$slurm" -eq 1 ]; then
  needed=(sbatch squeue scontrol scancel sinfo ffmpeg ffprobe awk) hint="Debian: apt-get install slurm-client ffmpeg"
else
  needed=(parallel rsync ffmpeg ffprobe awk) hint="Debian: apt-get install parallel rsync ffmpeg"
fi
for program in "${needed[@]}"; do
  command -v "$program" >/dev/null || die "$program is not installed; $hint"
done
# A video is never written into a folder that happens to bear its name.
[ ! -d "$out" ] || die "cannot write $out: it is a folder; nothing rendered"
if [ "$slurm" -eq 0 ]; then
  # A FIFO or device would block or never end: only a plain file will do.
  [ -f "$hosts" ] && [ -r "$hosts" ] || die "cannot read the login file $hosts: not a readable regular file"
  hosts=$(cd -- "$(dirname -- "$hosts")" && pwd)/$(basename -- "$hosts")  # parallel runs elsewhere
  logins=$(grep -cvE '^[[:space:]]*(#|$)' "$hosts" || true)
  [ "$logins" -gt 0 ] || die "the login file $hosts lists no machine"
else
  workdir=${workdir:-$(dirname -- "$out")}
  [ -d "$workdir" ] || die "the work folder $workdir does not exist (--workdir)"
  [ -w "$workdir" ] && [ -x "$workdir" ] || die "the work folder $workdir is not writable (--workdir)"
  workdir=$(cd -- "$workdir" && pwd)  # the nodes start elsewhere
fi

# Everything the run leaves is named here before it exists, so that a
# signal at any moment finds it.
scratch="" partial="" parallel_pid="" needs_sweep=""
job_name="" slurm_jobs="" check_pids=() guard_pid=""
# Stops parallel (it stops its jobs on SIGTERM); gives it ten seconds before
# SIGKILL. It was started with setsid, so its process group id is its pid.
stop_parallel() {
  kill -TERM "$parallel_pid" 2>/dev/null || return 0
  for _ in $(seq 100); do
    kill -0 "$parallel_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL -- "-$parallel_pid" 2>/dev/null || true
  wait "$parallel_pid" 2>/dev/null || true
}
# Stopping the local ssh does not stop the command it started: on every
# machine, the processes working in the job folders of this run's parallel
# runs (named after this host and parallel's pid) or in the scratch folder are
# ended, then the folders removed. Started with setsid: further Ctrl-C
# must not cut it.
sweep_machines() {
  local host remote
  host=$(hostname)
  [[ $host =~ ^[A-Za-z0-9._-]+$ ]] || return 0
  remote="runs='$needs_sweep'; here='$scratch';"
  remote+=' ours() { case "$1" in "$here"|"$here"/*|"$here "*) return 0;; esac;'
  remote+=' for run in $runs; do case "$1" in */.parallel/tmp/'"$host"'-$run-[0-9]*) return 0;; esac; done; return 1; };'
  remote+=' signal() { for link in /proc/[0-9]*/cwd; do at=$(readlink "$link" 2>/dev/null) || continue;'
  remote+=' if ours "$at"; then pid=${link#/proc/}; kill -$1 "${pid%/cwd}" 2>/dev/null; echo .; fi; done; };'
  remote+=' n=0; while [ -n "$(signal TERM)" ] && [ $n -lt 100 ]; do [ $n -lt 50 ] || signal KILL >/dev/null;'
  remote+=' sleep 0.1; n=$((n + 1)); done;'
  remote+=' for run in $runs; do rm -rf .parallel/tmp/'"$host"'-$run-[0-9]*; done'
  setsid timeout 90 parallel --nonall --sshloginfile "$hosts" -j0 "$remote" \
    </dev/null >/dev/null 2>&1 || true
}
# Cancels every job of the run by its name, then waits until the scheduler
# has ended them: their processes still write to the work folder.
cancel_slurm_jobs() {
  local user
  user=$(id -un)
  setsid timeout 20 scancel --name="$job_name" --user="$user" </dev/null >/dev/null 2>&1 || true
  for _ in $(seq 600); do
    [ -n "$(setsid timeout 10 squeue -h --name="$job_name" --user="$user" -o %i </dev/null 2>/dev/null)" ] || return 0
    sleep 0.1
  done
  say "jobs named $job_name are still ending; see squeue"
}
# Ends the guard and its sleep (it leads its own process group) and waits for
# it: nothing of the farm outlives the script.
stop_guard() {
  kill -TERM -- "-$guard_pid" 2>/dev/null || kill -TERM "$guard_pid" 2>/dev/null || true
  wait "$guard_pid" 2>/dev/null || true
  guard_pid=""
}
cleanup() {
  trap '' INT TERM HUP  # whatever is pressed now, the cleaning goes on
  local pid
  for pid in ${check_pids[@]+"${check_pids[@]}"}; do kill -TERM "$pid" 2>/dev/null || true; done
  [ -z "$parallel_pid" ] || stop_parallel
  [ -z "$guard_pid" ] || stop_guard
  [ -z "$needs_sweep" ] || sweep_machines
  [ -z "$slurm_jobs" ] || cancel_slurm_jobs
  [ -z "$scratch" ] || rm -rf -- "$scratch"
  [ -z "$partial" ] || rm -f -- "$partial"
}
trap cleanup EXIT
trap 'trap "" INT TERM HUP; exit 130' INT
trap 'trap "" INT TERM HUP; exit 143' TERM
trap 'trap "" INT TERM HUP; exit 129' HUP

if [ "$slurm" -eq 1 ]; then
  scratch=$(mktemp -d "$workdir/.capture-farm.XXXXXX")
  chmod 755 "$scratch"  # the jobs may run as this user on other nodes
else
  scratch=$(mktemp -d /tmp/capture-farm.XXXXXX)
fi

# The capture tool checks the arguments, the music and the output's folder,
# and says which frames the range holds.
# Its usage text would describe the wrong command: only its message is shown.
checked=0
range=$("$capture" --dry-run "${passed[@]}" --out "$out" 2>"$scratch/checks") || checked=$?
if [ "$checked" -eq 2 ]; then
  head -n 1 "$scratch/checks" >&2; usage >&2; exit 2
fi
cat "$scratch/checks" >&2
[ "$checked" -eq 0 ] || exit "$checked"
read -r first count <<<"$range"
[[ $first =~ ^[0-9]+$ && $count =~ ^[1-9][0-9]*$ ]] || die "unexpected frame range '$range' from $capture"
# Checked by the capture tool already; they go into a remote command line.
size=${size:-1920x1080} fps=${fps:-60}
[[ $size =~ ^[0-9]+x[0-9]+$ && $fps =~ ^[0-9]+$ ]] || die "unexpected --size or --fps"

# The container must take H.264 (and AAC) before any machine renders: a
# second of black written the way the join writes is the proof.
name=$(basename -- "$out")
extension=${name##*.}
[ "$extension" != "$name" ] && [[ $extension =~ ^[A-Za-z0-9]+$ ]] ||
  die "cannot write $out: the name needs an extension that names the container, e.g. .mp4 or .mkv"
probe_audio=(-f lavfi -i anullsrc=r=48000:cl=stereo -c:a aac -shortest)
[ "$silent" -eq 0 ] || probe_audio=()
if ! ffmpeg -hide_banner -nostdin -loglevel error -xerror -f lavfi -i color=c=black:s=16x16:r=1 \
     "${probe_audio[@]}" -frames:v 1 -c:v libx264 -pix_fmt yuv420p -y "file:$scratch/probe.$extension" \
     2>"$scratch/probe.log"; then
  what="H.264 video"
  [ "$silent" -eq 1 ] || what="H.264 video with AAC sound"
  die "cannot write $out: ffmpeg cannot put $what into a .$extension file ($(grep -v '^ ' "$scratch/probe.log" | tail -n 1)); nothing rendered"
fi
rm -f -- "$scratch/probe.$extension" "$scratch/probe.log" "$scratch/checks"

# The faststart flag moves the index to the front of MP4-family files, so a
# browser can start playing before it has the whole file.
faststart=()
case "${extension,,}" in mp4|m4v|mov|3gp|3g2) faststart=(-movflags +faststart) ;; esac

# What every ssh login gets: never a question, and an end when the machine
# stops answering.
ssh_limits=(-o BatchMode=yes -o ConnectTimeout=20 -o ServerAliveInterval=15 -o ServerAliveCountMax=4)
# parallel applies $PARALLEL_SSH to plain host names only: a login written as
# a whole ssh command gets the same limits here, each one it does not set
# itself, right after the program's name.
with_ssh_limits() {
  local program=${1%%[[:space:]]*} rest limits="" i key
  rest=${1#"$program"}
  case "${program##*/}" in ssh) ;; *) printf '%s\n' "$1"; return ;; esac
  for ((i = 1; i < ${#ssh_limits[@]}; i += 2)); do
    key=${ssh_limits[i]%%=*}
    [[ ${1,,} == *"${key,,}"* ]] || limits+=" -o ${ssh_limits[i]}"
  done
  printf '%s%s%s\n' "$program" "$limits" "$rest"
}

# parallel drops a login it cannot reach without a word: each one is tried
# here first, all at once, and the ones that fail are named with ssh's reason.
# The same call reads how many processors each login may use ("N/" in front
# of a login says it instead), which sets how many segments it runs at once:
# logins/table gets a line "segments-at-once<TAB>login" per login that answers.
check_logins() {
  local line login used n=0 answering=0 cmd reason cores
  mkdir "$scratch/logins"
  : >"$scratch/logins/excluded" >"$scratch/logins/names"
  while IFS= read -r line || [ -n "$line" ]; do
    [[ $line =~ ^[[:space:]]*(#|$) ]] && continue
    login=$(sed -E 's|^[[:space:]]*[0-9]+/||; s/^[[:space:]]+//; s/[[:space:]]+$//' <<<"$line")
    n=$((n + 1))
    printf '%s\n' "$login" >"$scratch/logins/$n"
    cores=$(sed -nE 's|^[[:space:]]*0*([1-9][0-9]{0,3})/.*|\1|p' <<<"$line")
    if [ -n "$cores" ]; then echo "$cores" >"$scratch/logins/$n.cores"; fi
    if [ "$login" = : ]; then
      [ -n "$cores" ] || nproc >"$scratch/logins/$n.cores" 2>/dev/null || true
      continue
    fi
    # A line with spaces is a whole ssh command, as parallel takes it.
    if [[ $login == *[[:space:]]* ]]; then
      used=$(with_ssh_limits "$login")
      printf '%s\t%s\n' "$used" "$login" >>"$scratch/logins/names"
      printf '%s\n' "$used" >"$scratch/logins/$n.used"
      read -ra cmd <<<"$used"
    else
      read -ra cmd <<<"$PARALLEL_SSH"; cmd+=("$login")
    fi
    if [ -n "$cores" ]; then cmd+=(true); else cmd+=('nproc 2>/dev/null || echo 1'); fi
    timeout 40 "${cmd[@]}" </dev/null >"$scratch/logins/$n.out" 2>"$scratch/logins/$n.err" &
    check_pids+=($!)
    echo "$!" >"$scratch/logins/$n.pid"
  done <"$hosts"
  : >"$scratch/logins/table"
  for ((i = 1; i <= n; i++)); do
    login=$(cat "$scratch/logins/$i")
    used=$login
    [ ! -e "$scratch/logins/$i.used" ] || used=$(cat "$scratch/logins/$i.used")
    status=0
    [ "$login" = : ] || wait "$(cat "$scratch/logins/$i.pid")" || status=$?
    if [ "$status" -eq 0 ]; then
      answering=$((answering + 1))
      [ -s "$scratch/logins/$i.cores" ] || tail -n 1 "$scratch/logins/$i.out" >"$scratch/logins/$i.cores" 2>/dev/null || true
      cores=$(cat "$scratch/logins/$i.cores" 2>/dev/null || true)
      [[ $cores =~ ^[1-9][0-9]{0,3}$ ]] || cores=1  # unknown: one segment at a time, as before
      printf '%s\t%s\n' "$(( cores / threads > 0 ? cores / threads : 1 ))" "$used" >>"$scratch/logins/table"
      continue
    fi
    reason=$(grep -v '^[[:space:]]*$' "$scratch/logins/$i.err" | tail -n 1 || true)
    [ "$status" -ne 124 ] || reason="no answer within 40 s"
    say "login \"$login\" does not answer: ${reason:-exit status $status}"
    echo "$used" >>"$scratch/logins/excluded"
  done
  check_pids=()
  [ "$answering" -gt 0 ] || die "no machine in $hosts answers; nothing rendered"
  [ "$answering" -eq "$n" ] || say "its segments go to the other machines"
  logins=$answering
  slots=$(awk -F'\t' '{ n += $1 } END { print n }' "$scratch/logins/table")
}

if [ "$slurm" -eq 1 ]; then
  # A slot is T CPUs of a node: the nodes' CPUs set how many tasks run at
  # once, and segments default to 3 per slot, so that the last ones are short.
  partition=""
  exclusive=0
  for option in ${sbatch_options[@]+"${sbatch_options[@]}"}; do
    case "$option" in
      --partition=*|-p=*) partition=${option#*=} ;;
      --exclusive|--exclusive=*) exclusive=1 ;;
    esac
  done
  sinfo -h -N ${partition:+-p "$partition"} -o '%N %c' >"$scratch/nodes" 2>"$scratch/sinfo.log" ||
    die "cannot reach the Slurm controller: $(tail -n 1 "$scratch/sinfo.log")"
  read -r nodes cpus largest < <(sort -u "$scratch/nodes" |
    awk '$2 ~ /^[0-9]+$/ { n++; c += $2; if ($2 > m) m = $2 } END { print n + 0, c + 0, m + 0 }')
  [ "$nodes" -gt 0 ] || die "Slurm lists no node${partition:+ in partition $partition}"
  if [ -z "$threads" ]; then
    threads=$(( largest < default_threads ? largest : default_threads ))
  elif [ "$threads" -gt "$largest" ]; then
    die "--threads $threads: no node${partition:+ in partition $partition} has $threads CPUs (the largest has $largest); nothing rendered"
  fi
  if [ "$exclusive" -eq 1 ]; then
    slots=$nodes  # one task per node, whatever it asks
  else
    slots=$(sort -u "$scratch/nodes" | awk -v t="$threads" '$2 ~ /^[0-9]+$/ { n += int($2 / t) } END { print n }')
  fi
  say "$slots task(s) of $threads CPUs at once on $nodes node(s) with $cpus CPUs${partition:+ in partition $partition}"
else
  # Unattended: never ask for a password or a host key, and give up on a
  # machine that stops answering.
  export PARALLEL_SSH=${PARALLEL_SSH:-ssh ${ssh_limits[*]}}
  threads=${threads:-$default_threads}
  check_logins
fi
[ -n "$segments" ] || segments=$((3 * slots))
[ "$segments" -le "$count" ] || segments=$count

cp -- "$capture" "$scratch/capture"

# Segment i holds frames [a, b). Inner boundaries lie half a frame before a
# frame's time, so that rounding can never move a frame to the wrong side;
# the outer ones are the user's own.
user_from="" user_to=""
for ((i = 0; i < ${#passed[@]}; i++)); do
  case "${passed[i]}" in
    --from) user_from=${passed[i + 1]} ;;
    --to) user_to=${passed[i + 1]} ;;
  esac
done
for ((i = 0; i < segments; i++)); do
  a=$((first + i * count / segments))
  b=$((first + (i + 1) * count / segments))
  if [ "$i" -eq 0 ]; then from=${user_from:-0}; else from=$(awk -v n="$a" -v f="$fps" 'BEGIN { printf "%.9f", (n - 0.5) / f }'); fi
  if [ "$i" -eq $((segments - 1)) ] && [ -n "$user_to" ]; then to=$user_to; else to=$(awk -v n="$b" -v f="$fps" 'BEGIN { printf "%.9f", (n - 0.5) / f }'); fi
  printf '%03d\t%s\t%s\n' "$i" "$from" "$to"
done >"$scratch/segments.tsv"
for ((i = 0; i < segments; i++)); do printf "file 'seg-%03d.mp4'\n" "$i"; done >"$scratch/segments.txt"

quality=""
[ "$lossless" -eq 0 ] || quality=" --lossless"
start=$(awk -v n="$first" -v f="$fps" 'BEGIN { printf "%.6f", n / f }')
duration=$(awk -v n="$count" -v f="$fps" 'BEGIN { printf "%.6f", n / f }')
# The join, run in the folder that holds the segments: $1 is the music (or
# nothing) and $2 the file to write.
join_segments() {
  local sound=()
  [ -z "$1" ] || sound=(-ss "$start" -t "$duration" -i "file:$1" -map 0:v:0 -map 1:a:0 -c:a aac -b:a 192k)
  ffmpeg -hide_banner -nostdin -loglevel error -xerror -y -f concat -i segments.txt \
    ${sound[@]+"${sound[@]}"} -c:v copy ${faststart[@]+"${faststart[@]}"} "file:$2"
}
partial=$(cd -- "$(dirname -- "$out")" && pwd)/.partial-$$-$(basename -- "$out")
started=$(date +%s)

# Checks the joined video and puts it in place; $1 is where it was written.
finish_video() {
  local frames
  frames=$(ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets \
           -of csv=p=0 "file:$1" 2>&1) || die "the joined video is unreadable: $frames; nothing written"
  [ "$frames" = "$count" ] || die "the joined video holds $frames frames instead of $count; nothing written"
  if [ "$1" != "$partial" ]; then
    mv -f -- "$1" "$partial" || die "cannot write $out; nothing written"
  fi
  mv -f -- "$partial" "$out" || die "cannot write $out; nothing written"
  say "$count frames at $size from $segments segments in $(($(date +%s) - started)) s -> $out"
}

# The states in which a Slurm job has ended without success.
slurm_failed_states='^(FAILED|CANCELLED|TIMEOUT|NODE_FAIL|OUT_OF_MEMORY|BOOT_FAIL|DEADLINE|PREEMPTED|REVOKED|SPECIAL_EXIT)'

# Shows the end of a job's log, indented, under a line naming it.
show_log_tail() {
  [ -s "$1" ] || return 0
  say "the end of its log:"
  tail -n 5 -- "$1" | sed 's/^/    /' >&2
}

# Submits a batch script of the work folder; prints the job id.
submit() {
  local id
  id=$(setsid sbatch --parsable --job-name="$job_name" --chdir="$scratch" \
         ${sbatch_options[@]+"${sbatch_options[@]}"} "$@" </dev/null 2>"$scratch/sbatch.log") ||
    die "sbatch refused the job: $(tail -n 1 "$scratch/sbatch.log")"
  id=${id%%;*}
  [[ $id =~ ^[0-9]+$ ]] || die "unexpected answer from sbatch: '$id'"
  echo "$id"
}

# Renders the segments as one Slurm job array over the work folder, which
# every node shares, and joins them in a job that depends on each task.
# Polls the scheduler: `sbatch --wait` reports success for a join that a
# failed dependency cancelled, and answers late.
run_on_slurm() {
  local music="" task_script join_script i state node
  if [ "$silent" -eq 0 ]; then
    music=music.${audio##*.}
    [[ $music =~ ^music\.[A-Za-z0-9]+$ ]] || music=music.mp3
    cp -- "$audio" "$scratch/$music"
  fi
  task_script="$scratch/task.sh"
  {
    echo '#!/bin/bash'
    echo '# One segment of the capture: the line of segments.tsv for this task.'
    printf 'cd %q || exit 1\n' "$scratch"
    echo 'IFS=$'"'"'\t'"'"' read -r index from to < <(awk -F'"'"'\t'"'"' -v t="$SLURM_ARRAY_TASK_ID" '"'"'$1 + 0 == t'"'"' segments.tsv)'
    echo '[ -n "$index" ] || { echo "no segment $SLURM_ARRAY_TASK_ID" >&2; exit 1; }'
    printf 'export LP_NUM_THREADS=%q\n' "$threads"
    printf 'exec ./capture --size %q --fps %q --from "$from" --to "$to" --no-audio%s --out "seg-$index.mp4"\n' \
      "$size" "$fps" "$quality"
  } >"$task_script"
  join_script="$scratch/join.sh"
  {
    echo '#!/bin/bash'
    echo '# Joins the segments and lays the music over them.'
    echo 'set -eu'
    printf 'cd %q\n' "$scratch"
    declare -p start duration faststart
    declare -f join_segments
    printf 'join_segments %q %q\n' "$music" "joined.$extension"
  } >"$join_script"
  chmod 755 "$task_script" "$join_script"

  job_name=capture-farm-${scratch##*.}
  slurm_jobs=1  # from here on, the exit cancels every job of this name
  # Should this script be killed outright (no trap runs), a guard outside its
  # process group cancels the jobs, waits for them to end and removes the
  # work folder.
  setsid bash -c 'while kill -0 "$1" 2>/dev/null; do sleep 1; done
    scancel --name="$2" --user="$3"
    for _ in $(seq 600); do
      [ -n "$(timeout 30 squeue -h --name="$2" --user="$3" -o %i)" ] || break
      sleep 0.1
    done
    rm -rf -- "$4"; rm -f -- "$5"' guard "$$" "$job_name" "$(id -un)" "$scratch" "$partial" \
    </dev/null >/dev/null 2>&1 &
  guard_pid=$!
  local array task_job=() tries=() done_=() deps
  array=$(submit --array=0-$((segments - 1)) --cpus-per-task="$threads" --output="$scratch/seg-%a.log" "$task_script")
  for ((i = 0; i < segments; i++)); do task_job[i]=${array}_$i tries[i]=1 done_[i]=0; done
  deps=$(for ((i = 0; i < segments; i++)); do printf ':%s' "${task_job[i]}"; done)
  # A failed dependency leaves the join pending, so that it can be pointed at
  # the retried task instead.
  local join
  join=$(submit --dependency="afterok$deps" --kill-on-invalid-dep=no --output="$scratch/join.log" "$join_script")
  say "$count frames ($first to $((first + count - 1))) in $segments segments: job array $array, join job $join"

  local listing pending running finished last="" first_start="" now left joining="" reason
  local unanswered_since="" said_unanswered="" waited
  while :; do
    # Removed under the jobs, it holds nothing to join any more.
    [ -d "$scratch" ] || die "the work folder $scratch was removed while the jobs ran; nothing written"
    if ! listing=$(setsid timeout 20 squeue -h -r --states=all --name="$job_name" --user="$(id -un)" \
                   -o '%i|%T|%N|%r' </dev/null 2>"$scratch/squeue.log"); then
      # The controller may be busy: ask again, for a while.
      [ -n "$unanswered_since" ] || unanswered_since=$(date +%s)
      waited=$(($(date +%s) - unanswered_since))
      reason=$(grep -v '^[[:space:]]*$' "$scratch/squeue.log" | tail -n 1 || true)
      if [ -z "$said_unanswered" ] && [ "$waited" -ge 10 ]; then
        say "the Slurm controller does not answer (${reason:-squeue gave no reason}); waiting up to $controller_wait s for it"
        said_unanswered=1
      fi
      if [ "$waited" -ge "$controller_wait" ]; then
        say "the Slurm controller has not answered for $waited s (${reason:-squeue gave no reason})"
        die "jobs named $job_name may still be queued (scancel --name=$job_name); nothing written"
      fi
      sleep 1
      continue
    fi
    [ -z "$said_unanswered" ] || say "the Slurm controller answers again"
    unanswered_since="" said_unanswered=""
    pending=0 running=0 finished=0
    for ((i = 0; i < segments; i++)); do
      if [ "${done_[i]}" -eq 1 ]; then finished=$((finished + 1)); continue; fi
      IFS='|' read -r _ state node _ <<<"$(awk -F'|' -v id="${task_job[i]}" '$1 == id' <<<"$listing")"
      if [ -z "$state" ]; then
        # Gone from the controller's memory: its segment tells how it ended.
        if [ -s "$scratch/seg-$(printf %03d "$i").mp4" ]; then state=COMPLETED; else state=FAILED; fi
      fi
      # Cancelled from outside (scancel): the user's decision, not a failure to retry.
      if [ "$state" = CANCELLED ]; then
        die "segment $(printf %03d "$i")'s job ${task_job[i]} was cancelled (scancel); the run stops; nothing written"
      fi
      if [ "$state" = COMPLETED ] && [ -s "$scratch/seg-$(printf %03d "$i").mp4" ]; then
        done_[i]=1 finished=$((finished + 1))
      elif [[ $state =~ $slurm_failed_states ]] || [ "$state" = COMPLETED ]; then
        local name log
        name=$(printf %03d "$i")
        log=$scratch/seg-$i.log
        [ "${tries[i]}" -eq 1 ] || log=$scratch/seg-$i.retry.log
        if [ "${tries[i]}" -ge 2 ]; then
          say "segment $name failed again${node:+ on node $node} ($state)"
          show_log_tail "$log"
          die "segment $name failed twice; nothing written"
        fi
        say "segment $name failed${node:+ on node $node} ($state); submitting it once more"
        show_log_tail "$log"
        local exclude=()
        [ -z "$node" ] || [ "$nodes" -le 1 ] || exclude=(--exclude="$node")
        local retry
        retry=$(submit --array="$i" --cpus-per-task="$threads" ${exclude[@]+"${exclude[@]}"} --output="$scratch/seg-%a.retry.log" "$task_script")
        task_job[i]=${retry}_$i tries[i]=2
        pending=$((pending + 1))
        # The join now waits for the retry in place of the failed task.
        deps=$(for ((j = 0; j < segments; j++)); do [ "${done_[j]}" -eq 1 ] || printf ':%s' "${task_job[j]}"; done)
        if ! setsid scontrol update JobId="$join" Dependency="afterok$deps" </dev/null >/dev/null 2>&1; then
          setsid scancel "$join" </dev/null >/dev/null 2>&1 || true
          join=$(submit --dependency="afterok$deps" --kill-on-invalid-dep=no --output="$scratch/join.log" "$join_script")
        fi
      elif [ "$state" = RUNNING ] || [ "$state" = COMPLETING ] || [ "$state" = CONFIGURING ]; then
        running=$((running + 1))
        [ -n "$first_start" ] || first_start=$(date +%s)
      else
        pending=$((pending + 1))
      fi
    done
    # Progress first, so that the last count is shown before the join.
    now="segments: $finished done, $running running, $pending pending"
    if [ "$finished" -gt 0 ] && [ "$finished" -lt "$segments" ] && [ -n "$first_start" ]; then
      left=$(( ($(date +%s) - first_start) * (segments - finished) / finished ))
      now+="; about $left s left"
    fi
    if [ "${now%%;*}" != "${last%%;*}" ]; then say "$now"; last=$now; fi
    if [ "$finished" -eq "$segments" ]; then
      [ -n "$joining" ] || { say "every segment done; joining them (job $join)"; joining=1; }
      IFS='|' read -r _ state node reason <<<"$(awk -F'|' -v id="$join" '$1 == id' <<<"$listing")"
      if [ "$state" = COMPLETED ] || { [ -z "$state" ] && [ -s "$scratch/joined.$extension" ]; }; then
        finish_video "$scratch/joined.$extension"
        return 0
      fi
      if [ "$state" = CANCELLED ]; then
        die "the join job $join was cancelled (scancel); the run stops; nothing written"
      fi
      # Pending on a dependency that can no longer be met: it would wait forever.
      if [ "$state" = PENDING ] && [[ $reason == *DependencyNeverSatisfied* ]]; then
        setsid scancel "$join" </dev/null >/dev/null 2>&1 || true
        state="CANCELLED (a dependency failed)"
      fi
      if [ -z "$state" ] || [[ $state =~ $slurm_failed_states ]]; then
        say "the join job $join ended ${state:-out of sight}${node:+ on node $node}"
        show_log_tail "$scratch/join.log"
        die "cannot write $out: the join failed; nothing written"
      fi
    fi
    sleep 1
  done
}

if [ "$slurm" -eq 1 ]; then
  run_on_slurm
  exit 0
fi

# The command each machine runs (a remote shell reads it) in a folder of its
# own that parallel fills and removes. On this machine (":") nothing is copied
# or brought back: the job works in the scratch folder instead, and removes
# the empty folder parallel made for it, which parallel would leave behind.
job="if [ \"\$PARALLEL_SSHLOGIN\" = : ]; then rmdir \"\$PWD\" 2>/dev/null; cd $scratch || exit 1; fi;"
# The capture tool's own exit status comes back beside the segment: a job
# without it lost its login before the tool ended.
job+=" export LP_NUM_THREADS=$threads; ./capture --size $size --fps $fps --from {2} --to {3} --no-audio$quality --out seg-{1}.mp4;"
job+=" status=\$?; echo \$status >seg-{1}.status; exit \$status"

say "$count frames ($first to $((first + count - 1))) in $segments segments on $logins machine(s), up to $slots at once, $threads thread(s) each"
progress=()
[ ! -t 2 ] || progress=(--eta)  # it redraws one line: only on a terminal

# Renders the segments not yet back in rounds: a login where a segment
# failed is named with the reason and gets no further segment, and the
# failed segments go round again on the logins left (parallel's own retries
# would hide both the login and the reason).
cp -- "$scratch/segments.tsv" "$scratch/remaining.tsv"
round=0
while [ -s "$scratch/remaining.tsv" ]; do
  round=$((round + 1))
  # The logins less those that failed, each with the segments it runs at once.
  awk -F'\t' 'FILENAME == ARGV[1] { excluded[$0] = 1; next }
       !($2 in excluded) { print $1 "/" $2 }' \
    "$scratch/logins/excluded" "$scratch/logins/table" >"$scratch/round.logins"
  if [ ! -s "$scratch/round.logins" ]; then
    failed=$(cut -f1 "$scratch/remaining.tsv" | sed 's/^0*\([0-9]\)/\1/' | tr '\n' ' ')
    die "segment(s) ${failed% } of 0 to $((segments - 1)) failed on every machine (see the errors above); nothing written"
  fi
  excluded_before=$(wc -l <"$scratch/logins/excluded")
  set +e
  # Started with setsid: Ctrl-C reaches this script alone, which then
  # stops parallel and every machine's render in order.
  (
    cd "$scratch" &&
    exec setsid parallel --sshloginfile "$scratch/round.logins" -j100% --halt never ${progress[@]+"${progress[@]}"} \
      --joblog "$scratch/jobs.log" --colsep '\t' --workdir ... \
      --transferfile "$scratch/./capture" --return "$scratch/./seg-{1}.mp4" \
      --return "$scratch/./seg-{1}.status" --cleanup \
      "$job" :::: "$scratch/remaining.tsv"
  ) </dev/null &
  parallel_pid=$!
  needs_sweep+=" $parallel_pid"
  # Should this script be killed outright (no trap runs), a guard outside its
  # process group stops parallel, which stops its jobs.
  setsid bash -c 'while kill -0 "$1" && kill -0 "$2"; do sleep 1; done 2>/dev/null
                  kill -0 "$1" 2>/dev/null || kill -TERM "$2" 2>/dev/null' guard "$$" "$parallel_pid" \
    </dev/null >/dev/null 2>&1 &
  guard_pid=$!
  wait "$parallel_pid"
  status=$?
  parallel_pid=""
  stop_guard
  set -e
  [ "$status" -le 101 ] || die "parallel stopped (exit status $status) before every segment was back; nothing written"

  # Each failure names its login and the reason; the login is left out from
  # now on.
  awk -F'\t' 'FILENAME == names { shown[$1] = $2; next }
  FNR > 1 && ($7 != 0 || $8 != 0) && match($9, /seg-[0-9]+/) {
    segment = substr($9, RSTART + 4, RLENGTH - 4)
    tool = ""
    file = scratch "/seg-" segment ".status"
    if ((getline tool <file) <= 0 || tool !~ /^[0-9]+$/) tool = ""
    close(file)
    how = $8 != 0 ? "killed by signal " $8 : "exit status " $7
    if (tool == 126 || tool == 127) why = "the capture tool could not start there (exit status " tool ")"
    else if (tool != "" && tool != 0) why = "the capture tool failed (exit status " tool ")"
    else if ($7 == 255) why = "ssh could not connect, log in or stay connected (exit status 255)"
    else why = "the ssh login ended before the capture tool did (" how ")"
    login = ($2 in shown) ? shown[$2] : $2
    print "capture-farm: segment " segment " failed on login \"" login "\": " why >"/dev/stderr"
    print $2 >>excluded
  }' names="$scratch/logins/names" scratch="$scratch" excluded="$scratch/logins/excluded" \
    "$scratch/logins/names" "$scratch/jobs.log"
  rm -f -- "$scratch"/seg-*.status
  while IFS=$'\t' read -r index from to; do
    [ -s "$scratch/seg-$index.mp4" ] || printf '%s\t%s\t%s\n' "$index" "$from" "$to"
  done <"$scratch/remaining.tsv" >"$scratch/round.tsv"
  # A round that neither brought a segment back nor found a failing login
  # would only repeat itself.
  if cmp -s "$scratch/round.tsv" "$scratch/remaining.tsv" && [ "$(wc -l <"$scratch/logins/excluded")" -eq "$excluded_before" ]; then
    die "segment(s) $(cut -f1 "$scratch/round.tsv" | tr '\n' ' ')did not come back from the machines; nothing written"
  fi
  mv -f -- "$scratch/round.tsv" "$scratch/remaining.tsv"
  rm -f -- "$scratch/jobs.log"
  if [ -s "$scratch/remaining.tsv" ]; then
    say "segment(s) $(cut -f1 "$scratch/remaining.tsv" | tr '\n' ' ')go round again on the other machines"
  fi
done
needs_sweep=""

music=""
[ "$silent" -eq 1 ] || music=$(cd -- "$(dirname -- "$audio")" && pwd)/$(basename -- "$audio")
if ! (cd "$scratch" && join_segments "$music" "$partial") 2>"$scratch/join.log"; then
  die "cannot write $out: ffmpeg: $(grep -v '^ ' "$scratch/join.log" | tail -n 1)"
fi
finish_video "$partial"
