# shellcheck shell=bash
# capture-farm.sh on a Slurm cluster (one job array plus a join job, over a
# shared filesystem): the functions the common part calls, sourced by it.

# How long the Slurm path waits for a controller that does not answer.
controller_wait=${CAPTURE_FARM_CONTROLLER_WAIT:-300}
[[ $controller_wait =~ ^[1-9][0-9]{0,5}$ ]] || controller_wait=300

# Left for the clean-up as they come to exist.
job_name="" slurm_jobs=""

# The programs this way needs, and where they come from.
farm_requirements() {
  needed=(sbatch squeue scontrol scancel sinfo ffmpeg ffprobe awk) hint="Debian: apt-get install slurm-client ffmpeg"
}

# The work folder: one every node can read and write.
farm_check_input() {
  workdir=${workdir:-$(dirname -- "$out")}
  [ -d "$workdir" ] || die "the work folder $workdir does not exist (--workdir)"
  [ -w "$workdir" ] && [ -x "$workdir" ] || die "the work folder $workdir is not writable (--workdir)"
  workdir=$(cd -- "$workdir" && pwd)  # the nodes start elsewhere
}

farm_make_scratch() {
  scratch=$(mktemp -d "$workdir/.capture-farm.XXXXXX")
  chmod 755 "$scratch"  # the jobs may run as this user on other nodes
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

farm_cleanup() {
  [ -z "$guard_pid" ] || stop_guard
  [ -z "$slurm_jobs" ] || cancel_slurm_jobs
}

# How many tasks the nodes run at once (slots), and the threads of each.
farm_plan() {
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
farm_run() {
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