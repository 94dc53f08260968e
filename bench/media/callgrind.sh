#!/bin/sh
# Instructions per block of each media benchmark: callgrind collects only
# inside the measured function, divided by the benchmark's iterations.
# Usage: bench/media/callgrind.sh BUILD_DIR
set -e
bin="$1/bench/media/bench_media"
out=$(mktemp -d)
for spec in "BM_IncomingSixTalkers/0:IncomingBlock" "BM_IncomingSixTalkers/1:IncomingBlock" \
            "BM_IncomingSixTalkers/2:IncomingBlock" "BM_IncomingSixTalkers/3:IncomingBlock" \
            "BM_IncomingSixTalkers/4:IncomingBlock" \
            "BM_SendAudio/0:OutgoingBlock" "BM_SendAudio/1:OutgoingBlock" "BM_SendAudio/2:OutgoingBlock" \
            "BM_SendAudio/3:OutgoingBlock" "BM_SendAudio/4:OutgoingBlock" "BM_SchedulerCycleOneCall:CycleBlock" \
            "BM_SendAudioOpusBlocks/iterations.1500:OpusFrameBlock,OpusSendBlock,OpusOtherBlock" \
            "BM_Resample/0/128:ResampleBlock" "BM_Resample/0/384:ResampleBlock" \
            "BM_Resample/1/128:ResampleBlock" "BM_Resample/1/384:ResampleBlock"; do
  name=${spec%%:*}  # a regular expression: "." stands for a colon
  # One function per run: callgrind honours a single toggle.
  for fn in $(echo "${spec##*:}" | tr ',' ' '); do
    valgrind --tool=callgrind --callgrind-out-file="$out/cg" --toggle-collect="*${fn}*" \
      "$bin" --benchmark_filter="^${name}\$" --benchmark_min_time=0.05 > "$out/log" 2>&1
    echo "$name: $(python3 "$(dirname "$0")/../../tools/callgrind_per_call.py" "$out/cg" "$fn")"
  done
done
rm -rf "$out"
