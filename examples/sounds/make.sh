#!/usr/bin/env bash
# Makes the example scenes' sounds with sox (small on purpose: short, low rates).
set -euo pipefail
cd "$(dirname "$0")"
sox -V1 -n -r 11025 -b 16 -c 1 tone.wav synth 1 sine 392 sine 784 remix 1-2 tremolo 4 30 gain -n -3
sox -V1 -n -r 11025 -b 8 -c 1 engine.wav synth 1 sawtooth 120 tremolo 30 20 lowpass 2500 gain -n -4
sox -V1 -n -r 11025 -b 16 -c 1 chime.wav synth 0.8 pluck 880 pluck 2429 remix 1-2 fade 0 0.8 0.6 gain -n -3
sox -V1 -n -r 11025 -b 8 -c 1 wind.wav synth 1.5 brownnoise gain -8 lowpass 800 fade 0.1 1.5 0.1 gain -n -6
