#!/bin/bash
# Builds the manifest fuzz target with clang++ and runs it for a bounded time (CI uses this).
# usage: tests/fuzz/run_fuzz.sh [SECONDS] [WORK_FOLDER]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
seconds=${1:-30}
work=${2:-$(mktemp -d)}
mkdir -p "$work/corpus"
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root/core" -I"$root/platform/include" \
  "$here/fuzz_manifest.cpp" "$root/core/install/package_manifest.cpp" "$root/platform/posix/paths_posix.cpp" "$root/platform/posix/utf8.cpp" \
  -o "$work/fuzz_manifest"
cp "$here"/corpus/* "$work/corpus/"
"$work/fuzz_manifest" -max_total_time="$seconds" -max_len=4096 -dict="$here/manifest.dict" \
  -artifact_prefix="$work/" "$work/corpus"
echo "fuzz_manifest: no failure in $seconds s (work folder $work)"
