# shellcheck shell=bash disable=SC2154
# Sourced by the compare_engine.sh scripts: a server under wrk on loopback
# beside the engine-only server of the engine benchmark (one fixed plain-text
# answer), started in the same run so that both see the same machine load.
# The sourcing script sets `build` and `secs` first. Needs wrk, curl and
# python3; servers listen on 127.0.0.1 only.

for tool in wrk python3 curl; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 2; }
done
engine="$build/bench/http_engine/bench_http_engine_server"

# compare_need <binary>...: stops the run early when one is not built.
compare_need() {
  for bin in "$engine" "$@"; do
    [ -x "$bin" ] || { echo "build $bin first (cmake --build $build)" >&2; exit 2; }
  done
}

pids=()
compare_cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap compare_cleanup EXIT

# compare_start <command>...: a server in the background, stopped on exit.
compare_start() {
  "$@" >/dev/null 2>&1 &
  pids+=($!)
}

# compare_wait <name> <url> <grep pattern>: waits up to 5 s for the answer.
compare_wait() {
  for _ in $(seq 50); do
    curl -s "$2" | grep -q "$3" && return 0
    sleep 0.1
  done
  echo "$1 not answering" >&2
  exit 1
}

# compare_start_engine <port>: the baseline server, once it answers.
compare_start_engine() {
  compare_start "$engine" "127.0.0.1:$1"
  compare_wait "engine server" "http://127.0.0.1:$1/" "Hello, world!"
}

# run_wrk <connections> <url> -> "rps avg_us p50_us p99_us non2xx"
run_wrk() {
  timeout $((secs + 20)) wrk -t1 -c"$1" -d"${secs}s" --latency "$2" | python3 -c '
import re, sys
t = sys.stdin.read()
def lat(pattern):
    found = re.search(pattern, t)
    m = re.match(r"([\d.]+)(us|ms|s)$", found.group(1)) if found else None
    return float(m.group(1)) * {"us": 1, "ms": 1e3, "s": 1e6}[m.group(2)] if m else float("nan")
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
