# Qt for the Windows window: the prefix that scripts/build-qt-windows makes in a cache folder outside
# the tree (unpacked here from the ready-made archive when there is one; the build from source takes
# an hour and is never started by a configure). The host's Qt 6.4.2 supplies moc, rcc and uic.
set(RLE_QT_WINDOWS_PREFIX "" CACHE PATH "Qt for Windows (MinGW-w64); empty: the one scripts/build-qt-windows makes")
if(NOT RLE_QT_WINDOWS_PREFIX)
  execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/build-qt-windows --no-source-build
                  OUTPUT_VARIABLE made OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "No Qt for Windows: run scripts/build-qt-windows (about an hour), or configure with "
                        "-DRLE_BUILD_GUI=OFF for the command line alone")
  endif()
  string(REGEX REPLACE ".*\n" "" made "${made}")
  set(RLE_QT_WINDOWS_PREFIX ${made} CACHE PATH "" FORCE)
endif()
list(APPEND CMAKE_PREFIX_PATH ${RLE_QT_WINDOWS_PREFIX})
list(APPEND CMAKE_FIND_ROOT_PATH ${RLE_QT_WINDOWS_PREFIX})
set(QT_HOST_PATH /usr CACHE PATH "")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "")

# The DLLs the Windows programs need beside them, in one folder: Qt's and the MinGW runtime's (Qt's
# DLLs link the shared C++ runtime; the programs themselves link it statically). The installer and
# the ZIP take exactly these; the tests under Wine find them through WINEPATH, the plugins
# through the prefix.
set(RLE_QT_WINDOWS_DLLS Qt6Core Qt6Gui Qt6Widgets)
list(TRANSFORM RLE_QT_WINDOWS_DLLS PREPEND ${RLE_QT_WINDOWS_PREFIX}/bin/)
list(TRANSFORM RLE_QT_WINDOWS_DLLS APPEND .dll)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll OUTPUT_VARIABLE stdcxx OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libgcc_s_seh-1.dll OUTPUT_VARIABLE gcc_s OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libwinpthread-1.dll OUTPUT_VARIABLE winpthread OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT EXISTS ${winpthread})
  set(winpthread /usr/${RLE_MINGW_TRIPLET}/lib/libwinpthread-1.dll)
endif()
set(RLE_MINGW_RUNTIME_DLLS ${stdcxx} ${gcc_s} ${winpthread})
set(RLE_QT_WINDOWS_PLUGINS platforms/qwindows.dll styles/qwindowsvistastyle.dll)
set(RLE_WINDOWS_RUNTIME_DIR ${CMAKE_BINARY_DIR}/runtime)
file(MAKE_DIRECTORY ${RLE_WINDOWS_RUNTIME_DIR})
foreach(dll ${RLE_QT_WINDOWS_DLLS} ${RLE_QT_WINDOWS_PREFIX}/bin/Qt6Test.dll ${RLE_MINGW_RUNTIME_DLLS})
  if(NOT EXISTS ${dll})
    message(FATAL_ERROR "${dll} is missing")
  endif()
  get_filename_component(name ${dll} NAME)
  file(CREATE_LINK ${dll} ${RLE_WINDOWS_RUNTIME_DIR}/${name} SYMBOLIC)
endforeach()
# Qt's offscreen platform on Windows reads fonts from one folder; Wine has none for it.
set(RLE_WINDOWS_TEST_FONTS ${CMAKE_BINARY_DIR}/fonts)
file(MAKE_DIRECTORY ${RLE_WINDOWS_TEST_FONTS})
foreach(font /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf /usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc)
  if(EXISTS ${font})
    get_filename_component(name ${font} NAME)
    file(CREATE_LINK ${font} ${RLE_WINDOWS_TEST_FONTS}/${name} SYMBOLIC)
  endif()
endforeach()
set(RLE_WINE_QT_ENV "WINEPATH=Z:${RLE_WINDOWS_RUNTIME_DIR};WINEQT_PLUGIN_PATH=Z:${RLE_QT_WINDOWS_PREFIX}/plugins")
