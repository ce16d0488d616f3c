#!/usr/bin/env bash
# Builds the Windows target with mingw-w64 and runs its tests under Wine: configure, build, a
# persistent wineserver (with Wine's services started) for the run, ctest, then the server
# stopped.
#   tools/wine/ctest-under-wine.sh [BUILD_DIR [extra ctest arguments]]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/win64}
[ $# -gt 0 ] && shift
jobs=${TAMBLIX_JOBS:-$(nproc)}

cmake --preset win64 -B "$build" >/dev/null
cmake --build "$build" -j "$jobs"

scratch="$PWD/$build/wine"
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
trap 'wineserver -k 2>/dev/null || true' EXIT
wine rundll32.exe user32.dll,GetDesktopWindow </dev/null >/dev/null 2>&1 || true
ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 120 "$@"
