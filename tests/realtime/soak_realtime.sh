#!/usr/bin/env bash
# soak_realtime.sh SOAK PROVIDER WORK [ARGS...]: starts a private PulseAudio with a
# null sink "cap" under WORK, runs the real-time soak on it for
# KEV_SOAK_REALTIME_SECONDS (30 by default) and stops the server again.
set -u
soak=$1 provider=$2 work=$3
shift 3
seconds=${KEV_SOAK_REALTIME_SECONDS:-30}
[ -n "$seconds" ] || seconds=30

source "$(dirname "$0")/../support/private_pulse.sh"
private_pulse_require_tools
rm -rf "$work"
mkdir -p "$work"
unset ALSOFT_DRIVERS KEV3D_DEVICE  # the host's output plays on the server's default device
trap private_pulse_stop EXIT
private_pulse_start "$work"
pactl set-default-sink cap >/dev/null

"$soak" --provider "$provider" --seconds "$seconds" "$@"
