# Every dependency comes from Debian's packages (see the README's set-up command).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(GTest REQUIRED)
pkg_check_modules(TORRENT REQUIRED IMPORTED_TARGET libtorrent-rasterbar)
pkg_check_modules(JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(SQLITE REQUIRED IMPORTED_TARGET sqlite3)
# What libcurl's TLS needs beside it (core adds the test authority through OpenSSL's store).
set(VELQO_TLS_LIBRARIES OpenSSL::SSL OpenSSL::Crypto)

# wxWidgets through wx-config: the base library for core (strings, translation),
# the GUI libraries for the window.
find_program(WX_CONFIG wx-config REQUIRED)
include(${CMAKE_CURRENT_LIST_DIR}/wx_target.cmake)
velqo_wx_target(wx_base "base,net")
velqo_wx_target(wx_gui "std,html,net,adv,qa")
