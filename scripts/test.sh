#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: unit, integration and end-to-end
# (Xvfb), then the unit and integration tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer, and the tests of the threaded parts under ThreadSanitizer.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
# The Windows libraries take the longest to build (once; a later run reuses them): their build
# starts now, in the background at the lowest priority, and fills what the tests leave of the
# processors. Its log is printed before the Windows build below.
mkdir -p "$root/build"
setsid -w nice -n 19 ionice -c 3 "$root/scripts/windows-deps.sh" \
  >"$root/build/windows-deps.out" 2>"$root/build/windows-deps.log" </dev/null &
deps_pid=$!
trap 'kill -- -"$deps_pid" 2>/dev/null || true' EXIT
"$root/scripts/build.sh" "$root/build"
ctest --test-dir "$root/build" --output-on-failure -j2 --timeout 300 -LE package --output-junit "$root/build/ctest-junit.xml"
# A skipped test fails the run unless its reason is on the short list of what a system cannot do.
"$root/tests/skips/check_skips.py" "$root/tests/skips/allowed.txt" "$root/build/ctest-junit.xml"
# The players' Debian package: the README's command builds the release tree (build-release), then
# Debian's checker judges the package. Alone, as the build takes both processors.
ctest --test-dir "$root/build" --output-on-failure -L package --output-junit "$root/build/package-junit.xml"
"$root/tests/skips/check_skips.py" "$root/tests/skips/allowed.txt" "$root/build/package-junit.xml"

# shellcheck source=lib/compiler-cache.sh
. "$root/scripts/lib/compiler-cache.sh"

# Sanitizers, each in its own build folder with only the targets its tests need. Every program
# of such a tree is built with them, also the processes the tests start (the game server, the
# seeder, the launcher); all of them write their reports into the tree's sanitizer-reports/,
# which must stay empty. A test skipped there fails the run as it does in the plain run.
sanitized_ctest() {
  local build="$1" reports="$1/sanitizer-reports" junit="$1/ctest-junit.xml" status=0
  shift
  rm -rf "$reports" "$junit" && mkdir -p "$reports"
  ASAN_OPTIONS="${ASAN_OPTIONS_EXTRA:-detect_leaks=1}:log_path=$reports/asan" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$reports/ubsan" \
  TSAN_OPTIONS="second_deadlock_stack=1:ignore_noninstrumented_modules=1:log_path=$reports/tsan:suppressions=$root/tests/sanitizers/tsan.supp" \
    ctest --test-dir "$build" --output-on-failure -j2 --timeout 300 --output-junit "$junit" "$@" || status=1
  if [ -n "$(ls -A "$reports")" ]; then
    for report in "$reports"/*; do echo "--- $report" && cat "$report"; done
    status=1
  fi
  "$root/tests/skips/check_skips.py" "$root/tests/skips/allowed.txt" "$junit" || status=1
  return "$status"
}

# AddressSanitizer and UndefinedBehaviorSanitizer: the headless unit and integration tests.
cmake -S "$root" -B "$root/build-asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELQO_SANITIZE=address -DVELQO_GUI=OFF \
  "${compiler_cache[@]}" >/dev/null
cmake --build "$root/build-asan" --target unit_tests integration_tests -j"$(nproc)"
sanitized_ctest "$root/build-asan" -L "unit|integration"

# AddressSanitizer with the window: a handful of end-to-end cases (label "asan_gui") run the launcher
# built with it. The GUI libraries' own leaks at exit are not the launcher's: leaks are not checked.
cmake -S "$root" -B "$root/build-asan-gui" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELQO_SANITIZE=address \
  "${compiler_cache[@]}" >/dev/null
cmake --build "$root/build-asan-gui" --target e2e_tests -j"$(nproc)"
ASAN_OPTIONS_EXTRA="detect_leaks=0" sanitized_ctest "$root/build-asan-gui" -L asan_gui

# ThreadSanitizer: the tests labelled "threads" (the torrent session and its close, download
# polling, the page fetch of the window).
cmake -S "$root" -B "$root/build-tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELQO_SANITIZE=thread \
  "${compiler_cache[@]}" >/dev/null
cmake --build "$root/build-tsan" --target thread_tests -j"$(nproc)"
sanitized_ctest "$root/build-tsan" -L threads

# Short runs of the fuzz targets and of every benchmark at a tiny size (the figures come from
# scripts/bench.sh, not from here).
# The fuzz build stays in the tree, so that ccache finds it again on the next run.
if [ -x "$root/tests/fuzz/run_fuzz.sh" ]; then "$root/tests/fuzz/run_fuzz.sh" 15 "$root/build-fuzz"; fi
"$root/scripts/bench.sh" --smoke --no-build --build "$root/build"

# Windows: the libraries from Debian's sources (built once into a prefix cached outside the clone
# and reused after; their build started in the background above), then launcher.exe, the sample
# game and the tests cross-built with mingw-w64. The platform's and core's tests run under Wine in
# a prefix of the run's own, then the launcher end to end under Wine (a prefix and an X display
# per case) against the game server of the build above.
if ! wait "$deps_pid"; then
  cat "$root/build/windows-deps.log" >&2
  echo "The Windows libraries could not be built (log above)." >&2
  exit 1
fi
cat "$root/build/windows-deps.log"
VELQO_WINDOWS_DEPS="$(tail -n 1 "$root/build/windows-deps.out")" "$root/scripts/build-windows.sh" "$root/build-windows"
"$root/tests/windows/run_wine_tests.sh" "$root/build-windows" --output-junit "$root/build-windows/ctest-junit.xml"
"$root/tests/skips/check_skips.py" "$root/tests/skips/allowed.txt" "$root/build-windows/ctest-junit.xml"
ctest --test-dir "$root/build-windows" -L wine --output-on-failure -j2 --timeout 900 \
  --output-junit "$root/build-windows/wine-junit.xml"
"$root/tests/skips/check_skips.py" "$root/tests/skips/allowed.txt" "$root/build-windows/wine-junit.xml"

echo "All tests passed."
