#!/bin/sh
# Builds the fuzz target with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer. Not part of the normal build.
#   sh fuzz/build.sh [output directory, default build/fuzz]
set -eu
cd "$(dirname "$0")/.."
out=${1:-build/fuzz}
mkdir -p "$out/objects"
flags="-std=c++17 -g -O1 -fno-exceptions -fno-omit-frame-pointer
       -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
       -Iinclude -I. $(pkg-config --cflags zlib libpng)"
sources=$(ls foundation/*.cpp storage/*.cpp engines/*.cpp archive/*.cpp host/*.cpp \
             flat/*.cpp 2>/dev/null || true)
# One object per library source, compiled in parallel.
echo "$sources" | tr ' ' '\n' | grep . | xargs -P "$(nproc)" -I{} sh -c \
  'clang++ '"$(echo $flags)"' -DQN_BUILDING_LIBRARY -c {} -o '"$out"'/objects/$(echo {} | tr / _).o'
clang++ $flags -fsanitize=fuzzer fuzz/extract_fuzzer.cpp "$out"/objects/*.o \
  $(pkg-config --libs zlib libpng) -o "$out/extract_fuzzer"
echo "built $out/extract_fuzzer"
