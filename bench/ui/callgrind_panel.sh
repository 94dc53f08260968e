#!/bin/sh
# Instructions per call, on the UI thread, of a menu key's input records
# handled to the LED write and the menu drawn, and of one encoder step in the
# open menu, counted by callgrind on the benchmark program of a build dir.
# The display writer's own thread is not collected.
# Usage: bench/ui/callgrind_panel.sh [build-dir]
set -eu
build=${1:-build-dev}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for case in "BM_MenuKeyRecordToLedAndPage MenuKeyRecordBlock" "BM_MenuEncoderStepToPage MenuScrollBlock"; do
  set -- $case
  valgrind --tool=callgrind --callgrind-out-file="$out/cg" "--toggle-collect=*$2*" \
    "$build/bench/ui/bench_ui" "--benchmark_filter=$1\$" --benchmark_min_time=0.05 >/dev/null 2>"$out/err"
  echo "$1: $(python3 "$(dirname "$0")/../../tools/callgrind_per_call.py" "$out/cg" "$2")"
done
