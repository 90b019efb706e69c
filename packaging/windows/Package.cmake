# The Windows release archive (cmake --build --preset windows --target package): registerle.exe,
# the window when it is built, the README and the licence files, in one ZIP. The programs are
# linked statically and need nothing beside them.
install(TARGETS registerle RUNTIME DESTINATION .)
if(TARGET RegisterLE)
  install(TARGETS RegisterLE RUNTIME DESTINATION .)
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
