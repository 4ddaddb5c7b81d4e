#!/usr/bin/env bash
# Runs the Windows build's tests (scripts/build-windows.sh) under Wine, in a Wine prefix of this
# run's own in a temporary folder, without a display. The prefix's Wine server is stopped and the
# prefix removed at the end. Usage: run_wine_tests.sh [build folder] [ctest arguments...]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build-windows}"
shift || true
wine="${VELQO_WINE:-/usr/lib/wine/wine64}"
[ -x "$wine" ] || wine="$(command -v wine64 || command -v wine)"
wineserver="$(dirname "$wine")/wineserver"
[ -x "$wineserver" ] || wineserver="$(command -v wineserver)"

WINEPREFIX="$(mktemp -d "${TMPDIR:-/tmp}/velqo-wine.XXXXXX")"
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=d"
unset DISPLAY WAYLAND_DISPLAY
finish() {
  "$wineserver" -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
}
trap finish EXIT

# Make the prefix once, and keep its server up between the tests so each start is quick.
"$wineserver" -p
timeout 300 "$wine" wineboot --init >/dev/null 2>&1
# The tests share the prefix's registry and folders: one at a time.
ctest --test-dir "$build" -L windows --output-on-failure -j1 --timeout 300 "$@"
