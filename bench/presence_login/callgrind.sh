#!/bin/sh
# Instructions per login of each login storm: callgrind collects only inside
# LoginOne, divided by the number of logins it saw.
# Usage: bench/presence_login/callgrind.sh BUILD_DIR
set -e
bin="$1/bench/presence_login/bench_presence_login"
out=$(mktemp -d)
for name in "BM_LoginStorm/1000" "BM_LoginStorm/10000"; do
  valgrind --tool=callgrind --callgrind-out-file="$out/cg" --toggle-collect="*LoginOne*" \
    "$bin" --benchmark_filter="^${name}\$" --benchmark_min_time=0 > "$out/log" 2>&1
  echo "$name: $(python3 "$(dirname "$0")/../../tools/callgrind_per_call.py" "$out/cg" LoginOne)"
done
rm -rf "$out"
