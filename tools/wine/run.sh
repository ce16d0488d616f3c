#!/usr/bin/env bash
# Runs a Windows executable under Wine with its prefix and HOME in a scratch folder:
#   tools/wine/run.sh SCRATCH_DIR PROGRAM.exe [ARGS...]
#
# The first run creates the prefix. Before the program runs there is always a wineserver for the
# prefix with Wine's own services and desktop already started, each with the null device for its
# standard streams: started by the first program instead, they would inherit its output pipe and
# hold it open, so that ctest would wait for them until its time limit. A server started here
# stays 60 s after its last program; tools/wine/ctest-under-wine.sh keeps its own up for the run.
set -euo pipefail
scratch=$1
shift
mkdir -p "$scratch/home"
export WINEPREFIX="$scratch/prefix"
export HOME="$scratch/home"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# Headless: Wine must not reach for an X server of the caller.
unset DISPLAY WAYLAND_DISPLAY

(
  flock 9
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wine wineboot.exe --init </dev/null >/dev/null 2>&1 9>&- || true
    wineserver -w 9>&-
  fi
  # Exit status 0 only when no server was running: then its services are started here.
  # (The lock's descriptor is closed for them: a server that kept it would hold the lock.)
  if wineserver -p60 </dev/null >/dev/null 2>&1 9>&-; then
    wine rundll32.exe user32.dll,GetDesktopWindow </dev/null >/dev/null 2>&1 9>&- || true
  fi
) 9>"$scratch/prefix.lock"

exec wine "$@"
