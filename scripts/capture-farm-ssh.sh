# shellcheck shell=bash
# capture-farm.sh over ssh logins (GNU parallel's login-file format): the
# functions the common part calls, sourced by it.

# Left for the clean-up as they come to exist.
parallel_pid="" needs_sweep="" check_pids=()

# The programs this way needs, and where they come from.
farm_requirements() {
  needed=(parallel rsync ffmpeg ffprobe awk) hint="Debian: apt-get install parallel rsync ffmpeg"
}

# The login file: a plain file that lists at least one machine.
farm_check_input() {
  # A FIFO or device would block or never end: only a plain file will do.
  [ -f "$hosts" ] && [ -r "$hosts" ] || die "cannot read the login file $hosts: not a readable regular file"
  hosts=$(cd -- "$(dirname -- "$hosts")" && pwd)/$(basename -- "$hosts")  # parallel runs elsewhere
  logins=$(grep -cvE '^[[:space:]]*(#|$)' "$hosts" || true)
  [ "$logins" -gt 0 ] || die "the login file $hosts lists no machine"
}

farm_make_scratch() {
  scratch=$(mktemp -d /tmp/capture-farm.XXXXXX)
}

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

farm_cleanup() {
  local pid
  for pid in ${check_pids[@]+"${check_pids[@]}"}; do kill -TERM "$pid" 2>/dev/null || true; done
  [ -z "$parallel_pid" ] || stop_parallel
  [ -z "$guard_pid" ] || stop_guard
  [ -z "$needs_sweep" ] || sweep_machines
}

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

# Which logins answer, and how many segments each runs at once (slots).
farm_plan() {
  # Unattended: never ask for a password or a host key, and give up on a
  # machine that stops answering.
  export PARALLEL_SSH=${PARALLEL_SSH:-ssh ${ssh_limits[*]}}
  threads=${threads:-$default_threads}
  check_logins
}

# Renders the segments on the logins in rounds, then joins them here.
farm_run() {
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
}
