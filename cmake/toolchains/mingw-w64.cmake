# Cross build for 64-bit Windows with MinGW-w64 (POSIX thread model for std::thread), static runtime
# so the programs run alone. Tests run through Wine when it is installed.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(RLE_MINGW_TRIPLET x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${RLE_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${RLE_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${RLE_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${RLE_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# The header-only libraries come from the build machine; only their own folders are exposed.
set(CLI11_DIR ${CMAKE_CURRENT_LIST_DIR}/../cross CACHE PATH "")
set(nlohmann_json_DIR ${CMAKE_CURRENT_LIST_DIR}/../cross CACHE PATH "")

find_program(RLE_WINE NAMES wine64 wine PATHS /usr/lib/wine)
if(RLE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${RLE_WINE})
endif()
