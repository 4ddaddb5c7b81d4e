#!/usr/bin/env bash
# Configures and builds the launcher, its tools and tests in build/ (or the folder given).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
shift || true
# shellcheck source=lib/compiler-cache.sh
. "$root/scripts/lib/compiler-cache.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${compiler_cache[@]}" "$@" >/dev/null
cmake --build "$build" -j"$(nproc)"
