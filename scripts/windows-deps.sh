#!/usr/bin/env bash
# Builds, for 64-bit Windows, the libraries the launcher links, from the Debian source packages of
# the archive this machine already uses: zlib, libpng, libjpeg-turbo, JsonCpp, libcurl (on the
# system's own TLS, Schannel), the Boost headers, libtorrent and wxWidgets (MSW), all static.
#
# The result is a prefix outside the clone, $VELQO_WINDOWS_DEPS_DIR/<key> (default folder
# /var/cache/velqo/windows-deps), where the key is a hash of this script, the toolchain file and
# the source packages' versions; a later run with the same key reuses it. A build goes into a
# folder of its own that is renamed only when complete, so an unfinished build is never used. In
# that folder each library's step leaves a stamp (a hash of its build commands, chained to the
# steps before it): after a failure or an interruption a new run builds again only from the first
# step whose stamp is missing or differs. The prefix's path is the last line written to standard
# output.
#
# The apt configuration is the script's own (a deb-src entry for each archive and suite of the
# system's sources, with lists and downloads of its own): the system's sources stay untouched.
set -euo pipefail
main() {
root="$(cd "$(dirname "$0")/.." && pwd)"
base="${VELQO_WINDOWS_DEPS_DIR:-/var/cache/velqo/windows-deps}"
jobs="${VELQO_WINDOWS_DEPS_JOBS:-$(nproc)}"
toolchain="$root/cmake/toolchain-mingw-w64.cmake"
host=x86_64-w64-mingw32
packages=(zlib libpng1.6 libjpeg-turbo libjsoncpp curl boost1.74 libtorrent-rasterbar wxwidgets3.2)
say() { echo "windows-deps: $*" >&2; }

mkdir -p "$base/apt/etc/sources.list.d" "$base/apt/lists/partial" "$base/apt/cache/archives/partial" "$base/src"
: >"$base/apt/etc/sources.list"
# The same archives and suites as the system's deb entries, as source entries.
for f in /etc/apt/sources.list.d/*.sources; do
  [ -e "$f" ] && sed 's/^Types:.*$/Types: deb-src/' "$f"
done >"$base/apt/etc/sources.list.d/velqo-src.sources"
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -e "$f" ] && sed -n 's/^deb \(.*\)$/deb-src \1/p' "$f"
done >"$base/apt/etc/sources.list.d/velqo-src.list"
apt_opts=(-o "Dir::Etc::SourceList=$base/apt/etc/sources.list" -o "Dir::Etc::SourceParts=$base/apt/etc/sources.list.d"
  -o "Dir::State::Lists=$base/apt/lists" -o "Dir::Cache=$base/apt/cache" -o "APT::Sandbox::User=root")
# Lists younger than a day are reused, so that a warm run needs no network.
if [ -z "$(find "$base/apt/lists" -maxdepth 1 -name '*Sources*' -mmin -1440 2>/dev/null | head -1)" ]; then
  apt-get "${apt_opts[@]}" -qq update >&2 || say "apt-get update failed; using the lists there are"
fi

# Each package's newest version whose files the archive serves (a security suite's index can name
# a version before its files are there), downloaded once into src/.
declare -A version
for p in "${packages[@]}"; do
  mapfile -t versions < <(apt-cache "${apt_opts[@]}" showsrc "$p" 2>/dev/null | sed -n 's/^Version: //p' | sort -u -V -r)
  for v in "${versions[@]}"; do
    dsc="${p}_${v#*:}.dsc"
    if [ -e "$base/src/$dsc" ] ||
      (cd "$base/src" && apt-get "${apt_opts[@]}" -qq source --download-only "$p=$v" >/dev/null 2>&1 && [ -e "$dsc" ]); then
      version[$p]="$v"
      break
    fi
  done
  [ -n "${version[$p]:-}" ] || { say "no source of $p could be fetched"; exit 1; }
done

key="$({ cat "$0" "$toolchain"; for p in "${packages[@]}"; do echo "$p ${version[$p]}"; done; } | sha256sum | cut -c1-16)"
prefix="$base/$key"
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

# One build at a time; the stage survives a failed run (see above), the unpacked sources do not.
exec 9>"$base/.lock"
flock 9
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi
stage="$base/partial"
rm -rf "$base"/build.*  # left by runs that were killed
work="$(mktemp -d "$base/build.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$stage"/{include,lib,bin,stamps}
say "building into $prefix (logs in $work while building)"
export WINEPREFIX="$work/wine"  # checks that run a program during configuration run it here

# Unpacks a source package (Debian's patches applied) and prints its folder.
unpack() {
  local p="$1" v="${version[$1]}"
  (cd "$work" && dpkg-source --no-check -x "$base/src/${p}_${v#*:}.dsc" "$work/$p" >/dev/null 2>&1)
  echo "$work/$p"
}
cmake_build() {
  local src="$1" name="$2"
  shift 2
  cmake -S "$src" -B "$work/$name-build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DVELQO_WINDOWS_DEPS="$stage" -DCMAKE_INSTALL_PREFIX="$stage" -DCMAKE_PREFIX_PATH="$stage" \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF "$@" >"$work/$name.log" 2>&1
  cmake --build "$work/$name-build" -j"$jobs" >>"$work/$name.log" 2>&1
  cmake --install "$work/$name-build" >>"$work/$name.log" 2>&1
}
chain="$(sha256sum "$toolchain" | cut -c1-16)"
step() {
  local name="$1" fn="$2" start=$SECONDS
  chain="$({ echo "$chain"; declare -f "$fn"; declare -f unpack cmake_build; echo "${version[*]}"; } | sha256sum | cut -c1-16)"
  if [ "$(cat "$stage/stamps/$name" 2>/dev/null)" = "$chain" ]; then
    say "$name: built before"
    return
  fi
  say "$name..."
  if ! "$fn"; then
    say "$name failed; the end of its log:"
    tail -40 "$work/$name.log" >&2 || true
    exit 1
  fi
  echo "$chain" >"$stage/stamps/$name"
  say "$name done in $((SECONDS - start)) s"
}

build_zlib() {
  local src
  src="$(unpack zlib)"
  # The library is its top folder's C files (Debian's source leaves out the Windows makefiles).
  (cd "$src" && for c in *.c; do "$host-gcc-posix" -O2 -c "$c" || exit 1; done && "$host-ar" rcs libz.a ./*.o) \
    >"$work/zlib.log" 2>&1
  cp "$src/zlib.h" "$src/zconf.h" "$stage/include/" && cp "$src/libz.a" "$stage/lib/"
}
build_png() {
  cmake_build "$(unpack libpng1.6)" png -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
    -DZLIB_LIBRARY="$stage/lib/libz.a" -DZLIB_INCLUDE_DIR="$stage/include"
}
build_jpeg() {
  # Without the SIMD parts, which would need an assembler for the target.
  cmake_build "$(unpack libjpeg-turbo)" jpeg -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF
}
build_jsoncpp() {
  cmake_build "$(unpack libjsoncpp)" jsoncpp -DJSONCPP_WITH_TESTS=OFF -DJSONCPP_WITH_POST_BUILD_UNITTEST=OFF \
    -DJSONCPP_WITH_PKGCONFIG_SUPPORT=ON -DJSONCPP_WITH_CMAKE_PACKAGE=ON -DBUILD_STATIC_LIBS=ON -DBUILD_OBJECT_LIBS=OFF
}
build_curl() {
  # HTTP(S) only, on Schannel with the system's certificate store; no OpenSSL.
  cmake_build "$(unpack curl)" curl -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_ZLIB=ON \
    -DZLIB_LIBRARY="$stage/lib/libz.a" -DZLIB_INCLUDE_DIR="$stage/include" \
    -DHTTP_ONLY=ON -DBUILD_CURL_EXE=OFF -DCURL_USE_LIBSSH2=OFF -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF \
    -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DENABLE_UNIX_SOCKETS=OFF -DCURL_DISABLE_LDAP=ON -DCURL_STATICLIB=ON
}
build_boost() {
  # Only the headers (libtorrent 2.0 and the launcher need no compiled Boost library).
  # The source is laid out by library (boost/libs/<name>/include/boost/...): their include
  # folders are merged into one.
  local v="${version[boost1.74]}" tarball d
  tarball="$(ls "$base/src/boost1.74_${v%%-*}.orig.tar."*)"
  mkdir -p "$work/boost"
  tar xf "$tarball" -C "$work/boost" --wildcards 'boost/libs/*/include/*' >"$work/boost.log" 2>&1 || return 1
  for d in "$work"/boost/boost/libs/*/include "$work"/boost/boost/libs/*/*/include; do
    [ -d "$d/boost" ] && cp -a "$d/." "$stage/include/"
  done
  [ -f "$stage/include/boost/version.hpp" ] && [ -f "$stage/include/boost/asio.hpp" ]
}
build_torrent() {
  # Without OpenSSL libtorrent takes its SHA-1 and SHA-256 from the system's CryptoAPI on Windows
  # and uses its own RC4 for the peers' encryption.
  cmake_build "$(unpack libtorrent-rasterbar)" torrent -DCMAKE_CXX_STANDARD=17 -Dstatic_runtime=OFF \
    -Dbuild_tests=OFF -Dbuild_examples=OFF -Dbuild_tools=OFF -Dpython-bindings=OFF -Dencryption=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_OpenSSL=ON -DCMAKE_DISABLE_FIND_PACKAGE_GnuTLS=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_LibGcrypt=ON -DBoost_INCLUDE_DIR="$stage/include" -DBoost_NO_SYSTEM_PATHS=ON
}
build_wx() {
  # MSW, static, with the libraries the launcher uses; the image formats on the libraries above.
  # Precompiled headers (off unless asked for) take the build from about 2,200 to 1,000 seconds of
  # processor time: every file of the library begins with the same large header.
  local src
  src="$(unpack wxwidgets3.2)"
  mkdir -p "$work/wx-build"
  (cd "$work/wx-build" &&
    "$src/configure" --host="$host" --build="$(gcc -dumpmachine)" --prefix="$stage" \
      CC="$host-gcc-posix" CXX="$host-g++-posix" RANLIB="$host-ranlib" AR="$host-ar" WINDRES="$host-windres" \
      CPPFLAGS="-I$stage/include" LDFLAGS="-L$stage/lib" \
      --with-msw --disable-shared --enable-unicode --disable-debug_info --enable-pch \
      --with-zlib=sys --with-libpng=sys --with-libjpeg=sys --without-libtiff --without-expat \
      --with-regex=builtin --without-opengl --without-libnotify --without-liblzma \
      --disable-xrc --disable-stc --disable-richtext --disable-aui --disable-ribbon \
      --disable-propgrid --disable-webview --disable-mediactrl --disable-debugreport --disable-tests \
      >"$work/wx.log" 2>&1 &&
    make -j"$jobs" >>"$work/wx.log" 2>&1 && make install >>"$work/wx.log" 2>&1)
}

total=$SECONDS
step zlib build_zlib
step png build_png
step jpeg build_jpeg
step jsoncpp build_jsoncpp
# Three chains that need nothing of each other run side by side: libcurl, Boost and libtorrent,
# wxWidgets (the longest).
pids=()
step curl build_curl &
pids+=($!)
{ step boost build_boost && step torrent build_torrent; } &
pids+=($!)
step wx build_wx &
pids+=($!)
failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
((failed == 0)) || exit 1
for p in "${packages[@]}"; do echo "$p ${version[$p]}"; done >"$stage/VERSIONS"
# Configuration scripts, pkg-config and CMake files name the folder they were installed into.
grep -rlI --exclude-dir=include -F "$stage" "$stage" | xargs -r sed -i "s|$stage|$prefix|g"
rm -rf "$stage/stamps"
touch "$stage/.complete"
rm -rf "$prefix"
mv "$stage" "$prefix"
say "built in $((SECONDS - total)) s"
echo "$prefix"
}
# Parsed whole before it runs, so that editing the script cannot change a running build.
main "$@"
exit
