#!/usr/bin/env bash
# Puts the engine's minimal server and nginx (one worker, same answer) under
# wrk on loopback in the same run: keep-alive with 1 and with 50
# connections. Prints requests per second, latency and the ratio, then the
# memory each server holds per idle connection.
#   bench/http_engine/compare_nginx.sh [build dir] [seconds per run]
# Not part of CI. Needs wrk, curl and python3 (./test.sh installs them).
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
engine_port=18180
nginx_port=18181
server="$build/bench/http_engine/bench_http_engine_server"
for tool in wrk curl python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 2; }
done
[ -x "$server" ] || { echo "build $server first (cmake --build $build)" >&2; exit 2; }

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
cat >"$tmp/nginx.conf" <<CONF
$user_line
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
    location / {
      default_type text/plain;
      return 200 "Hello, world!\n";
    }
  }
}
CONF

"$server" "127.0.0.1:$engine_port" >/dev/null &
pids+=($!)
engine_pid=$!
"$nginx" -p "$tmp" -c "$tmp/nginx.conf" -e "$tmp/logs/error.log" &
pids+=($!)
sleep 1
nginx_worker=$(pgrep -P "$(cat "$tmp/nginx.pid")" | head -1)

curl -s "http://127.0.0.1:$engine_port/" | grep -q "Hello, world!" || { echo "engine server not answering" >&2; exit 1; }
curl -s "http://127.0.0.1:$nginx_port/" | grep -q "Hello, world!" || { echo "nginx not answering" >&2; exit 1; }

# wrk output -> "rps avg_latency p50 p99"
run_wrk() {
  local conns=$1 url=$2
  wrk -t1 -c"$conns" -d"${secs}s" --latency "$url" | python3 -c '
import re, sys
t = sys.stdin.read()
def lat(s):
    m = re.match(r"([\d.]+)(us|ms|s)", s)
    v = float(m.group(1)); return v * {"us": 1, "ms": 1e3, "s": 1e6}[m.group(2)]
rps = float(re.search(r"Requests/sec:\s+([\d.]+)", t).group(1))
avg = lat(re.search(r"Latency\s+(\S+)", t).group(1))
p50 = lat(re.search(r"50%\s+(\S+)", t).group(1))
p99 = lat(re.search(r"99%\s+(\S+)", t).group(1))
print(f"{rps:.0f} {avg:.1f} {p50:.1f} {p99:.1f}")'
}

printf "%-12s %-6s %12s %10s %10s %10s\n" server conns req/s avg_us p50_us p99_us
for conns in 1 50; do
  read -r e_rps e_avg e_p50 e_p99 < <(run_wrk "$conns" "http://127.0.0.1:$engine_port/")
  read -r n_rps n_avg n_p50 n_p99 < <(run_wrk "$conns" "http://127.0.0.1:$nginx_port/")
  printf "%-12s %-6s %12s %10s %10s %10s\n" engine "$conns" "$e_rps" "$e_avg" "$e_p50" "$e_p99"
  printf "%-12s %-6s %12s %10s %10s %10s\n" nginx "$conns" "$n_rps" "$n_avg" "$n_p50" "$n_p99"
  python3 -c "print(f'ratio engine/nginx at $conns connections: {$e_rps / $n_rps:.2f}')"
done

# Memory per idle connection: RSS growth of each server process while 800
# kept-alive connections that each served one request stay open.
python3 - "$engine_port" "$engine_pid" "$nginx_port" "$nginx_worker" <<'PY'
import socket, sys, time
def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
def idle_cost(port, pid, n=800):
    base = rss_kb(pid)
    socks = []
    for _ in range(n):
        s = socket.create_connection(("127.0.0.1", port))
        s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n\r\n")
        got = b""
        while not got.endswith(b"Hello, world!\n"):
            got += s.recv(4096)
        socks.append(s)
    time.sleep(0.5)
    grown = rss_kb(pid) - base
    for s in socks:
        s.close()
    return grown * 1024 / n
print(f"memory per idle connection: engine {idle_cost(int(sys.argv[1]), sys.argv[2]):.0f} bytes, "
      f"nginx {idle_cost(int(sys.argv[3]), sys.argv[4]):.0f} bytes (RSS growth / 800 connections)")
PY
