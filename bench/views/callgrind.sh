#!/bin/sh
# Instructions per call of a full paint of the main screen, one screen-saver
# frame and one blink tick that changes nothing, counted by callgrind on the
# benchmark program of a build dir.
# Usage: bench/views/callgrind.sh [build-dir]
set -eu
build=${1:-build-dev}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for case in "BM_FullMainScreenPaint FullPaintBlock" "BM_ScreenSaverFrame SaverFrameBlock" \
  "BM_IdleBlinkTick IdleBlinkBlock"; do
  set -- $case
  valgrind --tool=callgrind --callgrind-out-file="$out/cg" "--toggle-collect=*$2*" \
    "$build/bench/views/bench_views" "--benchmark_filter=$1\$" --benchmark_min_time=0.05 >/dev/null 2>"$out/err"
  echo "$1: $(python3 "$(dirname "$0")/../../tools/callgrind_per_call.py" "$out/cg" "$2")"
done
