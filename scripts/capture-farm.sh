#!/usr/bin/env bash
# Captures the demo on several machines at once: splits the frames into
# segments, renders each with build/capture on a machine from an ssh login
# file (GNU parallel's format; ":" is this machine), brings the segments back,
# joins them without re-encoding and lays the music over the whole once.
#
# The capture binary of this checkout (build/capture, or $CAPTURE_BINARY) is
# copied to every machine for each segment, so all segments come from the same
# build. Each machine needs the capture tool's run-time packages (see the
# README), ffmpeg, rsync and perl.
set -euo pipefail

usage() {
  cat <<'EOF'
usage: capture-farm.sh --hosts FILE [--size WxH] [--fps N] [--from S] [--to S]
                       [--audio FILE | --no-audio] [--lossless] [--segments N] --out VIDEO

Renders the demo like build/capture (same options, same defaults), spread
over the machines listed in FILE, one ssh login per line (GNU parallel's
--sshloginfile format; ":" is this machine).
  --segments N   how many pieces to cut the frames into (default: 3 per login)
EOF
}

say() { echo "capture-farm: $*" >&2; }
die() { say "$*"; exit 1; }
bad_usage() { say "$*"; usage >&2; exit 2; }

root=$(cd "$(dirname "$0")/.." && pwd)
capture=${CAPTURE_BINARY:-$root/build/capture}

hosts="" out="" segments=""
passed=()    # options handed to the capture tool as they stand
size="" fps="" lossless=0 audio=audio.mp3 silent=0
while [ $# -gt 0 ]; do
  arg=$1
  case "$arg" in
    -h|--help) usage; exit 0 ;;
    --lossless) lossless=1; passed+=("$arg"); shift; continue ;;
    --no-audio) silent=1; passed+=("$arg"); shift; continue ;;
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
    --size) size=$value; passed+=("$name" "$value") ;;
    --fps) fps=$value; passed+=("$name" "$value") ;;
    --from|--to) passed+=("$name" "$value") ;;
    --audio) audio=$value; passed+=("$name" "$value") ;;
    *) bad_usage "unknown argument '$name'" ;;
  esac
done
[ -n "$hosts" ] || bad_usage "--hosts is required"
[ -n "$out" ] || bad_usage "--out is required"
case "$out" in
  */|*.png|*.PNG) bad_usage "--out names a video file, e.g. demo.mp4" ;;
esac
if [ -n "$segments" ] && ! [[ $segments =~ ^[1-9][0-9]{0,5}$ ]]; then
  bad_usage "--segments takes a whole number from 1, not '$segments'"
fi

[ -x "$capture" ] || die "$capture is missing: build it first (scripts/setup.sh or cmake)"
for program in parallel rsync ffmpeg ffprobe awk; do
  command -v "$program" >/dev/null ||
    die "$program is not installed; Debian: apt-get install parallel rsync ffmpeg"
done
# A FIFO or device would block or never end: only a plain file will do.
[ -f "$hosts" ] && [ -r "$hosts" ] || die "cannot read the login file $hosts: not a readable regular file"
hosts=$(cd -- "$(dirname -- "$hosts")" && pwd)/$(basename -- "$hosts")  # parallel runs elsewhere
logins=$(grep -cvE '^[[:space:]]*(#|$)' "$hosts" || true)
[ "$logins" -gt 0 ] || die "the login file $hosts lists no machine"

# The capture tool checks the arguments, the music and the output's folder,
# and says which frames the range holds.
# Its usage text would describe the wrong command: only its message is shown.
checks=$(mktemp /tmp/capture-farm-checks.XXXXXX)
checked=0
range=$("$capture" --dry-run "${passed[@]}" --out "$out" 2>"$checks") || checked=$?
if [ "$checked" -eq 2 ]; then
  head -n 1 "$checks" >&2; rm -f -- "$checks"; usage >&2; exit 2
fi
cat "$checks" >&2; rm -f -- "$checks"
[ "$checked" -eq 0 ] || exit "$checked"
read -r first count <<<"$range"
[[ $first =~ ^[0-9]+$ && $count =~ ^[1-9][0-9]*$ ]] || die "unexpected frame range '$range' from $capture"
# Checked by the capture tool already; they go into a remote command line.
size=${size:-1920x1080} fps=${fps:-60}
[[ $size =~ ^[0-9]+x[0-9]+$ && $fps =~ ^[0-9]+$ ]] || die "unexpected --size or --fps"

[ -n "$segments" ] || segments=$((3 * logins))
[ "$segments" -le "$count" ] || segments=$count

scratch=$(mktemp -d /tmp/capture-farm.XXXXXX)
partial=$(dirname -- "$out")/.partial-$$-$(basename -- "$out")
parallel_pid="" parallel_ran="" needs_sweep=""
# Stops parallel (it stops its jobs, here and remote, on SIGTERM); gives it
# ten seconds before SIGKILL.
stop_parallel() {
  kill -TERM "$parallel_pid" 2>/dev/null || return 0
  for _ in $(seq 100); do
    kill -0 "$parallel_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$parallel_pid" 2>/dev/null || true
  wait "$parallel_pid" 2>/dev/null || true
}
# parallel removes a job's folder on its machine when the job ends; after
# jobs were stopped, their folders (named after this host and parallel's pid)
# are swept here, with a time limit.
sweep_machines() {
  local host
  host=$(hostname)
  [[ $host =~ ^[A-Za-z0-9._-]+$ ]] || return 0
  timeout 60 parallel --nonall --sshloginfile "$hosts" -j0 \
    "rm -rf .parallel/tmp/$host-$parallel_ran-[0-9]*" </dev/null >/dev/null 2>&1 || true
}
cleanup() {
  [ -z "$parallel_pid" ] || stop_parallel
  [ -z "$needs_sweep" ] || sweep_machines
  rm -rf -- "$scratch"
  rm -f -- "$partial"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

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

# The command each machine runs (a remote shell reads it) in a folder of its
# own that parallel fills and removes. On this machine (":") nothing is copied
# or brought back: the job works in the scratch folder instead, and removes
# the empty folder parallel made for it, which parallel would leave behind.
quality=""
[ "$lossless" -eq 0 ] || quality=" --lossless"
job="if [ \"\$PARALLEL_SSHLOGIN\" = : ]; then rmdir \"\$PWD\" 2>/dev/null; cd $scratch || exit 1; fi;"
job+=" exec ./capture --size $size --fps $fps --from {2} --to {3} --no-audio$quality --out seg-{1}.mp4"

# Unattended: never ask for a password or a host key, and give up on a
# machine that stops answering.
export PARALLEL_SSH=${PARALLEL_SSH:-ssh -o BatchMode=yes -o ConnectTimeout=20 -o ServerAliveInterval=15 -o ServerAliveCountMax=4}
say "$count frames ($first to $((first + count - 1))) in $segments segments on $logins machine(s)"
started=$(date +%s)
progress=()
[ ! -t 2 ] || progress=(--eta)  # it redraws one line: only on a terminal
set +e
(
  cd "$scratch" &&
  exec parallel --sshloginfile "$hosts" -j1 --retries "$logins" --halt soon,fail=1 "${progress[@]}" \
    --joblog "$scratch/jobs.log" --colsep '\t' --workdir ... \
    --transferfile "$scratch/./capture" --return "$scratch/./seg-{1}.mp4" --cleanup \
    "$job" :::: "$scratch/segments.tsv"
) </dev/null &
parallel_pid=$! parallel_ran=$! needs_sweep=1
wait "$parallel_pid"
status=$?
parallel_pid=""
[ "$status" -ne 0 ] || needs_sweep=""
set -e
missing=()
while IFS=$'\t' read -r index _; do
  [ -s "$scratch/seg-$index.mp4" ] || missing+=("$index")
done <"$scratch/segments.tsv"
if [ "$status" -ne 0 ] || [ ${#missing[@]} -gt 0 ]; then
  failed=$(awk -F'\t' 'NR > 1 && $7 != 0 && match($0, /seg-[0-9]+/) { print substr($0, RSTART + 4, RLENGTH - 4) + 0 }' \
           "$scratch/jobs.log" 2>/dev/null | sort -n | tr '\n' ' ' || true)
  failed=${failed% }
  if [ -n "$failed" ]; then
    die "segment(s) $failed of 0 to $((segments - 1)) failed on every machine (see the errors above); nothing written"
  fi
  [ "$status" -eq 0 ] || die "parallel stopped (exit status $status) before every segment was back; nothing written"
  die "segment(s) ${missing[*]} did not come back from the machines; nothing written"
fi

for ((i = 0; i < segments; i++)); do printf "file 'seg-%03d.mp4'\n" "$i"; done >"$scratch/segments.txt"
start=$(awk -v n="$first" -v f="$fps" 'BEGIN { printf "%.6f", n / f }')
duration=$(awk -v n="$count" -v f="$fps" 'BEGIN { printf "%.6f", n / f }')
music=(-ss "$start" -t "$duration" -i "file:$audio" -map 0:v:0 -map 1:a:0 -c:a aac -b:a 192k)
[ "$silent" -eq 0 ] || music=()
if ! ffmpeg -hide_banner -nostdin -loglevel error -xerror -y -f concat -i "$scratch/segments.txt" \
     "${music[@]}" -c:v copy "file:$partial" 2>"$scratch/join.log"; then
  die "cannot write $out: ffmpeg: $(grep -v '^ ' "$scratch/join.log" | tail -n 1)"
fi
frames=$(ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets \
         -of csv=p=0 "file:$partial" 2>&1) || die "the joined video is unreadable: $frames"
[ "$frames" = "$count" ] || die "the joined video holds $frames frames instead of $count; nothing written"
mv -f -- "$partial" "$out"
say "$count frames at $size from $segments segments in $(($(date +%s) - started)) s -> $out"
