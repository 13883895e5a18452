# shellcheck shell=bash
# Steps the set-up and build scripts share. Sourced, never run:
#   . "$(dirname "$0")/lib.sh"
# Sets root (the checkout) and script (the running script's name, for its
# messages). quiet and cmake_folder write to $log, which the script makes.

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
script=$(basename "$0" .sh)

# Messages to standard error, under the script's name.
say() { echo "$script: $*" >&2; }
die() { say "$*"; exit 1; }

# need_tools HINT TOOL...: stops, naming the first tool not on PATH and the
# packages (HINT) that bring them.
need_tools() {
  local hint=$1 tool
  shift
  for tool in "$@"; do
    command -v "$tool" >/dev/null || die "$tool is missing (apt-get install $hint)"
  done
}

# Runs a step silently; on failure shows its output and stops.
quiet() {
  if ! "$@" >"$log" 2>&1; then
    echo "failed: $*" >&2
    tail -n 200 "$log" >&2
    exit 1
  fi
}

# install_packages PACKAGE...: installs those not installed yet (as root, or
# through sudo), reading the package lists once per run and only when
# something is missing.
apt_lists_read=0
install_packages() {
  local missing=() p sudo=""
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  if [ "$apt_lists_read" -eq 0 ]; then
    quiet $sudo apt-get update -qq
    apt_lists_read=1
  fi
  quiet env DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# cmake_folder BUILD [CONFIGURE_OPTION...] [--target TARGET...]: configures
# the checkout into BUILD and builds the targets there (all without
# --target), quietly, on $jobs processors (default: all of them).
cmake_folder() {
  local build=$1 configure=()
  shift
  while [ $# -gt 0 ] && [ "$1" != --target ]; do
    configure+=("$1")
    shift
  done
  quiet cmake -S "$root" -B "$build" ${configure[@]+"${configure[@]}"}
  quiet cmake --build "$build" -j "${jobs:-$(nproc)}" "$@"
}
