#!/usr/bin/env bash
# Builds and runs every benchmark in bench/: the programs made from bench_*.cpp and the
# bench_*.py scripts, at their default sizes (or tiny ones with --smoke), and prints their results.
set -uo pipefail

usage() {
  cat <<'USAGE'
Usage: scripts/bench.sh [options] [NAME...]

  --smoke       tiny sizes: checks that every benchmark runs, the figures mean nothing
  --build DIR   build folder (default: build/)
  --no-build    do not build first (the build folder is built already)
  NAME...       only these benchmarks (for example bench_startup bench_copy_tree)
  -h, --help    this text

Exit status: 0 when every benchmark ran, 1 when one failed.
A new benchmark takes no arguments for its default size; with --smoke it is run with
VELQO_BENCH_SMOKE=1 in its environment (and the arguments listed below when it has some).
USAGE
}

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build"
smoke=0
compile=1
only=()
while (($#)); do
  case "$1" in
    --smoke) smoke=1; shift ;;
    --build) [ $# -ge 2 ] || { usage >&2; exit 2; }; build="$(realpath -m "$2")"; shift 2 ;;
    --no-build) compile=0; shift ;;
    -h|--help) usage; exit 0 ;;
    -*) echo "bench: unknown option '$1'" >&2; usage >&2; exit 2 ;;
    *) only+=("${1%.*}"); shift ;;
  esac
done

# Tiny sizes of the benchmarks that take a size.
smoke_arguments() {
  case "$1" in
    bench_copy_tree) echo "8388608 40 1" ;;   # 8 MiB in 40 files, one round
    bench_download) echo "8 1" ;;             # 8 MiB, one round
    bench_direct_check) echo "8 1" ;;         # 8 MiB, one round
    bench_torrent) echo "8M --rounds 1" ;;
    bench_startup) echo "--smoke" ;;          # two runs
    bench_second_instance) echo "--smoke" ;;  # two runs
    bench_road) echo "--smoke" ;;             # 24 MiB in 300 files
    *) echo "" ;;
  esac
}

wanted() {
  ((${#only[@]} == 0)) && return 0
  local n
  for n in "${only[@]}"; do [ "$n" = "$1" ] && return 0; done
  return 1
}

cpp_benchmarks=()
py_benchmarks=()
for f in "$root"/bench/bench_*.cpp; do
  [ -e "$f" ] || continue
  name="$(basename "$f" .cpp)"
  wanted "$name" && cpp_benchmarks+=("$name")
done
for f in "$root"/bench/bench_*.py; do
  [ -e "$f" ] || continue
  name="$(basename "$f" .py)"
  wanted "$name" && py_benchmarks+=("$name")
done

if ((compile)); then
  echo "== Building in $build"
  # The start-up benchmark runs the launcher, the game server and velqo-reg as well; the road's
  # benchmark the local swarm's tools.
  targets=("${cpp_benchmarks[@]}")
  ((${#py_benchmarks[@]})) && targets+=(launcher velqo-reg velqo-game-server fenwix-sample-game velqo-make-torrent
                                        velqo-seeder)
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || exit 1
  fi
  if ((${#targets[@]})); then
    cmake --build "$build" --target "${targets[@]}" -j"$(nproc)" || exit 1
  fi
fi

failed=()
run() {
  local name="$1"
  shift
  echo
  echo "== $name $*"
  local start=$SECONDS
  if ((smoke)); then
    VELQO_BENCH_SMOKE=1 "$@"
  else
    "$@"
  fi
  local status=$?
  if ((status != 0)); then
    echo "== $name FAILED (exit status $status)"
    failed+=("$name")
  else
    echo "== $name done in $((SECONDS - start)) s"
  fi
}

for name in "${cpp_benchmarks[@]}"; do
  program="$build/bench/$name"
  if [ ! -x "$program" ]; then
    echo "== $name: $program is not built"
    failed+=("$name")
    continue
  fi
  arguments=()
  if ((smoke)); then read -r -a arguments <<<"$(smoke_arguments "$name")"; fi
  run "$name" "$program" "${arguments[@]}"
done
for name in "${py_benchmarks[@]}"; do
  arguments=(--build "$build")
  if ((smoke)); then
    read -r -a extra <<<"$(smoke_arguments "$name")"
    arguments+=("${extra[@]}")
  fi
  run "$name" python3 "$root/bench/$name.py" "${arguments[@]}"
done

echo
if ((${#failed[@]})); then
  echo "Benchmarks that failed: ${failed[*]}"
  exit 1
fi
echo "All benchmarks ran: ${cpp_benchmarks[*]} ${py_benchmarks[*]}"
