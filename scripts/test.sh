#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: unit, integration and end-to-end
# (Xvfb), then the unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build"
ctest --test-dir "$root/build" --output-on-failure -j2 --timeout 300

# Sanitizers: the headless unit tests.
cmake -S "$root" -B "$root/build-asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELQO_SANITIZE=ON -DVELQO_GUI=OFF >/dev/null
cmake --build "$root/build-asan" --target unit_tests -j"$(nproc)"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$root/build-asan" -L unit --output-on-failure -j2 --timeout 300

# Short runs of the fuzz targets and of every benchmark at a tiny size (the figures come from
# scripts/bench.sh, not from here).
if [ -x "$root/tests/fuzz/run_fuzz.sh" ]; then "$root/tests/fuzz/run_fuzz.sh" 15; fi
"$root/scripts/bench.sh" --smoke --no-build --build "$root/build"
echo "All tests passed."
