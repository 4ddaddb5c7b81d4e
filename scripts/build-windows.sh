#!/usr/bin/env bash
# Builds the launcher for 64-bit Windows with Debian's mingw-w64 compilers: launcher.exe (and the
# tests' build 144), the sample game, the platform layer's and core's tests and the Wine
# end-to-end cases. The libraries it links come from scripts/windows-deps.sh, which builds them
# from Debian's sources once and reuses them after (its prefix is cached outside the clone).
# Output in build-windows/ or the folder given; further arguments go to CMake.
#
# VELQO_WINDOWS_DEPS names a finished prefix of those libraries; set to an empty text, only the
# parts that need none of them are built (the platform layer, core's portable files, their tests).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-windows}"
shift || true
if [ -z "${VELQO_WINDOWS_DEPS+set}" ]; then
  VELQO_WINDOWS_DEPS="$("$root/scripts/windows-deps.sh" | tail -n 1)"
fi
# shellcheck source=lib/compiler-cache.sh
. "$root/scripts/lib/compiler-cache.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-w64.cmake" -DVELQO_WINDOWS_DEPS="$VELQO_WINDOWS_DEPS" \
  "${compiler_cache[@]}" "$@" >/dev/null
if [ -n "$VELQO_WINDOWS_DEPS" ]; then
  cmake --build "$build" -j"$(nproc)"
else
  cmake --build "$build" --target windows_tests velqo-platform-child -j"$(nproc)"
fi
