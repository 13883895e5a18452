#!/usr/bin/env bash
# The Debian package as a user meets it: built by scripts/build-deb.sh from
# BUILD_DIR, checked by lintian, installed with apt-get, played from an empty
# folder under Xvfb (the dialog, Return, frames, Escape, exit 0), a frame
# captured, the menu entry validated, then removed with nothing left behind.
#   tests/package/installed_package_test.sh BUILD_DIR
# Installs and removes a system package, so it needs root; elsewhere it skips
# (exit 77), except in CI.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(realpath "$1")

if [ "$(id -u)" -ne 0 ]; then
  echo "installing a package needs root" >&2
  [ -n "${CI:-}" ] && exit 1
  exit 77
fi
if dpkg-query -W -f='${Status}' windmill-demo 2>/dev/null | grep -q 'install ok installed'; then
  echo "windmill-demo is installed already; this test installs and removes its own" >&2
  exit 1
fi

work=$(mktemp -d /tmp/demo-package-test.XXXXXX)
. "$here/../support/desktop_checks.sh"
xvfb_pid="" installed=0
extra_cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  [ $installed -eq 1 ] && apt-get remove -y -qq windmill-demo >/dev/null 2>&1
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL [$step]: $*" >&2
  failures=$((failures + 1))
}
# Ends the test at a failure the later steps depend on.
stop() {
  fail "$@"
  exit 1
}

# A user's PATH on Debian holds /usr/games (from /etc/profile); root's, which
# this test runs with, does not.
case ":$PATH:" in *:/usr/games:*) ;; *) export PATH=$PATH:/usr/games ;; esac

step=build
deb=$(DEMO_DIST="$work/dist" "$root/scripts/build-deb.sh" "$build") || stop "build-deb.sh failed"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ "$(basename "$deb")" = "windmill-demo_${version}_$(dpkg --print-architecture).deb" ] ||
  fail "package named $(basename "$deb")"

step=lintian
lintian --fail-on error "$deb" >"$work/lintian.txt" 2>&1 || fail "$(cat "$work/lintian.txt")"

step=install
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$deb" \
  >"$work/apt.txt" 2>&1 || stop "$(tail -n 20 "$work/apt.txt")"
installed=1
dpkg -L windmill-demo | sort >"$work/files.txt"
[ "$(windmill-demo --version)" = "windmill-demo $version" ] || fail "windmill-demo --version: $(windmill-demo --version 2>&1)"
[ "$(windmill-demo-capture --version)" = "windmill-demo-capture $version" ] ||
  fail "windmill-demo-capture --version: $(windmill-demo-capture --version 2>&1)"
for page in windmill-demo.6.gz windmill-demo-capture.1.gz; do
  grep -q "/$page\$" "$work/files.txt" || fail "no manual page $page"
done

step=desktop-file
desktop-file-validate /usr/share/applications/windmill-demo.desktop >"$work/desktop.txt" 2>&1 ||
  fail "$(cat "$work/desktop.txt")"

# ---- Played from an empty folder: the installed music is found -------------------
step=play
empty=$work/empty
mkdir -p "$empty"
# A small screen: "native" plays at its size, quickly enough on llvmpipe.
Xvfb -displayfd 3 -screen 0 640x360x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 300); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || stop "Xvfb did not start"
export DISPLAY=":$(cat "$work/display")"

(cd "$empty" && SDL_AUDIODRIVER=dummy LP_NUM_THREADS=1 exec windmill-demo >"$work/play.txt" 2>&1) &
pid=$!
if dialog=$(wait_window Setup 120 --onlyvisible); then
  # Return takes OK from the list ("native").
  xdotool windowfocus --sync "$dialog" key --delay 100 Return 2>/dev/null
  if window=$(wait_window 'Made with Dravelin' 120 --onlyvisible); then
    # The demo's picture: lit and in colour (the loading bar is grey on black).
    deadline=$((SECONDS + 600)) drawn=0
    while [ $SECONDS -lt $deadline ] && kill -0 "$pid" 2>/dev/null; do
      read -r count mean _ colour <<<"$(screen_stats 640x360)"
      if [ "${count:-0}" -eq 576 ] && [ "$mean" -gt 16 ] && [ "$colour" -gt 57 ]; then drawn=1; break; fi
      sleep 1
    done
    [ $drawn -eq 1 ] || fail "no demo picture: ${count:-0} pixels, mean ${mean:-0}, ${colour:-0} in colour; $(cat "$work/play.txt")"
    # Held long enough for the main loop's poll to see it.
    xdotool windowfocus --sync "$window" keydown Escape sleep 0.1 keyup Escape 2>/dev/null
  else
    fail "no demo window: $(cat "$work/play.txt")"
  fi
else
  fail "no setup dialog: $(cat "$work/play.txt")"
fi
# It ends within a minute of Escape, with 0.
wait_exit 60
[ "$status" -eq 0 ] || fail "exit code $status: $(cat "$work/play.txt")"
[ -z "$(ls -A "$empty")" ] || fail "the player wrote into the folder: $(ls -A "$empty")"

# ---- A frame captured from the same empty folder -----------------------------------
step=capture
(cd "$empty" && LP_NUM_THREADS=1 windmill-demo-capture --size 64x36 --at 12 --out x.png) \
  >"$work/capture.txt" 2>&1 || fail "exit $?: $(cat "$work/capture.txt")"
# PNG signature, then the IHDR's width and height (64 = 0x40, 36 = 0x24).
header=$(od -An -tx1 -N24 "$empty/x.png" 2>/dev/null | tr -d ' \n')
[ "$header" = "89504e470d0a1a0a0000000d4948445200000040""00000024" ] ||
  fail "not a 64x36 PNG: $header"

# ---- Removed, nothing left ---------------------------------------------------------
step=remove
apt-get remove -y -qq windmill-demo >"$work/apt.txt" 2>&1 || fail "$(cat "$work/apt.txt")"
installed=0
while read -r path; do
  # Folders the system shares with other packages (/usr, /usr/share, ...)
  # stay; everything the package brought goes.
  if [ -d "$path" ] && [ ! -L "$path" ]; then
    dpkg -S "$path" >/dev/null 2>&1 && continue
    [ -n "$(ls -A "$path")" ] && continue
  fi
  [ -e "$path" ] || [ -L "$path" ] && fail "left behind: $path"
done <"$work/files.txt"
command -v windmill-demo >/dev/null && fail "windmill-demo is still on the PATH"

[ $failures -eq 0 ] || exit 1
echo "installed, played, captured and removed windmill-demo $version"
