#!/usr/bin/env bash
# Restores the WebView2 SDK (headers, loader DLL, licence) from NuGet with the .NET SDK's own
# client into build/deps/nuget, where cmake/webview2.cmake finds it. Idempotent: a restored
# version is kept.
#   tools/windows-sdk/restore.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
version=$(sed -n 's/.*Include="Microsoft.Web.WebView2" Version="\[\(.*\)\]".*/\1/p' \
  tools/windows-sdk/webview2-sdk.csproj)
packages="$PWD/build/deps/nuget"
if [ -f "$packages/microsoft.web.webview2/$version/build/native/include/WebView2.h" ]; then
  exit 0
fi
if ! command -v dotnet >/dev/null; then
  echo "restore.sh: the .NET SDK (dotnet) is needed to restore the WebView2 SDK from NuGet" >&2
  exit 1
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp tools/windows-sdk/webview2-sdk.csproj "$scratch/"
DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 \
  dotnet restore "$scratch/webview2-sdk.csproj" --packages "$packages" -v quiet
test -f "$packages/microsoft.web.webview2/$version/build/native/include/WebView2.h"
