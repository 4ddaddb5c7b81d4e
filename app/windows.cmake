# The launcher as a Windows program: the window subsystem (no console), and a resource with its
# icon, the GUI library's manifest and a version block carrying the build number.
set(VELQO_ICON ${CMAKE_CURRENT_BINARY_DIR}/velqo.ico)
set(VELQO_RESOURCE_DIR ${CMAKE_BINARY_DIR}/resources)  # drawn by ui/
add_custom_command(
  OUTPUT ${VELQO_ICON}
  COMMAND convert ${VELQO_RESOURCE_DIR}/velqo_large_256X256.png -define icon:auto-resize=256,48,32,16 ${VELQO_ICON}
  DEPENDS ${VELQO_RESOURCE_DIR}/velqo_large_256X256.png
  COMMENT "Making the launcher's icon")
add_custom_target(velqo_icon DEPENDS ${VELQO_ICON})
configure_file(launcher.rc.in ${CMAKE_CURRENT_BINARY_DIR}/launcher.rc @ONLY)
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/launcher.rc PROPERTIES OBJECT_DEPENDS ${VELQO_ICON})
foreach(target_and_version IN ITEMS "launcher;${VELQO_LAUNCHER_VERSION}"
        "launcher_v${VELQO_TEST_LAUNCHER_VERSION};${VELQO_TEST_LAUNCHER_VERSION}")
  list(GET target_and_version 0 target)
  list(GET target_and_version 1 number)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/launcher.rc)
  target_compile_definitions(${target} PRIVATE $<$<COMPILE_LANGUAGE:RC>:VELQO_RC_VERSION=${number}>)
  set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE ON)
  add_dependencies(${target} velqo_icon)
  velqo_sign_program(${target})
endforeach()
# The system adds the ".exe" itself.
set_target_properties(launcher launcher_v${VELQO_TEST_LAUNCHER_VERSION} PROPERTIES OUTPUT_NAME launcher)
