# Warnings for every target of ours; -Werror only where asked, so a newer compiler never breaks a user's build.
option(RLE_WERROR "Treat warnings as errors" OFF)
function(rle_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(RLE_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
    # GCC 12 at -O3 reports these from inlined std::string code that cannot overflow
    # (GCC bugs 105329 and 105651); they stay warnings, not errors.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
      target_compile_options(${target} PRIVATE -Wno-error=restrict -Wno-error=array-bounds -Wno-error=stringop-overflow)
    endif()
  endif()
endfunction()

# rle_library(name SOURCES ... DEPS ...): a layer library rooted at src/ for includes.
function(rle_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  rle_warnings(${name})
endfunction()
