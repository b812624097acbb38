#!/usr/bin/env bash
# The Debian package, end to end: builds it with CPack from a build folder (default
# build/debug, which scripts/test.sh has just built), checks it with lintian (no errors
# allowed), installs it with apt as a user would, checks what it installed, runs the installed
# programs from the PATH, asks the desktop's MIME lookup which application opens recordings,
# and removes the package again.
#
#   scripts/test-package.sh [BUILD_DIR]
#
# Installing needs root (or sudo without a password); without either the check is skipped
# with a line saying so. A machine where the package is installed already is left alone.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh

build=${1:-build/debug}
sudo=()
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
    sudo=(sudo)
  else
    echo "test-package: SKIPPED: installing the package needs root or sudo without a password"
    exit 0
  fi
fi
if dpkg-query -W -f='${Status}' brisaplayer 2>/dev/null | grep -q 'install ok installed'; then
  echo "test-package: SKIPPED: brisaplayer is installed on this machine already; not touching it"
  exit 0
fi
qrv_install_packages lintian dpkg-dev desktop-file-utils xdg-utils

rm -f "$build"/brisaplayer_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(realpath "$(ls "$build"/brisaplayer_*.deb)")
echo "test-package: built $deb"

echo "test-package: lintian"
lintian --fail-on error "$deb"

apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -y -qq -o DPkg::Lock::Timeout=600)
scratch=$(mktemp -d /tmp/qrv-package-XXXXXX)
remove() {
  "${apt[@]}" purge brisaplayer >/dev/null || true
  rm -rf "$scratch"
}
trap remove EXIT
echo "test-package: apt-get install $deb"
"${apt[@]}" install "$deb" >/dev/null

failures=0
check() { # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then echo "  ok    $what"; else echo "  FAIL  $what"; failures=$((failures + 1)); fi
}
equals() { [ "$1" = "$2" ] || { echo "        got '$1', want '$2'"; return 1; }; }
quiet() { "$@" >/dev/null 2>&1; }

for f in /usr/lib/brisaplayer/BrisaPlayer /usr/lib/brisaplayer/CXMixer /usr/lib/brisaplayer/libZentro.so \
         /usr/lib/brisaplayer/BrisaPlayer.Kor.ini /usr/lib/brisaplayer/BrisaPlayer.Eng.ini \
         /usr/lib/brisaplayer/BrisaPlayer.Jpn.ini /usr/lib/brisaplayer/BrisaPlayer.Chn.ini \
         /usr/bin/brisaplayer /usr/bin/crdinfo /usr/bin/crdgen /usr/bin/crdaudio \
         /usr/share/applications/qrv-brisaplayer.desktop /usr/share/mime/packages/qrv-recording.xml \
         /usr/share/icons/hicolor/scalable/apps/qrv-brisaplayer.svg \
         /usr/share/icons/hicolor/scalable/mimetypes/application-x-qrv-recording.svg \
         /usr/share/metainfo/qrv-brisaplayer.metainfo.xml /usr/share/man/man1/brisaplayer.1.gz \
         /usr/share/doc/brisaplayer/copyright; do
  check "installed $f" test -e "$f"
done
check "the desktop file is valid" desktop-file-validate /usr/share/applications/qrv-brisaplayer.desktop

# The installed programs, from the PATH, as a fresh user with nothing registered.
mkdir -p "$scratch"/{home,config,data,runtime}
chmod 700 "$scratch/runtime"
run() {
  env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" \
    XDG_DATA_HOME="$scratch/data" XDG_RUNTIME_DIR="$scratch/runtime" QT_QPA_PLATFORM=offscreen \
    SDL_AUDIODRIVER=dummy "$@"
}
check "brisaplayer --version" equals "$(run brisaplayer --version)" "BrisaPlayer $(dpkg-deb -f "$deb" Version)"
check "crdgen and crdinfo" bash -c "$(declare -f run); scratch='$scratch'; run crdgen -o '$scratch/clip.crd' --duration 2 >/dev/null &&
  run crdinfo --json '$scratch/clip.crd' | grep -q totalTime"
check "xdg-mime: recordings open with the installed player" \
  equals "$(run xdg-mime query default application/x-qrv-recording 2>/dev/null)" "qrv-brisaplayer.desktop"
check "xdg-mime: *.crd is a recording" \
  equals "$(run env XDG_CURRENT_DESKTOP=GNOME xdg-mime query filetype "$scratch/clip.crd" 2>/dev/null)" \
  "application/x-qrv-recording"
# The installed player plays (its mixer and language files beside it) and, finding the
# package's registration, adds none of its own.
check "the installed player plays and ends" \
  quiet run timeout 60 brisaplayer "$scratch/clip.crd" --screenshot-after 2 "$scratch/shot.png"
check "its picture was saved" test -s "$scratch/shot.png"
check "no per-user registration beside the package's" test ! -e "$scratch/data/applications/qrv-brisaplayer.desktop"

remove
trap - EXIT
check "removed again" test ! -e /usr/bin/brisaplayer
if [ "$failures" -ne 0 ]; then
  echo "test-package: $failures check(s) failed"
  exit 1
fi
echo "test-package: all checks passed"
