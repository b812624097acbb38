#!/bin/sh
# A screenshot of the talkers panel on a 4-talker recording, on a virtual X server, in
# Korean and in English: build/<preset>/talkers-ko.png and talkers-en.png.
#
#   bench/talkers_screenshot.sh [BUILD_DIR]     (default build/debug; needs xvfb and xdotool)
set -e
build=$(cd "${1:-build/debug}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bin/crdgen" -o "$work/four.crd" --duration 90 --channels 4 --size 320x240 >/dev/null
cat > "$work/shot.sh" <<SHOT
#!/bin/sh
export XDG_CONFIG_HOME="$work/config-\$1" XDG_CACHE_HOME="$work/cache" XDG_DATA_HOME="$work/data"
export XDG_RUNTIME_DIR="$work/run-\$1" SDL_AUDIODRIVER=dummy LANG=\$2 LC_ALL=\$2
mkdir -p "\$XDG_RUNTIME_DIR" && chmod 700 "\$XDG_RUNTIME_DIR"
"$build/bin/BrisaPlayer" "$work/four.crd" --screenshot-after 9 "\$3" &
sleep 4
xdotool key l
wait
SHOT
chmod +x "$work/shot.sh"
xvfb-run -a -s "-screen 0 1280x900x24" "$work/shot.sh" ko ko_KR.UTF-8 "$build/talkers-ko.png"
xvfb-run -a -s "-screen 0 1280x900x24" "$work/shot.sh" en C.UTF-8 "$build/talkers-en.png"
