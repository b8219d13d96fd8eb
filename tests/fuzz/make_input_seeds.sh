#!/usr/bin/env bash
# Writes the render tool's fuzzers' hand-made seeds: the example scenes and sounds,
# and the hostile cases of the tool's own tests (tests/render/), kept short so that
# each seed stays within the fuzzers' input length.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
examples=$here/../../examples
scenes=$here/scene_corpus sounds=$here/sound_corpus
mkdir -p "$scenes" "$sounds"

cp "$examples"/*.toml "$scenes/"
cp "$examples"/sounds/*.wav "$sounds/"

# Sounds: every encoding and container the tool reads, and the ones it refuses.
s() { sox -V1 -n "$@" synth 0.05 sine 440 gain -n -6; }
s -r 22050 -b 16 -c 1 "$sounds/mono16.wav"
s -r 11025 -b 8 -c 1 "$sounds/mono8.wav"
s -r 44100 -b 24 -c 1 "$sounds/mono24.wav"
s -r 8000 -b 32 -e signed-integer -c 1 "$sounds/mono32.wav"
s -r 48000 -b 32 -e floating-point -c 1 "$sounds/float.wav"
s -r 8000 -b 64 -e floating-point -c 1 "$sounds/double.wav"
s -r 192000 -b 16 -c 1 "$sounds/high.wav"
s -r 50 -b 16 -c 1 "$sounds/low.wav"
s -r 22050 -b 16 -c 2 "$sounds/stereo.wav"
s -r 22050 -b 16 -c 1 "$sounds/mono.aiff"
s -r 22050 -b 16 -c 1 -t wavpcm "$sounds/plain.wav"
s -r 22050 -b 8 -e u-law -c 1 "$sounds/ulaw.wav"
s -r 22050 -e ima-adpcm -c 1 "$sounds/adpcm.wav"
sox -V1 -n -r 22050 -b 16 -c 1 -t w64 "$sounds/mono.w64" synth 0.05 sine 440
printf 'not a sound file at all\n' >"$sounds/text.wav"
head -c 200 "$sounds/mono16.wav" >"$sounds/cut.wav"
head -c 44 "$sounds/mono16.wav" >"$sounds/header_only.wav"

# Scenes: each mistake the loader names (see tests/render/scene_file_test.cpp).
i=0
bad() { i=$((i + 1)); printf '%b' "$1" >"$scenes/bad$(printf %02d $i).toml"; }
v='[[voice]]\nfile = "sounds/tone.wav"\n'
bad 'duration = = 3\n'
bad 'duration = 3\n'
bad 'durration = 3\n'
bad 'duration = "long"\n'
bad 'duration = 0\n'
bad 'rate = 1000\n'
bad 'speakers = "3"\n'
bad '[[voice]]\nname = "x"\n'
bad '[[voice]]\nfile = "none.wav"\n'
bad "${v}volumme = 3\n"
bad "${v}volume = 128\n"
bad "${v}occlusion = [[1, 0], [1, 1]]\n"
bad "${v}volume = [[1, 2, 3]]\n"
bad "${v}path = \"orbit:-1\"\n"
bad "${v}path = { fixed = [0,0,1], orbit = 3 }\n"
bad "${v}path = { fixed = [0, 1] }\n"
bad "${v}min_distance = 5\nmax_distance = 2\n"
bad "${v}cone = { inner = 90, outer = 30 }\n"
bad "${v}loops = 1.5\n"
bad "${v}loop_end = 2\n"
bad "${v}offset = 1.5\n"
bad "${v}playback_rate = 200000\n"
bad "${v}${v}start = -1\n"
bad "[listener]\nfacing = [0, 0, 1]\n${v}"
# Listeners who turn (and one without an orientation), and what else moves by key frames.
bad "[listener]\nfront = [[0, [0, 0, 1]], [2, [1, 0, 0]]]\nup = [[0, [0, 1, 0]], [2, [0, 0, -1]]]\n${v}"
bad "[listener]\nfront = [[0, [0, 0, 1]], [2, [0, 1, 0]]]\n${v}"
bad "[listener]\nlook_at = \"tone.wav\"\npath = \"line:-1,0,0:1,0,0:2\"\n${v}path = \"orbit:3:2\"\n"
bad "[listener]\nlook_at = [0, 0, 0]\nturn = { period = 3 }\n${v}"
bad "[listener]\nturn = { period = 0.001 }\nup = [0, 0, 1]\nfront = [1, 0, 0]\n${v}"
bad "hrtf = \"default-44100\"\n${v}playback_rate = [[0, 100], [0.001, 96000]]\ncone = { inner = [[0, 0], [1, 360]], outer = [[0, 360], [2, 360]], outside_volume = [[0, 0], [1, 127]] }\n"
# Long and crowded scenes: four hours at 192 kHz, and a 17th voice at once.
bad "duration = 14400\nrate = 192000\n${v}loops = 0\npath = \"orbit:5:8\"\n"
crowd=""
for n in $(seq 1 17); do crowd+="[[voice]]\\nname = \"v$n\"\\nfile = \"sounds/chime.wav\"\\nstart = 0.$n\\n"; done
bad "duration = 10\n$crowd"
bad "${v}loops = 1000000\nloop_start = 0.2\nloop_end = 0.21\nplayback_rate = 100\n"
bad "${v}path = \"line:-1e6,0,0:1e6,0,0:0.001@86400\"\nstop = 86400\n"
