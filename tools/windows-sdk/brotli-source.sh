#!/usr/bin/env bash
# Fetches the source of Debian's brotli package into build/deps/brotli/source, where
# cmake/brotli.cmake builds its decoder with the mingw toolchain (Debian has no mingw build of
# libbrotlidec). apt runs on a private configuration that holds one deb-src entry, bookworm main
# (the security archive serves no source files for it), so the machine's own sources and package
# lists stay as they are. Idempotent: an unpacked source is kept.
#   tools/windows-sdk/brotli-source.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
deps="$PWD/build/deps/brotli"
if [ -f "$deps/source/c/include/brotli/decode.h" ]; then
  exit 0
fi
mkdir -p "$deps"
scratch=$(mktemp -d "$deps/fetch.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/sources.list.d" "$scratch/lists/partial" "$scratch/cache/archives/partial" \
  "$scratch/download"
# apt fetches as its own user where it can: let it read the lists and write the download folder.
chmod 755 "$scratch"
if [ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1; then chown _apt "$scratch/download"; fi
cat >"$scratch/sources.list.d/debian-source.sources" <<'SOURCES'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
apt=(apt-get -q
  -o Dir::Etc::sourcelist=/dev/null
  -o Dir::Etc::sourceparts="$scratch/sources.list.d"
  -o Dir::State::Lists="$scratch/lists"
  -o Dir::Cache="$scratch/cache")
# Each step's output is shown only when it fails.
quiet() {
  local out
  if ! out=$("$@" 2>&1); then
    printf '%s\n' "$out" >&2
    return 1
  fi
}
quiet "${apt[@]}" update
# apt checks the files against the archive's signed index; dpkg-source unpacks them and applies
# Debian's patches (the maintainer's own signature on the .dsc is not in any keyring here).
(cd "$scratch/download" && quiet "${apt[@]}" source --download-only brotli)
quiet dpkg-source -x "$scratch"/download/brotli_*.dsc "$scratch/source"
rm -rf "$deps/source"
mv "$scratch/source" "$deps/source"
test -f "$deps/source/c/include/brotli/decode.h"
