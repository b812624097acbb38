#!/usr/bin/env bash
# crdexport's figures on a one-hour 1280x720 recording with two talkers:
#   - the time of an MP4 export (video copied, the talkers mixed and encoded to AAC), as a
#     multiple of real time and as a ratio to ffmpeg's command-line tool doing the same work
#     in the same run: remuxing the same H.264 stream into MP4, and encoding the same
#     already-mixed sound to AAC with the same encoder settings;
#   - the peak memory of that export, and of one of the first ten minutes (bounded: the same);
#   - the slides drawn into the picture (--slides pip, video encoded again), as a multiple of
#     real time, on the first five minutes.
#
#   bench/export_figures.sh [BUILD_DIR] [RECORDING]
#
# BUILD_DIR defaults to build/release (needs crdgen and crdexport). Without RECORDING the
# hour is written by crdgen once (about 40 minutes on one core) and kept as
# BUILD_DIR/bench-hour.crd for later runs.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
bin=$PWD/$build/bin
recording=${2:-$PWD/$build/bench-hour.crd}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ ! -s "$recording" ]; then
  echo "writing $recording (one hour, 1280x720, two talkers)..."
  "$bin/crdgen" -o "$recording" --duration 3600 --size 1280x720 --fps 25 --gop 50 --channels 2 \
    --picture-every 30 >/dev/null
fi
seconds=$("$bin/crdinfo" --json "$recording" | python3 -c 'import json,sys; print(json.load(sys.stdin)["totalTime"] / 1000)')

# run NAME COMMAND...: wall seconds and peak memory (KB) of the command, into $work/NAME.
run() {
  local name=$1; shift
  /usr/bin/time -f '%e %M' -o "$work/$name" "$@" >/dev/null 2>&1
}
wall() { awk '{print $1}' "$work/$1"; }
peak() { awk '{print $2}' "$work/$1"; }

# The baseline's inputs, made untimed from the recording: its H.264 stream as it is, and
# the mixed sound at the talkers' rate.
"$bin/crdexport" --quiet "$recording" -o "$work/mix.wav"
"$bin/crdexport" --quiet "$recording" -o "$work/video.mkv" --audio mix --slides none
ffmpeg -v error -i "$work/video.mkv" -map 0:v -c copy -bsf:v h264_mp4toannexb -f h264 "$work/video.h264"
sync

run export "$bin/crdexport" --quiet "$recording" -o "$work/export.mp4"
run remux ffmpeg -v error -i "$work/video.h264" -map 0:v -c copy "$work/remux.mp4"
run aac ffmpeg -v error -i "$work/mix.wav" -c:a aac -aac_coder fast -b:a 64k -ar 48000 "$work/aac.m4a"
run first10 "$bin/crdexport" --quiet "$recording" -o "$work/first10.mp4" --to 600
run pip "$bin/crdexport" --quiet "$recording" -o "$work/pip.mp4" --to 300 --slides pip

awk -v s="$seconds" -v e="$(wall export)" -v r="$(wall remux)" -v a="$(wall aac)" \
    -v m="$(peak export)" -v m10="$(peak first10)" -v p="$(wall pip)" 'BEGIN {
  pipSeconds = s < 300 ? s : 300
  printf "recording             %.0f s of 1280x720 video, two talkers\n", s
  printf "MP4 export            %6.1f s   %6.0fx real time\n", e, s / e
  printf "ffmpeg remux + AAC    %6.1f s   (%.1f s + %.1f s)\n", r + a, r, a
  printf "ratio to ffmpeg       %6.2f    (target at most 1.2)\n", e / (r + a)
  printf "peak memory           %6.1f MB for the hour, %.1f MB for its first ten minutes\n", m / 1024, m10 / 1024
  printf "--slides pip          %6.1fx real time (first %.0f s)\n", pipSeconds / p, pipSeconds
}'
