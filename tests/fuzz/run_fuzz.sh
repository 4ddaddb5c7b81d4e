#!/bin/bash
# Builds every fuzz target with clang (tests/fuzz/CMakeLists.txt) and runs each, one after the
# other, for SECONDS (CI uses a short run), or for RUNS executions when given. Seeds come from
# corpus/<name>/ and the dictionary from <name>.dict; new inputs, the build and any crashing
# input (<name>-crash-...) land in the work folder. Fails when any target fails.
# usage: tests/fuzz/run_fuzz.sh [SECONDS] [WORK_FOLDER] [RUNS]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
seconds=${1:-30}
work=${2:-$(mktemp -d)}
runs=${3:-}
mkdir -p "$work"
work=$(cd "$work" && pwd)

# shellcheck source=../../scripts/lib/compiler-cache.sh
. "$root/scripts/lib/compiler-cache.sh"
cmake -S "$root" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DVELQO_GUI=OFF "${compiler_cache[@]}" >/dev/null
cmake --build "$work/build" --target fuzz_targets -j2 >"$work/build.log" || { tail -n 40 "$work/build.log"; exit 1; }

# The libraries the targets call (JsonCpp, libcurl, wxBase) are not built with frame pointers, so
# the allocation stacks that AddressSanitizer records through them come out different each time
# and its stack store would grow without end; a few frames name the allocation all the same.
export ASAN_OPTIONS=${ASAN_OPTIONS:-malloc_context_size=3}

failed=()
for source in "$here"/fuzz_*.cpp; do
  name=$(basename "$source" .cpp)
  name=${name#fuzz_}
  mkdir -p "$work/corpus/$name"
  options=(-max_total_time="$seconds" -max_len=4096 -timeout=10 -print_final_stats=1
           -artifact_prefix="$work/$name-")
  if [ -n "$runs" ]; then options+=(-runs="$runs"); fi
  if [ -f "$here/$name.dict" ]; then options+=(-dict="$here/$name.dict"); fi
  echo "fuzz_$name:"
  # New inputs go to the first folder; the seeds are only read.
  "$work/build/tests/fuzz/fuzz_$name" "${options[@]}" "$work/corpus/$name" "$here/corpus/$name" 2>"$work/$name.log" ||
    { tail -n 60 "$work/$name.log"; failed+=("$name"); continue; }
  grep -E '^stat::number_of_executed_units' "$work/$name.log" || true
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing failed: ${failed[*]} (logs and crashing inputs in $work)"
  exit 1
fi
echo "fuzzing: no failure (work folder $work)"
