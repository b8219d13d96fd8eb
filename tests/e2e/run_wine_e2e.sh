#!/usr/bin/env bash
# End-to-end run of the Windows build under Wine's DirectSound3D: a private
# PulseAudio with a null sink, a fresh win32 Wine prefix, the demo program playing
# every scenario while the sink's monitor is recorded, then the recording analysed.
#   run_wine_e2e.sh MINGW_BUILD_DIR ANALYSER WORK_DIR
# Exit 77 (skipped) when the Windows build is missing.
set -euo pipefail
win_dir=$1
analyser=$2
work=$3
scenarios=(tone_right tone_left distance long loop3 voices16 waveout deactivate closed_output)

for f in kev3d_play.exe kev3d.dll tol32.dll; do
  if [ ! -f "$win_dir/$f" ]; then
    echo "SKIPPED: $win_dir/$f is missing; build the mingw-i686 preset first (scripts/test-all.sh does)"
    exit 77
  fi
done
source "$(dirname "$0")/wine_audio.sh"
wine_audio_need wine wineboot wineserver pulseaudio pactl parecord parec

started=$(date +%s.%N)
wine_audio_start "$work"
prefix_ready=$(date +%s.%N)
start_recorder "$work/recording.wav"

play_status=0
(cd "$win_dir" && timeout 120 wine kev3d_play.exe --provider kev3d.dll "${scenarios[@]}") \
  >"$work/play.log" 2>"$work/play.err" || play_status=$?
# The provider going away while its voices stream: FreeLibrary with the host left
# running, and process exit. Each must end the program cleanly, without a hang.
lifetime_status=0
for how in unload exit; do
  status=0
  (cd "$win_dir" && timeout 60 wine kev3d_play.exe --provider kev3d.dll "$how") \
    >"$work/$how.log" 2>"$work/$how.err" || status=$?
  tr -d '\r' <"$work/$how.log" >"$work/$how.txt"
  want="host alive after_unload=1"
  [ "$how" = exit ] && want="exit while_active=1"
  # After the unload no callback of the provider may run: the end-of-sample call
  # of the voice that was still playing never comes.
  late_eos=$(sed -n '/unloaded while_active/,$p' "$work/$how.txt" | grep -c "eos client=99" || true)
  if [ $status -ne 0 ] || ! grep -q "$want" "$work/$how.txt" ||
     ! grep -q "streaming voices=2 active=" "$work/$how.txt" || [ "$late_eos" -ne 0 ]; then
    echo "FAIL: the provider's $how while playing: exit status $status"
    cat "$work/$how.txt" "$work/$how.err"
    lifetime_status=1
  else
    echo "provider $how while playing: clean (exit status 0)"
  fi
done

sleep 0.3
stop_recorder
finished=$(date +%s.%N)

tr -d '\r' <"$work/play.log"
if ! tr -d '\r' <"$work/play.log" |
   grep -q 'closed_output bind=0 error="Could not create secondary DS buffer" speaker=2 activate=0'; then
  echo "FAIL: with the host's output closed while inactive, binding and speaker type misbehaved"
  play_status=1
fi
if [ $play_status -ne 0 ]; then
  echo "FAIL: kev3d_play exited with $play_status"
  cat "$work/play.err"
fi
awk -v a="$started" -v b="$prefix_ready" -v c="$finished" 'BEGIN {
  printf "wine part: %.1f s (prefix %.1f s, program and recording %.1f s)\n", c - a, b - a, c - b }'

analysis_status=0
"$analyser" "$work/recording.wav" "$work/play.log" || analysis_status=$?
[ $play_status -eq 0 ] && [ $analysis_status -eq 0 ] && [ $lifetime_status -eq 0 ]
