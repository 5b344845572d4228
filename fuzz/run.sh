#!/bin/sh
# Builds the fuzz target and its seeds, then fuzzes for a while.
#   sh fuzz/run.sh [seconds, default 600]
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-600}
sh fuzz/build.sh build/fuzz
sh fuzz/seeds.sh build/fuzz/seeds
mkdir -p build/fuzz/corpus build/fuzz/findings
cd build/fuzz
./extract_fuzzer -max_total_time="$seconds" -max_len=65535 -timeout=20 -rss_limit_mb=4096 \
  -artifact_prefix=findings/ -print_final_stats=1 corpus seeds
