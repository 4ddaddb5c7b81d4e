# The Debian package of the launcher, made by `cpack -G DEB` in the build folder (read at the
# end of the top-level folder, when every target exists):
# velqo-launcher_<version>_amd64.deb with the launcher's files under /usr/lib/velqo, the
# bootstrap `velqo-launcher` and `velqo-support-report` on the PATH, the desktop entry for
# velqo:// links and the icons. Library dependencies are computed from the binaries.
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

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velqo-launcher)
set(CPACK_PACKAGE_VERSION ${VELQO_LAUNCHER_VERSION})
set(CPACK_PACKAGE_VENDOR Velqo)
set(CPACK_PACKAGE_CONTACT "Velqo support <support@velqo.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "launcher of the game Fenwix for velqo:// play links")
set(CPACK_PACKAGE_DESCRIPTION
    "Starts Fenwix from the game's web site: a play link runs the launcher, which installs or updates the game and starts it with the player's session. On first use the launcher is installed into the player's own folder, from where it keeps itself up to date.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils, desktop-file-utils")
include(CPack)
