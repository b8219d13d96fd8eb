#!/usr/bin/env bash
# The scenario table on quad, 5.1 and 7.1, rendered by the stand-in offline and judged
# against the pan law, channel by channel, and against its own stereo render.
#   run_layouts.sh TABLE_OFFLINE COMPARE WORK_DIR
set -euo pipefail
offline=$1
compare=$2
work=$3
mkdir -p "$work"
export ALSOFT_DRIVERS=null
"$offline" "$work/stereo.wav" "$work/stereo.log" 2
"$offline" "$work/quad.wav" "$work/quad.log" 4
"$offline" "$work/surround.wav" "$work/surround.log" 6
"$offline" "$work/seven.wav" "$work/seven.log" 8
status=0
"$compare" layout quad "$work/stereo.wav" "$work/stereo.log" "$work/quad.wav" "$work/quad.log" || status=1
"$compare" layout 5.1 "$work/stereo.wav" "$work/stereo.log" "$work/surround.wav" "$work/surround.log" || status=1
"$compare" layout 7.1 "$work/stereo.wav" "$work/stereo.log" "$work/seven.wav" "$work/seven.log" || status=1
exit $status
