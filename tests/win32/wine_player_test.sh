#!/usr/bin/env bash
# The Windows player end to end, under Wine in a virtual desktop on Xvfb:
# the setup dialog driven by keys, the window, the picture (on llvmpipe and on
# zink), the display mode and its restore, Escape, Alt+F4 while loading,
# Cancel, no display and a broken music file. (The music's end is in the
# music tests: a frame at these sizes takes seconds on a software renderer
# under Wine.) There is no sound device, so the music runs on the silent
# clock throughout.
#   tests/win32/wine_player_test.sh PLAYER_EXE SHORT_MP3 LONG_MP3
# Sets up its own Wine environment unless it runs inside one (with_wine.sh).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${DEMO_WINE_READY:-}" ]; then exec "$here/with_wine.sh" "$0" "$@"; fi
player=$(realpath "$1")
short_track=$(realpath "$2")
long_track=$(realpath "$3")

work=$(mktemp -d /tmp/demo-wine-player.XXXXXX)
. "$here/../support/desktop_checks.sh"
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL [$case_name]: $*" >&2
  failures=$((failures + 1))
}
case_name=""

# xdotool prints focus noise under Wine.
xdo() { xdotool "$@" 2>/dev/null; }

# A key pressed and released slowly enough for a polling program to see it.
press() {
  local key
  for key in "$@"; do
    xdo keydown "$key"; sleep 0.1; xdo keyup "$key"; sleep 0.1
  done
}

# Starts the player in a folder of its own whose audio.mp3 is $1.
start_player() {
  run_dir="$work/$case_name"
  mkdir -p "$run_dir"
  cp "$1" "$run_dir/audio.mp3"
  (cd "$run_dir" && exec wine "$player" >"$run_dir/stderr.txt" 2>&1) &
  pid=$!
}

# The dialog: $1 Down presses in the combo box, then "checked" toggles the
# windowed box; Return is OK.
choose() {
  if ! wait_window Setup 60 >/dev/null; then fail "no setup dialog"; return 1; fi
  sleep 0.5
  local i
  for ((i = 0; i < $1; ++i)); do press Down; done
  [ "$2" = checked ] && press Tab space
  press Return
}

geometry() {  # "WxH+X+Y" of window $1
  xdo getwindowgeometry --shell "$1" |
    awk -F= '{v[$1]=$2} END {print v["WIDTH"] "x" v["HEIGHT"] "+" v["X"] "+" v["Y"]}'
}

# Waits up to $3 seconds for window $1 to have geometry $2 (a window can be
# shown before its final size reaches the X server on a busy machine).
wait_geometry() {
  local deadline=$((SECONDS + $3))
  while [ "$(geometry "$1")" != "$2" ]; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.2
  done
}

wine_desktop_size() {
  local id try
  for try in 1 2 3 4 5; do
    id=$(xdo search --name "Wine desktop" | head -n 1)
    if [ -n "$id" ]; then geometry "$id" | cut -d+ -f1; return; fi
    sleep 0.5
  done
}

# Waits up to $2 seconds for text $1 in the player's output.
wait_output() {
  local deadline=$((SECONDS + $2))
  while [ $SECONDS -lt $deadline ]; do
    grep -qF "$1" "$run_dir/stderr.txt" 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.2
  done
  grep -qF "$1" "$run_dir/stderr.txt" 2>/dev/null
}

# Waits up to $1 seconds for a picture that is not black, not flat and in
# colour (the loading bar is grey only; the demo fades in from white).
wait_picture() {
  local deadline=$((SECONDS + $1)) count mean sd colour
  while :; do
    read -r count mean sd colour <<<"$(screen_stats 1280x720)"
    if [ "${count:-0}" -eq 576 ] && [ "$mean" -gt 16 ] && [ "$sd" -gt 8 ] && [ "$colour" -gt 57 ]; then
      return 0
    fi
    if [ $SECONDS -ge $deadline ] || ! kill -0 "$pid" 2>/dev/null; then
      fail "no demo picture: $count pixels, mean $mean, deviation $sd, $colour in colour"
      return 1
    fi
    sleep 1
  done
}

# Waits for the music to start on the silent clock (up to 300 s: loading
# takes that long at these sizes under load), then up to $1 seconds for a
# demo picture.
wait_playing_picture() {
  if wait_output "playing silently" 300; then
    wait_picture "$1"
  else
    fail "music did not start on the silent clock: $(cat "$run_dir/stderr.txt")"
  fi
}

# ---- No display: no dialog can be shown, so the player cannot run: exit 1 -------
case_name=no-display
run_dir="$work/$case_name"
mkdir -p "$run_dir"
cp "$short_track" "$run_dir/audio.mp3"
(cd "$run_dir" && unset DISPLAY && exec wine "$player" >"$run_dir/stderr.txt" 2>&1) &
pid=$!
wait_exit 60
[ "$status" -eq 1 ] || fail "exit code $status"
grep -qF "player: cannot show the setup dialog: no display available" "$run_dir/stderr.txt" ||
  fail "stderr: $(cat "$run_dir/stderr.txt")"

# ---- A broken music file: a message box, then exit 1 -----------------------------
case_name=broken-music
printf 'This is not music.\n' >"$work/broken.mp3"
start_player "$work/broken.mp3"
# The first window of a new Wine environment can take a while on a busy machine.
if box=$(wait_window 'Made with Dravelin: error' 180); then
  [ -z "$(xdo search --name '^Setup$')" ] || fail "the setup dialog is shown too"
  # OK, once the box has the keyboard (it may take a moment to get it).
  for _ in $(seq 20); do
    sleep 0.5
    press Return
    sleep 0.5
    kill -0 "$pid" 2>/dev/null || break
  done
  wait_exit 20
  [ "$status" -eq 1 ] || fail "exit code $status"
  grep -qF "audio.mp3: no MPEG audio data found" "$run_dir/stderr.txt" ||
    fail "stderr: $(cat "$run_dir/stderr.txt")"
else
  fail "no message box"
  wait_exit 1
fi

# ---- 1280 x 720 windowed: the window at that size on the unchanged desktop;
# Alt+F4 while loading ends the player before the music starts ------------------
case_name=windowed-close-while-loading
start_player "$long_track"
if choose 1 checked; then
  if window=$(wait_window 'Made with Dravelin' 30); then
    wait_geometry "$window" 1280x720+0+0 30 || fail "window $(geometry "$window")"
    [ "$(wine_desktop_size)" = 1600x900 ] || fail "desktop $(wine_desktop_size) while loading"
    sleep 1
    press alt+F4
    wait_exit 60
    [ "$status" -eq 0 ] || fail "exit code $status"
    ! grep -qF "playing silently" "$run_dir/stderr.txt" || fail "the music started"
  else
    fail "no player window"
    wait_exit 1
  fi
fi

# ---- 1280 x 720 fullscreen: the mode changes, the demo is drawn at that size,
# Escape ends it and the mode comes back ------------------------------------
case_name=fullscreen
before=$(wine_desktop_size)
start_player "$long_track"
if choose 1 unchecked; then
  if window=$(wait_window 'Made with Dravelin' 30); then
    sleep 1
    [ "$(wine_desktop_size)" = 1280x720 ] || fail "desktop $(wine_desktop_size) while playing"
    wait_geometry "$window" 1280x720+0+0 30 || fail "window $(geometry "$window")"
    wait_playing_picture 120
    press Escape
    wait_exit 60
    [ "$status" -eq 0 ] || fail "exit code $status"
  else
    fail "no player window"
    wait_exit 1
  fi
fi

# ---- On a second OpenGL: Wine draws with the machine's OpenGL, here Mesa's
# zink over lavapipe (OpenGL on Vulkan on the CPU), chosen by the environment.
# 1280 x 720 windowed: the demo is drawn with structure; the driver Mesa loaded
# is read from its own log, so a run on another driver fails ------------------
case_name=zink
zink_runtime="$work/zink-runtime"
mkdir -p "$zink_runtime"
export MESA_LOADER_DRIVER_OVERRIDE=zink LIBGL_ALWAYS_SOFTWARE=1 LIBGL_DEBUG=verbose
export XDG_RUNTIME_DIR="$zink_runtime"
start_player "$long_track"
unset MESA_LOADER_DRIVER_OVERRIDE LIBGL_ALWAYS_SOFTWARE LIBGL_DEBUG XDG_RUNTIME_DIR
if choose 1 checked; then
  if window=$(wait_window 'Made with Dravelin' 30); then
    wait_playing_picture 180
    grep -qF "zink_dri.so" "$run_dir/stderr.txt" ||
      fail "not drawn by zink: $(grep -F dri.so "$run_dir/stderr.txt" | head -n 3)"
    press Escape
    wait_exit 60
    [ "$status" -eq 0 ] || fail "exit code $status"
  else
    fail "no player window"
    wait_exit 1
  fi
fi

# ---- Cancel: exit 0, no window; the desktop is as it was before the
# fullscreen run (Wine keeps a mode nobody restored until its server ends) -----
case_name=cancel
start_player "$short_track"
if wait_window Setup 60 >/dev/null; then
  [ "$(wine_desktop_size)" = 1600x900 ] || fail "desktop $(wine_desktop_size), was $before"
  sleep 0.5
  press Escape
  wait_exit 20
  [ "$status" -eq 0 ] || fail "exit code $status"
  [ -z "$(xdo search --name '^Made with Dravelin$')" ] || fail "a player window appeared"
else
  fail "no setup dialog"
  wait_exit 1
fi

if [ $failures -gt 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "all Wine player checks passed"
