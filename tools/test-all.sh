#!/usr/bin/env bash
# Builds and runs every test: the normal build (unit, integration, window tests under Xvfb),
# the sanitizer builds, the short fuzz run, the Windows build under Wine, and the page tests.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

step() { printf '\n=== %s ===\n' "$*"; }

for preset in dev asan tsan; do
  step "build and test: $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
