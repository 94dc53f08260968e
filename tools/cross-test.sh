#!/usr/bin/env bash
# Builds the unit tests and corpus replays for ARM (tools/cross-build.sh
# --tests-only: the sim platform compiled by the armhf cross compiler) and
# runs them under Debian's qemu-arm, with the armhf libraries of the
# multiarch tree as its root. The 32-bit ARM ABI (32-bit size_t, long and
# time_t arithmetic, unsigned char) is where the board's faults hide that
# the PC's build cannot show.
#
#   tools/cross-test.sh [ctest arguments]
# ZEL_JOBS=N limits the parallel build and test jobs (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."

tools/cross-build.sh --tests-only

# What cannot run under qemu-user, and why. Everything else must pass.
not_under_qemu=(
  # Starts zel through unshare in user, network and PID namespaces, whose
  # setup (ns-init, ip, socat) runs PC programs against the ARM zel.
  'app\.zel_start'
  # run.sh starts the station the same way.
  'app\.run_sh'
)
pattern=$(IFS='|'; echo "${not_under_qemu[*]}")

echo "== tests under qemu-arm (not run here: ${not_under_qemu[*]})"
export ASAN_OPTIONS= UBSAN_OPTIONS=
ctest --test-dir build-armhf-sim -j "${ZEL_JOBS:-$(nproc)}" --output-on-failure --timeout 600 -E "$pattern" "$@"
