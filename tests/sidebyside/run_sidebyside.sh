#!/usr/bin/env bash
# Side by side: the scenario table and one whole scene through the provider, heard on
# Wine's DirectSound3D (a private PulseAudio null sink recorded) and rendered by the
# stand-in offline, then compared by ratios.
#   run_sidebyside.sh MINGW_BUILD_DIR TABLE_OFFLINE COMPARE RENDER_TOOL WORK_DIR
# Exit 77 (skipped) when the Windows build is missing. Audio runs on this machine take
# turns through one lock file.
set -euo pipefail
win_dir=$1
offline=$2
compare=$3
render_tool=$4
work=$5

for f in ds3d_table.exe kev3d_play.exe kev3d.dll tol32.dll; do
  if [ ! -f "$win_dir/$f" ]; then
    echo "SKIPPED: $win_dir/$f is missing; build the mingw-i686 preset first (scripts/test-all.sh does)"
    exit 77
  fi
done
source "$(dirname "$0")/../e2e/wine_audio.sh"
wine_audio_need wine wineboot wineserver pulseaudio pactl parecord parec sox flock

# Take the lock unless a process this run was started by holds it already (a whole
# test run wrapped in the same lock would otherwise wait for itself).
lock=/tmp/kev3d-wine.lock
held_by_an_ancestor() {
  local inode holder p
  inode=$(stat -c %i "$lock" 2>/dev/null) || return 1
  for holder in $(awk -v inode="$inode" \
    '$2 == "FLOCK" { split($6, id, ":"); if (id[3] == inode) print $5 }' /proc/locks); do
    p=$$
    while [ -n "$p" ] && [ "$p" -gt 1 ]; do
      [ "$p" = "$holder" ] && return 0
      p=$(awk '{ print $4 }' "/proc/$p/stat" 2>/dev/null)
    done
  done
  return 1
}
if ! held_by_an_ancestor; then
  exec 9>"$lock"
  flock 9
fi

wine_audio_start "$work"

# record NAME COMMAND...: runs the Win32 command in the build folder while the sink is
# recorded to $work/NAME.wav; its output goes to $work/NAME.log.
record() {
  local name=$1
  shift
  start_recorder "$work/$name.wav"
  local status=0
  (cd "$win_dir" && timeout 120 wine "$@") >"$work/$name.log" 2>"$work/$name.err" || status=$?
  sleep 0.3
  stop_recorder
  tr -d '\r' <"$work/$name.log" >"$work/$name.log.txt"
  mv "$work/$name.log.txt" "$work/$name.log"
  if [ $status -ne 0 ]; then
    echo "FAIL: $* exited with $status"
    cat "$work/$name.log" "$work/$name.err"
    return 1
  fi
}

status=0
record wine_table ds3d_table.exe || status=1
record wine_scene kev3d_play.exe --provider kev3d.dll --gap 0 around || status=1
[ $status -eq 0 ] || exit 1

# The stand-in: the same table on the loopback device, and the same scene through the
# host and the provider by the render tool.
export ALSOFT_DRIVERS=null
"$offline" "$work/standin_table.wav" "$work/standin_table.log" || status=1
sox -n -r 22050 -b 16 -c 1 "$work/tone.wav" synth 0.6 sine 1000 vol 0.5
places=(0,0,2 1,0,1.7320508 2,0,0 1,0,-1.7320508 0,0,-2 -1.7320508,0,1 0,2,0 0,0,4)
labels=(ahead right30 right90 right150 behind left60 above ahead4)
files=() paths=()
for i in "${!places[@]}"; do
  files+=("$work/tone.wav")
  paths+=(-p "fixed:${places[$i]}@$(awk -v i="$i" 'BEGIN { print i * 0.9 }')")
done
"$render_tool" -q -d 7.5 -o "$work/standin_scene.wav" "${files[@]}" "${paths[@]}" >"$work/render.log" 2>&1 || {
  echo "FAIL: the render tool failed"; cat "$work/render.log"; exit 1; }

echo "== the scenario table: DirectSound3D calls, Wine's DirectSound3D and the stand-in"
if ! "$compare" table "$work/wine_table.wav" "$work/wine_table.log" \
  "$work/standin_table.wav" "$work/standin_table.log"; then
  # Wine's side is recorded in real time, and on a loaded machine its mixer has read a
  # pitch of 0.98 on a row now and then; the stand-in's side is rendered offline and the
  # same every time. A row must fail twice, on two recordings of Wine, to fail the test.
  echo "== the scenario table again, on a second recording of Wine"
  record wine_table_again ds3d_table.exe || status=1
  [ $status -eq 0 ] && "$compare" table "$work/wine_table_again.wav" "$work/wine_table_again.log" \
    "$work/standin_table.wav" "$work/standin_table.log" || status=1
fi
echo "== one scene through the provider: kev3d_play.exe on Wine, kev3d-render offline"
"$compare" scene "$work/wine_scene.wav" "$work/standin_scene.wav" "${labels[@]}" || status=1
exit $status
