#!/bin/sh
# Instructions per call of each graphics benchmark: callgrind collects only
# inside the measured function, divided by its calls.
# Usage: bench/graphics/callgrind.sh BUILD_DIR
set -e
bin="$1/bench/graphics/bench_graphics"
out=$(mktemp -d)
for spec in "BM_GetTextLengthCold:MeasureCold" "BM_GetTextLengthWarm:MeasureWarm" \
            "BM_DrawTextFullScreen/11:DrawFullScreen" "BM_DrawTextFullScreen/40:DrawFullScreen" \
            "BM_UpdateDiff/0:UpdateFrame" "BM_UpdateDiff/1:UpdateFrame" "BM_Wrap200:Wrap"; do
  name=${spec%%:*}
  fn=${spec##*:}
  valgrind --tool=callgrind --callgrind-out-file="$out/cg" --toggle-collect="*graphics_bench::${fn}*" \
    "$bin" --benchmark_filter="^${name}\$" --benchmark_min_time=0.05 > "$out/log" 2>&1
  echo "$name: $(python3 "$(dirname "$0")/../../tools/callgrind_per_call.py" "$out/cg" "$fn")"
done
rm -rf "$out"
