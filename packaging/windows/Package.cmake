# The Windows release archive (cmake --build --preset windows --target package): registerle.exe,
# the window when it is built, the README and the licence files, in one ZIP for portable use; and
# the installer (target installer, built with the programs). registerle.exe is linked statically;
# the window needs Qt's DLLs, its platform and style plugins and the MinGW runtime DLLs beside it.
# Windows file names ignore case: registerle.exe and RegisterLE.exe cannot share a folder, so the
# command line goes into cli\ when the window is there.
if(TARGET RegisterLE)
  install(TARGETS RegisterLE RUNTIME DESTINATION .)
  install(TARGETS registerle RUNTIME DESTINATION cli)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/setting.ini DESTINATION cli)
else()
  install(TARGETS registerle RUNTIME DESTINATION .)
endif()
if(TARGET RegisterLE AND RLE_QT_WINDOWS_PREFIX)  # the cross build's Qt (windeployqt elsewhere)
  install(FILES ${RLE_QT_WINDOWS_DLLS} ${RLE_MINGW_RUNTIME_DLLS} DESTINATION .)
  foreach(plugin ${RLE_QT_WINDOWS_PLUGINS})
    get_filename_component(folder ${plugin} DIRECTORY)
    install(FILES ${RLE_QT_WINDOWS_PREFIX}/plugins/${plugin} DESTINATION ${folder})
  endforeach()
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/setting.ini DESTINATION .)
  # Qt's own texts in Japanese, from the build machine's qt6-translations-l10n: .qm files are the
  # same on every platform, and the window looks for them in translations\ beside itself.
  if(EXISTS /usr/share/qt6/translations/qtbase_ja.qm)
    install(FILES /usr/share/qt6/translations/qtbase_ja.qm DESTINATION translations)
  else()
    message(WARNING "qt6-translations-l10n is missing: Qt's buttons stay English in a Japanese window")
  endif()
  # Qt is LGPL-3 (its bundled zlib, pcre2, libpng, libjpeg, freetype, harfbuzz and
  # double-conversion under their own notices, all in Debian's copyright file of qt6-base).
  foreach(entry
          "/usr/share/doc/libqt6core6/copyright:qt6-base.txt"
          "/usr/share/common-licenses/LGPL-3:LGPL-3.txt"
          "/usr/share/common-licenses/GPL-3:GPL-3.txt")
    string(REPLACE ":" ";" entry "${entry}")
    list(GET entry 0 file)
    list(GET entry 1 name)
    if(EXISTS ${file})
      install(FILES ${file} DESTINATION licenses RENAME ${name})
    endif()
  endforeach()
endif()
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/LICENSE.txt DESTINATION .)

# The notices of what is linked into the programs, as the build machine's packages give them.
foreach(entry
        "gcc-mingw-w64-base:gcc-runtime.txt"
        "mingw-w64-common:mingw-w64-runtime.txt"
        "libcli11-dev:cli11.txt"
        "nlohmann-json3-dev:nlohmann-json.txt")
  string(REPLACE ":" ";" entry "${entry}")
  list(GET entry 0 package)
  list(GET entry 1 name)
  if(EXISTS /usr/share/doc/${package}/copyright)
    install(FILES /usr/share/doc/${package}/copyright DESTINATION licenses RENAME ${name})
  endif()
endforeach()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME RegisterLE)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_SYSTEM_NAME windows-x64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
include(CPack)

# The installer (NSIS): the same tree, per machine into Program Files.
find_program(RLE_MAKENSIS makensis)
if(TARGET RegisterLE AND RLE_QT_WINDOWS_PREFIX AND RLE_MAKENSIS)
  set(RLE_INSTALLER ${PROJECT_BINARY_DIR}/package/RegisterLE-${PROJECT_VERSION}-windows-x64-setup.exe)
  set(stage ${PROJECT_BINARY_DIR}/installer-stage)
  add_custom_command(
    OUTPUT ${RLE_INSTALLER}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage}
    COMMAND ${CMAKE_COMMAND} --install ${PROJECT_BINARY_DIR} --prefix ${stage}
    COMMAND ${RLE_MAKENSIS} -V2 -DVERSION=${PROJECT_VERSION}.0 -DSTAGE=${stage} -DOUTFILE=${RLE_INSTALLER}
            ${CMAKE_CURRENT_LIST_DIR}/RegisterLE.nsi
    DEPENDS registerle RegisterLE ${CMAKE_CURRENT_LIST_DIR}/RegisterLE.nsi ${CMAKE_CURRENT_LIST_DIR}/setting.ini
            ${CMAKE_CURRENT_LIST_DIR}/LICENSE.txt
    COMMENT "Building the installer"
    VERBATIM)
  add_custom_target(installer ALL DEPENDS ${RLE_INSTALLER})
endif()
