#!/usr/bin/env bash
# The Windows DLL loaded, started up, activated, deactivated, shut down and freed many
# times in a row under Wine's DirectSound, without recording and with it (every trace
# then read back by check_traces). The stress's watchdog ends a hung cycle.
#   run_quick_cycles.sh MINGW_BUILD_DIR CHECK_TRACES WORK_DIR [CYCLES]
# Exit 77 (skipped) when the Windows build is missing.
set -euo pipefail
win_dir=$1 check=$2 work=$3 cycles=${4:-100}
source "$(dirname "$0")/../e2e/wine_audio.sh"
wine_audio_need_build "$win_dir" kev3d_winstress.exe kev3d.dll tol32.dll
wine_audio_need wine wineboot wineserver pulseaudio pactl parec
wine_audio_start "$work"

traces=$work/traces
rm -rf "$traces"
mkdir -p "$traces"
status=0
for recording in off on; do
  trace_var=()
  [ $recording = on ] && trace_var=(KEV3D_TRACE="Z:$(echo "$traces/quick.k3t" | tr / '\\')")
  log=$work/quick_$recording.log
  # The watchdog ends a hang after 20 s; this bound only catches Wine itself stuck.
  (cd "$win_dir" && env "${trace_var[@]}" timeout --signal=KILL 600 \
    wine kev3d_winstress.exe --quick-cycles "$cycles" --hang-seconds 20) >"$log" 2>&1 || status=1
  tr -d '\r' <"$log" | grep -E '^(winstress|crash)' || true
  if ! tr -d '\r' <"$log" | grep -q '^winstress quick cycles passed'; then
    echo "FAIL: quick cycles with recording $recording"
    tr -d '\r' <"$log" | tail -n 20
    status=1
  fi
done
# One trace a load, each read back whole.
"$check" "$traces" "$cycles" || status=1
[ $status -eq 0 ] && echo "PASS"
exit $status
