#!/usr/bin/env bash
# Builds the program with its demo runtime and starts it on the current display
# (under Xvfb when there is none, so the command still works on a headless machine).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
program=build/release/tamblix_terminal
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "no display: starting on a private Xvfb (not visible here)" >&2
  exec tools/with-xvfb.sh "$program" "$@"
fi
exec "$program" "$@"
