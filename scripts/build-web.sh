#!/usr/bin/env bash
# Builds the demo for a web browser into dist/web/: index.html, player.js,
# player.wasm and audio.mp3. Needs Debian's emscripten, glslang-tools and
# nodejs (scripts/setup.sh test installs them).
#   scripts/build-web.sh [BUILD_FOLDER]     (default: build-web)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
build=${1:-$root/build-web}
dist=$root/dist/web
need_tools "emscripten glslang-tools nodejs" emcmake emcc glslangValidator node
# Debian's Node does not search its own module folder, where emscripten's
# acorn lives.
export NODE_PATH=${NODE_PATH:+$NODE_PATH:}/usr/share/nodejs
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# DEMO_WERROR=ON (the test command) makes warnings errors.
emcmake cmake -S "$root" -B "$build" -DDEMO_PLATFORM=web -DDEMO_TESTS=OFF -DDEMO_WERROR="${DEMO_WERROR:-OFF}" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-O2 -DCMAKE_C_FLAGS_RELEASE=-O2 \
  "${launcher[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)" --target player
# Written beside and moved in, so a reader never sees half a site.
staging=$(mktemp -d "$root/dist/.web.XXXXXX" 2>/dev/null || { mkdir -p "$root/dist"; mktemp -d "$root/dist/.web.XXXXXX"; })
trap 'rm -rf "$staging"' EXIT
cp "$root/platform/web/index.html" "$build/player.js" "$build/player.wasm" "$root/assets/audio.mp3" "$staging/"
rm -rf "$dist"
mv "$staging" "$dist"
chmod 755 "$dist"
trap - EXIT
echo "$script: $dist"
