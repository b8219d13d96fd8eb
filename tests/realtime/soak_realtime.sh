#!/usr/bin/env bash
# soak_realtime.sh SOAK PROVIDER WORK [ARGS...]: starts a private PulseAudio with a
# null sink "cap" under WORK, runs the real-time soak on it for
# KEV_SOAK_REALTIME_SECONDS (30 by default) and stops the server again.
set -u
soak=$1 provider=$2 work=$3
shift 3
seconds=${KEV_SOAK_REALTIME_SECONDS:-30}
[ -n "$seconds" ] || seconds=30

for tool in pulseaudio pactl parec; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed (scripts/setup.sh installs it)"; exit 1; }
done

rm -rf "$work"
mkdir -p "$work/pulse/run" "$work/pulse/state" "$work/home"
export HOME="$work/home" XDG_RUNTIME_DIR="$work/pulse/run"
export PULSE_SERVER="unix:$work/pulse/sock" PULSE_RUNTIME_PATH="$work/pulse/run"
export PULSE_STATE_PATH="$work/pulse/state" PULSE_CLIENTCONFIG="$work/pulse/client.conf"
echo "autospawn = no" >"$PULSE_CLIENTCONFIG"
export ALSOFT_DRIVERS=pulse

pulse_pid=""
cleanup() {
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
  echo "FAIL: the private PulseAudio did not come up"
  cat "$work/pulse/log" 2>/dev/null
  exit 1
fi
pactl set-default-sink cap >/dev/null

"$soak" --provider "$provider" --seconds "$seconds" "$@"
