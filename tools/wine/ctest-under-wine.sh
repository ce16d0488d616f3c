#!/usr/bin/env bash
# Builds the Windows target with mingw-w64 and runs its tests under Wine:
# configure, build, a persistent wineserver for the run, ctest, then the server stopped.
#   tools/wine/ctest-under-wine.sh [BUILD_DIR] [-- extra ctest arguments]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/win64}
[ $# -gt 0 ] && shift
[ "${1:-}" = "--" ] && shift
jobs=${TAMBLIX_JOBS:-$(nproc)}

cmake --preset win64 -B "$build" >/dev/null
cmake --build "$build" -j "$jobs"

scratch="$PWD/$build/wine"
export WINEPREFIX="$scratch/prefix" HOME="$scratch/home" WINEDEBUG=-all
unset DISPLAY WAYLAND_DISPLAY
# Creates the prefix once, before the tests start in parallel.
tools/wine/run.sh "$scratch" cmd.exe /c exit 0
# A persistent server: each test then starts in a fraction of a second.
wineserver -p
trap 'wineserver -k || true' EXIT
ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 120 "$@"
