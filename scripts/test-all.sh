#!/usr/bin/env bash
# Sets up the machine, builds every preset and runs every test; ends with CTest's summary.
#   --soak SECONDS     simulated seconds per configuration of the streaming soak (3600: the hour)
#   --stress SECONDS   seconds per configuration of the multithreaded stress
#   --fuzz SECONDS     seconds of fuzzing from the seed corpus
#   --soak-realtime MINUTES  minutes of the real-time soak (to a private sound server)
set -euo pipefail
cd "$(dirname "$0")/.."
while [[ $# -gt 0 ]]; do
  case $1 in
    --soak) export KEV_SOAK_SECONDS=$2; shift 2 ;;
    --stress) export KEV_STRESS_SECONDS=$2; shift 2 ;;
    --fuzz) export KEV_FUZZ_SECONDS=$2; shift 2 ;;
    --soak-realtime) export KEV_SOAK_REALTIME_SECONDS=$(($2 * 60)); shift 2 ;;
    *) echo "usage: $0 [--soak SECONDS] [--stress SECONDS] [--fuzz SECONDS] [--soak-realtime MINUTES]" >&2; exit 2 ;;
  esac
done
scripts/setup.sh

for preset in mingw-i686 asan tsan fuzz linux-debug; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$(nproc)"
done

status=0
ctest --preset asan -j "$(nproc)" || status=1
ctest --preset tsan -j "$(nproc)" || status=1
ctest --preset fuzz || status=1
# The native debug run comes last: it also drives the Windows build under Wine.
ctest --preset linux-debug -j "$(nproc)" || status=1
exit $status
