#!/usr/bin/env bash
# Minimises a target's committed corpus together with what fuzz/run.sh found since, with
# libFuzzer's merge: the smallest set of inputs that reaches the same coverage. Inputs named
# finding-* (inputs that once crashed the target) stay whatever their coverage.
# Usage: fuzz/merge.sh target [more input folders...]
set -euo pipefail
cd "$(dirname "$0")/.."
name=${1:?usage: fuzz/merge.sh target [folders...]}
shift
target=fuzz_$name
committed=fuzz/corpus/$name
bin=build/asan/bin
[ -x "$bin/$target" ] || { echo "Build the asan preset first (fuzz/run.sh builds it)" >&2; exit 2; }
mkdir -p "$committed"
merged=$(mktemp -d)
trap 'rm -rf "$merged"' EXIT
extra=()
[ -d "build/asan/corpus-$target" ] && extra+=("build/asan/corpus-$target")
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
"$bin/$target" -merge=1 -rss_limit_mb=2048 -max_len=262144 "$merged" "$committed" "${extra[@]}" "$@"
find "$committed" -maxdepth 1 -type f -name 'finding-*' -exec cp -p {} "$merged/" \;
before=$(find "$committed" -maxdepth 1 -type f | wc -l)
find "$committed" -maxdepth 1 -type f -delete
cp -p "$merged"/* "$committed/"
after=$(find "$committed" -maxdepth 1 -type f | wc -l)
echo "$committed: $before files before, $after after ($(du -sh "$committed" | cut -f1))"
