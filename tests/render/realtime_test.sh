#!/usr/bin/env bash
# realtime_test.sh CASE TOOL COMPARE WORK: the render tool in real time on a private
# PulseAudio with a null sink per layout (tests/support/private_pulse.sh), its plays
# recorded from the sinks' monitors with their own channel maps.
set -u
case_name=$1 render=$2 compare=$3 work=$4

source "$(dirname "$0")/../support/private_pulse.sh"
private_pulse_case_begin "$work"
command -v sox >/dev/null || { echo "FAIL: sox is not installed (scripts/setup.sh installs it)"; exit 1; }
trap private_pulse_stop EXIT
private_pulse_start "$work"
private_pulse_add_layouts

# A short scene: beeps due at 0.2, 0.6 and 1.0 s ahead, to the right and behind on the
# left, and a tone that moves from left to right from 1.4 s (sent every 5 ms).
sox -n -r 44100 -b 16 -c 1 "$work/beep.wav" synth 0.15 sine 880 vol 0.5
sox -n -r 44100 -b 16 -c 1 "$work/tone.wav" synth 0.6 sine 440 vol 0.5
cat >"$work/scene.toml" <<'TOML'
duration = 2.3
[[voice]]
file = "beep.wav"
start = 0.2
path = "fixed:0,0,3"
[[voice]]
file = "beep.wav"
start = 0.6
path = "fixed:3,0,0.5"
[[voice]]
file = "beep.wav"
start = 1.0
path = "fixed:-2,0,-2"
[[voice]]
file = "tone.wav"
start = 1.4
path = { from = [-4, 0, 2], to = [4, 0, 2], seconds = 0.6 }
TOML

# record SINK RATE MAP OUT: the sink's monitor in its own channel map, in the background.
record() {
  parec --device="$1.monitor" --rate="$2" --channels="$(tr ',' '\n' <<<"$3" | wc -l)" \
    --channel-map="$3" --format=float32le --file-format=wav --latency-msec=10 "$4" &
  recorder=$!
  sleep 0.3  # the recorder connected before the play starts; its start is taken off
}
stop_recording() { kill -INT "$recorder" 2>/dev/null; wait "$recorder" 2>/dev/null; }

case $case_name in
  list_devices)
    "$render" --list-devices >"$work/out" 2>&1 || { echo "FAIL: --list-devices"; cat "$work/out"; exit 1; }
    cat "$work/out"
    expect "the default" "*  1  cap: Null Output, 2 channels (front-left,front-right), 44100 Hz" "$work/out"
    n=2
    for sink in "${private_pulse_layout_sinks[@]}"; do
      read -r name rate map <<<"$sink"
      expect "$name" "$n  $name: Null Output, $(tr ',' '\n' <<<"$map" | wc -l) channels ($map), $rate Hz" "$work/out"
      n=$((n + 1))
    done
    ;;
  plays_like_offline)
    layouts=(stereo quad 5.1 7.1)
    # The rendered channels' positions, in the renderer's order: recorded so, nothing
    # is remixed (7.1's sink lists them in another order).
    maps=(front-left,front-right front-left,front-right,rear-left,rear-right
      front-left,front-right,front-center,lfe,side-left,side-right
      front-left,front-right,front-center,lfe,rear-left,rear-right,side-left,side-right)
    i=0
    for sink in "${private_pulse_layout_sinks[@]}"; do
      read -r name rate _ <<<"$sink"
      map=${maps[$i]}
      echo "== $name (${layouts[$i]}, $rate Hz)"
      "$render" "$work/scene.toml" -r "$rate" -s "${layouts[$i]}" --format float --no-png \
        -o "$work/$name-offline.wav" -q >"$work/offline.out" 2>&1 ||
        { echo "FAIL: offline render for $name"; cat "$work/offline.out"; fail=1; }
      record "$name" "$rate" "$map" "$work/$name-played.wav"
      "$render" "$work/scene.toml" --realtime --device "$name" -q --json "$work/$name.json" \
        >"$work/$name.out" 2>&1 || { echo "FAIL: play on $name"; cat "$work/$name.out"; fail=1; }
      stop_recording
      expect "the layout of $name" "\"speakers\": \"$( [ "${layouts[$i]}" = 5.1 ] && echo surround || echo "${layouts[$i]}")\"" "$work/$name.json"
      "$compare" "$work/$name-offline.wav" "$work/$name-played.wav" --json "$work/$name.json" || fail=1
      i=$((i + 1))
    done
    ;;
  bad_device)
    "$render" "$work/scene.toml" --realtime --device nosuch >"$work/out" 2>&1
    status=$?
    cat "$work/out"
    [ $status -eq 2 ] || { echo "FAIL: a bad device name: status $status"; fail=1; }
    expect "the name" 'error: no audio device "nosuch" on the sound server; the devices are: 1 "cap"' "$work/out"
    expect "every device" '5 "k3d_71" (Null Output, 8 channels, 48000 Hz)' "$work/out"
    expect "what to try" "Give one of these names or numbers to --device" "$work/out"
    ;;
  underrun)
    # The render stalls 200 ms once, a second in (test builds): the server underruns,
    # the tool shows it as it happens and in the summary, and the play goes on.
    sox -n -r 44100 -b 16 -c 1 "$work/long.wav" synth 3 sine 440 vol 0.5
    printf 'duration = 3\n[[voice]]\nfile = "long.wav"\npath = "fixed:0,0,3"\n' >"$work/long.toml"
    record k3d_stereo 44100 front-left,front-right "$work/played.wav"
    KEV3D_TEST_STALL_RENDER=200@1 "$render" "$work/long.toml" --realtime --device k3d_stereo \
      >"$work/out" 2>"$work/err" || { echo "FAIL: the play"; fail=1; }
    stop_recording
    cat "$work/err" "$work/out"
    expect "shown as it happens" "underrun at " "$work/err"
    grep -qE "underruns: [1-9]" "$work/out" || { echo "FAIL: no underrun in the summary"; fail=1; }
    # Recovered: the last half second before the end is heard.
    level=$(sox "$work/played.wav" -n trim 2.2 0.5 stat 2>&1 | awk '/RMS +amplitude/ {print $3}')
    awk -v l="$level" 'BEGIN { exit !(l + 0 > 0.05) }' ||
      { echo "FAIL: the stream did not recover: RMS $level after the stall"; fail=1; }
    ;;
  interrupt)
    # Ctrl-C while playing: the summary, with the device, and 128 + SIGINT.
    "$render" "$work/scene.toml" --realtime --device k3d_51 -d 60 >"$work/out" 2>"$work/err" &
    pid=$!
    for _ in $(seq 100); do grep -q "playing 1 " "$work/err" && break; sleep 0.1; done
    kill -INT $pid
    wait $pid
    status=$?
    cat "$work/err" "$work/out"
    [ $status -eq 130 ] || { echo "FAIL: status $status after SIGINT"; fail=1; }
    expect "the summary" "device: k3d_51 (Null Output), 6 channels" "$work/out"
    expect "the end" "stopped by SIGINT after" "$work/err"
    ;;
  head_tracking)
    # A tone straight ahead; a second in, the tracker turns the head 90 degrees to the
    # right and says nothing more: the tone moves to the left speaker and stays there.
    # A malformed datagram between is counted and ignored.
    sox -n -r 44100 -b 16 -c 1 "$work/long.wav" synth 3 sine 440 vol 0.5
    printf 'duration = 3\n[[voice]]\nfile = "long.wav"\npath = "fixed:0,0,3"\n' >"$work/long.toml"
    port=$((20000 + $$ % 20000))
    record k3d_stereo 44100 front-left,front-right "$work/played.wav"
    "$render" "$work/long.toml" --realtime --device k3d_stereo --head-tracking "udp:$port" \
      >"$work/out" 2>"$work/err" &
    pid=$!
    for _ in $(seq 100); do grep -q "playing 1 " "$work/err" && break; sleep 0.1; done
    "$compare" --send "$port" bad
    "$compare" --send "$port" 90
    wait $pid || { echo "FAIL: the play"; fail=1; }
    stop_recording
    cat "$work/out"
    expect "the tracker" "head tracking: udp:$port, 1 poses, 1 malformed datagrams ignored" "$work/out"
    before=$("$compare" --balance "$work/played.wav" 0.1 0.6)
    after=$("$compare" --balance "$work/played.wav" 2.0 2.8)
    echo "balance (left over right): $before dB before the turn, $after dB after it"
    awk -v b="$before" -v a="$after" 'BEGIN { exit !(b + 0 > -0.5 && b + 0 < 0.5 && a + 0 > 20) }' ||
      { echo "FAIL: the turn is not heard as the law says"; fail=1; }
    ;;
  head_tracking_turns_the_scene_listener)
    # The scene's listener faces right, at a tone to its right (so straight ahead of it);
    # the tracker's head looking straight ahead keeps it there: the head turns within
    # the scene's listener, it does not replace it.
    sox -n -r 44100 -b 16 -c 1 "$work/long.wav" synth 3 sine 440 vol 0.5
    printf 'duration = 3\n[listener]\nfront = [1, 0, 0]\n[[voice]]\nfile = "long.wav"\npath = "fixed:3,0,0"\n' \
      >"$work/long.toml"
    port=$((20000 + $$ % 20000))
    record k3d_stereo 44100 front-left,front-right "$work/played.wav"
    "$render" "$work/long.toml" --realtime --device k3d_stereo --head-tracking "udp:$port" \
      >"$work/out" 2>"$work/err" &
    pid=$!
    for _ in $(seq 100); do grep -q "playing 1 " "$work/err" && break; sleep 0.1; done
    "$compare" --send "$port" 0
    wait $pid || { echo "FAIL: the play"; fail=1; }
    stop_recording
    cat "$work/out"
    expect "the tracker" "head tracking: udp:$port, 1 poses" "$work/out"
    after=$("$compare" --balance "$work/played.wav" 2.0 2.8)
    echo "balance (left over right) with the head ahead: $after dB"
    awk -v a="$after" 'BEGIN { exit !(a + 0 > -0.5 && a + 0 < 0.5) }' ||
      { echo "FAIL: the head ahead did not keep the scene listener's facing"; fail=1; }
    ;;
  *) echo "FAIL: no case $case_name"; exit 2 ;;
esac
[ $fail -eq 0 ] && echo "PASS"
exit $fail
