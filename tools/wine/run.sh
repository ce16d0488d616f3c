#!/usr/bin/env bash
# Runs a Windows executable under Wine with its prefix and HOME in a scratch folder:
#   tools/wine/run.sh SCRATCH_DIR PROGRAM.exe [ARGS...]
# The first run creates the prefix (a few seconds); concurrent first runs wait for it.
set -euo pipefail
scratch=$1
shift
mkdir -p "$scratch/home"
export WINEPREFIX="$scratch/prefix"
export HOME="$scratch/home"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# No display: Wine runs headless and must not try to reach an X server of the caller.
unset DISPLAY WAYLAND_DISPLAY

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  (
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      wine wineboot.exe --init >/dev/null 2>&1 || true
      wineserver -w
    fi
  ) 9>"$scratch/prefix.lock"
fi

exec wine "$@"
