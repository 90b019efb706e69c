# Toolchain for building Qt itself for Windows x86-64 (scripts/build-qt-windows): MinGW-w64 GCC with
# the posix thread model, shared runtime. The programs use mingw-w64.cmake.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(RLE_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${RLE_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${RLE_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${RLE_MINGW_TRIPLET}-windres)
set(CMAKE_AR /usr/bin/${RLE_MINGW_TRIPLET}-ar CACHE FILEPATH "ar")
set(CMAKE_RANLIB /usr/bin/${RLE_MINGW_TRIPLET}-ranlib CACHE FILEPATH "ranlib")

# Target headers, libraries and packages from the MinGW sysroot only; programs from the build machine.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${RLE_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
