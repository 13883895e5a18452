# shellcheck shell=bash
# What the end-to-end player tests on an X server share: the screen's
# statistics, waits for a window and for the player's end, and the clean-up.
# Sourced by a test that sets work (its scratch folder), keeps the running
# player's pid in pid and defines fail MESSAGE.

pid=""

# Run at exit: the player ended, then the test's own extra_cleanup if it has
# one, then the scratch folder removed.
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  if declare -F extra_cleanup >/dev/null; then extra_cleanup; fi
  rm -rf "$work"
}

# screen_stats WxH: the screen's top-left WxH scaled to 32x18 pixels, as
# "count mean deviation colourful-pixels" (a pixel is colourful when its
# channels differ by more than 24).
screen_stats() {
  ffmpeg -loglevel error -f x11grab -draw_mouse 0 -video_size "$1" -i "$DISPLAY+0,0" \
         -frames:v 1 -vf scale=32:18 -f rawvideo -pix_fmt rgb24 - 2>/dev/null |
    od -An -v -tu1 |
    awk '{for (i = 1; i <= NF; ++i) v[n++] = $i}
         END {
           for (p = 0; p < n; p += 3) {
             r = v[p]; g = v[p + 1]; b = v[p + 2]; y = (r + g + b) / 3
             s += y; ss += y * y; m++
             hi = r; if (g > hi) hi = g; if (b > hi) hi = b
             lo = r; if (g < lo) lo = g; if (b < lo) lo = b
             if (hi - lo > 24) colour++
           }
           if (m == 0) { print "0 0 0 0"; exit }
           mean = s / m; sd = sqrt(ss / m - mean * mean)
           printf "%d %d %d %d\n", m, mean, sd, colour + 0
         }'
}

# wait_window NAME SECONDS [SEARCH_OPTION...]: prints the first window whose
# whole name is NAME, waiting up to SECONDS for it; fails at once when the
# player has ended. The options go to xdotool search (e.g. --onlyvisible).
wait_window() {
  local name=$1 deadline=$((SECONDS + $2)) id
  shift 2
  while [ $SECONDS -lt $deadline ]; do
    id=$(xdotool search "$@" --name "^$name\$" 2>/dev/null | head -n 1)
    if [ -n "$id" ]; then echo "$id"; return 0; fi
    [ -z "$pid" ] || kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.2
  done
  return 1
}

# wait_exit SECONDS: waits up to SECONDS for the player to end and leaves
# its exit code in status; one that does not end is a failure, and killed.
wait_exit() {
  local deadline=$((SECONDS + $1))
  while kill -0 "$pid" 2>/dev/null && [ $SECONDS -lt $deadline ]; do sleep 0.2; done
  if kill -0 "$pid" 2>/dev/null; then
    fail "still running after $1 s"
    kill "$pid" 2>/dev/null
  fi
  wait "$pid"
  status=$?
  pid=""
}
