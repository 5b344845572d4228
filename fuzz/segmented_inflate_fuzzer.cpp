// Fuzz target: the parallel inflater against one inflater. The bytes choose
// plain data (literal runs and copies of earlier runs, so that deflate finds
// matches), a segment size, a level and how each segment's compressed bytes
// end; zlib deflates that into a segmented stream with its true table. Then
// the bytes may make the table lie (lengths moved between segments, another
// segment size or expected size) and damage the stream. Any difference
// between the answer of 2, 3 or 8 workers and that of one aborts
// (segmented_inflate.h).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/segmented_inflate.h"

namespace {

using inflatecheck::SegmentEnd;

const size_t kLargestPlain = 256 * 1024;

std::string PlainData(FuzzedDataProvider& bytes) {
  std::string plain;
  const size_t wanted = bytes.ConsumeIntegralInRange<size_t>(0, kLargestPlain);
  while (plain.size() < wanted && bytes.remaining_bytes() > 0) {
    const size_t run = bytes.ConsumeIntegralInRange<size_t>(1, 4096);
    if (plain.empty() || bytes.ConsumeBool()) {
      plain += bytes.ConsumeBytesAsString(run);
      continue;
    }
    const size_t distance = bytes.ConsumeIntegralInRange<size_t>(1, plain.size());
    for (size_t i = 0; i < run * 8; ++i)
      plain.push_back(plain[plain.size() - distance]);
  }
  if (plain.size() > kLargestPlain) plain.resize(kLargestPlain);
  return plain;
}

std::vector<SegmentEnd> SegmentEnds(FuzzedDataProvider& bytes) {
  const SegmentEnd kinds[] = {SegmentEnd::kIndependent, SegmentEnd::kSync, SegmentEnd::kUnaligned,
                              SegmentEnd::kMidBlock, SegmentEnd::kFinal};
  std::vector<SegmentEnd> ends(bytes.ConsumeIntegralInRange<size_t>(1, 6));
  for (SegmentEnd& end : ends)
    end = bytes.PickValueInArray(kinds);
  return ends;
}

// Moves bytes of length between two segments, keeping the sum: the lies
// that survive the size checks.
void MoveLengths(FuzzedDataProvider& bytes, std::vector<uint32_t>& lengths) {
  const int moves = bytes.ConsumeIntegralInRange<int>(0, 3);
  for (int i = 0; i < moves && lengths.size() > 1; ++i) {
    const size_t from = bytes.ConsumeIntegralInRange<size_t>(0, lengths.size() - 1);
    const size_t to = bytes.ConsumeIntegralInRange<size_t>(0, lengths.size() - 1);
    const uint32_t moved = bytes.ConsumeIntegralInRange<uint32_t>(0, lengths[from]);
    lengths[from] -= moved;
    lengths[to] += moved;
  }
}

void Damage(FuzzedDataProvider& bytes, std::string& stream) {
  const int flips = bytes.ConsumeIntegralInRange<int>(0, 2);
  for (int i = 0; i < flips && !stream.empty(); ++i) {
    const size_t at = bytes.ConsumeIntegralInRange<size_t>(0, stream.size() - 1);
    stream[at] = static_cast<char>(stream[at] ^ (1 << bytes.ConsumeIntegralInRange<int>(0, 7)));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider bytes(data, size);
  const int level = bytes.ConsumeIntegralInRange<int>(0, 9);
  uint32_t segmentSize = bytes.ConsumeIntegralInRange<uint32_t>(1, 80 * 1024);
  const std::vector<SegmentEnd> ends = SegmentEnds(bytes);
  const std::string plain = PlainData(bytes);
  inflatecheck::SegmentedStream made = inflatecheck::Deflate(plain, segmentSize, level, ends);
  MoveLengths(bytes, made.lengths);
  if (bytes.ConsumeIntegralInRange<int>(0, 7) == 0) {
    segmentSize = bytes.ConsumeIntegralInRange<uint32_t>(1, 80 * 1024);
  }
  int32_t expected = static_cast<int32_t>(plain.size());
  if (bytes.ConsumeIntegralInRange<int>(0, 7) == 0) {
    expected += bytes.ConsumeIntegralInRange<int32_t>(-2, 2);
  }
  Damage(bytes, made.stream);
  const std::string difference =
      inflatecheck::Difference(made.stream, segmentSize, made.lengths, expected);
  if (!difference.empty()) {
    std::fprintf(stderr, "parallel inflate differs from one inflater: %s\n", difference.c_str());
    std::abort();
  }
  return 0;
}
