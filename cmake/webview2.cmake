# The WebView2 SDK of the Windows build, restored from NuGet by tools/windows-sdk/restore.sh.
# Makes tamblix::webview2: its headers as system headers (they trip our warnings otherwise) plus
# a folder with EventToken.h, which WebView2.h includes by that name while Debian's mingw ships
# it as eventtoken.h. The loader DLL is not linked: the program loads it at run time from its own
# folder (the static loader needs the MSVC runtime). TAMBLIX_WEBVIEW2_LOADER names the DLL and
# TAMBLIX_WEBVIEW2_LICENSE its licence, both shipped beside the program.
set(TAMBLIX_WEBVIEW2_VERSION 1.0.2903.40)
set(TAMBLIX_WEBVIEW2_DIR
    "${PROJECT_SOURCE_DIR}/build/deps/nuget/microsoft.web.webview2/${TAMBLIX_WEBVIEW2_VERSION}"
    CACHE PATH "The restored Microsoft.Web.WebView2 package")
# Set in every directory that includes this file, also after the first made the target.
set(TAMBLIX_WEBVIEW2_LOADER "${TAMBLIX_WEBVIEW2_DIR}/build/native/x64/WebView2Loader.dll")
set(TAMBLIX_WEBVIEW2_LICENSE "${TAMBLIX_WEBVIEW2_DIR}/LICENSE.txt")
if(TARGET tamblix::webview2)
  return()
endif()
if(NOT EXISTS "${TAMBLIX_WEBVIEW2_DIR}/build/native/include/WebView2.h")
  message(FATAL_ERROR "The WebView2 SDK is not in ${TAMBLIX_WEBVIEW2_DIR}: run tools/windows-sdk/restore.sh")
endif()
set(_webview2_shim "${CMAKE_BINARY_DIR}/webview2-shim")
file(WRITE "${_webview2_shim}/EventToken.h.new" "#pragma once\n#include <eventtoken.h>\n")
file(COPY_FILE "${_webview2_shim}/EventToken.h.new" "${_webview2_shim}/EventToken.h" ONLY_IF_DIFFERENT)
add_library(tamblix_webview2 INTERFACE)
add_library(tamblix::webview2 ALIAS tamblix_webview2)
target_include_directories(tamblix_webview2 SYSTEM INTERFACE
  "${TAMBLIX_WEBVIEW2_DIR}/build/native/include" "${_webview2_shim}")
