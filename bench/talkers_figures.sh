#!/bin/sh
# The talkers panel's figures: for a one-hour recording of 2 and of 8 talkers, the activity
# analysis time (one walker and two) against decoding the same frames with Speex alone
# (same run), when the first 10 minutes were known (and shown, from the player's analyzer
# as it starts at an open), and the precision and recall of the detected speech against the
# generator's truth.
#
#   bench/talkers_figures.sh [BUILD_DIR] [SECONDS]     (default build/release, 3600)
set -e
build=${1:-build/release}
seconds=${2:-3600}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for talkers in 2 8; do
    "$build/bin/crdgen" -o "$work/t$talkers.crd" --duration "$seconds" --channels "$talkers" --type 2 \
        --picture-every 0 --truth "$work/t$talkers.txt" >/dev/null
    echo "== $talkers talkers, $seconds s"
    "$build/bin/crdtalkers" --bench "$work/t$talkers.crd"
    "$build/bin/crdtalkers" --truth "$work/t$talkers.txt" "$work/t$talkers.crd"
done
