#!/bin/bash
# Does the mixer's sound keep real time through a real sound server?
#
#   bench/sound_realtime.sh [BUILD_DIR] [SECONDS] [CHANNELS]
#
# Defaults: build/debug, 600 s, 1 channel. Writes a recording whose talkers beep for 100 ms
# at every whole second of play time (crdgen --beep), plays it with crdaudio and the real
# mixer through a private PulseAudio server (a null sink at 48 kHz, started here and ended
# here; the user's own server is never touched), records the sink's monitor with parec at
# 16 kHz and prints:
#   - the spacing of the beeps heard (mean, worst deviation from 1000 ms, intervals beyond
#     1000 +- 30 ms), the beeps missing and the time the sound lost against real time;
#   - the "Buffer overflow" lines of the mixer (a second of queued sound thrown away each);
#   - the underruns the mixer counted (its "[CXMIXER] Output" debug lines), per minute;
#   - the mixer's CPU time as a share of one core.
# MIXER=path runs another mixer executable (for example a copy built from an older commit).
# DRIVER=disk plays through SDL's disk driver instead (no sound server): the capture is its
# output file, on the device's own clock, which runs slower than real time; the beeps
# heard then tell whether any sound was lost.
set -u
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/debug}
seconds=${2:-600}
channels=${3:-1}
bin=$build/bin
mixer=${MIXER:-$bin/CXMixer}
for tool in "$bin/crdgen" "$bin/crdaudio" "$mixer"; do
  [ -x "$tool" ] || { echo "missing $tool (build the preset first)" >&2; exit 2; }
done
driver=${DRIVER:-pulse}
[ "$driver" = disk ] && needed=(python3) || needed=(pulseaudio parec pactl python3)
for tool in "${needed[@]}"; do
  command -v $tool >/dev/null || { echo "missing $tool (scripts/packages.sh lists it)" >&2; exit 2; }
done

work=$(mktemp -d /tmp/qrv-sound-XXXXXX)
pulse_pid=
cleanup() {
  [ -n "$pulse_pid" ] && kill "$pulse_pid" 2>/dev/null
  [ -n "$pulse_pid" ] && wait "$pulse_pid" 2>/dev/null
  if [ -n "${KEEP:-}" ]; then echo "kept $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT

# A private server: its own runtime, state and home folders, no D-Bus, no autospawn.
mkdir -p "$work/home" "$work/run"
chmod 700 "$work/run"
if [ "$driver" = pulse ]; then
export HOME=$work/home XDG_RUNTIME_DIR=$work/run PULSE_RUNTIME_PATH=$work/run/pulse \
  PULSE_STATE_PATH=$work/home/state PULSE_SERVER=unix:$work/run/native
unset DBUS_SESSION_BUS_ADDRESS DISPLAY
echo "autospawn = no" > "$work/client.conf"
export PULSE_CLIENTCONFIG=$work/client.conf
pulseaudio -n --daemonize=no --exit-idle-time=-1 --disable-shm --use-pid-file=no --system=false \
  --log-target=stderr \
  -L "module-null-sink sink_name=qrv_bench rate=48000" \
  -L "module-native-protocol-unix socket=$work/run/native auth-anonymous=1" \
  > "$work/pulse.log" 2>&1 &
pulse_pid=$!
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
pactl info >/dev/null 2>&1 || { echo "pulseaudio did not start:" >&2; cat "$work/pulse.log" >&2; exit 3; }
else
  export HOME=$work/home XDG_RUNTIME_DIR=$work/run
fi

"$bin/crdgen" -o "$work/beep.crd" --type 2 --picture-every 0 --beep --channels "$channels" \
  --duration "$seconds" >/dev/null || exit 4

parec_pid=
if [ "$driver" = pulse ]; then
  parec -d qrv_bench.monitor --rate=16000 --channels=1 --format=s16le --latency-msec=20 --raw \
    > "$work/capture.raw" &
  parec_pid=$!
  sdl_driver=pulseaudio
else
  export SDL_DISKAUDIOFILE=$work/capture.raw
  sdl_driver=disk
fi

start=$(date +%s.%N)
QRV_DEBUG=1 SDL_AUDIODRIVER=$sdl_driver QRV_MIXER_PATH=$mixer \
  "$bin/crdaudio" --tail-ms 1500 "$work/beep.crd" > /dev/null 2> "$work/mixer.log" &
crdaudio_pid=$!
# The mixer's CPU time: sampled from /proc while it runs (its last sample is kept).
mixer_pid=
cpu_ticks=0
cpu_from=
while kill -0 "$crdaudio_pid" 2>/dev/null; do
  if [ -z "$mixer_pid" ]; then
    # The audio server starts the mixer detached: find it by its executable.
    for exe in /proc/[0-9]*/exe; do
      [ "$(readlink "$exe" 2>/dev/null)" = "$(readlink -f "$mixer")" ] || continue
      pid=${exe#/proc/}; pid=${pid%/exe}
      grep -qs "XDG_RUNTIME_DIR=$work/" /proc/"$pid"/environ 2>/dev/null && mixer_pid=$pid
    done
    [ -n "$mixer_pid" ] && cpu_from=$(date +%s.%N)
  fi
  if [ -n "$mixer_pid" ] && [ -r /proc/"$mixer_pid"/stat ]; then
    ticks=$(awk '{print $14 + $15}' /proc/"$mixer_pid"/stat 2>/dev/null)
    [ -n "$ticks" ] && cpu_ticks=$ticks && cpu_to=$(date +%s.%N)
  fi
  sleep 1
done
wait "$crdaudio_pid"
status=$?
sleep 0.5
[ -n "$parec_pid" ] && kill "$parec_pid" 2>/dev/null && wait "$parec_pid" 2>/dev/null
end=$(date +%s.%N)
[ $status -eq 0 ] || { echo "crdaudio ended with status $status" >&2; tail -5 "$work/mixer.log" >&2; exit 5; }

python3 - "$work/capture.raw" "$work/mixer.log" "$seconds" "$cpu_ticks" "${cpu_from:-0}" "${cpu_to:-0}" \
  "$(getconf CLK_TCK)" "$start" "$end" <<'EOF'
import array, re, sys
capture, log, seconds = sys.argv[1], sys.argv[2], int(float(sys.argv[3]))
cpu_ticks, cpu_from, cpu_to, hz = int(sys.argv[4]), float(sys.argv[5]), float(sys.argv[6]), int(sys.argv[7])
rate, block = 16000, 16            # 1 ms blocks
data = array.array('h')
data.frombytes(open(capture, 'rb').read())
onsets, quiet = [], 1000
for i in range(0, len(data) - block, block):
    loud = max(map(abs, data[i:i + block])) > 3000
    if loud and quiet >= 500:
        onsets.append(i / rate * 1000.0)
    quiet = 0 if loud else quiet + 1
iv = [b - a for a, b in zip(onsets, onsets[1:])]
print(f"beeps heard: {len(onsets)} of {seconds}")
if iv:
    mean = sum(iv) / len(iv)
    worst = max(iv, key=lambda x: abs(x - 1000))
    beyond = sum(1 for x in iv if abs(x - 1000) > 30)
    print(f"beep spacing: mean {mean:.2f} ms, worst {worst:.0f} ms, {beyond} of {len(iv)} beyond 1000 +- 30 ms")
    print(f"sound behind real time at the last beep: {sum(iv) - 1000 * len(iv):.0f} ms")
text = open(log, errors='replace').read()
overflows = text.count("Buffer overflow")
print(f"'Buffer overflow' lines: {overflows} (each throws away up to 1 s of queued sound)")
print(f"sound lost: {max(0, seconds - len(onsets))} beeps missing, {overflows} queues emptied")
stats = re.findall(r"\[CXMIXER\] Output: .*", text)
if stats:
    last = stats[-1]
    print("last output line:", last)
    m = re.search(r"underruns=(\d+)", last)
    if m:
        print(f"underruns: {int(m.group(1))} in {seconds / 60:.1f} min = {int(m.group(1)) / (seconds / 60):.2f} per minute")
else:
    print("underruns: not counted by this mixer (no '[CXMIXER] Output' lines)")
if cpu_to > cpu_from:
    print(f"mixer CPU: {cpu_ticks / hz:.2f} s in {cpu_to - cpu_from:.0f} s = {100.0 * cpu_ticks / hz / (cpu_to - cpu_from):.2f} % of one core")
EOF
