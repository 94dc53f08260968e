#!/usr/bin/env bash
# Builds the station and runs every test. Installs the Debian packages the
# build, the tests and their peers need when they are missing.
#   ./test.sh           ASan+UBSan build, all tests, fuzz corpora replayed
#   ./test.sh --tsan    ThreadSanitizer build instead
#   ./test.sh --plain   no sanitizers (fastest)
# ZEL_JOBS=N limits the parallel build and test jobs (default: all cores).
set -euo pipefail
cd "$(dirname "$0")"

mode=asan
for arg in "$@"; do
  case "$arg" in
    --tsan) mode=tsan ;;
    --plain) mode=plain ;;
    --asan) mode=asan ;;
    *) echo "usage: $0 [--asan|--tsan|--plain]" >&2; exit 2 ;;
  esac
done

. tools/deps.sh
zel_install_deps build run test

jobs=${ZEL_JOBS:-$(nproc)}
build="build-$mode"
flags=(-DZEL_PLATFORM=sim -DZEL_TESTS=ON -DZEL_BENCH=ON)
case "$mode" in
  asan) flags+=(-DZEL_SANITIZE=ON) ;;
  tsan) flags+=(-DZEL_TSAN=ON) ;;
esac

echo "== format check"
mapfile -t sources < <(git ls-files -- '*.cpp' '*.h' '*.hpp' '*.c' 2>/dev/null || true)
if [ "${#sources[@]}" -gt 0 ]; then
  clang-format --dry-run --Werror "${sources[@]}"
fi

echo "== configure ($mode)"
cmake -S . -B "$build" -G Ninja "${flags[@]}" >/dev/null
echo "== build"
cmake --build "$build" -j "$jobs"

if command -v clang++ >/dev/null 2>&1 && [ "$mode" != tsan ]; then
  echo "== fuzz targets (clang)"
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DZEL_FUZZ=ON -DZEL_TESTS=OFF -DZEL_BENCH=OFF \
    -DZEL_SANITIZE=ON >/dev/null
  cmake --build build-fuzz -j "$jobs" --target zel_fuzz_targets
  # Each libFuzzer target runs its seed corpus once (no new inputs).
  for target in build-fuzz/fuzz/*/fuzz_*; do
    [ -x "$target" ] || continue
    name=$(basename "$target")
    name=${name#fuzz_}
    [ -d "fuzz/corpus/$name" ] || continue
    "$target" -runs=0 "fuzz/corpus/$name" >"build-fuzz/$name.replay.log" 2>&1 ||
      { cat "build-fuzz/$name.replay.log"; echo "fuzz target $name failed on its corpus" >&2; exit 1; }
  done
fi

echo "== tests"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 300
