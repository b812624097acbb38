#!/usr/bin/env bash
# Builds the asan preset (clang, AddressSanitizer and UndefinedBehaviorSanitizer, with the
# fuzz targets) and runs every test under it, then replays each fuzz target over its
# committed corpus (fuzz/corpus/<target>/, the tests labelled fuzz).
# Arguments go to ctest, e.g. scripts/test-asan.sh -L fuzz.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
qrv_install_packages
qrv_install_packages "${QRV_ASAN_PACKAGES[@]}"
qrv_build asan
ctest --preset asan "$@"
