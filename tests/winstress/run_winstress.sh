#!/usr/bin/env bash
# Runs the stress of the Windows DLL under Wine, on Wine's real DirectSound with a
# private PulseAudio null sink (nothing is recorded: the stress judges itself).
#   run_winstress.sh MINGW_BUILD_DIR WORK_DIR SECONDS [stress options]
# KEV_WINSTRESS_SECONDS and KEV_WINSTRESS_SEED, when set, take the place of SECONDS
# and of a fresh seed. KEV_WINSTRESS_TRACES, when it names the check_traces program,
# has every load record its session and every trace read back after the run.
# Exit 77 (skipped) when the Windows build is missing.
set -euo pipefail
win_dir=$1 work=$2 seconds=${KEV_WINSTRESS_SECONDS:-$3}
shift 3
source "$(dirname "$0")/../e2e/wine_audio.sh"
wine_audio_need_build "$win_dir" kev3d_winstress.exe kev3d.dll tol32.dll
wine_audio_need wine wineboot wineserver pulseaudio pactl parec
wine_audio_start "$work"
[ -n "${KEV_WINSTRESS_BACKTRACE:-}" ] && export WINEDEBUG=err+all

# First, that the stress can see a call on a released DirectSound object.
if ! (cd "$win_dir" && timeout 120 wine kev3d_winstress.exe --check-the-checks) \
  >"$work/checks.log" 2>&1; then
  tr -d '\r' <"$work/checks.log"
  echo "FAIL: the host's checks of released DirectSound objects do not work"
  exit 1
fi
tr -d '\r' <"$work/checks.log" | grep '^winstress checks'

seed_option=()
[ -n "${KEV_WINSTRESS_SEED:-}" ] && seed_option=(--seed "$KEV_WINSTRESS_SEED")
trace_var=()
if [ -n "${KEV_WINSTRESS_TRACES:-}" ]; then
  rm -rf "$work/traces"
  mkdir -p "$work/traces"
  trace_var=(KEV3D_TRACE="Z:$(echo "$work/traces/stress.k3t" | tr / '\\')")
fi
status=0
# The stress has its own watchdog; this bound only catches Wine itself stuck.
(cd "$win_dir" && env "${trace_var[@]}" timeout --signal=KILL $((${seconds%.*} + 180)) \
  wine kev3d_winstress.exe --seconds "$seconds" "${seed_option[@]}" "$@") \
  >"$work/stress.log" 2>"$work/stress.err" || status=$?
tr -d '\r' <"$work/stress.log"
if [ $status -ne 0 ] || ! tr -d '\r' <"$work/stress.log" | grep -q '^winstress passed'; then
  echo "FAIL: the Windows stress exited with status $status"
  tail -n 20 "$work/stress.err"
  seed=$(tr -d '\r' <"$work/stress.log" | sed -n 's/^winstress: seed \([0-9]*\).*/\1/p' | head -1)
  echo "replay: KEV_WINSTRESS_SEED=$seed KEV_WINSTRESS_SECONDS=$seconds $0 $win_dir $work $seconds $*"
  exit 1
fi
if [ -n "${KEV_WINSTRESS_TRACES:-}" ] && ! "$KEV_WINSTRESS_TRACES" "$work/traces"; then
  echo "FAIL: a trace of the Windows stress does not read back whole"
  exit 1
fi
