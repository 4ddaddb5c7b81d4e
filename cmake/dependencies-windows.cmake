# The libraries of the Windows build, built for the target from Debian's sources by
# scripts/windows-deps.sh into the prefix VELQO_WINDOWS_DEPS, all static. The targets have the
# same names as those of the build for this machine, so that core/, ui/ and app/ link the same way.
set(VELQO_WINDOWS_DEPS_MARK "${VELQO_WINDOWS_DEPS}/.complete")
if(NOT EXISTS "${VELQO_WINDOWS_DEPS_MARK}")
  message(FATAL_ERROR "VELQO_WINDOWS_DEPS (${VELQO_WINDOWS_DEPS}) is not a complete prefix of scripts/windows-deps.sh")
endif()
set(CMAKE_PREFIX_PATH ${VELQO_WINDOWS_DEPS})
find_package(Threads REQUIRED)
find_package(CURL REQUIRED CONFIG)
find_package(jsoncpp REQUIRED CONFIG)
find_package(LibtorrentRasterbar REQUIRED CONFIG)

add_library(PkgConfig::CURL INTERFACE IMPORTED GLOBAL)
target_link_libraries(PkgConfig::CURL INTERFACE CURL::libcurl)
add_library(PkgConfig::JSONCPP INTERFACE IMPORTED GLOBAL)
target_link_libraries(PkgConfig::JSONCPP INTERFACE jsoncpp_static)
add_library(PkgConfig::TORRENT INTERFACE IMPORTED GLOBAL)
target_link_libraries(PkgConfig::TORRENT INTERFACE LibtorrentRasterbar::torrent-rasterbar)
# libcurl speaks TLS through the system's Schannel, which needs nothing beside it.
set(VELQO_TLS_LIBRARIES "")

# wxWidgets for MSW through the prefix's wx-config (a shell script, run here), named by its
# configuration's file: the bin/wx-config link points into the folder the prefix was built in.
file(GLOB WX_CONFIG ${VELQO_WINDOWS_DEPS}/lib/wx/config/*-msw-unicode-static-3.2)
if(NOT WX_CONFIG)
  message(FATAL_ERROR "no wxWidgets configuration in ${VELQO_WINDOWS_DEPS}/lib/wx/config")
endif()
set(WX_CONFIG_ARGS --prefix=${VELQO_WINDOWS_DEPS} --static=yes)
include(${CMAKE_CURRENT_LIST_DIR}/wx_target.cmake)
velqo_wx_target(wx_base "base,net")
velqo_wx_target(wx_gui "std,html,net,adv")
