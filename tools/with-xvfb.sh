#!/usr/bin/env bash
# Runs a command on a private Xvfb and returns its status:
#   tools/with-xvfb.sh [--screen WxHxD] COMMAND [ARGS...]
# The server picks a free display number itself (-displayfd) and tells it once it accepts
# clients. xvfb-run instead checks /tmp/.X*-lock for a free number and then starts the server:
# two runs started at the same moment can both take a number, and a run can start its command
# on a display that is not its own. Clients need the run's own cookie, and the server does not
# reset when its last client leaves, so a program that connects right after a short-lived tool
# (xdotool, xwininfo) left does not meet a server in the middle of a reset.
set -euo pipefail
screen=1600x1200x24
if [ "${1:-}" = --screen ]; then
  screen=$2
  shift 2
fi
[ $# -gt 0 ] || { echo "usage: $0 [--screen WxHxD] COMMAND [ARGS...]" >&2; exit 2; }

scratch=$(mktemp -d -t tamblix-xvfb.XXXXXX)
xvfb_pid=
stop_server() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap stop_server EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The server loads every cookie in its file whatever display the entry names; clients look
# theirs up by display number, so theirs is written once the number is known.
cookie=$(mcookie)
touch "$scratch/server" "$scratch/client"
xauth -q -f "$scratch/server" add :0 . "$cookie"

display_number=
for attempt in 1 2 3; do
  rm -f "$scratch/displayfd"
  mkfifo "$scratch/displayfd"
  Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset -auth "$scratch/server" \
    3>"$scratch/displayfd" </dev/null >"$scratch/xvfb.log" 2>&1 &
  xvfb_pid=$!
  if read -r -t 60 display_number <"$scratch/displayfd" && [ -n "$display_number" ]; then
    break
  fi
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
  xvfb_pid=
  display_number=
  echo "Xvfb did not start (attempt $attempt):" >&2
  tail -n 5 "$scratch/xvfb.log" >&2 || true
done
[ -n "$display_number" ] || { echo "Xvfb could not be started" >&2; exit 1; }

xauth -q -f "$scratch/client" add ":$display_number" . "$cookie"
set +e
DISPLAY=":$display_number" XAUTHORITY="$scratch/client" env -u WAYLAND_DISPLAY "$@"
status=$?
set -e
exit "$status"
