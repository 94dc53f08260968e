#!/usr/bin/env bash
# Requests/s of the station's REST routes under wrk on loopback, beside the
# engine-only server of the engine benchmark (one fixed plain-text answer),
# in the same run: /api/1/version (middleware, version JSON), /api/1/nothing
# (the JSON 404 at the end of the api branch) and /nothing (the fixed page
# with 200), keep-alive with 1 and with 50 connections.
#   bench/rest/compare_engine.sh [build dir] [seconds per run]
# Not part of CI. Needs wrk, curl and python3. Servers listen on 127.0.0.1.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-dev}
secs=${2:-5}
engine_port=18193
rest_port=18194
. bench/support/wrk_compare.sh
rest="$build/bench/rest/bench_rest_server"
compare_need "$rest"

compare_start_engine "$engine_port"
compare_start "$rest" "$rest_port"
compare_wait "REST server" "http://127.0.0.1:$rest_port/api/1/version" Kestrova

printf "%-26s %-6s %10s %9s %9s %7s\n" route conns req/s p50_us p99_us ratio
for conns in 1 50; do
  read -r e_rps _ e_p50 e_p99 _ < <(run_wrk "$conns" "http://127.0.0.1:$engine_port/")
  printf "%-26s %-6s %10s %9s %9s %7s\n" "engine only" "$conns" "$e_rps" "$e_p50" "$e_p99" "1.00"
  for path in /api/1/version /api/1/nothing /nothing; do
    read -r rps _ p50 p99 _ < <(run_wrk "$conns" "http://127.0.0.1:$rest_port$path")
    ratio=$(python3 -c "print(f'{$rps / $e_rps:.2f}')")
    printf "%-26s %-6s %10s %9s %9s %7s\n" "$path" "$conns" "$rps" "$p50" "$p99" "$ratio"
  done
done
