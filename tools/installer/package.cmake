# The Debian package of the launcher, made by `cpack -G DEB` in the build folder (read at the
# end of the top-level folder, when every target exists):
# velqo-launcher_<version>_amd64.deb with the launcher's files under /usr/lib/velqo, the
# bootstrap `velqo-launcher` and `velqo-support-report` on the PATH with their manual pages,
# the desktop entry for velqo:// links, the icons, the copyright and the changelog. Library
# dependencies are computed from the binaries.
if(NOT VELQO_GUI)
  return()
endif()

set(VELQO_INSTALLER_DIR ${CMAKE_CURRENT_LIST_DIR})
install(TARGETS launcher velqo-reg velqo-support-report RUNTIME DESTINATION lib/velqo)
install(FILES ${CMAKE_BINARY_DIR}/bin/fenwix_splash.jpg DESTINATION lib/velqo)
install(PROGRAMS ${VELQO_INSTALLER_DIR}/velqo-install DESTINATION lib/velqo)
install(PROGRAMS ${VELQO_INSTALLER_DIR}/velqo-launcher DESTINATION bin)
# The support report on the PATH: a link into the launcher's folder.
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
file(CREATE_LINK ../lib/velqo/velqo-support-report ${CMAKE_BINARY_DIR}/package/velqo-support-report SYMBOLIC)
install(FILES ${CMAKE_BINARY_DIR}/package/velqo-support-report DESTINATION bin)
install(FILES ${VELQO_INSTALLER_DIR}/velqo-launcher.desktop DESTINATION share/applications)
foreach(size IN ITEMS 16 48 256)
  install(FILES ${CMAKE_BINARY_DIR}/bin/icons/hicolor/${size}x${size}/apps/velqo-launcher.png
          DESTINATION share/icons/hicolor/${size}x${size}/apps)
endforeach()

# What Debian's checker (lintian) asks of every package: the copyright in the machine-readable
# form, the changelog (this package carries no Debian revision, so its name is changelog.gz) and
# a manual page for each command on the PATH, compressed without a time stamp.
set(VELQO_PACKAGE_DOCS ${CMAKE_BINARY_DIR}/package/docs)
configure_file(${VELQO_INSTALLER_DIR}/debian/changelog.in ${VELQO_PACKAGE_DOCS}/changelog @ONLY)
configure_file(${VELQO_INSTALLER_DIR}/debian/velqo-launcher.1.in ${VELQO_PACKAGE_DOCS}/velqo-launcher.1 @ONLY)
configure_file(${VELQO_INSTALLER_DIR}/debian/velqo-support-report.1.in ${VELQO_PACKAGE_DOCS}/velqo-support-report.1 @ONLY)
set(VELQO_PACKAGE_COMPRESSED ${VELQO_PACKAGE_DOCS}/changelog.gz ${VELQO_PACKAGE_DOCS}/velqo-launcher.1.gz
                             ${VELQO_PACKAGE_DOCS}/velqo-support-report.1.gz)
find_program(VELQO_GZIP gzip REQUIRED)
add_custom_command(
  OUTPUT ${VELQO_PACKAGE_COMPRESSED}
  COMMAND ${VELQO_GZIP} -9 -n -k -f ${VELQO_PACKAGE_DOCS}/changelog ${VELQO_PACKAGE_DOCS}/velqo-launcher.1
          ${VELQO_PACKAGE_DOCS}/velqo-support-report.1
  DEPENDS ${VELQO_PACKAGE_DOCS}/changelog ${VELQO_PACKAGE_DOCS}/velqo-launcher.1 ${VELQO_PACKAGE_DOCS}/velqo-support-report.1
  COMMENT "Compressing the package's changelog and manual pages")
add_custom_target(velqo_package_docs ALL DEPENDS ${VELQO_PACKAGE_COMPRESSED})
install(FILES ${VELQO_INSTALLER_DIR}/debian/copyright ${VELQO_PACKAGE_DOCS}/changelog.gz
        DESTINATION share/doc/velqo-launcher)
install(FILES ${VELQO_PACKAGE_DOCS}/velqo-launcher.1.gz ${VELQO_PACKAGE_DOCS}/velqo-support-report.1.gz
        DESTINATION share/man/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velqo-launcher)
set(CPACK_PACKAGE_VERSION ${VELQO_LAUNCHER_VERSION})
set(CPACK_PACKAGE_VENDOR Velqo)
set(CPACK_PACKAGE_CONTACT "Velqo support <support@velqo.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "launcher of the game Fenwix for velqo:// play links")
# The long description in lines of at most 80 characters.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Starts Fenwix from the game's web site: a play link runs the launcher, which"
  "installs or updates the game and starts it with the player's session. On first"
  "use the launcher is installed into the player's own folder, from where it keeps"
  "itself up to date.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The package holds no game, only what downloads, installs and starts one.
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, desktop-file-utils")
include(CPack)
