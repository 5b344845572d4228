#!/bin/sh
# Builds the fuzz targets with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer: extract_fuzzer (hostile archives) and
# segmented_inflate_fuzzer (the parallel inflater against one inflater).
# Not part of the normal build.
#   sh fuzz/build.sh [output directory, default build/fuzz]
set -eu
cd "$(dirname "$0")/.."
out=${1:-build/fuzz}
mkdir -p "$out/objects"
flags="-std=c++17 -g -O1 -fno-exceptions -fno-omit-frame-pointer
       -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
       -Iinclude -I. -Itests $(pkg-config --cflags zlib libpng)"
sources=$(ls foundation/*.cpp storage/*.cpp engines/*.cpp archive/*.cpp host/*.cpp \
             flat/*.cpp 2>/dev/null || true)
# One object per library source, compiled in parallel.
echo "$sources" | tr ' ' '\n' | grep . | xargs -P "${QN_JOBS:-$(nproc)}" -I{} sh -c \
  'clang++ '"$(echo $flags)"' -DQN_BUILDING_LIBRARY -c {} -o '"$out"'/objects/$(echo {} | tr / _).o'
for target in extract_fuzzer segmented_inflate_fuzzer; do
  clang++ $flags -fsanitize=fuzzer "fuzz/$target.cpp" "$out"/objects/*.o \
    $(pkg-config --libs zlib libpng) -lpthread -o "$out/$target"
  echo "built $out/$target"
done
