#!/usr/bin/env bash
# Runs a Windows executable under Wine on the window tests' X display:
#   tools/wine/run-display.sh SCRATCH_DIR PROGRAM.exe [ARGS...]
#
# Wine makes no window without a display, so the tests of windows run in a prefix of their own
# (SCRATCH_DIR/prefix) whose server and desktop tools/wine/ctest-under-wine.sh started on a
# private Xvfb (TAMBLIX_WINE_DISPLAY); the other tests stay headless in theirs.
set -euo pipefail
scratch=$1
shift
if [ -z "${TAMBLIX_WINE_DISPLAY:-}" ] || [ ! -f "$scratch/prefix/system.reg" ]; then
  echo "run-display.sh: the window tests run in the Windows test stage (tools/wine/ctest-under-wine.sh)" >&2
  exit 2
fi
export WINEPREFIX="$scratch/prefix"
export HOME="$scratch/home"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export DISPLAY=$TAMBLIX_WINE_DISPLAY
unset WAYLAND_DISPLAY
exec wine "$@"
