#!/usr/bin/env bash
# Pictures of the player's window sizes for a person to look at, on a private 1280 x 720 X
# server, without a window manager and under openbox: the window zoomed x2, full screen with
# the bars hidden and with the mouse at the top and at the bottom edge, maximised, and the
# small window docked on the right and, after the main window was dragged right, on the left.
#
#   scripts/window-screenshots.sh [folder]     (default build/debug/window-screenshots)
#
# Uses the debug build (cmake --preset debug && cmake --build --preset debug).
set -uo pipefail
cd "$(dirname "$0")/.."
bin=$PWD/build/debug/bin
out=$(realpath -m "${1:-build/debug/window-screenshots}")
mkdir -p "$out"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$bin/crdgen" -o "$scratch/rec.crd" --duration 60 --size 320x240 --picture-every 1 >/dev/null

run() { # run <display number> <0|1: openbox> <name prefix>
  local display=$1 wm=$2 name=$3 xvfb player window="" manager=""
  export HOME=$scratch/home$display XDG_CONFIG_HOME=$scratch/home$display/config \
         XDG_RUNTIME_DIR=$scratch/home$display/runtime XDG_DATA_HOME=$scratch/home$display/data
  mkdir -p "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME"; chmod 700 "$XDG_RUNTIME_DIR"
  Xvfb ":$display" -screen 0 1280x720x24 -nolisten tcp 2>/dev/null & xvfb=$!
  sleep 1
  export DISPLAY=":$display" SDL_AUDIODRIVER=dummy QT_QPA_PLATFORM=xcb LANG=C
  if [ "$wm" = 1 ]; then openbox >/dev/null 2>&1 & manager=$!; sleep 1; fi
  "$bin/BrisaPlayer" "$scratch/rec.crd" >/dev/null 2>&1 & player=$!
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    for w in $(xdotool search --name '^rec.crd$' 2>/dev/null); do
      eval "$(xdotool getwindowgeometry --shell "$w" 2>/dev/null)"
      [ "${WIDTH:-0}" -ge 520 ] && window=$w
    done
    [ -n "$window" ] && break; sleep 1
  done
  shot() { xwd -root -silent | convert xwd:- "$out/${name}_$1.png"; }
  key() { xdotool windowfocus --sync "$window" key "$1"; sleep 0.7; }
  drag() { # drag <dx> <dy>: the title bar, in ten steps
    eval "$(xdotool getwindowgeometry --shell "$window")"
    xdotool mousemove $((X + 100)) $((Y + 10)) mousedown 1; sleep 0.2
    local i px py
    for i in 1 2 3 4 5 6 7 8 9 10; do
      px=$((X + 100 + $1 * i / 10)); py=$((Y + 10 + $2 * i / 10))
      xdotool mousemove $((px < 0 ? 0 : px)) $((py < 0 ? 0 : py)); sleep 0.15
    done
    xdotool mouseup 1; sleep 0.8; xdotool mousemove 5 715; sleep 0.3
  }
  key 4; shot zoom2
  key Return; xdotool mousemove 640 360; sleep 0.5; shot fullscreen
  xdotool mousemove 640 5; sleep 0.5; shot fullscreen_top
  xdotool mousemove 640 715; sleep 0.5; shot fullscreen_bottom
  key Escape
  maximise() { # the maximise button, 60 pixels left of the title bar's right end
    eval "$(xdotool getwindowgeometry --shell "$window")"
    xdotool mousemove $((X + WIDTH - 60)) $((Y + 8)) click 1; sleep 1
  }
  maximise; shot maximised
  maximise
  sleep 12 # the small window shows with the recording's pictures
  drag -330 -60; shot small_right
  drag 540 40; shot small_left
  kill "$player"; sleep 0.5
  [ -n "$manager" ] && kill "$manager"
  kill "$xvfb"; wait 2>/dev/null || true
}
run 87 0 nowm
run 88 1 openbox
echo "pictures in $out"
