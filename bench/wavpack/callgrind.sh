#!/bin/sh
# Instructions per call of one block encode, decode and first-block encode,
# counted by callgrind (valgrind) on the benchmark program of a build dir.
# Usage: bench/wavpack/callgrind.sh [build-dir]
set -eu
build=${1:-build-dev}
bench=$build/bench/wavpack/bench_wavpack
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for item in Encode/64 Encode/128 Encode/384 Decode/64 Decode/128 Decode/384 FirstBlock/64 FirstBlock/128 FirstBlock/384; do
  case $item in
    Encode/*) fn=EncodeOneBlock ;;
    Decode/*) fn=DecodeOneBlock ;;
    FirstBlock/*) fn=EncodeFirstBlock ;;
  esac
  ZEL_BENCH_CALLS=1 valgrind --tool=callgrind --callgrind-out-file="$out/cg" "--toggle-collect=*$fn*" \
    "$bench" "--benchmark_filter=BM_Wavpack$item\$" --benchmark_min_time=0.2 >/dev/null 2>"$out/err"
  calls=$(sed -n "s/^calls $fn //p" "$out/err")
  total=$(sed -n 's/^summary: //p' "$out/cg")
  echo "$item: $((total / calls)) instructions per call ($calls calls)"
done
