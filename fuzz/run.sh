#!/usr/bin/env bash
# Builds the fuzz targets (asan preset, clang) and runs one of them, starting from the
# committed corpus. New inputs go to build/asan/corpus-fuzz_<target>/; fuzz/merge.sh folds
# them into the committed corpus.
# Usage: fuzz/run.sh [target] [seconds]
#   target: recording (default), mixer_stream, language_ini, header_text
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
qrv_install_packages
qrv_install_packages "${QRV_ASAN_PACKAGES[@]}"
name=${1:-recording}
target=fuzz_$name
seconds=${2:-600}
qrv_build asan >/dev/null
bin=build/asan/bin
corpus=build/asan/corpus-$target
committed=fuzz/corpus/$name
[ -d "$committed" ] || { echo "No corpus folder $committed: unknown target $name" >&2; exit 2; }
mkdir -p "$corpus"
# The recording reader also starts from small recordings written by the fixture writer.
[ "$target" = fuzz_recording ] && "$bin/fuzz_seeds" "$corpus"
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
# New inputs are written to the first folder only; the committed corpus is read.
"$bin/$target" -max_total_time="$seconds" -rss_limit_mb=2048 -max_len=262144 -print_final_stats=1 \
  -artifact_prefix="build/asan/$target-" "$corpus" "$committed"
