# The Brotli decoder of the Windows build, built from Debian's brotli source package, which
# tools/windows-sdk/brotli-source.sh unpacks into build/deps/brotli/source (Debian has no mingw
# build of libbrotlidec). Makes tamblix::brotlidec: brotli's own static decoder and common
# libraries, built by its own CMakeLists with our toolchain; nothing else of it is built.
if(TARGET tamblix::brotlidec)
  return()
endif()
set(TAMBLIX_BROTLI_SOURCE_DIR "${PROJECT_SOURCE_DIR}/build/deps/brotli/source"
    CACHE PATH "The unpacked source of Debian's brotli package")
if(NOT EXISTS "${TAMBLIX_BROTLI_SOURCE_DIR}/c/include/brotli/decode.h")
  message(FATAL_ERROR
    "The brotli source is not in ${TAMBLIX_BROTLI_SOURCE_DIR}: run tools/windows-sdk/brotli-source.sh")
endif()
# Its CMakeLists asks for CMake 2.8.6; the notices about that say nothing about our build. The
# deprecation switch is read from the cache only, so it is set there for this one directory.
if(DEFINED CACHE{CMAKE_WARN_DEPRECATED})
  set(_tamblix_warn_deprecated "$CACHE{CMAKE_WARN_DEPRECATED}")
endif()
set(CMAKE_WARN_DEPRECATED OFF CACHE BOOL "" FORCE)
block()
  set(BROTLI_BUNDLED_MODE ON)
  set(BROTLI_DISABLE_TESTS ON)
  set(CMAKE_POLICY_DEFAULT_CMP0048 NEW)
  add_subdirectory("${TAMBLIX_BROTLI_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/brotli" EXCLUDE_FROM_ALL SYSTEM)
endblock()
if(DEFINED _tamblix_warn_deprecated)
  set(CMAKE_WARN_DEPRECATED "${_tamblix_warn_deprecated}" CACHE BOOL "" FORCE)
else()
  unset(CMAKE_WARN_DEPRECATED CACHE)
endif()
add_library(tamblix::brotlidec ALIAS brotlidec-static)
