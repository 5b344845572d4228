#!/bin/sh
# Builds the fuzz targets and runs the parallel inflater's differential
# fuzzer for a while, keeping its corpus between runs. Quiet unless the
# build fails or the fuzzer finds a difference (kept in
# build/fuzz/findings/).
#   sh fuzz/run_inflate.sh [seconds, default 60]
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-60}
mkdir -p build/fuzz
if ! sh fuzz/build.sh build/fuzz >build/fuzz/build.log 2>&1; then
  cat build/fuzz/build.log
  exit 1
fi
mkdir -p build/fuzz/inflate_corpus build/fuzz/findings
cd build/fuzz
if ! ./segmented_inflate_fuzzer -max_total_time="$seconds" -max_len=4096 -timeout=20 \
    -rss_limit_mb=4096 -artifact_prefix=findings/ -print_final_stats=1 inflate_corpus \
    >inflate_fuzz.log 2>&1; then
  tail -n 40 inflate_fuzz.log
  exit 1
fi
sed -n 's/^stat::number_of_executed_units: *\(.*\)/\1 inputs, no difference/p' inflate_fuzz.log
