#!/usr/bin/env bash
# Runs the station on the simulated board: installs the Debian packages it
# lacks, builds the sim and the tools of the README (build-run/), makes a
# fresh board root with tools/sim/mkroot (or uses the one in ZEL_ROOT), and
# starts zel in its own user, network, UTS, mount and PID namespaces. The
# station's REST port 80 is bridged to a loopback port of this PC through a
# UNIX socket in the root, so curl and a browser here reach it. Ctrl-C,
# SIGTERM or a hang-up (SIGHUP) stops it. It installs only what the station
# needs to build and run; the tools of tests and benchmarks come with
# ./test.sh.
#
#   ./run.sh [--port PORT] [--bind ADDRESS] [--keep-root] [--with-host [--scenario FILE] [--roles DIR]] [-- ZEL-ARGS...]
#
#   --port PORT      loopback port of the REST bridge (default 8080, or ZEL_REST_PORT)
#   --bind ADDRESS   loopback address it listens on, a literal 127.x.y.z
#                    (default 127.0.0.1, or ZEL_REST_BIND)
#   --keep-root      keep the fresh board root after the run (its logs, its flash)
#   --with-host      run tools/hostsim beside the station, inside the run: a
#                    host with two conferences and a talker sending a 1 kHz
#                    tone; the station logs in and fetches a role whose first
#                    keyset is stacked over both (tools/sim/demo/); hostsim
#                    announces itself by DNS-SD as the main station "hostsim"
#   --scenario FILE  hostsim's scenario instead of tools/sim/demo/host.scenario
#   --roles DIR      hostsim's role documents instead of tools/sim/demo/roles/
#   -- ZEL-ARGS      arguments of zel itself (./run.sh -- --help lists them)
#   ZEL_ROOT=DIR     run on an existing board root instead of a fresh one (kept)
#   ZEL_JOBS=N       parallel build jobs (default: all cores)
#   ZEL_BIN=FILE     run this zel instead of building build-run/ (for tests;
#                    with --with-host, HOSTSIM=FILE names hostsim)
#   SIM_ETH0_LEASE=ADDRESS/PREFIX  the address the Ethernet network's DHCP
#                    server gives eth0 (default 10.20.0.2/24; empty: no DHCP
#                    server, the station waits for an address)
#
# The build configures build-run/ only when it is new or its settings
# changed; compiler output goes to build-run/build.log, the terminal shows a
# progress line (and the first error of a failed build).
#
# Inside the run the PC is read-only: only the board root can be written, and
# no process of the run can change a mount. The station's traces are in
# <root>/var/log/messages; its errors and warnings of the first 20 s are also
# shown here. Nothing of the run outlives this script, also when it is killed
# (kill -9): the station, its namespaces and the bridge get a signal when
# their parent dies, and a fresh root is removed once the last of them has
# ended.
set -euo pipefail
cd "$(dirname "$0")"

port=${ZEL_REST_PORT:-8080}
bind=${ZEL_REST_BIND:-127.0.0.1}
keep_root=0
with_host=0
scenario=$PWD/tools/sim/demo/host.scenario
roles=$PWD/tools/sim/demo/roles
usage_error() {
  echo "run.sh: $* (see ./run.sh --help)" >&2
  exit 2
}
# An option's value: there must be one, and it is not the next option.
value_of() {
  [ "$2" -ge 2 ] && [ -n "$3" ] && [ "${3#--}" = "$3" ] || usage_error "$1 needs a value"
}
while [ $# -gt 0 ]; do
  case "$1" in
    --port) value_of "$1" $# "${2:-}"; port=$2; shift 2 ;;
    --bind) value_of "$1" $# "${2:-}"; bind=$2; shift 2 ;;
    --keep-root) keep_root=1; shift ;;
    --with-host) with_host=1; shift ;;
    --scenario) value_of "$1" $# "${2:-}"; scenario=$2; with_host=1; shift 2 ;;
    --roles) value_of "$1" $# "${2:-}"; roles=$2; with_host=1; shift 2 ;;
    --) shift; break ;;
    -h | --help) sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;;
    *) usage_error "unknown option $1" ;;
  esac
done
case "$port" in '' | *[!0-9]*) usage_error "--port needs a number, not '$port'" ;; esac
if [ "${#port}" -gt 5 ] || [ "$port" -lt 1 ] || [ "$port" -gt 65535 ]; then usage_error "--port must be 1 to 65535"; fi
# The bridge serves this PC only: a literal loopback address, never a name
# (which a resolver could point anywhere) nor a short or octal form.
loopback_address() {
  local octet='(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])'
  [[ $1 =~ ^127\.$octet\.$octet\.$octet$ ]]
}
if ! loopback_address "$bind"; then
  echo "run.sh: --bind must be a literal loopback address 127.x.y.z, not '$bind'" >&2
  exit 2
fi
if [ -n "${ZEL_BIN:-}" ] && [ ! -x "$ZEL_BIN" ]; then
  echo "run.sh: ZEL_BIN=$ZEL_BIN is not an executable" >&2
  exit 2
fi
if [ -n "${ZEL_ROOT:-}" ] && [ ! -f "$ZEL_ROOT/.zel-sim-root" ]; then
  echo "run.sh: ZEL_ROOT=$ZEL_ROOT is not a board root (no .zel-sim-root); tools/sim/mkroot makes one" >&2
  exit 1
fi
if [ "$with_host" -eq 1 ]; then
  [ -f "$scenario" ] && [ -r "$scenario" ] || { echo "run.sh: the scenario $scenario is not a readable file" >&2; exit 2; }
  [ -d "$roles" ] || { echo "run.sh: the roles folder $roles does not exist" >&2; exit 2; }
  scenario=$(cd "$(dirname "$scenario")" && pwd -P)/$(basename "$scenario")
  roles=$(cd "$roles" && pwd -P)
  if [ -n "${ZEL_BIN:-}" ] && [ ! -x "${HOSTSIM:-}" ]; then
    echo "run.sh: --with-host with ZEL_BIN needs HOSTSIM=FILE, an executable hostsim" >&2
    exit 2
  fi
fi
# Found now, not after a build of minutes.
if (exec 3<>"/dev/tcp/$bind/$port") 2>/dev/null; then
  echo "run.sh: $bind:$port is already in use; choose another with --port" >&2
  exit 1
fi

. tools/deps.sh
if [ -n "${ZEL_BIN:-}" ]; then zel_install_deps run; else zel_install_deps build run; fi
# The run's own mDNS daemons, unpacked (never installed) when the PC has none.
tools/sim/mdns-daemons fetch build-run/peers/mdns ||
  echo "run.sh: no avahi-daemon here; the station runs without DNS-SD" >&2

# Messages after a hang-up have no terminal to go to; they must not end the
# script before the station is stopped.
say() { echo "$@" >&2 2>/dev/null || true; }

# Two runs in one tree take turns at the build folder; the first one's zel
# keeps running from its own copy while the next one builds.
if [ -z "${ZEL_BIN:-}" ]; then
  mkdir -p build-run
  exec 9>build-run/.build.lock
  if ! flock -n 9; then
    say "== waiting for another ./run.sh to finish building in build-run/"
    flock 9
  fi
  tools/sim/build-run build-run zel hostsim panel oxpcall
  ZEL_BIN=build-run/app/zel
  [ -z "${HOSTSIM:-}" ] && HOSTSIM=build-run/tools/hostsim/hostsim
fi

fresh=0
if [ -n "${ZEL_ROOT:-}" ]; then
  root=$(cd "$ZEL_ROOT" && pwd -P)
else
  root=$(mktemp -d "${TMPDIR:-/tmp}/zel-root.XXXXXX")
  fresh=1
  tools/sim/mkroot "$root" >/dev/null
fi
# Should this script be killed outright, a watcher removes the fresh root:
# it reads a pipe whose writing end this script and every process it starts
# hold, so it sees the end of the pipe only once the last of them has ended.
if [ "$fresh" -eq 1 ] && [ "$keep_root" -eq 0 ]; then
  exec 8> >(
    trap '' INT TERM HUP
    cat >/dev/null
    rm -rf -- "$root"
  )
fi
sock=$root/run/rest.sock
if [ "${#sock}" -ge 100 ]; then
  echo "run.sh: the board root's path is too long for its UNIX socket ($sock); use a shorter ZEL_ROOT" >&2
  exit 1
fi
mkdir -p "$root/run" "$root/run/bin"
# The station runs from the root, so a later build cannot change it midway.
zel=$root/run/bin/zel
cp "$ZEL_BIN" "$zel"
station=$zel
if [ "$with_host" -eq 1 ]; then
  cp "$HOSTSIM" "$root/run/bin/hostsim"
  cp tools/sim/station-with-hostsim "$root/run/bin/station-with-hostsim"
  station=$root/run/bin/station-with-hostsim
  # The station fetches its role from the host: the first start asks for
  # role 3 (tools/sim/demo/roles/3.json), as a host's role command would.
  ini=$root/mnt/flash/zel.ini
  if ! grep -q '^roleURL=' "$ini" 2>/dev/null; then
    printf '[General]\nroleURL=/api/1/roles/3\ndefaultRoleURL=/api/1/roles/1\n' >>"$ini"
  fi
  # The station's own REST server holds port 80 inside the run: the host's
  # roles are served on 8080, where ZEL_SIM_HOST_HTTP_PORT sends the
  # station's requests to its host.
  export ZEL_REAL=$zel HOSTSIM=$root/run/bin/hostsim ZEL_SIM_HOST_HTTP_PORT=8080
  # hostsim also announces itself by DNS-SD as a main station ("hostsim",
  # _tw-kv-oxr._udp) through the run's own mDNS daemon.
  export HOSTSIM_ARGS="--scenario $scenario --tone 1000 --http 127.0.0.1:8080 --roles $roles --announce hostsim"
fi
if [ -e /dev/fd/9 ]; then
  flock -u 9
  exec 9>&-
fi
echo "== board root $root"

bridge=
ns=
cleanup() {
  # However the script ends, the station stops before its root goes.
  stop_namespaces
  if [ -n "$bridge" ]; then
    kill "$bridge" 2>/dev/null || true
    while alive "$bridge"; do pause 0.1; done
  fi
  rm -f "$sock"
  if [ "$fresh" -eq 1 ] && [ "$keep_root" -eq 0 ]; then
    rm -rf -- "$root"
  else
    say "== board root kept: $root"
  fi
}
trap cleanup EXIT

# The namespaces' first process, seen from here: unshare's only child.
ns_init_pid() {
  local children
  children=$(cat "/proc/$ns/task/$ns/children" 2>/dev/null || true)
  echo "${children%% *}"
}

# The namespaces' first process, kept once seen: a hang-up of the terminal
# may end unshare first, while that process is still stopping the station.
init_pid=
alive() { [ -n "$1" ] && kill -0 "$1" 2>/dev/null; }
# Waiting for a child never uses a blocking wait while a signal may come: a
# trap ends such a wait at once, and when the child ends at that moment (a
# Ctrl-C or SIGTERM of the whole process group reaches unshare and this
# script together) bash can lose its status, count it as running and block
# in the next wait on the bridge, which never ends by itself. Instead the
# script pauses on a pipe that never delivers and looks again; the shell's
# SIGCHLD handler records the end, and wait only reads that record.
exec {tick}<> <(:)
pause() { read -r -t "$1" -u "$tick" _ || true; }

# SIGTERM to the namespaces' first process, SIGKILL after 10 s; returns once
# it and unshare have ended (the PID namespace ends with its first process).
stop_namespaces() {
  [ -n "$ns" ] || [ -n "$init_pid" ] || return 0
  [ -n "$init_pid" ] || init_pid=$(ns_init_pid)
  local i
  for i in $(seq 100); do
    alive "$ns" || alive "$init_pid" || break
    if [ -z "$init_pid" ]; then
      kill -KILL "$ns" 2>/dev/null || true
    elif [ "$i" -eq 1 ]; then
      kill -TERM "$init_pid" 2>/dev/null || true
    fi
    sleep 0.1
  done
  if alive "$init_pid"; then kill -KILL "$init_pid" 2>/dev/null || true; fi
  if alive "$ns"; then kill -KILL "$ns" 2>/dev/null || true; fi
  while alive "$ns" || alive "$init_pid"; do pause 0.1; done
  ns=
  init_pid=
}

signals=0
on_signal() {
  signals=$((signals + 1))
  [ -n "$ns" ] || exit 130
  [ -n "$init_pid" ] || init_pid=$(ns_init_pid)
  local init=$init_pid
  if [ -z "$init" ]; then
    # Not started yet: unshare hands SIGTERM to its child when it dies.
    kill -KILL "$ns" 2>/dev/null || true
  elif [ "$signals" -eq 1 ]; then
    say "== stopping the station"
    kill -TERM "$init" 2>/dev/null || true
  else
    say "== stopping the station at once"
    kill -KILL "$init" 2>/dev/null || true
  fi
}
trap on_signal INT TERM HUP

# The bridge and the namespaces get SIGKILL should this script die without
# stopping them; unshare hands SIGTERM on to the namespaces' first process,
# which stops the station.
setpriv --pdeathsig KILL socat "TCP-LISTEN:$port,bind=$bind,reuseaddr,fork" "UNIX-CONNECT:$sock" {tick}<&- &
bridge=$!
for _ in $(seq 50); do
  [ -n "$(ss -Hltn "sport = :$port" 2>/dev/null)" ] && break
  if ! kill -0 "$bridge" 2>/dev/null; then
    bridge=
    echo "run.sh: the REST bridge could not listen on $bind:$port" >&2
    exit 1
  fi
  sleep 0.1
done

setpriv --pdeathsig KILL unshare --user --map-root-user --net --uts --mount --pid --fork --mount-proc \
  --kill-child=SIGTERM "$PWD/tools/sim/ns-init" "$root" "$station" "$@" {tick}<&- &
ns=$!
for _ in $(seq 50); do
  init_pid=$(ns_init_pid)
  [ -n "$init_pid" ] || ! alive "$ns" && break
  sleep 0.1
done
echo "== zel runs in its own namespaces; REST: http://$bind:$port/ (Ctrl-C stops it)"
if [ "$with_host" -eq 1 ]; then
  panel=build-run/tools/panel/panel
  [ -x "$panel" ] || panel="<build>/tools/panel/panel"
  echo "== hostsim runs beside it: $root/var/log/hostsim.out"
  echo "== front panel (another terminal): $panel --root $root"
  echo "== the host's tone as the station plays it (about 1000 Hz):"
  echo "   sox -t raw -r 24000 -e signed -b 16 -c 1 $root/run/pcm-playback.raw -n trim -2 stat 2>&1 | grep 'Rough   frequency'"
fi

# Once unshare has ended, wait gives its status (kept by the shell).
while alive "$ns"; do pause 0.1; done
wait "$ns" && status=0 || status=$?
ns=
# After a hang-up unshare may be gone while its child still stops zel.
while alive "$init_pid"; do pause 0.1; done
init_pid=
say "== zel ended with exit code $status"
exit "$status"
