#!/usr/bin/env bash
# Runs a command inside one quiet, headless Wine environment: a new Wine prefix
# with a 1600x900 virtual desktop on a private 1920x1080 Xvfb, sound drivers off (no
# device: the player's silent clock), one wineserver kept up for the whole
# run. Everything is removed afterwards.
#   tests/win32/with_wine.sh COMMAND [ARGS...]
# Inside such an environment (DEMO_WINE_READY set) the command just runs.
set -euo pipefail
if [ -n "${DEMO_WINE_READY:-}" ]; then exec "$@"; fi

work=$(mktemp -d /tmp/demo-wine.XXXXXX)
xvfb_pid=""
cleanup() {
  WINEPREFIX="$work/prefix" wineserver -k >/dev/null 2>&1 || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

export WINEDEBUG=-all WINEPREFIX="$work/prefix"
export WINEDLLOVERRIDES="mscoree,mshtml,winealsa.drv,winepulse.drv="
unset WINESERVER WINELOADER

Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "with_wine: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(cat "$work/display")"

quiet() { "$@" </dev/null >/dev/null 2>&1; }
quiet timeout 120 wineboot -i
quiet wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f
quiet wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1600x900 /f
# Restarted so that the virtual desktop applies; then kept up, with Wine's
# own services started here and not by the first test (they would hold its
# output open).
quiet wineserver -k
quiet timeout 30 wineserver -w
quiet wineserver -p
quiet timeout 60 wine cmd /c exit

export DEMO_WINE_READY=1
status=0
"$@" || status=$?
exit $status
