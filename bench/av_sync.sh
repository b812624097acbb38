#!/bin/bash
# The offset between sound and picture in the real player, measured from outside.
#
#   bench/av_sync.sh [BUILD_DIR] [SECONDS] [disk|pulse]
#
# Defaults: build/debug, 60 s, disk. Writes a 640x480 recording with two talkers and a mark
# at every whole second (crdgen --sync-marks: a white flash and a click in every talker),
# starts a private X server (Xvfb on a free display, no window manager) and, for `pulse`, a
# private PulseAudio server with a null sink (its own runtime, state and home folders; the
# user's own server is never touched), or for `disk` SDL's disk driver writing the mixer's
# output to a file. Then it plays the recording in the real player (its settings, runtime
# and single-instance lock in a scratch folder; the mixer it starts is BUILD_DIR's) and runs
# bench_avsync for SECONDS, which watches the window's pixels and the sound on one clock
# and prints the offset of the clicks from the flashes (mean, spread, worst, unpaired
# marks), the sound lost between the first and last mark and how fast the sound device
# took sound. Also printed: the mixer's "Buffer overflow" lines (each one throws away up
# to 1 s of queued sound).
# DISK_FORMAT=RATExCHANNELS tells the probe the mixer's output format for `disk`
# (default 16000x1, what the mixer opens today; the script warns when its log says another
# rate). LIST=1 also prints every mark's offset. NEAREST=1 pairs each flash with the click
# nearest in time (for offsets known to lie within half a second; otherwise the clicks' tones
# tell the seconds apart). KEEP=1 keeps the scratch folder (logs, the
# recording, the sound file). SPEED=X plays at that playback speed (0.5 to 2 in steps of
# 0.25: the ] or [ key pressed in the window as it shows; SECONDS stay wall-clock seconds,
# the recording is made SPEED times as long); use it with NEAREST=1, as the first marks may
# still come at 1.0. Over a run of two minutes and more the probe also prints the drift: the
# offset of the last minute's marks against that of the first minute's. RECORDING=FILE plays
# a sync-mark recording made before (a long one takes a while to write) instead of a new one.
set -u
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/debug}
seconds=${2:-60}
output=${3:-disk}
bin=$build/bin
case "$output" in disk | pulse) ;; *) echo "usage: $0 [BUILD_DIR] [SECONDS] [disk|pulse]" >&2; exit 2 ;; esac
for tool in "$bin/crdgen" "$bin/BrisaPlayer" "$bin/CXMixer" "$bin/bench_avsync"; do
  [ -x "$tool" ] || { echo "missing $tool (build the preset first)" >&2; exit 2; }
done
tools=(Xvfb)
[ "$output" = pulse ] && tools+=(pulseaudio pactl)
[ "${SPEED:-1}" != 1 ] && tools+=(xdotool)
for tool in "${tools[@]}"; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/packages.sh lists it)" >&2; exit 2; }
done

work=$(mktemp -d /tmp/qrv-avsync-XXXXXX)
pids=() # ended in reverse order: player, sound server, X server
cleanup() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null
    wait "${pids[i]}" 2>/dev/null
  done
  if [ -n "${KEEP:-}" ]; then echo "kept $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT

speed=${SPEED:-1}
presses=$(awk -v s="$speed" 'BEGIN { n = (s - 1) / 0.25; if (n != int(n) || s < 0.5 || s > 2) exit 1; print n }') ||
  { echo "SPEED must be 0.5 to 2 in steps of 0.25" >&2; exit 2; }
if [ -n "${RECORDING:-}" ]; then
  cp "$RECORDING" "$work/sync.crd" || exit 4
else
  "$bin/crdgen" -o "$work/sync.crd" --sync-marks --size 640x480 --channels 2 --picture-every 0 \
    --duration $(awk -v s="$seconds" -v x="$speed" 'BEGIN { print int(s * x) + 10 }') >/dev/null || exit 4
fi

# The player's settings, data, cache and runtime folders (its single-instance lock lives in
# the runtime folder) and the sound server's folders: all in the scratch folder.
mkdir -p "$work/home" "$work/config" "$work/data" "$work/cache" "$work/run"
chmod 700 "$work/run"
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache \
  XDG_RUNTIME_DIR=$work/run
unset DBUS_SESSION_BUS_ADDRESS XDG_CURRENT_DESKTOP

# Xvfb picks a free display and writes its number to descriptor 3 once it accepts clients.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3> "$work/display" 2> "$work/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start:" >&2; cat "$work/xvfb.log" >&2; exit 3; }
export DISPLAY=:$(tr -dc 0-9 < "$work/display") QT_QPA_PLATFORM=xcb LANG=C

if [ "$output" = pulse ]; then
  # A private server: no D-Bus, no autospawn, a null sink as its only output.
  export PULSE_RUNTIME_PATH=$work/run/pulse PULSE_STATE_PATH=$work/home/state PULSE_SERVER=unix:$work/run/native
  echo "autospawn = no" > "$work/client.conf"
  export PULSE_CLIENTCONFIG=$work/client.conf
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --disable-shm --use-pid-file=no --system=false \
    --log-target=stderr \
    -L "module-null-sink sink_name=qrv_bench rate=48000" \
    -L "module-native-protocol-unix socket=$work/run/native auth-anonymous=1" \
    > "$work/pulse.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
  pactl info >/dev/null 2>&1 || { echo "pulseaudio did not start:" >&2; cat "$work/pulse.log" >&2; exit 3; }
  export SDL_AUDIODRIVER=pulseaudio
  sound=(--pulse qrv_bench.monitor)
else
  export SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=$work/sound.raw
  sound=(--disk "$work/sound.raw" --disk-format "${DISK_FORMAT:-16000x1}")
fi

# The probe first, so that it hears from the start; it waits for the window.
"$bin/bench_avsync" --window sync.crd --seconds "$seconds" "${sound[@]}" ${LIST:+--list} ${NEAREST:+--nearest} \
  --speed "$speed" > "$work/probe.txt" 2>&1 &
probe=$!
QRV_DEBUG=1 QRV_MIXER_PATH=$bin/CXMixer "$bin/BrisaPlayer" "$work/sync.crd" > "$work/player.log" 2>&1 &
pids+=($!)
if [ "$presses" != 0 ]; then
  key=bracketright
  [ "${presses#-}" != "$presses" ] && key=bracketleft
  window=$(xdotool search --sync --name sync.crd | head -1)
  for _ in $(seq "${presses#-}"); do xdotool windowfocus --sync "$window" key "$key"; done
fi
wait $probe
status=$?

echo "sound output: $output, ${seconds} s of a 640x480 recording with 2 talkers at ${speed}x"
cat "$work/probe.txt"
overflows=$(grep -c "Buffer overflow" "$work/player.log")
echo "'Buffer overflow' lines: $overflows (each throws away up to 1 s of queued sound)"
if [ "$output" = disk ]; then
  format=${DISK_FORMAT:-16000x1}
  rate=$(grep -o '\[CXMIXER\] Output: rate=[0-9]*' "$work/player.log" | tail -1 | grep -o '[0-9]*$')
  [ -n "$rate" ] && [ "$rate" != "${format%x*}" ] && echo "warning: the mixer's output rate is $rate; set DISK_FORMAT" >&2
fi
exit $status
