#!/bin/bash
# The time-stretch comparison behind the mixer's playback speed (bench/StretchBench.cpp):
# pitch, timing, sound held back and CPU of libsonic, SoundTouch and Rubber Band on a tone,
# the generator's speech-like talker and a voice spoken by espeak-ng. Every result is kept as
# WAV in OUT_FOLDER for listening.
#
#   bench/stretch_figures.sh [BUILD_DIR] [OUT_FOLDER]
set -euo pipefail
build=${1:-build/debug}
out=${2:-$(mktemp -d /tmp/qrv-stretch-XXXXXX)}
mkdir -p "$out"
cmake --build "$build" --target bench_stretch >/dev/null
espeak-ng -v en-us -s 160 -w "$out/voice-espeak.wav" \
  "Good morning everyone. Let us start with the quarterly figures. Sales in the northern region
   grew by twelve percent, while the south stayed where it was. I would like each team to look
   at the numbers before Thursday, and then we will decide on the budget for the next quarter."
ffmpeg -loglevel error -y -i "$out/voice-espeak.wav" -ar 16000 -ac 1 -f s16le "$out/voice.raw"
"$build/bin/bench_stretch" "$out/voice.raw" "$out"
echo "WAV files for listening: $out"
