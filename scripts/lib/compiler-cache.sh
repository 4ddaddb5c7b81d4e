# Sourced by the build scripts: sends compiles through ccache when it is there, keyed on the
# tree-relative paths, so that every checkout of the project and every build folder share its
# results. Needs $root (the checkout); leaves the CMake arguments in the array compiler_cache.
compiler_cache=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(dirname "$root")}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
  compiler_cache=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
