# Installation and the packages: Debian's (cmake --build --preset release --target package) and the
# RPM for Fedora and openSUSE from the same install rules (cd build/release && cpack -G RPM): the
# command line, the window when it is built, the drive helper, the udev rule, desktop integration,
# manual pages and bash completion. The packages' scripts create the group registerle, give the helper
# its capability and apply the rule to drives already plugged in.
include(GNUInstallDirs)

set(RLE_PKG_DIR ${CMAKE_CURRENT_LIST_DIR})
set(RLE_PKG_BUILD ${PROJECT_BINARY_DIR}/packaging)
set(RLE_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/registerle)

# Manual pages and the changelog go in compressed, without time stamps.
find_program(RLE_GZIP gzip)
set(RLE_PKG_GZIPPED)
foreach(file registerle.1 RegisterLE.1 changelog.Debian)
  add_custom_command(
    OUTPUT ${RLE_PKG_BUILD}/${file}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${RLE_PKG_BUILD}
    COMMAND ${RLE_GZIP} -9 -n -c ${RLE_PKG_DIR}/${file} > ${RLE_PKG_BUILD}/${file}.gz
    DEPENDS ${RLE_PKG_DIR}/${file}
    VERBATIM)
  list(APPEND RLE_PKG_GZIPPED ${RLE_PKG_BUILD}/${file}.gz)
endforeach()
add_custom_target(rle_package_files ALL DEPENDS ${RLE_PKG_GZIPPED})

install(TARGETS registerle RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS registerle-helper RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/registerle)
install(FILES ${RLE_PKG_DIR}/70-registerle.rules DESTINATION lib/udev/rules.d)
install(FILES ${RLE_PKG_DIR}/registerle.bash-completion DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME registerle)
install(FILES ${RLE_PKG_BUILD}/registerle.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${RLE_PKG_DIR}/copyright DESTINATION ${RLE_DOC_DIR})
install(FILES ${RLE_PKG_BUILD}/changelog.Debian.gz DESTINATION ${RLE_DOC_DIR})
# This package is built for installation, not for upload to the Debian archive.
install(FILES ${RLE_PKG_DIR}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME registerle)
# The window's own icon; the PNGs are made from it (for s in 16 24 32 48 64 128 256; do rsvg-convert -w $s
# -h $s resources/gui/app.svg -o packaging/linux/icons/registerle-$s.png; done, rsvg-convert from librsvg2-bin).
install(FILES ${PROJECT_SOURCE_DIR}/resources/gui/app.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME registerle.svg)
foreach(size 16 24 32 48 64 128 256)
  install(FILES ${RLE_PKG_DIR}/icons/registerle-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME registerle.png)
endforeach()
if(TARGET RegisterLE)
  install(TARGETS RegisterLE RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${RLE_PKG_BUILD}/RegisterLE.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${RLE_PKG_DIR}/org.registerle.RegisterLE.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${RLE_PKG_DIR}/org.registerle.RegisterLE.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME registerle)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "RegisterLE developers <registerle@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "security lock manager for QV-DKL secure SSDs")
# The synopsis is the summary above; this is the long description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "RegisterLE manages the unlock keys of QV-DKL secure SSDs: NFC cards, user\n"
    "passwords and Wi-Fi access points. The first key begins the drive's security\n"
    "lock and the last key ends it. It also writes the drive's comment and saves\n"
    "its security log.\n"
    ".\n"
    "The package holds the window (RegisterLE), the command line (registerle) and\n"
    "a small drive helper, the only part with the capability CAP_SYS_RAWIO. The\n"
    "person at the machine uses drives without root right after install; others\n"
    "join the group registerle.")
string(REPLACE ";" "" CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcap2-bin, passwd, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "udev")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${RLE_PKG_DIR}/postinst ${RLE_PKG_DIR}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_STRIP_FILES ON)
# The RPM: the same files; the helper's capability in the file list and again in %post.
set(CPACK_RPM_PACKAGE_RELEASE 1)
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_LICENSE "LicenseRef-proprietary")
set(CPACK_RPM_PACKAGE_GROUP "Applications/System")
set(CPACK_RPM_PACKAGE_SUMMARY "Security lock manager for QV-DKL secure SSDs")
set(CPACK_RPM_PACKAGE_URL "https://registerle.example.org/")
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
string(REPLACE "\n.\n" "\n\n" CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_RPM_PACKAGE_DESCRIPTION}")
set(CPACK_RPM_PACKAGE_REQUIRES_POST "/usr/sbin/setcap, /usr/sbin/groupadd")
set(CPACK_RPM_POST_INSTALL_SCRIPT_FILE ${RLE_PKG_DIR}/rpm-post)
set(CPACK_RPM_POST_UNINSTALL_SCRIPT_FILE ${RLE_PKG_DIR}/rpm-postun)
set(CPACK_RPM_USER_FILELIST
    "%caps(cap_sys_rawio=ep) %attr(0755,root,root) /usr/libexec/registerle/registerle-helper"
    "%exclude /usr/share/lintian/overrides/registerle"
    "%exclude /usr/share/doc/registerle/changelog.Debian.gz")
# Folders the distributions' own packages hold.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
    /usr/lib/udev /usr/lib/udev/rules.d /usr/libexec /usr/share/applications /usr/share/metainfo
    /usr/share/bash-completion /usr/share/bash-completion/completions /usr/share/icons /usr/share/icons/hicolor
    /usr/share/lintian /usr/share/lintian/overrides /usr/share/man /usr/share/man/man1)
foreach(size 16x16 24x24 32x32 48x48 64x64 128x128 256x256 scalable)
  list(APPEND CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
       /usr/share/icons/hicolor/${size} /usr/share/icons/hicolor/${size}/apps)
endforeach()
set(CPACK_RPM_SPEC_MORE_DEFINE "%define _build_id_links none\n%define packager ${CPACK_PACKAGE_CONTACT}")
# Only what the install rules above name: not the test or benchmark targets' own rules.
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};ALL;/")
include(CPack)
