# Cross build for 64-bit Windows with Debian's mingw-w64 (posix threads), tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static runtime libraries, so the executables run without any mingw DLL beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Executables whose entry point is wmain link with these options.
set(TAMBLIX_WMAIN_OPTIONS -municode)

# ctest and gtest_discover_tests run the .exe files through Wine, with its prefix and HOME in
# a scratch folder of the build.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../tools/wine/run.sh;${CMAKE_BINARY_DIR}/wine")

# nlohmann/json is header-only and Debian ships it for the host compiler alone: a package
# config in the build folder hands find_package the target that cmake/win32-deps.cmake makes,
# without putting /usr/include (and with it glibc's headers) on the cross compiler's path.
set(_tamblix_packages "${CMAKE_BINARY_DIR}/win32-packages")
if(NOT EXISTS "${_tamblix_packages}/nlohmann_jsonConfig.cmake")
  file(WRITE "${_tamblix_packages}/nlohmann_jsonConfig.cmake"
       "include(\"${CMAKE_CURRENT_LIST_DIR}/win32-deps.cmake\")\n")
  file(WRITE "${_tamblix_packages}/nlohmann_jsonConfigVersion.cmake"
       "include(/usr/share/cmake/nlohmann_json/nlohmann_jsonConfigVersion.cmake)\n")
endif()
set(nlohmann_json_DIR "${_tamblix_packages}" CACHE PATH "nlohmann_json package config (Windows build)")
