#!/usr/bin/env bash
# Puts the engine's minimal server, the framework's routed JSON answer
# (tools/http_example, GET /api/1/version) and nginx (one worker, the same
# answers) under wrk on loopback in the same run: keep-alive with 1, 50 and
# 200 connections, runs alternated, each server pinned to one core and wrk
# to two others. Prints the median requests per second, latency and errors
# of each, then user-space instructions per request of every server
# (callgrind; independent of the machine's load), then the memory each holds
# per kept-alive connection.
#   bench/http_engine/compare_nginx.sh [build dir] [seconds per run] [runs]
# Not part of CI. Needs wrk, curl, python3, valgrind and taskset (./test.sh
# installs them). Says how loaded the machine was: wall-clock figures of a
# shared machine are only comparable within one run.
#
# nginx is a peer of this run, never a service of this PC: an nginx already
# present is used as it is; otherwise Debian's nginx package file is fetched
# (apt-get download, no installation) and unpacked into <build dir>/peers/.
# Either way it runs with the configuration below, in a temporary folder, on
# loopback, and nothing under /etc changes.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-dev}
secs=${2:-10}
runs=${3:-5}
engine_port=18180
nginx_port=18181
example_port=18182
server="$build/bench/http_engine/bench_http_engine_server"
example="$build/tools/http_example/http_example"
# Cores: server on 1, wrk on 2 and 3 (the machine has more; others stay free).
server_core=${ZEL_BENCH_SERVER_CORE:-1}
wrk_cores=${ZEL_BENCH_WRK_CORES:-2,3}
for tool in wrk curl python3 valgrind taskset; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 2; }
done
[ -x "$server" ] || { echo "build $server first (cmake --build $build)" >&2; exit 2; }
[ -x "$example" ] || { echo "build $example first (cmake --build $build)" >&2; exit 2; }

nginx_binary() {
  local found
  found=$(PATH=$PATH:/usr/sbin command -v nginx || true)
  if [ -n "$found" ]; then
    echo "$found"
    return
  fi
  local peers=$build/peers/nginx
  if [ ! -x "$peers/usr/sbin/nginx" ]; then
    rm -rf "$peers"
    mkdir -p "$peers/deb"
    echo "== fetching Debian's nginx package into $peers (not installed)" >&2
    (cd "$peers/deb" && apt-get download nginx 2>&1 | grep -v '^W: Download is performed unsandboxed' >&2) || true
    local deb
    deb=$(ls "$peers"/deb/nginx_*.deb 2>/dev/null | head -1)
    [ -n "$deb" ] || { echo "apt-get download nginx failed" >&2; exit 2; }
    dpkg-deb -x "$deb" "$peers"
  fi
  echo "$peers/usr/sbin/nginx"
}
nginx=$(nginx_binary)

tmp=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

user_line=""
[ "$(id -u)" = 0 ] && user_line="user nobody nogroup;"
mkdir -p "$tmp/logs"
# The JSON answer of http_example's version route, byte for byte.
version_json='{"ok":true,"version":"zel-1.0.0.0","api":1}'
write_nginx_conf() {  # file, extra main-context lines
  cat >"$1" <<CONF
$user_line
$2
worker_processes 1;
daemon off;
pid $tmp/nginx.pid;
error_log $tmp/logs/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $tmp/body;
  proxy_temp_path $tmp/proxy;
  fastcgi_temp_path $tmp/fastcgi;
  uwsgi_temp_path $tmp/uwsgi;
  scgi_temp_path $tmp/scgi;
  keepalive_requests 100000000;
  keepalive_timeout 30s;
  server {
    listen 127.0.0.1:$nginx_port;
    location = /api/1/version {
      default_type application/json;
      return 200 '$version_json';
    }
    location / {
      default_type text/plain;
      return 200 "Hello, world!\n";
    }
  }
}
CONF
}
write_nginx_conf "$tmp/nginx.conf" ""
write_nginx_conf "$tmp/nginx-single.conf" "master_process off;"

ulimit -n 4096 2>/dev/null || true
echo "== machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg); server on core $server_core, wrk on $wrk_cores"

start_servers() {
  taskset -c "$server_core" "$server" "127.0.0.1:$engine_port" >/dev/null &
  engine_pid=$!
  pids+=($engine_pid)
  taskset -c "$server_core" "$example" "$example_port" >/dev/null 2>&1 &
  example_pid=$!
  pids+=($example_pid)
  taskset -c "$server_core" "$nginx" -p "$tmp" -c "$tmp/nginx.conf" -e "$tmp/logs/error.log" &
  pids+=($!)
  sleep 1
  nginx_worker=$(pgrep -P "$(cat "$tmp/nginx.pid")" | head -1)
  curl -s "http://127.0.0.1:$engine_port/" | grep -q "Hello, world!" || { echo "engine server not answering" >&2; exit 1; }
  curl -s "http://127.0.0.1:$example_port/api/1/version" | grep -q '"ok":true' || { echo "http_example not answering" >&2; exit 1; }
  curl -s "http://127.0.0.1:$nginx_port/" | grep -q "Hello, world!" || { echo "nginx not answering" >&2; exit 1; }
}
start_servers

# wrk output -> "rps avg_latency p50 p99 errors" (errors: socket errors of
# every kind plus answers other than 2xx/3xx)
run_wrk() {
  local conns=$1 url=$2
  local threads=2
  [ "$conns" -lt 2 ] && threads=1
  taskset -c "$wrk_cores" wrk -t"$threads" -c"$conns" -d"${secs}s" --latency "$url" | python3 -c '
import re, sys
t = sys.stdin.read()
def lat(s):
    m = re.match(r"([\d.]+)(us|ms|s)", s)
    v = float(m.group(1)); return v * {"us": 1, "ms": 1e3, "s": 1e6}[m.group(2)]
try:
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", t).group(1))
    avg = lat(re.search(r"Latency\s+(\S+)", t).group(1))
    p50 = lat(re.search(r"^\s*50%\s+(\S+)", t, re.M).group(1))
    p99 = lat(re.search(r"^\s*99%\s+(\S+)", t, re.M).group(1))
except (AttributeError, ValueError):
    sys.stderr.write("wrk said:\n" + t)
    print("0 0 0 0 1"); sys.exit(0)
errors = 0
m = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)", t)
if m: errors += sum(int(x) for x in m.groups())
m = re.search(r"Non-2xx or 3xx responses: (\d+)", t)
if m: errors += int(m.group(1))
print(f"{rps:.0f} {avg:.1f} {p50:.1f} {p99:.1f} {errors}")'
}

median() { python3 -c 'import statistics,sys; print(statistics.median(float(x) for x in sys.argv[1:]))' "$@"; }

# One line per server and connection count: medians of the alternated runs;
# errors are the sum over the runs.
compare() {  # label, engine url, nginx url
  local label=$1 e_url=$2 n_url=$3
  echo "== $label: medians of $runs alternated runs of ${secs} s"
  printf "%-8s %-6s %10s %10s %10s %10s %8s\n" server conns req/s avg_us p50_us p99_us errors
  for conns in 1 50 200; do
    local e_rps=() e_avg=() e_p50=() e_p99=() n_rps=() n_avg=() n_p50=() n_p99=()
    local e_err=0 n_err=0 r a b c d e
    for ((i = 0; i < runs; i++)); do
      read -r r a b c e < <(run_wrk "$conns" "$e_url")
      e_rps+=("$r"); e_avg+=("$a"); e_p50+=("$b"); e_p99+=("$c"); e_err=$((e_err + e))
      read -r r a b c e < <(run_wrk "$conns" "$n_url")
      n_rps+=("$r"); n_avg+=("$a"); n_p50+=("$b"); n_p99+=("$c"); n_err=$((n_err + e))
    done
    local er nr
    er=$(median "${e_rps[@]}"); nr=$(median "${n_rps[@]}")
    printf "%-8s %-6s %10.0f %10s %10s %10s %8s\n" ours "$conns" "$er" "$(median "${e_avg[@]}")" \
      "$(median "${e_p50[@]}")" "$(median "${e_p99[@]}")" "$e_err"
    printf "%-8s %-6s %10.0f %10s %10s %10s %8s\n" nginx "$conns" "$nr" "$(median "${n_avg[@]}")" \
      "$(median "${n_p50[@]}")" "$(median "${n_p99[@]}")" "$n_err"
    python3 -c "print(f'ratio ours/nginx at $conns connections: {$er / $nr:.2f}')"
  done
}
compare "engine, plain answer" "http://127.0.0.1:$engine_port/" "http://127.0.0.1:$nginx_port/"
compare "framework, routed JSON" "http://127.0.0.1:$example_port/api/1/version" \
  "http://127.0.0.1:$nginx_port/api/1/version"

# Memory per kept-alive connection: RSS growth of each server process while
# 800 kept-alive connections that each served one request stay open.
python3 - "$engine_port" "$engine_pid" "$example_port" "$example_pid" "$nginx_port" "$nginx_worker" <<'PY'
import socket, sys, time
def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
def idle_cost(port, pid, path, n=800):
    base = rss_kb(pid)
    socks = []
    for _ in range(n):
        s = socket.create_connection(("127.0.0.1", port))
        s.sendall(f"GET {path} HTTP/1.1\r\nHost: x\r\n\r\n".encode())
        got = b""
        while b"\r\n\r\n" not in got or not got.endswith((b"\n", b"}")):
            got += s.recv(4096)
        socks.append(s)
    time.sleep(0.5)
    grown = rss_kb(pid) - base
    for s in socks:
        s.close()
    return grown * 1024 / n
a = sys.argv
print("== memory per kept-alive connection (RSS growth / 800 connections)")
print(f"engine {idle_cost(int(a[1]), a[2], '/'):.0f} B, framework {idle_cost(int(a[3]), a[4], '/api/1/version'):.0f} B, "
      f"nginx {idle_cost(int(a[5]), a[6], '/'):.0f} B")
PY

# User-space instructions per request: each server alone under callgrind,
# asked first 200 and then 200 + N requests on kept-alive connections; the
# difference over N leaves start-up and shutdown out.
for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
wait 2>/dev/null || true
pids=()
callgrind_per_request() {  # port, path, connections, command...
  local port=$1 path=$2 conns=$3
  shift 3
  local n=3000 totals=()
  for count in 200 $((200 + n)); do
    valgrind --tool=callgrind --callgrind-out-file="$tmp/cg.out" "$@" >/dev/null 2>&1 &
    local vg=$!
    pids+=($vg)
    python3 - "$port" "$count" "$conns" "$path" <<'PY'
import socket, sys, time
port, n, conns, path = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
for _ in range(200):
    try:
        socket.create_connection(("127.0.0.1", port)).close(); break
    except OSError:
        time.sleep(0.1)
req = f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n".encode()
socks = [socket.create_connection(("127.0.0.1", port)) for _ in range(conns)]
def read_one(s):
    buf = b""
    while True:
        buf += s.recv(4096)
        i = buf.find(b"\r\n\r\n")
        if i >= 0:
            head = buf[:i].lower()
            length = int(head.split(b"content-length:")[1].split(b"\r\n")[0])
            if len(buf) >= i + 4 + length:
                return
done = 0
while done < n:
    for s in socks: s.sendall(req)
    for s in socks: read_one(s)
    done += conns
for s in socks: s.close()
PY
    kill -INT "$vg" 2>/dev/null || true
    wait "$vg" 2>/dev/null || true
    totals+=("$(callgrind_annotate "$tmp/cg.out" 2>/dev/null | awk '/PROGRAM TOTALS/ {gsub(",", "", $1); print $1}')")
  done
  python3 -c "print(round(($((totals[1])) - $((totals[0]))) / $n))"
}
echo "== user-space instructions per request (callgrind, kept-alive connections)"
printf "%-30s %8s %8s\n" server "1 conn" "50 conns"
for conns in 1 50; do
  eng[$conns]=$(callgrind_per_request "$engine_port" / "$conns" "$server" "127.0.0.1:$engine_port")
  exm[$conns]=$(callgrind_per_request "$example_port" /api/1/version "$conns" "$example" "$example_port")
  ngx[$conns]=$(callgrind_per_request "$nginx_port" /api/1/version "$conns" "$nginx" -p "$tmp" -c "$tmp/nginx-single.conf" \
    -e "$tmp/logs/error.log")
done
printf "%-30s %8s %8s\n" "engine, plain answer" "${eng[1]}" "${eng[50]}"
printf "%-30s %8s %8s\n" "framework, routed JSON" "${exm[1]}" "${exm[50]}"
printf "%-30s %8s %8s\n" "nginx, JSON answer" "${ngx[1]}" "${ngx[50]}"
echo "== load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
