#!/bin/sh
# Builds the library and the thread tests with ThreadSanitizer and runs them:
# jobs on distinct archives from many threads must show no data race.
set -eu
cd "$(dirname "$0")/.."
jobs=${QN_JOBS:-$(nproc)}
cmake -S . -B build/tsan -DQN_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQN_TSAN=ON >/dev/null
cmake --build build/tsan -j "$jobs"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(pwd)/scripts/tsan-suppressions.txt" \
  ctest --test-dir build/tsan -j "$jobs" --output-on-failure
