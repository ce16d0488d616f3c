#!/usr/bin/env bash
# Checks the C++ layout, then builds and runs every test: the normal build (unit, integration and window tests, the window
# tests under Xvfb), the sanitizer builds, a short fuzz run, the Windows build under Wine, and the
# page tests in Chromium.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
fuzz_seconds=${TAMBLIX_FUZZ_SECONDS:-15}

step() { printf '\n=== %s ===\n' "$*"; }

build_and_test() {
  local preset=$1
  step "build and test: $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
}

step "format (clang-format)"
git ls-files -z '*.cc' '*.h' '*.c' | xargs -0 clang-format --dry-run -Werror
echo "formatted as .clang-format asks"

build_and_test dev
build_and_test asan
build_and_test tsan

step "fuzz: ${fuzz_seconds}s per target"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
for fuzzer in build/fuzz/tests/fuzz/fuzz_*; do
  [ -x "$fuzzer" ] || continue
  name=$(basename "$fuzzer")
  corpus=tests/fuzz/corpus/${name#fuzz_}
  work=$(mktemp -d)
  [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/
  "$fuzzer" -max_total_time="$fuzz_seconds" -print_final_stats=0 "$work" 2>&1 | tail -n 2
  rm -rf "$work"
done

step "Windows build under Wine"
if [ "$(uname -m)" = x86_64 ]; then
  tools/wine/ctest-under-wine.sh
else
  echo "skipped: Wine runs x86-64 Windows programs only on an x86-64 machine (this one is $(uname -m))"
fi

if [ -d tests/page ] && ls tests/page/*.test.mjs >/dev/null 2>&1; then
  step "page tests (Chromium)"
  npm ci --no-audit --no-fund --loglevel=error
  node --test --test-concurrency=2 tests/page/
fi
