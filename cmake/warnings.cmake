# Warnings for the project's own targets: tamblix_warnings(<target>)
function(tamblix_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor)
  # GCC 12 reports false -Wrestrict errors inside libstdc++'s string concatenation at -O2/-O3
  # (GCC bug 105329); the warning says nothing about our code there.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
  if(TAMBLIX_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
