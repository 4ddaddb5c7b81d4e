#!/usr/bin/env bash
# Builds for 64-bit Windows what can be built here with Debian's mingw-w64 compilers: the
# platform layer, the parts of core that need neither wxWidgets, libtorrent nor libcurl, and
# their tests (run them with tests/windows/run_wine_tests.sh). Output in build-windows/ or the
# folder given; further arguments go to CMake.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-windows}"
shift || true
# Compiles go through ccache when it is there (keyed on the tree-relative paths, so that every
# checkout of the project shares its results); Ninja rebuilds only what changed.
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(dirname "$root")}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-w64.cmake" "${launcher[@]}" "$@" >/dev/null
cmake --build "$build" --target windows_tests velqo-platform-child -j"$(nproc)"
