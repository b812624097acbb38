#!/usr/bin/env bash
# Builds the release preset and the Debian package from it (CPack):
#   build/release/brisaplayer_<version>_<arch>.deb, installable with
#   sudo apt install ./build/release/brisaplayer_<version>_<arch>.deb
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
qrv_install_packages
qrv_build release
rm -f build/release/brisaplayer_*.deb
(cd build/release && cpack -G DEB >/dev/null)
ls build/release/brisaplayer_*.deb
