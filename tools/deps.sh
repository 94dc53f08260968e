# Debian packages of the build, the sim run, the tests and the ARM cross
# build, in one place. Sourced by run.sh, test.sh and tools/cross-*.sh; run
# as tools/deps.sh [SET...] it installs the named sets itself.
#
# Nothing listed here may start a service when installed: peers of the
# benchmarks (nginx) are fetched as package files and unpacked into the build
# tree by the script that uses them.

# Building zel and its libraries (python3 groups the unity sources).
ZEL_BUILD_PACKAGES=(build-essential cmake ninja-build
  libboost-thread-dev libboost-system-dev libboost-chrono-dev
  rapidjson-dev zlib1g-dev pkg-config protobuf-c-compiler libprotobuf-c-dev
  libopus-dev libspeex-dev libspeexdsp-dev
  gsoap libgsoap-dev libssl-dev
  libfreetype-dev ttf-bitstream-vera python3 libavahi-compat-libdnssd-dev)
# Running it on the simulated board: namespaces, its interfaces and host
# name inside them, the REST bridge. The run's own mDNS daemons (avahi-daemon
# and dbus-daemon) are not listed: installed, they start the PC's services;
# tools/sim/mdns-daemons fetch unpacks them into build-run/peers/ instead
# when the PC has none.
ZEL_RUN_PACKAGES=(util-linux iproute2 hostname socat)
# Tests, fuzz targets, benchmarks, the format check and the tests' peers.
ZEL_TEST_PACKAGES=(clang clang-format libclang-rt-14-dev git
  libgtest-dev libgmock-dev libbenchmark-dev
  python3 python3-jsonschema jq curl wrk node-ws
  protobuf-compiler libwavpack-dev espeak-ng sox valgrind
  libxml2-utils openssl pngcheck u-boot-tools avahi-utils)
# The ARM cross build and its test run under qemu-arm.
ZEL_CROSS_PACKAGES=(g++-arm-linux-gnueabihf qemu-user)
# Libraries the ARM build links, installed as their armhf packages (the
# tests' libraries included: the cross build builds the tests too).
ZEL_ARMHF_PACKAGES=(libboost-thread-dev libboost-system-dev libboost-chrono-dev
  libgtest-dev libgmock-dev zlib1g-dev
  libprotobuf-c-dev libopus-dev libspeex-dev libspeexdsp-dev libwavpack-dev
  libgsoap-dev libssl-dev libfreetype-dev libavahi-compat-libdnssd-dev)

# zel_install_deps SET...: installs what is missing of the named sets
# (build, run, test, cross, armhf), as root, or prints the apt-get line and
# fails. Each package is named once however many sets list it. The armhf set
# adds the armhf architecture to dpkg first.
zel_install_deps() {
  local -a wanted=() missing=()
  local set p armhf=0
  for set in "$@"; do
    case "$set" in
      build) wanted+=("${ZEL_BUILD_PACKAGES[@]}") ;;
      run) wanted+=("${ZEL_RUN_PACKAGES[@]}") ;;
      test) wanted+=("${ZEL_TEST_PACKAGES[@]}") ;;
      cross) wanted+=("${ZEL_CROSS_PACKAGES[@]}") ;;
      armhf)
        armhf=1
        for p in "${ZEL_ARMHF_PACKAGES[@]}"; do wanted+=("$p:armhf"); done
        ;;
      *) echo "zel_install_deps: unknown set $set" >&2; return 2 ;;
    esac
  done
  declare -A seen=()
  for p in "${wanted[@]}"; do
    [ -n "${seen[$p]:-}" ] && continue
    seen[$p]=1
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ "${#missing[@]}" -eq 0 ] && return 0
  local add_arch=0
  if [ "$armhf" -eq 1 ] && ! dpkg --print-foreign-architectures | grep -qx armhf; then add_arch=1; fi
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing Debian packages. Install them with:" >&2
    [ "$add_arch" -eq 1 ] && echo "  sudo dpkg --add-architecture armhf" >&2
    echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
    return 1
  fi
  if [ "$add_arch" -eq 1 ]; then
    echo "== adding the armhf architecture to dpkg"
    dpkg --add-architecture armhf
  fi
  echo "== installing ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
}

# Run as a command, it installs the named sets (default: build run test, all
# that a build-dev/ tree of the README needs).
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  if [ $# -eq 0 ]; then set -- build run test; fi
  zel_install_deps "$@"
fi
