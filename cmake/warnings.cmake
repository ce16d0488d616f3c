# Warnings for the project's own targets: tamblix_warnings(<target>)
function(tamblix_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor)
  # GCC 12 at -O2/-O3 reports false -Wrestrict errors inside libstdc++'s string concatenation
  # (GCC bug 105329), and strings inside a std::optional<std::variant> temporary as maybe used
  # uninitialized where they are moved from; neither says anything of our code.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict)
    if(CMAKE_BUILD_TYPE STREQUAL "Release")
      target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
    endif()
  endif()
  if(TAMBLIX_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
