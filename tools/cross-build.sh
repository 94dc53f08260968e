#!/usr/bin/env bash
# Cross-builds the station for the ARM board (ZEL_PLATFORM=board) into
# build-armhf/ with Debian's armhf cross compiler. Installs what it lacks:
# the cross compiler and the armhf -dev packages of the libraries the station
# links (this adds the armhf architecture to dpkg; only this script does so).
# Unit tests and benchmarks are not built: they run on the PC's sim build.
#
#   tools/cross-build.sh [extra cmake arguments]
set -euo pipefail
cd "$(dirname "$0")/.."

ZEL_CROSS_PACKAGES=(g++-arm-linux-gnueabihf
  libboost-thread-dev:armhf libboost-system-dev:armhf libboost-chrono-dev:armhf
  libopus-dev:armhf libspeex-dev:armhf libspeexdsp-dev:armhf libprotobuf-c-dev:armhf pkg-config
  protobuf-c-compiler
  cmake ninja-build rapidjson-dev)

missing=()
for p in "${ZEL_CROSS_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing Debian packages. Install them with:" >&2
    if ! dpkg --print-foreign-architectures | grep -qx armhf; then echo "  sudo dpkg --add-architecture armhf" >&2; fi
    echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
  if ! dpkg --print-foreign-architectures | grep -qx armhf; then
    echo "== adding the armhf architecture to dpkg"
    dpkg --add-architecture armhf
  fi
  echo "== installing ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi

echo "== configure (armhf, board platform)"
cmake -S . -B build-armhf -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-armhf.cmake" \
  -DZEL_TESTS=OFF -DZEL_BENCH=OFF -DZEL_FUZZ=OFF "$@" >/dev/null
echo "== build"
cmake --build build-armhf -j "${ZEL_JOBS:-$(nproc)}"
echo "== built for the board:"
file build-armhf/app/zel 2>/dev/null || ls -l build-armhf/app/zel
