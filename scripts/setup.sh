#!/usr/bin/env bash
# Set-up on a fresh Debian 12 machine, idempotent and quiet on success.
#   scripts/setup.sh player   install what the player needs, build it, play the demo
#   scripts/setup.sh studio   install what the studio needs and build it (build/studio)
#   scripts/setup.sh test     install what the tests need, build, run every test
set -euo pipefail
mode=${1:-}
case "$mode" in player|studio|test) ;; *) echo "usage: $0 player|studio|test" >&2; exit 2 ;; esac
. "$(dirname "$0")/lib.sh"
log=$(mktemp /tmp/demo-setup.XXXXXX)
trap 'rm -f "$log"' EXIT

packages=(build-essential cmake pkg-config libsdl2-dev libgtk-3-dev libmpg123-dev
          libpng-dev libgl-dev libegl-dev libgl1-mesa-dri libegl-mesa0 libglx-mesa0
          libimgui-dev)
if [ "$mode" = test ]; then
  # libx11-dev: the player end-to-end test reads window state and sends close
  # requests with Xlib.
  packages+=(libgtest-dev xvfb xauth xdotool libx11-dev sox lame ffmpeg pulseaudio pulseaudio-utils
             openssh-server openssh-client parallel rsync)
  # The capture farm's Slurm test starts its own one-node cluster (munged,
  # slurmctld, slurmd) in a scratch folder: nothing is started here.
  packages+=(slurmctld slurmd slurm-client munge)
  # The Windows build, cross-compiled and run under Wine; mpg123 decodes the
  # reference that the Windows decoder is compared with.
  packages+=(g++-mingw-w64-x86-64-posix wine wine64 libgl1 mpg123)
  # The browser build (scripts/build-web.sh) and its checks in headless
  # Chromium and in Firefox (under Xvfb), served by python3's http.server and
  # driven by puppeteer-core from npm.
  packages+=(emscripten nodejs glslang-tools chromium firefox-esr python3)
  # Debian's nodejs comes without npm; other builds of Node.js (NodeSource's)
  # bring their own, which Debian's npm package conflicts with.
  command -v npm >/dev/null || packages+=(npm)
  # zink (OpenGL on Vulkan) and lavapipe (Vulkan on the CPU): the second
  # OpenGL of the tests labelled zink.
  packages+=(mesa-vulkan-drivers)
  # A second compiler: the fast and gl tests are built with clang too.
  packages+=(clang)
  # The Debian package's test: lintian and the menu entry's validator.
  packages+=(lintian desktop-file-utils)
  # The fuzz targets (label fuzz): clang 14 with libFuzzer and the sanitizers.
  packages+=(clang-14 libclang-rt-14-dev)
fi
install_packages "${packages[@]}"
if [ "$mode" = test ]; then
  # The browsers' driver, at the versions and checksums of the lock file;
  # no browser is downloaded (the machine's own are used) and no install
  # script runs.
  quiet env PUPPETEER_SKIP_DOWNLOAD=1 npm ci --prefix "$root/tests/web" --ignore-scripts \
    --no-audit --no-fund
fi

jobs=$(nproc)
if [ "$mode" = player ]; then
  cmake_folder "$root/build" -DDEMO_TESTS=OFF --target player
  cd "$root/assets"
  # exec leaves no shell behind to run the exit trap.
  rm -f "$log"
  trap - EXIT
  exec "$root/build/player"
fi
if [ "$mode" = studio ]; then
  cmake_folder "$root/build" -DDEMO_TESTS=OFF --target studio
  echo "built $root/build/studio"
  exit 0
fi

# Warnings are errors here (DEMO_WERROR), in every build type and compiler
# below: Release with GCC (what a packager builds), the default
# RelWithDebInfo with the sanitizers, Debug with clang.
cmake_folder "$root/build" -DDEMO_TESTS=ON -DDEMO_WERROR=ON -DCMAKE_BUILD_TYPE=Release
cmake_folder "$root/build-sanitize" -DDEMO_SANITIZE=ON -DDEMO_WERROR=ON
# ThreadSanitizer: only the threaded music code (audio callback and clock).
cmake_folder "$root/build-tsan" -DDEMO_TSAN=ON -DDEMO_WERROR=ON --target shell_music_clock_test shell_music_test
CC=clang CXX=clang++ cmake_folder "$root/build-clang" -DDEMO_TESTS=ON -DDEMO_WERROR=ON -DCMAKE_BUILD_TYPE=Debug

# The end-to-end tests start their own X servers (Xvfb) and PulseAudio
# servers with a null sink, or use SDL's dummy and disk audio drivers, so no
# display or sound card is needed here.
status=0
# The test command is what CI runs: tests that may skip on a machine without
# OpenGL (the golden frames) must fail here instead.
export CI=${CI:-true}
# Runs one build's tests and prints ctest's summary line; a run that found no
# tests, or ended before its summary, is a failure too.
# Set runner to a command that ctest runs inside (the Wine environment).
runner=()
run_tests() {
  local name=$1 dir=$2 summary shown=0
  shift 2
  if ! ${runner[@]+"${runner[@]}"} ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$jobs" "$@" >"$log" 2>&1; then
    status=1
    shown=1
    cat "$log" >&2
  fi
  if summary=$(grep -E 'tests passed|tests failed' "$log"); then
    echo "$name: $summary"
  else
    status=1
    [ $shown -eq 1 ] || cat "$log" >&2
    echo "$name: ctest printed no summary" >&2
  fi
}
run_tests build "$root/build" -LE '^(web|fuzz)$'
# The fuzz targets: their clang build, then each target for a bounded time.
run_tests fuzz "$root/build" -L '^fuzz$'
# The browser build: the site into dist/web, then its checks in Chromium
# and Firefox (label web), against the Linux build's capture tool.
quiet env DEMO_WERROR=ON "$root/scripts/build-web.sh" "$root/build-web"
run_tests browser "$root/build" -L '^web$'

run_tests clang "$root/build-clang" -L '^(fast|gl)$'
run_tests sanitizers "$root/build-sanitize"
# The ThreadSanitizer build holds only the music tests.
TSAN_OPTIONS="suppressions=$root/tests/shell/tsan_suppressions.txt" \
  run_tests "thread sanitizer" "$root/build-tsan" -R "^shell_music"

# The Windows build: cross-compiled, its tests run through Wine in one Wine
# environment (a prefix and an Xvfb of its own, removed afterwards).
cmake_folder "$root/build-win" -DDEMO_TESTS=ON -DDEMO_WERROR=ON \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake"
runner=("$root/tests/win32/with_wine.sh")
run_tests windows "$root/build-win"
exit $status
