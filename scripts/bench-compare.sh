#!/usr/bin/env bash
# Compares two builds' benchmarks side by side on one machine:
#   scripts/bench-compare.sh BASE_BUILD NEW_BUILD [ROUNDS] [SIZE] [START_SIZE]
# e.g. scripts/bench-compare.sh ../perf-base/build build 3 640x360 1920x1080
# Runs BASE_BUILD/bench and NEW_BUILD/bench alternately ROUNDS times (default
# 3) at SIZE (default 640x360), so that load from other work on the machine
# falls on both alike, and prints each run's figures and the ratios NEW / BASE
# of the means. Wall times swell with other load; the CPU times (all threads
# of the bench process) much less. SIZE "none" skips the frames.
# Then the start-up at START_SIZE (default 1920x1080; "none" skips it), also
# alternately: a first start with empty caches (a fresh XDG_CACHE_HOME, which
# holds Mesa's shader cache and the demo's texture cache) and a second start
# on the caches the first one left.
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: $0 BASE_BUILD NEW_BUILD [ROUNDS] [SIZE]" >&2
  exit 2
fi
base=$1
new=$2
rounds=${3:-3}
size=${4:-640x360}
start_size=${5:-1920x1080}
for b in "$base" "$new"; do
  [ -x "$b/bench" ] || { echo "no bench in $b" >&2; exit 2; }
done
out=$(mktemp -d /tmp/bench-compare.XXXXXX)
trap 'rm -rf "$out"' EXIT

# The number after "key": in a JSON line.
field() { grep -o "\"$2\":[-0-9.]*" "$1" | head -n 1 | cut -d: -f2; }

keys=(frame_mean_ms frame_mean_cpu_ms gbuffer_ms gbuffer_cpu_ms gbuffer_share gbuffer_cpu_share
      image_to_gbuffer_ratio image_to_gbuffer_cpu_ratio host_frame_median_us)
if [ "$size" != none ]; then
printf '%-5s %-4s' run build
printf ' %s' "${keys[@]}"
printf '\n'
for r in $(seq 1 "$rounds"); do
  for which in base new; do
    dir=$base
    [ "$which" = new ] && dir=$new
    file="$out/$which-$r.json"
    "$dir/bench" --size "$size" --json >"$file"
    printf '%-5s %-4s' "$r" "$which"
    for k in "${keys[@]}"; do printf ' %s' "$(field "$file" "$k")"; done
    printf '\n'
  done
done

echo
echo "means over $rounds rounds at $size, and NEW / BASE:"
for k in "${keys[@]}"; do
  sums=""
  for which in base new; do
    s=0
    for r in $(seq 1 "$rounds"); do s=$(awk -v a="$s" -v b="$(field "$out/$which-$r.json" "$k")" 'BEGIN { print a + b }'); done
    sums="$sums $(awk -v s="$s" -v n="$rounds" 'BEGIN { printf "%.4f", s / n }')"
  done
  set -- $sums
  awk -v k="$k" -v a="$1" -v b="$2" 'BEGIN { printf "%-28s base %12.4f  new %12.4f  ratio %s\n", k, a, b, (a > 0 ? sprintf("%.3f", b / a) : "n/a") }'
done
fi

[ "$start_size" = none ] && exit 0
# A bench from before --startup-only would render every frame at START_SIZE
# instead (minutes at 1920x1080): such a build's start-up is not compared.
for b in "$base" "$new"; do
  if ! { "$b/bench" --help 2>&1 || true; } | grep -q -- --startup-only; then
    echo
    echo "start-up not compared: $b/bench has no --startup-only (an older build)"
    exit 0
  fi
done
echo
echo "start-up at $start_size, ms (wall; CPU of all threads in brackets):"
printf '%-5s %-4s %-6s %10s %10s %10s %10s %10s\n' run build start programs textures warm-up total cpu
skeys=(programs targets_and_load_textures warm_up_frame total cpu)
for r in $(seq 1 "$rounds"); do
  for which in base new; do
    dir=$base
    [ "$which" = new ] && dir=$new
    caches="$out/caches-$which-$r"
    mkdir -p "$caches"
    for start in first second; do
      file="$out/start-$which-$start-$r.json"
      XDG_CACHE_HOME="$caches" "$dir/bench" --size "$start_size" --startup-only --json >"$file"
      printf '%-5s %-4s %-6s' "$r" "$which" "$start"
      for k in "${skeys[@]}"; do printf ' %10s' "$(field "$file" "$k")"; done
      printf '\n'
    done
  done
done
echo
echo "means over $rounds rounds, and NEW / BASE:"
for start in first second; do
  for k in total cpu; do
    sums=""
    for which in base new; do
      s=0
      for r in $(seq 1 "$rounds"); do s=$(awk -v a="$s" -v b="$(field "$out/start-$which-$start-$r.json" "$k")" 'BEGIN { print a + b }'); done
      sums="$sums $(awk -v s="$s" -v n="$rounds" 'BEGIN { printf "%.1f", s / n }')"
    done
    set -- $sums
    awk -v k="$start start $k" -v a="$1" -v b="$2" 'BEGIN { printf "%-28s base %12.1f  new %12.1f  ratio %s\n", k, a, b, (a > 0 ? sprintf("%.3f", b / a) : "n/a") }'
  done
done
