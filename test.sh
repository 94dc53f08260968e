#!/usr/bin/env bash
# Builds the station and runs every test. Installs the Debian packages the
# build, the tests and their peers need when they are missing.
#   ./test.sh           clang ASan+UBSan build, all tests; the libFuzzer
#                       targets come from the same compile and run their
#                       corpora (CI runs this)
#   ./test.sh --tsan    ThreadSanitizer build instead (gcc)
#   ./test.sh --plain   no sanitizers (gcc, fastest)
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
  # One compile for everything: every object carries the sanitizers and the
  # fuzzer's coverage hooks. A folder of its own, so that a gcc build-asan/
  # of quick iteration stays as it is.
  asan)
    build=build-asan-clang
    # Line tables suffice for the sanitizers' reports and keep the compile
    # and link of CI shorter than full debug information.
    flags+=(-DZEL_SANITIZE=ON -DZEL_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
    # Clang also checks the lock annotations (ZEL_THREAD_SAFETY).
    flags+=(-DZEL_THREAD_SAFETY=ON)
    flags+=(-DZEL_DEBUG_INFO=lines)
    ;;
  tsan) flags+=(-DZEL_TSAN=ON) ;;
esac

echo "== format check"
mapfile -t sources < <(git ls-files -- '*.cpp' '*.h' '*.hpp' '*.c' 2>/dev/null || true)
if [ "${#sources[@]}" -gt 0 ]; then
  clang-format --dry-run --Werror "${sources[@]}"
fi

# Each phase reports its wall time and the CPU time of its processes: the
# CPU figures compare between runs on a loaded machine, the wall times do not.
TIMEFORMAT="== %R s wall, %U s user, %S s sys"

echo "== configure ($mode)"
cmake -S . -B "$build" -G Ninja "${flags[@]}" >/dev/null
echo "== build"
time cmake --build "$build" -j "$jobs"

fuzz_corpora() {
  # Each libFuzzer target runs its seed corpus once (no new inputs).
  for target in "$build"/fuzz/*/fuzz_*; do
    [ -x "$target" ] || continue
    name=$(basename "$target")
    case "$name" in fuzz_replay_*) continue ;; esac
    name=${name#fuzz_}
    [ -d "fuzz/corpus/$name" ] || continue
    "$target" -runs=0 "fuzz/corpus/$name" >"$build/$name.fuzz.log" 2>&1 ||
      { cat "$build/$name.fuzz.log"; echo "fuzz target $name failed on its corpus" >&2; return 1; }
  done
}
if [ "$mode" = asan ]; then
  echo "== fuzz targets on their corpora"
  time fuzz_corpora
fi

echo "== tests"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp}
time ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 300
