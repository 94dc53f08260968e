#!/usr/bin/env bash
# A routed JSON GET of the framework's example server (middleware, the
# versioned api branch, a JSON answer) under wrk on loopback, beside the
# engine-only server of the engine benchmark (one fixed plain-text answer),
# in the same run: keep-alive with 1 and with 50 connections.
#   bench/http_framework/compare_engine.sh [build dir] [seconds per run]
# Not part of CI. Needs wrk, curl and python3. Servers listen on 127.0.0.1.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-dev}
secs=${2:-10}
engine_port=18190
framework_port=18191
. bench/support/wrk_compare.sh
framework="$build/tools/http_example/http_example"
compare_need "$framework"

compare_start_engine "$engine_port"
compare_start env -u ZEL_ROOT "$framework" "$framework_port"
compare_wait "example server" "http://127.0.0.1:$framework_port/api/1/version" '"ok":true'

printf "%-22s %-6s %10s %9s %9s %9s %7s\n" server conns req/s avg_us p50_us p99_us non2xx
for conns in 1 50; do
  read -r e_rps e_avg e_p50 e_p99 e_err < <(run_wrk "$conns" "http://127.0.0.1:$engine_port/")
  read -r f_rps f_avg f_p50 f_p99 f_err < <(run_wrk "$conns" "http://127.0.0.1:$framework_port/api/1/version")
  printf "%-22s %-6s %10s %9s %9s %9s %7s\n" "engine only" "$conns" "$e_rps" "$e_avg" "$e_p50" "$e_p99" "$e_err"
  printf "%-22s %-6s %10s %9s %9s %9s %7s\n" "framework JSON GET" "$conns" "$f_rps" "$f_avg" "$f_p50" "$f_p99" "$f_err"
  python3 -c "print(f'ratio framework/engine at $conns connections: {$f_rps / $e_rps:.2f}')"
done
