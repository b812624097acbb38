#!/usr/bin/env bash
# Builds everything (debug, warnings as errors), runs every test, then checks the Debian
# package (scripts/test-package.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
qrv_install_packages
qrv_build debug
ctest --preset debug "$@"
# The Debian package: built, checked, installed, removed again (skips without root).
scripts/test-package.sh build/debug
