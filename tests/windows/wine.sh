#!/usr/bin/env bash
# Runs a Windows program under Wine, without a display and without Wine's own diagnostics.
# The prefix is $WINEPREFIX when set (scripts make one per run); otherwise a temporary one is
# made for this program alone and removed afterwards.
set -euo pipefail
wine="${VELQO_WINE:-/usr/lib/wine/wine64}"
[ -x "$wine" ] || wine="$(command -v wine64 || command -v wine)"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=d"
unset DISPLAY WAYLAND_DISPLAY
if [ -n "${WINEPREFIX:-}" ]; then
  exec "$wine" "$@"
fi
WINEPREFIX="$(mktemp -d "${TMPDIR:-/tmp}/velqo-wine.XXXXXX")"
export WINEPREFIX
status=0
"$wine" "$@" || status=$?
"$(dirname "$wine")/wineserver" -k 2>/dev/null || true
rm -rf "$WINEPREFIX"
exit "$status"
