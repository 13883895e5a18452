#!/usr/bin/env bash
# The browser in the benchmark's story: milliseconds per frame at 320x180
# and 640x360 in headless Chromium on SwiftShader and on ANGLE over Mesa's
# llvmpipe, against the native build on llvmpipe, in one run, at the native
# benchmark's times (early, middle and late in every shot, after an untimed
# round). "page ms" is the page's own work per frame: the time the draw
# calls take to issue, outside the GPU (median, and the least of the frames:
# on a loaded machine the page's thread waits for the processor now and then).
#   scripts/bench-web.sh [BUILD] [SIZES...]     (default: build 320x180 640x360)
# Needs dist/web (scripts/build-web.sh) and BUILD/bench (the Linux build).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(320x180 640x360)
site=$root/dist/web
[ -x "$build/bench" ] || { echo "bench-web: no $build/bench (build the Linux build first)" >&2; exit 2; }
[ -f "$site/player.wasm" ] || { echo "bench-web: no $site (run scripts/build-web.sh)" >&2; exit 2; }
command -v chromium >/dev/null || { echo "bench-web: chromium is not installed" >&2; exit 2; }

work=$(mktemp -d /tmp/bench-web.XXXXXX)
server=""
browser=""
cleanup() {
  [ -z "$browser" ] || kill "$browser" 2>/dev/null || true
  [ -z "$server" ] || kill "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$site" >"$work/server.log" 2>&1 &
server=$!
for _ in $(seq 100); do
  python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 1)" 2>/dev/null && break
  sleep 0.1
done

# One page run; prints "frame_ms page_ms" (or "failed").
browser_bench() {
  local size=$1 gpu=$2 flags log
  if [ "$gpu" = swiftshader ]; then
    flags=(--use-angle=swiftshader --enable-unsafe-swiftshader)
  else
    flags=(--use-gl=angle --use-angle=gl-egl --ignore-gpu-blocklist)
  fi
  log=$work/$gpu-$size.log
  mkdir -p "$work/profile-$gpu-$size"
  chromium --headless=new --no-sandbox "${flags[@]}" --user-data-dir="$work/profile-$gpu-$size" \
    --enable-logging=stderr --v=0 "http://127.0.0.1:$port/index.html?bench=1&size=$size" \
    >/dev/null 2>"$log" &
  browser=$!
  local line=""
  for _ in $(seq 1800); do  # 180 s at most
    line=$(grep -o 'bench [0-9x]* frame_ms=[0-9.]* page_ms=[0-9.]* page_least_ms=[0-9.]*' "$log" | head -n 1 || true)
    [ -n "$line" ] && break
    kill -0 "$browser" 2>/dev/null || break
    sleep 0.1
  done
  kill "$browser" 2>/dev/null || true
  wait "$browser" 2>/dev/null || true
  browser=""
  if [ -z "$line" ]; then
    echo "failed"
    return
  fi
  sed 's/.*frame_ms=\([0-9.]*\) page_ms=\([0-9.]*\) page_least_ms=\([0-9.]*\).*/\1 \2 \3/' <<<"$line"
}

printf '%-9s  %-27s  %9s  %14s\n' size renderer "frame ms" "page ms (least)"
for size in "${sizes[@]}"; do
  native=$("$build/bench" --size "$size" --json 2>/dev/null |
           grep -o '"frame_mean_ms":[0-9.]*' | head -n 1 | cut -d: -f2 || true)
  printf '%-9s  %-27s  %9s  %14s\n' "$size" "native (llvmpipe)" "${native:-failed}" "-"
  for gpu in swiftshader llvmpipe; do
    read -r frame page least _ <<<"$(browser_bench "$size" "$gpu") - -"
    name="Chromium, SwiftShader"
    [ "$gpu" = llvmpipe ] && name="Chromium, ANGLE on llvmpipe"
    printf '%-9s  %-27s  %9s  %14s\n' "$size" "$name" "$frame" "$page ($least)"
  done
done
