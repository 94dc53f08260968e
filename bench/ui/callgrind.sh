#!/bin/sh
# Instructions per call of remote mic kill and of an all-talk on/off pair over
# 2,000 presence conferences, counted by callgrind on the benchmark program
# of a build dir.
# Usage: bench/ui/callgrind.sh [build-dir]
set -eu
build=${1:-build-dev}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for case in "BM_OnRMKButton/1 RmkBlock" "BM_OnRMKButton/2 RmkBlock" "BM_OnAllTalk/1 AllTalkBlock" \
  "BM_OnAllTalk/0 AllTalkBlock"; do
  set -- $case
  valgrind --tool=callgrind --callgrind-out-file="$out/cg" "--toggle-collect=*$2*" \
    "$build/bench/ui/bench_ui" "--benchmark_filter=$1\$" --benchmark_min_time=0.05 >/dev/null 2>"$out/err"
  echo "$1: $(python3 "$(dirname "$0")/../../tools/callgrind_per_call.py" "$out/cg" "$2")"
done
