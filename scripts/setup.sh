#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build, test and demo the launcher.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config git clang libclang-rt-14-dev clang-format
  libwxgtk3.2-dev libtorrent-rasterbar-dev libcurl4-openssl-dev libjsoncpp-dev libsqlite3-dev libssl-dev
  libcpp-httplib-dev libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth xfonts-base fonts-dejavu-core x11-apps xdotool imagemagick makeself opentracker aria2 curl python3 pci.ids
  # The end-to-end desktop: a window manager, a tray host, and the tools that read the X server's windows.
  openbox trayer x11-utils
  xdg-utils desktop-file-utils zlib1g-dev dpkg-dev file ccache
  # Debian's checker of packages: the players' package must pass it.
  lintian
  # The power-cut points of the crash-consistency run record the launcher's file calls.
  strace
  # useradd and userdel: the hostile local tests make a real second user.
  passwd
  # chattr: a file that cannot be deleted for the uninstall's failure boxes.
  e2fsprogs
  # The Windows build and its tests under Wine: the mingw-w64 compilers, GoogleTest's sources, Wine.
  g++-mingw-w64-x86-64 googletest wine64
  # Windows packages and the installer (makensis), the Authenticode signatures of the Windows programs.
  nsis osslsigncode
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi
