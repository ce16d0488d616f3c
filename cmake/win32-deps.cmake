# Libraries of the Windows build that Debian packages only for the host compiler.
# Included when WIN32 (directly, or through the package config that the toolchain file writes).

# nlohmann/json: header-only; its headers are linked into a folder of the build so that the
# cross compiler sees them and nothing else of /usr/include.
if(NOT TARGET nlohmann_json::nlohmann_json)
  set(_tamblix_win32_include "${CMAKE_BINARY_DIR}/win32-include")
  file(MAKE_DIRECTORY "${_tamblix_win32_include}")
  if(NOT EXISTS "${_tamblix_win32_include}/nlohmann")
    file(CREATE_LINK /usr/include/nlohmann "${_tamblix_win32_include}/nlohmann" SYMBOLIC)
  endif()
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${_tamblix_win32_include}")
endif()
set(nlohmann_json_FOUND TRUE)
