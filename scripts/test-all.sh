#!/usr/bin/env bash
# Sets up the machine, builds every preset and runs every test; ends with CTest's summary.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

for preset in mingw-i686 asan tsan linux-debug; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$(nproc)"
done

status=0
ctest --preset asan -j "$(nproc)" || status=1
ctest --preset tsan -j "$(nproc)" || status=1
# The native debug run comes last: it also drives the Windows build under Wine.
ctest --preset linux-debug -j "$(nproc)" || status=1
exit $status
