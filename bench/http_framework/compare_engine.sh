#!/usr/bin/env bash
# A routed JSON GET of the framework's example server (middleware, the
# versioned api branch, a JSON answer) under wrk on loopback, beside the
# engine-only server of the engine benchmark (one fixed plain-text answer),
# in the same run: keep-alive with 1 and with 50 connections.
#   bench/http_framework/compare_engine.sh [build dir] [seconds per run]
# Not part of CI. Needs wrk and python3.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-dev}
secs=${2:-10}
engine_port=18190
framework_port=18191
engine="$build/bench/http_engine/bench_http_engine_server"
framework="$build/tools/http_example/http_example"
for tool in wrk python3 curl; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 2; }
done
for bin in "$engine" "$framework"; do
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
env -u ZEL_ROOT "$framework" "$framework_port" >/dev/null 2>&1 &
pids+=($!)
sleep 1
curl -s "http://127.0.0.1:$engine_port/" | grep -q "Hello, world!" || { echo "engine server not answering" >&2; exit 1; }
curl -s "http://127.0.0.1:$framework_port/api/1/version" | grep -q '"ok":true' ||
  { echo "example server not answering" >&2; exit 1; }

# wrk output -> "rps avg_latency p50 p99"
run_wrk() {
  local conns=$1 url=$2
  wrk -t1 -c"$conns" -d"${secs}s" --latency "$url" | python3 -c '
import re, sys
t = sys.stdin.read()
def lat(pattern):
    found = re.search(pattern, t)
    m = re.match(r"([\d.]+)(us|ms|s)$", found.group(1)) if found else None
    if not m:
        return float("nan")
    return float(m.group(1)) * {"us": 1, "ms": 1e3, "s": 1e6}[m.group(2)]
found = re.search(r"Requests/sec:\s+([\d.]+)", t)
if not found:
    sys.stderr.write(t)
rps = float(found.group(1)) if found else float("nan")
avg = lat(r"Latency\s+(\S+)")
p50 = lat(r"(?m)^\s*50%\s+(\S+)")
p99 = lat(r"(?m)^\s*99%\s+(\S+)")
errors = re.search(r"Non-2xx or 3xx responses: (\d+)", t)
print(f"{rps:.0f} {avg:.1f} {p50:.1f} {p99:.1f} {errors.group(1) if errors else 0}")'
}

printf "%-22s %-6s %10s %9s %9s %9s %7s\n" server conns req/s avg_us p50_us p99_us non2xx
for conns in 1 50; do
  read -r e_rps e_avg e_p50 e_p99 e_err < <(run_wrk "$conns" "http://127.0.0.1:$engine_port/")
  read -r f_rps f_avg f_p50 f_p99 f_err < <(run_wrk "$conns" "http://127.0.0.1:$framework_port/api/1/version")
  printf "%-22s %-6s %10s %9s %9s %9s %7s\n" "engine only" "$conns" "$e_rps" "$e_avg" "$e_p50" "$e_p99" "$e_err"
  printf "%-22s %-6s %10s %9s %9s %9s %7s\n" "framework JSON GET" "$conns" "$f_rps" "$f_avg" "$f_p50" "$f_p99" "$f_err"
  python3 -c "print(f'ratio framework/engine at $conns connections: {$f_rps / $e_rps:.2f}')"
done
