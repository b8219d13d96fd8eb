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
for tool in wine wineboot wineserver pulseaudio pactl parecord parec; do
  if ! command -v "$tool" >/dev/null; then
    echo "FAIL: $tool is not installed (scripts/setup.sh installs it)"
    exit 1
  fi
done

started=$(date +%s.%N)
rm -rf "$work"
mkdir -p "$work/pulse/run" "$work/pulse/state" "$work/xdg" "$work/home"
export HOME="$work/home" XDG_CONFIG_HOME="$work/xdg" XDG_RUNTIME_DIR="$work/pulse/run"
export PULSE_SERVER="unix:$work/pulse/sock" PULSE_RUNTIME_PATH="$work/pulse/run"
export PULSE_STATE_PATH="$work/pulse/state" PULSE_CLIENTCONFIG="$work/pulse/client.conf"
echo "autospawn = no" >"$PULSE_CLIENTCONFIG"
export WINEPREFIX="$work/wineprefix" WINEARCH=win32 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

pulse_pid="" keeper_pid="" recorder_pid="" wine_started=0
cleanup() {
  set +e
  [ -n "$recorder_pid" ] && kill -INT "$recorder_pid" 2>/dev/null && wait "$recorder_pid" 2>/dev/null
  [ -n "$keeper_pid" ] && kill "$keeper_pid" 2>/dev/null && wait "$keeper_pid" 2>/dev/null
  if [ $wine_started -eq 1 ]; then
    wineserver -k 2>/dev/null
    wineserver -w 2>/dev/null
  fi
  [ -n "$pulse_pid" ] && kill "$pulse_pid" 2>/dev/null && wait "$pulse_pid" 2>/dev/null
}
trap cleanup EXIT

pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
  --log-target=file:"$work/pulse/log" \
  -L "module-native-protocol-unix socket=$work/pulse/sock auth-anonymous=1 auth-cookie-enabled=0" \
  -L "module-null-sink sink_name=cap rate=44100 channels=2" &
pulse_pid=$!
for _ in $(seq 100); do
  pactl info >/dev/null 2>&1 && break
  sleep 0.1
done
if ! pactl info >/dev/null 2>&1; then
  echo "FAIL: the private PulseAudio did not come up"; cat "$work/pulse/log" || true
  exit 1
fi

# The server stays up for the whole run with the RPC service already started:
# otherwise opening DirectSound now and then waits 10 s for that service to start.
wine_started=1
mkdir -p "$WINEPREFIX"
wineserver -p
wineboot -i >"$work/wineboot.log" 2>&1
wine reg add 'HKCU\Software\Wine\Drivers' /v Audio /d pulse /f >/dev/null 2>&1
wine net start RpcSs >"$work/rpcss.log" 2>&1 || true
prefix_ready=$(date +%s.%N)

# One low-latency monitor client keeps the idle sink from buffering two seconds.
parec --device=cap.monitor --latency-msec=10 --raw >/dev/null &
keeper_pid=$!
parecord --device=cap.monitor --file-format=wav --rate=44100 --channels=2 --format=s16le \
  "$work/recording.wav" &
recorder_pid=$!
for _ in $(seq 100); do
  [ "$(stat -c %s "$work/recording.wav" 2>/dev/null || echo 0)" -gt 8192 ] && break
  sleep 0.05
done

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
kill -INT "$recorder_pid"
wait "$recorder_pid" || true
recorder_pid=""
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
