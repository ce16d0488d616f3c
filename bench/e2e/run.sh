#!/usr/bin/env bash
# Runs the whole-program benchmarks in the real window under Xvfb and prints their table.
#   bench/e2e/run.sh [BUILD_DIR] [--json FILE] [--only STAGES] [--rounds N]
#   (BUILD_DIR defaults to build/release)
# Build it first: cmake --preset release && cmake --build --preset release
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build/release
if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then build=$1; shift; fi
if [ ! -x "$build/tamblix_terminal" ]; then
  echo "no program in $build: build the release preset first" >&2
  exit 2
fi
export TAMBLIX_BUILD_DIR=$build
exec tools/with-xvfb.sh --screen 1600x1200x24 \
  node --experimental-websocket --no-warnings bench/e2e/run.mjs "$@"
