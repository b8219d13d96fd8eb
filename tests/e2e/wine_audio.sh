# Sourced by the tests that play the Windows build under Wine and record what it
# plays: a private PulseAudio with a null sink "cap", a fresh win32 Wine prefix whose
# audio goes there, and a recorder of the sink's monitor. Everything lives under one
# work folder and is ended on exit.

# wine_audio_need TOOL...: fails the test when a tool is missing.
wine_audio_need() {
  local tool
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null; then
      echo "FAIL: $tool is not installed (scripts/setup.sh installs it)"
      exit 1
    fi
  done
}

source "$(dirname "${BASH_SOURCE[0]}")/../support/private_pulse.sh"

wine_audio_keeper_pid="" recorder_pid="" wine_audio_wine_started=0

# Stops the recorder, if one runs, so that its WAV file is complete.
stop_recorder() {
  if [ -n "$recorder_pid" ]; then
    kill -INT "$recorder_pid" 2>/dev/null
    wait "$recorder_pid" 2>/dev/null || true
    recorder_pid=""
  fi
}

wine_audio_cleanup() {
  set +e
  stop_recorder
  [ -n "$wine_audio_keeper_pid" ] && kill "$wine_audio_keeper_pid" 2>/dev/null &&
    wait "$wine_audio_keeper_pid" 2>/dev/null
  if [ $wine_audio_wine_started -eq 1 ]; then
    wineserver -k 2>/dev/null
    wineserver -w 2>/dev/null
  fi
  private_pulse_stop
}

# wine_audio_start WORK: a fresh WORK folder, the private PulseAudio, the Wine prefix
# on it, and one low-latency monitor client.
wine_audio_start() {
  local work=$1
  rm -rf "$work"
  mkdir -p "$work/xdg"
  export XDG_CONFIG_HOME="$work/xdg"
  export WINEPREFIX="$work/wineprefix" WINEARCH=win32 WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  trap wine_audio_cleanup EXIT
  private_pulse_start "$work"

  # The server stays up for the whole run with the RPC service already started:
  # otherwise opening DirectSound now and then waits 10 s for that service to start.
  wine_audio_wine_started=1
  mkdir -p "$WINEPREFIX"
  wineserver -p
  wineboot -i >"$work/wineboot.log" 2>&1
  wine reg add 'HKCU\Software\Wine\Drivers' /v Audio /d pulse /f >/dev/null 2>&1
  wine net start RpcSs >"$work/rpcss.log" 2>&1 || true

  # One low-latency monitor client keeps the idle sink from buffering two seconds.
  parec --device=cap.monitor --latency-msec=10 --raw >/dev/null &
  wine_audio_keeper_pid=$!
}

# start_recorder FILE: records the sink to FILE, returning once the recording has begun.
start_recorder() {
  parecord --device=cap.monitor --file-format=wav --rate=44100 --channels=2 --format=s16le \
    "$1" &
  recorder_pid=$!
  for _ in $(seq 100); do
    [ "$(stat -c %s "$1" 2>/dev/null || echo 0)" -gt 8192 ] && break
    sleep 0.05
  done
}

# wine_audio_need_build DIR FILE...: skips the test (exit 77) when the Windows build in
# DIR lacks one of the files.
wine_audio_need_build() {
  local dir=$1 f
  shift
  for f in "$@"; do
    if [ ! -f "$dir/$f" ]; then
      echo "SKIPPED: $dir/$f is missing; build the mingw-i686 preset first (scripts/test-all.sh does)"
      exit 77
    fi
  done
}
