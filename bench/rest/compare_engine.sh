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
engine="$build/bench/http_engine/bench_http_engine_server"
rest="$build/bench/rest/bench_rest_server"
for tool in wrk python3 curl; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 2; }
done
for bin in "$engine" "$rest"; do
  [ -x "$bin" ] || { echo "build $bin first (cmake --build $build)" >&2; exit 2; }
done

pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

"$engine" "127.0.0.1:$engine_port" >/dev/null &
pids+=($!)
"$rest" "$rest_port" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do
  curl -s "http://127.0.0.1:$rest_port/api/1/version" | grep -q Kestrova && break
  sleep 0.1
done
curl -s "http://127.0.0.1:$engine_port/" | grep -q "Hello, world!" || { echo "engine server not answering" >&2; exit 1; }
curl -s "http://127.0.0.1:$rest_port/api/1/version" | grep -q Kestrova || { echo "REST server not answering" >&2; exit 1; }

# wrk output -> "rps p50_us p99_us"
run_wrk() {
  timeout $((secs + 20)) wrk -t1 -c"$1" -d"${secs}s" --latency "$2" | python3 -c '
import re, sys
t = sys.stdin.read()
def lat(pattern):
    found = re.search(pattern, t)
    m = re.match(r"([\d.]+)(us|ms|s)$", found.group(1)) if found else None
    return float(m.group(1)) * {"us": 1, "ms": 1e3, "s": 1e6}[m.group(2)] if m else float("nan")
found = re.search(r"Requests/sec:\s+([\d.]+)", t)
rps = float(found.group(1)) if found else float("nan")
p50 = lat(r"(?m)^\s*50%\s+(\S+)")
p99 = lat(r"(?m)^\s*99%\s+(\S+)")
print(f"{rps:.0f} {p50:.1f} {p99:.1f}")'
}

printf "%-26s %-6s %10s %9s %9s %7s\n" route conns req/s p50_us p99_us ratio
for conns in 1 50; do
  read -r e_rps e_p50 e_p99 < <(run_wrk "$conns" "http://127.0.0.1:$engine_port/")
  printf "%-26s %-6s %10s %9s %9s %7s\n" "engine only" "$conns" "$e_rps" "$e_p50" "$e_p99" "1.00"
  for path in /api/1/version /api/1/nothing /nothing; do
    read -r rps p50 p99 < <(run_wrk "$conns" "http://127.0.0.1:$rest_port$path")
    ratio=$(python3 -c "print(f'{$rps / $e_rps:.2f}')")
    printf "%-26s %-6s %10s %9s %9s %7s\n" "$path" "$conns" "$rps" "$p50" "$p99" "$ratio"
  done
done
