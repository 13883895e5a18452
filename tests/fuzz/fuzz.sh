#!/usr/bin/env bash
# The fuzz targets of tests/fuzz (see the README, "Fuzzing").
#   fuzz.sh build DIR            the clang build of every target, in DIR
#   fuzz.sh run DIR NAME [FLAG...]
#                                target NAME of that build: its seeds and
#                                regression inputs once, then the fuzzer for
#                                FUZZ_SECONDS (default 30); FLAGs go to
#                                libFuzzer and win (-max_total_time=3600)
#   fuzz.sh replay PROGRAM NAME  NAME's seeds and regression inputs once each
#                                through PROGRAM (the ordinary build's replay)
# New inputs the fuzzer finds stay in DIR/corpus/NAME; a failing input is
# written to DIR/crashes/NAME/.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
mode=${1:-}

inputs() {  # NAME: the files of its regressions and seeds
  shopt -s nullglob
  files=("$here/regressions/$1"/* "$here/seeds/$1"/*)
  if [ ${#files[@]} -eq 0 ]; then
    echo "fuzz.sh: no seeds or regression inputs for $1" >&2
    exit 1
  fi
}

case "$mode" in
  build)
    dir=$2
    if ! command -v clang++-14 >/dev/null ||
       ! compgen -G "/usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a" >/dev/null; then
      echo "fuzz.sh: clang 14 with libFuzzer is needed: apt-get install clang-14 libclang-rt-14-dev" >&2
      exit 1
    fi
    jobs=$(nproc)
    [ "$jobs" -le 2 ] || jobs=2
    cmake -S "$root" -B "$dir" -DDEMO_FUZZ=ON -DDEMO_TESTS=OFF \
      -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
    cmake --build "$dir" -j "$jobs" --target fuzz_targets
    ;;
  run)
    dir=$2 name=$3
    shift 3
    program="$dir/fuzz/${name}_fuzz"
    [ -x "$program" ] || { echo "fuzz.sh: no $program: run fuzz.sh build $dir first" >&2; exit 1; }
    inputs "$name"
    # Each file once: a regression that fails again stops here.
    if ! "$program" "${files[@]}" >"$dir/$name.replay.log" 2>&1; then
      tail -n 60 "$dir/$name.replay.log"
      echo "fuzz.sh: $name fails on a kept input" >&2
      exit 1
    fi
    mkdir -p "$dir/corpus/$name" "$dir/crashes/$name"
    # The corpus folder first: new inputs go there, the seeds stay as they are.
    if ! "$program" -max_total_time="${FUZZ_SECONDS:-30}" -timeout=10 -rss_limit_mb=2048 \
         -print_final_stats=1 -artifact_prefix="$dir/crashes/$name/" "$@" \
         "$dir/corpus/$name" "$here/seeds/$name" >"$dir/$name.log" 2>&1; then
      grep -v '^#\|Uses: ' "$dir/$name.log" | tail -n 60
      echo "fuzz.sh: $name failed; its input is in $dir/crashes/$name/" >&2
      exit 1
    fi
    grep -E '^(Done|stat::|#[0-9]+ +DONE)' "$dir/$name.log"
    ;;
  replay)
    program=$2 name=$3
    inputs "$name"
    "$program" "${files[@]}"
    ;;
  *)
    echo "usage: $0 build DIR | run DIR NAME [FLAG...] | replay PROGRAM NAME" >&2
    exit 2
    ;;
esac
