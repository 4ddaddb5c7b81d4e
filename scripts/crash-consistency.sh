#!/usr/bin/env bash
# The long crash-consistency run: every long operation of the launcher killed at many points (50
# by default) drawn from a seed, each followed by a click that must mend the machine
# (tests/e2e/crash_e2e.py). With --power-cut each point is a power cut instead: the operation runs
# under strace, and at the point the machine is turned into what the disk keeps (whatever was
# not flushed is lost, tests/e2e/power_cut.py); the uncut run's trace is also checked against the
# flushing rules, each breach printed as a "rule:" line. --both runs the kills and the power cuts.
# Prints each operation's points and the failures; exit status 1 when one operation had a failure.
#
#   scripts/crash-consistency.sh [--points N] [--seed S] [--build DIR] [--power-cut|--both] [OPERATION...]
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
points=50
seed="$(date +%s)"
build="$root/build"
operations=()
modes=("")
while (($#)); do
  case "$1" in
    --points) points="$2"; shift 2 ;;
    --seed) seed="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    --power-cut) modes=(--power-cut); shift ;;
    --both) modes=("" --power-cut); shift ;;
    -*) echo "crash-consistency: unknown option '$1'" >&2; exit 2 ;;
    *) operations+=("$1"); shift ;;
  esac
done
((${#operations[@]})) || IFS=';' read -r -a operations <<<"$(python3 "$root/tests/e2e/crash_e2e.py" --list)"
echo "seed $seed, $points points per operation: ${operations[*]}"
status=0
for mode in "${modes[@]}"; do
  for operation in "${operations[@]}"; do
    python3 "$root/tests/e2e/crash_e2e.py" --case "$operation" --points "$points" --seed "$seed" --build "$build" \
      --artifacts "$build/artifacts" $mode || status=1
  done
done
exit $status
