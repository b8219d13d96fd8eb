# Sourced by the tests that play to a sound server of their own: a private PulseAudio
# under a work folder, with a null sink "cap" whose monitor can be recorded, reached
# by this shell's children alone.

private_pulse_pid=""

# private_pulse_case_begin WORK: the servers' tools there, WORK made anew, no device
# setting in force and fail=0, for a case that checks with expect.
private_pulse_case_begin() {
  private_pulse_require_tools
  rm -rf "$1"
  mkdir -p "$1"
  unset KEV3D_DEVICE ALSOFT_DRIVERS
  fail=0
}

# expect WHAT TEXT FILE: FILE holds TEXT, else the case fails, saying what is missing.
expect() {
  grep -qF -- "$2" "$3" || { echo "FAIL: $1: no \"$2\" in:"; cat "$3"; fail=1; }
}

# private_pulse_require_tools: fails the test when the server or its tools are missing.
private_pulse_require_tools() {
  for tool in pulseaudio pactl parec; do
    command -v "$tool" >/dev/null ||
      { echo "FAIL: $tool is not installed (scripts/setup.sh installs it)"; exit 1; }
  done
}

# private_pulse_start WORK: sets the environment that points clients at WORK/pulse
# (HOME and XDG_RUNTIME_DIR too) and starts the server; fails the test if it does not
# come up. WORK must exist.
private_pulse_start() {
  local work=$1
  mkdir -p "$work/pulse/run" "$work/pulse/state" "$work/home"
  export HOME="$work/home" XDG_RUNTIME_DIR="$work/pulse/run"
  export PULSE_SERVER="unix:$work/pulse/sock" PULSE_RUNTIME_PATH="$work/pulse/run"
  export PULSE_STATE_PATH="$work/pulse/state" PULSE_CLIENTCONFIG="$work/pulse/client.conf"
  echo "autospawn = no" >"$PULSE_CLIENTCONFIG"
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
    --log-target=file:"$work/pulse/log" \
    -L "module-native-protocol-unix socket=$work/pulse/sock auth-anonymous=1 auth-cookie-enabled=0" \
    -L "module-null-sink sink_name=cap rate=44100 channels=2" &
  private_pulse_pid=$!
  for _ in $(seq 100); do
    pactl info >/dev/null 2>&1 && break
    sleep 0.1
  done
  if ! pactl info >/dev/null 2>&1; then
    echo "FAIL: the private PulseAudio did not come up"
    cat "$work/pulse/log" 2>/dev/null || true
    exit 1
  fi
}

# The layouts' sinks, beside "cap" (still the default): name, rate and channel map,
# the surrounds named as sound cards name them (5.1 on its sides, 7.1 in ALSA's order).
private_pulse_layout_sinks=(
  "k3d_stereo 44100 front-left,front-right"
  "k3d_quad 44100 front-left,front-right,rear-left,rear-right"
  "k3d_51 48000 front-left,front-right,front-center,lfe,side-left,side-right"
  "k3d_71 48000 front-left,front-right,rear-left,rear-right,front-center,lfe,side-left,side-right"
)

# private_pulse_add_layouts: loads a null sink for each of them.
private_pulse_add_layouts() {
  local sink name rate map
  for sink in "${private_pulse_layout_sinks[@]}"; do
    read -r name rate map <<<"$sink"
    pactl load-module module-null-sink sink_name="$name" rate="$rate" \
      channels="$(tr ',' '\n' <<<"$map" | wc -l)" channel_map="$map" >/dev/null ||
      { echo "FAIL: the null sink $name could not be made"; exit 1; }
  done
}

private_pulse_stop() {
  [ -n "$private_pulse_pid" ] && kill "$private_pulse_pid" 2>/dev/null &&
    wait "$private_pulse_pid" 2>/dev/null
  private_pulse_pid=""
}
