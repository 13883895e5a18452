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
# The machines' side, ssh logins or a Slurm cluster: each file defines the
# same functions (farm_requirements, farm_check_input, farm_make_scratch,
# farm_cleanup, farm_plan, farm_run) and the state it leaves for the clean-up.
farm_dir=$(cd "$(dirname "$0")" && pwd)
if [ "$slurm" -eq 1 ]; then
  . "$farm_dir/capture-farm-slurm.sh"
else
  . "$farm_dir/capture-farm-ssh.sh"
fi

farm_requirements
for program in "${needed[@]}"; do
  command -v "$program" >/dev/null || die "$program is not installed; $hint"
done
# A video is never written into a folder that happens to bear its name.
[ ! -d "$out" ] || die "cannot write $out: it is a folder; nothing rendered"
farm_check_input

# Everything the run leaves is named here (and in the machines' file) before
# it exists, so that a signal at any moment finds it.
scratch="" partial="" guard_pid=""
# Ends the guard and its sleep (it leads its own process group) and waits for
# it: nothing of the farm outlives the script.
stop_guard() {
  kill -TERM -- "-$guard_pid" 2>/dev/null || kill -TERM "$guard_pid" 2>/dev/null || true
  wait "$guard_pid" 2>/dev/null || true
  guard_pid=""
}
cleanup() {
  trap '' INT TERM HUP  # whatever is pressed now, the cleaning goes on
  farm_cleanup
  [ -z "$scratch" ] || rm -rf -- "$scratch"
  [ -z "$partial" ] || rm -f -- "$partial"
}
trap cleanup EXIT
trap 'trap "" INT TERM HUP; exit 130' INT
trap 'trap "" INT TERM HUP; exit 143' TERM
trap 'trap "" INT TERM HUP; exit 129' HUP

farm_make_scratch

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

farm_plan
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

farm_run
exit 0
