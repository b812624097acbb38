# The Debian packages the build, the tests and the demo need: the one list, sourced by
# every entry point. Later work adds to it here.
QRV_PACKAGES=(
  # toolchain and tests
  cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev
  # GUI
  qt6-base-dev qt6-svg-dev qt6-translations-l10n
  # codecs
  libavcodec-dev libavutil-dev libswscale-dev libjpeg62-turbo-dev libspeex-dev libspeexdsp-dev
  # the exporter's containers and resampling; ffprobe and ffmpeg read its files back in tests,
  # and the tests play them in ffplay and mpv
  libavformat-dev libswresample-dev ffmpeg mpv
  # sound and system volume
  libsdl2-dev libpulse-dev libasound2-dev
  # the tests' private sound server, pactl to read it back, ALSA's pulse plugin in front of it
  pulseaudio pulseaudio-utils libasound2-plugins
  # fonts for the Korean texts, an X server for screenshots
  fonts-noto-cjk xvfb xauth
  # driving the player under X in tests: key presses and window pictures; Xlib for the
  # sound-picture offset probe (bench/AvSyncProbe.cpp)
  xdotool x11-apps x11-utils libx11-dev
  # a light window manager, for the window tests with one; pictures of the screen as PNG
  openbox imagemagick
  # the recording file type for the user's desktop, and reading it back in tests
  xdg-utils shared-mime-info desktop-file-utils libglib2.0-bin
  # the media player interface and screen-saver tests: a private session bus, playerctl
  dbus playerctl
  # the Debian package: its dependencies (dpkg-shlibdeps), its check
  dpkg-dev lintian
  # the mixer's time-stretch at another playback speed; the other two and a real voice only
  # for the comparison that chose it (bench/StretchBench.cpp)
  libsonic-dev libsoundtouch-dev librubberband-dev espeak-ng
)

# What the asan preset adds: clang and its sanitizer and libFuzzer runtimes.
QRV_ASAN_PACKAGES=(clang libclang-rt-14-dev)

# Installs the packages given (default: the list above) that are not installed yet.
qrv_install_packages() {
  local wanted=("$@")
  [ ${#wanted[@]} -gt 0 ] || wanted=("${QRV_PACKAGES[@]}")
  local missing=() p
  for p in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "Need root (or sudo) to install: ${missing[*]}" >&2; return 1; }
    sudo=(sudo)
  fi
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# Configures (once) and builds the preset given, incrementally.
qrv_build() {
  local preset=$1
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
}
