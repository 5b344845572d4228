#!/bin/sh
# Builds the library twice, a warnings-as-errors build and a build with
# AddressSanitizer and UndefinedBehaviorSanitizer, and runs every test in both;
# then builds the library and the thread tests under ThreadSanitizer and runs
# those (a few seconds more).
set -eu
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
jobs=$(nproc)

run_build() {
  dir=$1
  shift
  cmake -S . -B "$dir" -DQN_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure
}

echo "== normal build (-Wall -Wextra -Werror)"
run_build build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "== sanitizer build (ASan + UBSan)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_build build/sanitize -DCMAKE_BUILD_TYPE=Debug -DQN_SANITIZE=ON -DQN_BUILD_BENCH=OFF
echo "== thread tests under ThreadSanitizer"
QN_JOBS=$jobs sh scripts/test-tsan.sh
echo "== all tests passed in every build"
