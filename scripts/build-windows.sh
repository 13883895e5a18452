#!/usr/bin/env bash
# Builds the Windows release on a Debian 12 machine: cross-compiles the
# player with mingw-w64 and packs dist/windmill-demo-windows.zip, holding
# player.exe, audio.mp3 and a short text on how to run it.
#   scripts/build-windows.sh
set -euo pipefail
. "$(dirname "$0")/lib.sh"
log=$(mktemp /tmp/demo-build-windows.XXXXXX)
stage=$(mktemp -d /tmp/demo-release.XXXXXX)
trap 'rm -rf "$log" "$stage"' EXIT

install_packages cmake make g++-mingw-w64-x86-64-posix

build="$root/build-win-release"
cmake_folder "$build" -DCMAKE_BUILD_TYPE=Release -DDEMO_TESTS=OFF \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" --target player

folder="$stage/windmill-demo"
mkdir -p "$folder" "$root/dist"
x86_64-w64-mingw32-strip -o "$folder/player.exe" "$build/player.exe"
cp "$root/assets/audio.mp3" "$folder/audio.mp3"
# Windows line ends, for Notepad.
sed 's/$/\r/' "$root/platform/win32/how_to_run.txt" >"$folder/README.txt"
zip="$root/dist/windmill-demo-windows.zip"
rm -f "$zip"
(cd "$stage" && cmake -E tar cf "$zip" --format=zip windmill-demo)
echo "$zip"
