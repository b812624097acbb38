#!/bin/sh
# Screenshots of the talkers panel docked in the main window on a 4-talker recording, on a
# virtual X server, in Korean and in English, without a window manager and under openbox,
# zoomed x2 and full screen: build/<preset>/talkers-{ko,en}[-openbox].png,
# talkers-en-zoom-openbox.png and talkers-ko-fullscreen-openbox.png.
#
#   bench/talkers_screenshot.sh [BUILD_DIR]     (default build/debug; needs xvfb, xdotool
#                                                and openbox)
set -e
build=$(cd "${1:-build/debug}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bin/crdgen" -o "$work/four.crd" --duration 90 --channels 4 --size 320x240 >/dev/null
# shot.sh LANGUAGE LOCALE PNG [openbox|none] [KEY pressed after the panel shows]
cat > "$work/shot.sh" <<SHOT
#!/bin/sh
export XDG_CONFIG_HOME="$work/config-\$1" XDG_CACHE_HOME="$work/cache" XDG_DATA_HOME="$work/data"
export XDG_RUNTIME_DIR="$work/run-\$1" SDL_AUDIODRIVER=dummy LANG=\$2 LC_ALL=\$2
mkdir -p "\$XDG_RUNTIME_DIR" && chmod 700 "\$XDG_RUNTIME_DIR"
wm=
if [ "\$4" = openbox ]; then openbox & wm=\$!; sleep 1; fi
"$build/bin/BrisaPlayer" "$work/four.crd" --screenshot-after 9 "\$3" &
player=\$!
sleep 4
xdotool key l
if [ -n "\$5" ]; then sleep 1; xdotool key "\$5"; fi
wait \$player
if [ -n "\$wm" ]; then kill \$wm; fi
SHOT
chmod +x "$work/shot.sh"
shot() { xvfb-run -a -s "-screen 0 1280x900x24" "$work/shot.sh" "$@"; }
shot ko ko_KR.UTF-8 "$build/talkers-ko.png"
shot en C.UTF-8 "$build/talkers-en.png"
shot ko ko_KR.UTF-8 "$build/talkers-ko-openbox.png" openbox
shot en C.UTF-8 "$build/talkers-en-openbox.png" openbox
shot en C.UTF-8 "$build/talkers-en-zoom-openbox.png" openbox 4
shot ko ko_KR.UTF-8 "$build/talkers-ko-fullscreen-openbox.png" openbox Return
