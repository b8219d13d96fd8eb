#!/usr/bin/env bash
# device_test.sh CASE CHECK PROVIDER WORK: one case of the real-time output on a
# private PulseAudio with a null sink per layout (tests/support/private_pulse.sh).
set -u
case_name=$1 check=$2 provider=$3 work=$4

source "$(dirname "$0")/../support/private_pulse.sh"
private_pulse_case_begin "$work"

if [ "$case_name" = no_server ]; then
  # Nothing listens there: the application hears that alone, at once, and no
  # library's own start-up noise comes first.
  export PULSE_SERVER="unix:$work/nothing-here" HOME="$work" XDG_RUNTIME_DIR="$work"
  "$check" activate --provider "$provider" >"$work/out" 2>"$work/err"
  status=$?
  [ $status -eq 1 ] || { echo "FAIL: activation without a server: status $status"; fail=1; }
  expect "no server" "not activated: no sound server to play on" "$work/out"
  expect "no server" "KEV3D_DEVICE=null" "$work/out"
  [ -s "$work/err" ] && { echo "FAIL: the libraries spoke first:"; cat "$work/err"; fail=1; }
  KEV3D_DEVICE=null "$check" activate --provider "$provider" >"$work/out" 2>"$work/err" ||
    { echo "FAIL: KEV3D_DEVICE=null did not activate"; cat "$work/out" "$work/err"; fail=1; }
  expect "null" "activated on null" "$work/out"
  [ $fail -eq 0 ] && echo "PASS"
  exit $fail
fi

trap private_pulse_stop EXIT
private_pulse_start "$work"
private_pulse_add_layouts

case $case_name in
  listing)
    "$check" list >"$work/out" 2>&1 || { echo "FAIL: list"; cat "$work/out"; exit 1; }
    cat "$work/out"
    expect "the default" "cap: Null Output, 2 channels (front-left,front-right), 44100 Hz, default" "$work/out"
    for sink in "${private_pulse_layout_sinks[@]}"; do
      read -r name rate map <<<"$sink"
      expect "$name" "$name: Null Output, $(tr ',' '\n' <<<"$map" | wc -l) channels ($map), $rate Hz" "$work/out"
    done
    ;;
  plays_like_offline)
    for sink in "${private_pulse_layout_sinks[@]}"; do
      read -r name _ <<<"$sink"
      "$check" play --provider "$provider" --device "$name" || { echo "FAIL: $name"; fail=1; }
    done
    ;;
  bad_name)
    # By NUV_device_open, and by the setting: the error lists every device.
    "$check" activate --provider "$provider" --device nosuch >"$work/out" 2>&1 &&
      { echo "FAIL: a bad name opened"; fail=1; }
    KEV3D_DEVICE=nosuch "$check" activate --provider "$provider" >>"$work/out" 2>&1 &&
      { echo "FAIL: a bad setting activated"; fail=1; }
    cat "$work/out"
    [ "$(grep -c 'no audio device "nosuch" on the sound server; the devices are: 1 "cap" (Null Output, 2 channels, 44100 Hz, the default)' "$work/out")" -eq 2 ] ||
      { echo "FAIL: both refusals name the device and list the devices"; fail=1; }
    expect "the list" '5 "k3d_71" (Null Output, 8 channels, 48000 Hz)' "$work/out"
    # A number from the list is a device too.
    KEV3D_DEVICE=4 "$check" activate --provider "$provider" >"$work/out" 2>&1 ||
      { echo "FAIL: KEV3D_DEVICE=4"; cat "$work/out"; fail=1; }
    expect "by number" "activated on k3d_51" "$work/out"
    ;;
  underrun)
    KEV3D_TEST_STALL_RENDER=200@1 "$check" stall --provider "$provider" --device k3d_stereo \
      --seconds 2.5 || fail=1
    ;;
  hung_server)
    # A server that takes the connection and never answers: the open gives up.
    kill -STOP "$private_pulse_pid"
    "$check" activate --provider "$provider" >"$work/out" 2>&1
    status=$?
    kill -CONT "$private_pulse_pid"
    cat "$work/out"
    [ $status -eq 1 ] || { echo "FAIL: activation on a hung server: status $status"; fail=1; }
    expect "the bound" "not activated: the sound server did not answer within 2 s" "$work/out"
    ;;
  lost_device)
    module=$(pactl load-module module-null-sink sink_name=k3d_gone rate=44100 channels=2)
    "$check" lose --provider "$provider" --device k3d_gone --seconds 2 \
      --lose "pactl unload-module $module" >"$work/out" 2>&1 || fail=1
    cat "$work/out"
    expect "the message" 'tol32: the audio device "k3d_gone" went away while playing' "$work/out"
    ;;
  *) echo "FAIL: no case $case_name"; exit 2 ;;
esac
[ $fail -eq 0 ] && echo "PASS"
exit $fail
