#!/bin/sh
# Builds the library twice, a warnings-as-errors build and a build with
# AddressSanitizer and UndefinedBehaviorSanitizer, and runs every test in both;
# then builds the library and the thread tests under ThreadSanitizer and runs
# those (a few seconds more), and fuzzes the parallel inflater briefly.
set -eu
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
jobs=$(nproc)

# Quiet unless something fails: the build's and the tests' full output goes
# to logs in the build directory and is shown only on failure; a passing run
# prints ctest's summary and, for each skipped test, why it skipped.
run_build() {
  dir=$1
  shift
  mkdir -p "$dir"
  cmake -S . -B "$dir" -DQN_WERROR=ON "$@" >/dev/null
  if ! cmake --build "$dir" -j "$jobs" >"$dir/build.log" 2>&1; then
    cat "$dir/build.log"
    return 1
  fi
  if ! ctest --test-dir "$dir" -j "$jobs" --output-on-failure >"$dir/test.log" 2>&1; then
    grep -vE '^ *([0-9]+/[0-9]+ )?Test +#[0-9]+: .* Passed|^ +Start +[0-9]+:' "$dir/test.log"
    return 1
  fi
  sed -n '/tests passed/,$p' "$dir/test.log"
  report_skips "$dir"
}

report_skips() {
  sed -n 's/^.* - \(.*\) (Skipped)$/\1/p' "$1/test.log" | while read -r name; do
    why=$(ctest --test-dir "$1" -R "^$name\$" -V 2>&1 | sed -n '/: Skipped$/{n;s/^[0-9]*: //;p;q}')
    echo "skipped: $name: ${why:-no reason given}"
  done
}

echo "== normal build (-Wall -Wextra -Werror)"
run_build build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "== sanitizer build (ASan + UBSan)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_build build/sanitize -DCMAKE_BUILD_TYPE=Debug -DQN_SANITIZE=ON -DQN_BUILD_BENCH=OFF
echo "== thread tests under ThreadSanitizer"
QN_JOBS=$jobs sh scripts/test-tsan.sh
echo "== the parallel inflater against one inflater, fuzzed for 40 s"
sh fuzz/run_inflate.sh 40
echo "== all tests passed in every build"
