#!/usr/bin/env bash
# A session recorded by the Windows DLL under Wine and replayed on Linux: kev3d_play.exe
# plays with KEV3D_TRACE set while Wine's DirectSound3D output is recorded; the render
# tool replays each trace offline. The replay of "around" must match the Wine
# recording by level and balance per tone (the side-by-side test's tolerances), and
# every end-of-sample callback of the Wine run ("long", "loop3") must be in the replay.
#   run_wine_trace.sh MINGW_BUILD_DIR RENDER_TOOL COMPARE WORK_DIR
# Exit 77 (skipped) when the Windows build is missing.
set -euo pipefail
win_dir=$1
render_tool=$2
compare=$3
work=$4

source "$(dirname "$0")/wine_audio.sh"
wine_audio_need_build "$win_dir" kev3d_play.exe kev3d.dll tol32.dll
wine_audio_need wine wineboot wineserver pulseaudio pactl parecord parec
wine_audio_start "$work"

# play NAME SCENARIO...: the scenarios under Wine with the session recorded to
# $work/NAME.k3t (a Windows path: Z: is the Linux file system) and the sink to
# $work/NAME.wav.
play() {
  local name=$1
  shift
  start_recorder "$work/$name.wav"
  local status=0
  (cd "$win_dir" && KEV3D_TRACE="Z:${work//\//\\}\\$name.k3t" timeout 120 \
    wine kev3d_play.exe --provider kev3d.dll --gap 0 "$@") >"$work/$name.log" 2>"$work/$name.err" ||
    status=$?
  sleep 0.3
  stop_recorder
  tr -d '\r' <"$work/$name.log" >"$work/$name.txt"
  if [ $status -ne 0 ] || [ ! -s "$work/$name.k3t" ]; then
    echo "FAIL: kev3d_play $* exited with $status, trace: $(stat -c %s "$work/$name.k3t" 2>&1)"
    cat "$work/$name.txt" "$work/$name.err"
    exit 1
  fi
}
play around around
play callbacks long loop3
# The process ends while two voices stream, without deactivating or unloading the
# provider: the trace must still replay.
play exit exit

export ALSOFT_DRIVERS=null
status=0
for name in around callbacks; do
  echo "== $name: the Wine session's trace"
  "$render_tool" --replay "$work/$name.k3t" --info | sed -n '1,8p'
  echo "   $(stat -c %s "$work/$name.k3t") bytes"
  "$render_tool" -q --replay "$work/$name.k3t" -o "$work/${name}_replay.wav" \
    >"$work/${name}_replay.log" 2>&1 || { echo "FAIL: the replay of $name failed"; status=1; }
  cat "$work/${name}_replay.log"
done

echo "== around: Wine's DirectSound3D beside its replay through the provider on Linux"
"$compare" scene "$work/around.wav" "$work/around_replay.wav" \
  ahead right30 right90 right150 behind left60 above ahead4 || status=1

# The callbacks the Wine run printed, and the replay's count of them found again.
heard=$(grep -c '^@[0-9]* eos client=' "$work/callbacks.txt" || true)
line=$(grep '^callbacks: ' "$work/callbacks_replay.log" || true)
recorded=$(sed -n 's/^callbacks: \([0-9]*\) recorded.*/\1/p' <<<"$line")
found=$(sed -n 's/.* \([0-9]*\) of the recorded found.*/\1/p' <<<"$line")
if ! "$render_tool" -q --replay "$work/exit.k3t" -o "$work/exit_replay.wav" >"$work/exit_replay.log" 2>&1 ||
   ! grep -q '^replayed [1-9][0-9]* calls' "$work/exit_replay.log"; then
  echo "FAIL: the trace of a process that exited while playing does not replay"
  cat "$work/exit_replay.log"
  status=1
fi
echo "== exit: $(head -1 "$work/exit_replay.log")"

echo "== callbacks: $heard printed by the Wine run; the replay: $line"
if [ "$heard" -lt 2 ] || [ "${recorded:-0}" != "$heard" ] || [ "${found:-0}" != "$heard" ]; then
  echo "FAIL: every callback of the Wine run must be recorded and found in the replay"
  status=1
fi
exit $status
