#!/bin/sh
# Instructions per call of the menus' recurring work (a timed refresh pass of
# the main menu's live lines, one scroll step over 200 run-time entries, one
# draw of a level, a conference renamed or added and removed in the two
# conference lists of 100), counted by callgrind on the benchmark program of a build
# dir.
# Usage: bench/menu/callgrind.sh [build-dir]
set -eu
build=${1:-build-dev}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for case in "BM_TimedRefreshPass TimedPassBlock" "BM_ScrollOver200Entries ScrollBlock" "BM_Draw DrawBlock" \
  "BM_ConferenceRename ConferenceEventBlock" "BM_ConferenceAddRemove ConferenceEventBlock"; do
  set -- $case
  valgrind --tool=callgrind --callgrind-out-file="$out/cg" "--toggle-collect=*$2*" \
    "$build/bench/menu/bench_menu" "--benchmark_filter=$1\$" --benchmark_min_time=0.05 >/dev/null 2>"$out/err"
  echo "$1: $(python3 "$(dirname "$0")/../../tools/callgrind_per_call.py" "$out/cg" "$2")"
done
