#!/usr/bin/env bash
# Builds the Windows release on a Debian 12 machine: cross-compiles the
# player with mingw-w64 and packs dist/windmill-demo-windows.zip, holding
# player.exe, audio.mp3 and a short text on how to run it.
#   scripts/build-windows.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
log=$(mktemp /tmp/demo-build-windows.XXXXXX)
stage=$(mktemp -d /tmp/demo-release.XXXXXX)
trap 'rm -rf "$log" "$stage"' EXIT

quiet() {
  if ! "$@" >"$log" 2>&1; then
    echo "failed: $*" >&2
    tail -n 200 "$log" >&2
    exit 1
  fi
}

packages=(cmake make g++-mingw-w64-x86-64-posix)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
  quiet $sudo apt-get update -qq
  quiet env DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

build="$root/build-win-release"
quiet cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DDEMO_TESTS=OFF \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake"
quiet cmake --build "$build" -j "$(nproc)" --target player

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
