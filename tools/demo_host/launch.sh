#!/usr/bin/env bash
# Started by the terminal window as: bash.exe launch.sh ROWS COLS
# Runs the demo host that lies beside this script.
exec "$(dirname "${BASH_SOURCE[0]}")/tamblix-demo-host" "$@"
