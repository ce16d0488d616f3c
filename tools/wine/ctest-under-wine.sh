#!/usr/bin/env bash
# Builds the Windows target with mingw-w64 and runs its tests under Wine: configure, build, a
# persistent wineserver (with Wine's services started) for the run, ctest, then the server
# stopped. The window tests get a second prefix and server of their own on a private Xvfb
# (tools/wine/run-display.sh): Wine makes no window without a display, and the rest stays
# headless. The stand-in WebView2 runtime in those tests shows the real page in Debian's
# Chromium, through the relay started here on loopback (TAMBLIX_STANDIN_RELAY, its port).
#   tools/wine/ctest-under-wine.sh [BUILD_DIR [extra ctest arguments]]
# BUILD_DIR, absolute or relative to the current directory, defaults to the checkout's
# build/win64.
set -euo pipefail
checkout=$(cd "$(dirname "$0")/../.." && pwd)
if [ $# -gt 0 ]; then
  build=$(realpath -m -- "$1")
  shift
else
  build=$checkout/build/win64
fi
cd "$checkout"
jobs=${TAMBLIX_JOBS:-$(nproc)}

cmake --preset win64 -B "$build" >/dev/null
cmake --build "$build" -j "$jobs"

scratch="$build/wine"
mkdir -p "$scratch/home"
export WINEPREFIX="$scratch/prefix" HOME="$scratch/home" WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY
# The prefix, made on the first run.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wine wineboot.exe --init </dev/null >/dev/null 2>&1 || true
  wineserver -w
fi
# A server that lasts until `wineserver -k`, with Wine's services and desktop started now, before
# the tests run in parallel; each test then starts in a fraction of a second.
wineserver -p </dev/null >/dev/null 2>&1 || true
wine rundll32.exe user32.dll,GetDesktopWindow </dev/null >/dev/null 2>&1 || true

# The window tests' display: Xvfb tells the display it took on a pipe once it accepts clients.
display_scratch="$build/wine-display"
mkdir -p "$display_scratch/home"
rm -f "$display_scratch/displayfd"
mkfifo "$display_scratch/displayfd"
Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3>"$display_scratch/displayfd" \
  </dev/null >/dev/null 2>&1 &
xvfb_pid=$!
relay_pid=
stop_servers() {
  [ -n "$relay_pid" ] && kill "$relay_pid" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
  WINEPREFIX="$display_scratch/prefix" wineserver -k 2>/dev/null || true
  kill "$xvfb_pid" 2>/dev/null || true
}
trap stop_servers EXIT
read -r -t 60 display_number <"$display_scratch/displayfd"
rm -f "$display_scratch/displayfd"
export TAMBLIX_WINE_DISPLAY=":$display_number"
(
  export WINEPREFIX="$display_scratch/prefix" HOME="$display_scratch/home" DISPLAY=$TAMBLIX_WINE_DISPLAY
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wine wineboot.exe --init </dev/null >/dev/null 2>&1 || true
    wineserver -w
  fi
  wineserver -p </dev/null >/dev/null 2>&1 || true
  wine rundll32.exe user32.dll,GetDesktopWindow </dev/null >/dev/null 2>&1 || true
)
# The stand-in's browser relay: its port, once it listens.
rm -f "$display_scratch/relay.port"
node tests/win32/webview2_standin/browser_relay.mjs "$display_scratch/relay.port" \
  </dev/null >"$display_scratch/relay.log" 2>&1 &
relay_pid=$!
for _ in $(seq 100); do
  [ -s "$display_scratch/relay.port" ] && break
  sleep 0.1
done
TAMBLIX_STANDIN_RELAY=$(cat "$display_scratch/relay.port")
export TAMBLIX_STANDIN_RELAY
ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 120 "$@"
