#!/usr/bin/env bash
# Makes the players' Debian package with the README's command (a release tree of its own, its
# compiles through the shared compiler cache) and has Debian's checker judge it: any error or
# warning fails; the informational notes are printed for a person to read.
# Usage: lintian_package.sh SOURCE_ROOT [RELEASE_BUILD_FOLDER]
set -euo pipefail
root="$(cd "$1" && pwd)"
build="${2:-$root/build-release}"
for tool in lintian cpack dpkg-deb; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: scripts/setup.sh installs it" >&2; exit 1; }
done
"$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Release
rm -f "$build"/velqo-launcher_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
packages=("$build"/velqo-launcher_*_amd64.deb)
[ -f "${packages[0]}" ] || { echo "cpack made no velqo-launcher_*_amd64.deb in $build" >&2; exit 1; }
echo "lintian ${packages[0]}"
lintian --fail-on error,warning --display-info --no-override "${packages[0]}"
