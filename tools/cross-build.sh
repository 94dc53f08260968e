#!/usr/bin/env bash
# Cross-builds the station for the ARM board with Debian's armhf cross
# compiler. Installs what it lacks: the cross compiler, qemu-user and the
# armhf packages of tools/deps.sh (this adds the armhf architecture to dpkg;
# only the cross scripts do so).
#
#   build-armhf/      ZEL_PLATFORM=board: app/zel for the board
#   build-armhf-sim/  ZEL_PLATFORM=sim: the unit tests and corpus replays
#                     compiled for ARM, run by tools/cross-test.sh under
#                     qemu-arm (the board platform would run its commands on
#                     this PC, the sim never does)
#
#   tools/cross-build.sh [--board-only|--tests-only] [extra cmake arguments]
# ZEL_JOBS=N limits the parallel build jobs (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."

board=1
tests=1
case "${1:-}" in
  --board-only) tests=0; shift ;;
  --tests-only) board=0; shift ;;
esac

. tools/deps.sh
sets=(build cross armhf)
# The tests' own tools (Python for the script tests, the peers they start).
[ "$tests" -eq 0 ] || sets+=(test)
zel_install_deps "${sets[@]}"

jobs=${ZEL_JOBS:-$(nproc)}
toolchain=-DCMAKE_TOOLCHAIN_FILE=$PWD/cmake/toolchain-armhf.cmake
if [ "$board" -eq 1 ]; then
  echo "== configure (armhf, board platform)"
  cmake -S . -B build-armhf -G Ninja "$toolchain" -DZEL_PLATFORM=board \
    -DZEL_TESTS=OFF -DZEL_BENCH=OFF -DZEL_FUZZ=OFF "$@" >/dev/null
  echo "== build (board)"
  cmake --build build-armhf -j "$jobs"
  echo "== built for the board:"
  file build-armhf/app/zel 2>/dev/null || ls -l build-armhf/app/zel
fi
if [ "$tests" -eq 1 ]; then
  echo "== configure (armhf, sim platform, tests)"
  cmake -S . -B build-armhf-sim -G Ninja "$toolchain" -DZEL_PLATFORM=sim \
    -DZEL_TESTS=ON -DZEL_BENCH=OFF -DZEL_FUZZ=OFF "$@" >/dev/null
  echo "== build (tests)"
  cmake --build build-armhf-sim -j "$jobs"
fi
