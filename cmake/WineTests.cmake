# Test executables of a cross build run under Wine: one ctest entry per executable (each Wine start
# costs a fraction of a second), in a throw-away prefix inside the build folder, headless, and the
# Wine server stopped at the end.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  message(STATUS "Wine not found: the Windows tests are built but not registered")
  function(rle_wine_test name)
  endfunction()
  return()
endif()
get_filename_component(RLE_WINE_DIR ${CMAKE_CROSSCOMPILING_EMULATOR} DIRECTORY)
find_program(RLE_WINESERVER NAMES wineserver64 wineserver HINTS ${RLE_WINE_DIR} PATHS /usr/lib/wine REQUIRED)
set(RLE_WINE_ENV "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix;WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=;DISPLAY=")

# A wineserver of an earlier run that is still going away can make the first wineboot fail at once:
# stop it and try again, a few times.
add_test(NAME wine_prefix
         COMMAND sh -c "for try in 1 2 3; do \"$0\" wineboot --init && exit 0; \"$1\" -k 2>/dev/null; sleep 2; done; exit 1"
                 ${CMAKE_CROSSCOMPILING_EMULATOR} ${RLE_WINESERVER})
set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine ENVIRONMENT "${RLE_WINE_ENV}" TIMEOUT 300)
# wineserver -k fails when the server has already left on its own; either way none is left running.
add_test(NAME wine_stop COMMAND sh -c "\"$0\" -k; true" ${RLE_WINESERVER})
set_tests_properties(wine_stop PROPERTIES FIXTURES_CLEANUP wine ENVIRONMENT "${RLE_WINE_ENV}")

# Named mutexes are global to the Wine prefix: a test that starts the program, or takes the program's
# own names, must not run beside another one that does ("Application is already running.").
set(RLE_WINE_PROGRAM_NAMES registerle_program_names)

# rle_wine_test(name [PROGRAM_NAMES]): PROGRAM_NAMES when the test holds the program's named mutexes.
function(rle_wine_test name)
  cmake_parse_arguments(ARG "PROGRAM_NAMES" "" "" ${ARGN})
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine ENVIRONMENT "${RLE_WINE_ENV}" TIMEOUT 600)
  if(ARG_PROGRAM_NAMES)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK ${RLE_WINE_PROGRAM_NAMES})
  endif()
endfunction()
