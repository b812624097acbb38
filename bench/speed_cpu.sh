#!/bin/bash
# The mixer's CPU at other playback speeds: for 1.0x, 1.5x and 2.0x with 2 and 8 talkers,
# crdaudio plays SECONDS of speech-like talkers (crdgen, audio only) through the real mixer
# at that speed (the speed command before each packet, as the player sends it) to SDL's
# disk driver, and the mixer's CPU time from /proc is printed as a share of one core.
#
#   bench/speed_cpu.sh [BUILD_DIR] [SECONDS]
set -u
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/debug}
seconds=${2:-60}
bin=$build/bin
for tool in "$bin/crdgen" "$bin/crdaudio" "$bin/CXMixer"; do
  [ -x "$tool" ] || { echo "missing $tool (build the preset first)" >&2; exit 2; }
done
work=$(mktemp -d /tmp/qrv-speedcpu-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/run"
chmod 700 "$work/run"
export HOME=$work/home XDG_RUNTIME_DIR=$work/run SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null
hz=$(getconf CLK_TCK)
printf "%-8s %-6s %s\n" talkers speed "mixer CPU (share of one core)"
for channels in 2 8; do
  for speed in 100 150 200; do
    "$bin/crdgen" -o "$work/talk.crd" --type 2 --picture-every 0 --channels "$channels" \
      --duration $((seconds * speed / 100 + 3)) >/dev/null || exit 4
    QRV_MIXER_PATH=$bin/CXMixer "$bin/crdaudio" --speed "$speed" "$work/talk.crd" >/dev/null 2>&1 &
    player=$!
    mixer_pid= from= to= ticks=0
    while kill -0 "$player" 2>/dev/null; do
      if [ -z "$mixer_pid" ]; then
        for exe in /proc/[0-9]*/exe; do
          [ "$(readlink "$exe" 2>/dev/null)" = "$(readlink -f "$bin/CXMixer")" ] || continue
          pid=${exe#/proc/}; pid=${pid%/exe}
          grep -qs "XDG_RUNTIME_DIR=$work/" /proc/"$pid"/environ 2>/dev/null && mixer_pid=$pid
        done
        [ -n "$mixer_pid" ] && from=$(date +%s.%N) && start_ticks=$(awk '{print $14 + $15}' /proc/"$mixer_pid"/stat)
      fi
      if [ -n "$mixer_pid" ] && [ -r /proc/"$mixer_pid"/stat ]; then
        t=$(awk '{print $14 + $15}' /proc/"$mixer_pid"/stat 2>/dev/null)
        [ -n "$t" ] && ticks=$((t - start_ticks)) && to=$(date +%s.%N)
      fi
      sleep 1
    done
    wait "$player"
    if [ -n "$from" ] && [ -n "$to" ]; then
      share=$(awk -v t="$ticks" -v hz="$hz" -v a="$from" -v b="$to" 'BEGIN { printf "%.2f %%", 100 * t / hz / (b - a) }')
    else
      share="(no mixer seen)"
    fi
    printf "%-8s %-6s %s\n" "$channels" "$(awk -v s="$speed" 'BEGIN { printf "%.1fx", s / 100 }')" "$share"
  done
done
