#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need.
# Idempotent: when every package is present it only checks and returns.
set -euo pipefail

packages=(
  # toolchain
  cmake ninja-build g++ clang libclang-rt-14-dev clang-format pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # libraries
  nlohmann-json3-dev libbrotli-dev libssl-dev libpng-dev zlib1g-dev
  # desktop shell
  libgtk-3-dev libwebkit2gtk-4.1-dev xvfb xauth xdotool x11-utils imagemagick
  fonts-dejavu-core xdg-utils
  # page tests
  chromium nodejs npm
  # Windows backend
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64 dpkg-dev
  # tools used by tests and scripts
  python3 procps psmisc
)

missing=()
for p in "${packages[@]}"; do
  # node and npm may come from outside Debian's packages; accept them when on PATH.
  case "$p" in nodejs) command -v node >/dev/null && continue ;; npm) command -v npm >/dev/null && continue ;; esac
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [ "$status" = installed ] || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The WebView2 SDK of the Windows build, from NuGet, and the source of its Brotli decoder, from
# Debian's archive. NuGet is reached through the .NET SDK, which Debian does not package: without
# it the Linux program still builds and runs, and the Windows build says what it lacks.
if command -v dotnet >/dev/null; then
  "$(dirname "$0")/windows-sdk/restore.sh"
else
  echo "install-deps.sh: no .NET SDK (dotnet); the Windows build needs it for the WebView2 SDK" >&2
fi
"$(dirname "$0")/windows-sdk/brotli-source.sh"
