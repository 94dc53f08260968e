#!/bin/sh
# Instructions per call of the mixer's refresh (coefficients and the driver
# record write), counted by callgrind on the benchmark program of a build dir.
# Usage: bench/audio/callgrind.sh [build-dir]
set -eu
build=${1:-build-dev}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
valgrind --tool=callgrind --callgrind-out-file="$out/cg" "--toggle-collect=*RefreshBlock*" \
  "$build/bench/audio/bench_audio" "--benchmark_filter=BM_RefreshDriverCoefficients\$" \
  --benchmark_min_time=0.05 >/dev/null 2>"$out/err"
echo "RefreshDriverCoefficients: $(python3 "$(dirname "$0")/../../tools/callgrind_per_call.py" "$out/cg" RefreshBlock)"
