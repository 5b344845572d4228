// Segmented deflate streams: the parallel deflate engine's segments and
// their table are the same for every worker count and the stream stays one
// ordinary deflate stream; the inflater given the table inflates the
// segments on workers into the same data and CRC; a table that does not fit
// the sizes is ignored, and with one that lies about the data, as with
// failures of the input, the output and zlib, the answer is one inflater's.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "engines/test_data.h"
#include "engines/test_storage.h"
#include "engines/zlib_calls.h"
#include "foundation/allocator.h"
#include "fuzz/segmented_inflate.h"
#include "quarnelite/deflate.h"

namespace {

using enginetest::CrcRegisterOf;
using enginetest::MixedRuns;
using enginetest::TestStorage;
using enginetest::ZlibInflate;

const int32_t kBlock = QNPkParallelCompressor::kBlockSize;
// Two blocks per segment, so a segment is more than a single block and its length covers the
// output of both.
const int32_t kSegment = 2 * kBlock;

// Holds its own copies of the stream and the table's numbers, so tests can alter the lengths and
// build false tables from them.
struct Segmented {
  std::string stream;
  uint32_t segmentSize = 0;
  std::vector<uint32_t> lengths;
};

// Compresses with threshold 0, so that small data is not handed to the single stream for its size.
// The segment size must be set before Compress, which fills the table.
Segmented Deflate(const std::string& data, int16_t workers, int32_t segmentSize = kSegment) {
  QNPkParallelCompressor compressor(6, 15, 8, workers, 0);
  compressor.SetSegmentSize(segmentSize);
  TestStorage input(data);
  TestStorage output;
  EXPECT_EQ(compressor.Compress(input, output), QN_SUCCESS)
      << compressor.status.GetStatusDetail();
  EXPECT_EQ(input.GetCrc32(), CrcRegisterOf(data));
  Segmented made;
  made.stream = output.data;
  const QNSegmentTable& table = compressor.GetSegments();
  made.segmentSize = table.GetSegmentSize();
  // GetSegments returns a reference into the compressor, which ends with this function, so the
  // lengths are copied out.
  for (uint32_t i = 0; i < table.GetCount(); ++i) made.lengths.push_back(table.GetLength(i));
  return made;
}

// Reset comes first, as it sets the segment size the lengths belong to. Add must accept each
// length, a length of 0 among them; whether the table fits is decided when inflating. An ASSERT
// here leaves this function but not the calling test.
void Fill(QNSegmentTable& table, uint32_t segmentSize, const std::vector<uint32_t>& lengths) {
  table.Reset(segmentSize);
  for (uint32_t length : lengths) ASSERT_TRUE(table.Add(length));
}

// Everything a test looks at after inflating, copied out of objects that may be gone by then.
struct Inflated {
  int16_t result;
  std::string detail;
  std::string data;
  uint32_t crc;
};

// Without storages from the caller it uses its own; failure tests pass theirs to set faults and to
// look at the position afterwards. The expected size and the table are set before Decompress,
// which needs both to decide on segments. The length given is that of the stream, even when the
// caller's input holds fewer bytes.
Inflated Inflate(const std::string& stream, const QNSegmentTable& table, int16_t workers,
                 int32_t expected, TestStorage* input = nullptr, TestStorage* output = nullptr) {
  TestStorage ownInput(stream);
  TestStorage ownOutput;
  TestStorage& in = input != nullptr ? *input : ownInput;
  TestStorage& out = output != nullptr ? *output : ownOutput;
  QNPkDecompressor decompressor;
  decompressor.SetExpectedSize(expected);
  decompressor.SetSegments(&table, workers);
  Inflated got;
  got.result = decompressor.Decompress(in, out, static_cast<int32_t>(stream.size()));
  got.detail = decompressor.status.GetStatusDetail();
  got.data = out.data;
  got.crc = out.GetCrc32();
  return got;
}

class SegmentedStreamTest : public testing::Test {
 protected:
  // Nine segments, the last one short.
  const std::string data_ = MixedRuns(8 * kSegment + 12345, 71);
  // Members are initialised in the order they are declared, so data_ must stay above made_ and
  // size_, which read it.
  const Segmented made_ = Deflate(data_, 4);
  const int32_t size_ = static_cast<int32_t>(data_.size());
};

// The lengths must add up to the whole stream: no byte lies before, between or after the segments.
// Each further worker count is then held against the fixture's stream, made by four workers, byte
// for byte and length for length.
TEST_F(SegmentedStreamTest, SegmentsAreTheSameForEveryWorkerCount) {
  ASSERT_EQ(made_.segmentSize, static_cast<uint32_t>(kSegment));
  ASSERT_EQ(made_.lengths.size(), 9u);
  uint64_t sum = 0;
  for (uint32_t length : made_.lengths) sum += length;
  EXPECT_EQ(sum, made_.stream.size());
  bool complete = false;
  EXPECT_TRUE(ZlibInflate(made_.stream, &complete) == data_);
  EXPECT_TRUE(complete);
  for (int16_t workers : {1, 2, 5, 0}) {
    SCOPED_TRACE(workers);
    const Segmented again = Deflate(data_, workers);
    EXPECT_TRUE(again.stream == made_.stream);
    EXPECT_EQ(again.lengths, made_.lengths);
  }
}

// A table is of use only from two segments on, so data that fits in one lists none, and neither
// does a stream made with segment size 0.
TEST_F(SegmentedStreamTest, StreamsOfOneSegmentListNone) {
  const struct {
    const char* label;
    size_t size;
    int32_t segmentSize;
  } cases[] = {
      {"exactly one segment", static_cast<size_t>(kSegment), kSegment},
      {"no segments asked for", 3 * static_cast<size_t>(kSegment), 0},
      {"below the block", 1000, kSegment},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_TRUE(Deflate(MixedRuns(c.size, 72), 3, c.segmentSize).lengths.empty());
  }
  QNPkParallelCompressor rounded(6, 15, 8, 2);
  EXPECT_EQ(rounded.GetSegmentSize(), QNPkParallelCompressor::kDefaultSegmentSize);
  // Segment sizes are rounded up to whole blocks: kBlock + 1 becomes 2 * kBlock. A clone takes
  // over the rounded value.
  rounded.SetSegmentSize(kBlock + 1);
  EXPECT_EQ(rounded.GetSegmentSize(), 2 * kBlock);
  std::unique_ptr<QNCompressor> clone(rounded.Clone(QN_COMPRESSION_DEFLATE));
  EXPECT_EQ(static_cast<QNPkParallelCompressor*>(clone.get())->GetSegmentSize(), 2 * kBlock);
}

TEST_F(SegmentedStreamTest, WorkersInflateTheSegmentsIntoTheSameData) {
  QNSegmentTable table;
  Fill(table, made_.segmentSize, made_.lengths);
  // From one worker up to 64, far more than the nine segments can keep busy; data and CRC must not
  // depend on the number.
  for (int16_t workers : {1, 2, 5, 64}) {
    SCOPED_TRACE(workers);
    const Inflated got = Inflate(made_.stream, table, workers, size_);
    EXPECT_EQ(got.result, QN_SUCCESS) << got.detail;
    EXPECT_TRUE(got.data == data_);
    EXPECT_EQ(got.crc, CrcRegisterOf(data_));
  }
}

// Tables that cannot describe the data are not used: one inflater reads it.
TEST_F(SegmentedStreamTest, TablesThatDoNotFitTheSizesAreIgnored) {
  std::vector<uint32_t> lengths = made_.lengths;
  // Joins neighbours in pairs. Nine lengths give five, the last one standing alone, which is right
  // for segments of twice the size.
  std::vector<uint32_t> merged;
  for (size_t i = 0; i < lengths.size(); i += 2)
    merged.push_back(lengths[i] + (i + 1 < lengths.size() ? lengths[i + 1] : 0));
  // The lengths add up to one byte less than the stream.
  std::vector<uint32_t> shortSum = lengths;
  shortSum.back() -= 1;
  // Eight lengths with the right sum: the last two are joined, but eight segments of this size
  // cannot hold the data, which needs nine.
  std::vector<uint32_t> fewer(lengths.begin(), lengths.end() - 1);
  fewer.back() += lengths.back();
  // The count and the sum stay right; the segment of length 0 is the one thing wrong.
  std::vector<uint32_t> empty = lengths;
  empty[1] += empty[0];
  empty[0] = 0;
  const uint32_t size = made_.segmentSize;
  // Most rows break one condition each: count, sum, segment size, a length of zero, or a missing
  // expected size. In the row with a single segment, 16 times the size takes in all the data, so
  // there is nothing to share out.
  const struct {
    const char* label;
    uint32_t segmentSize;
    std::vector<uint32_t> lengths;
    int32_t expected;
  } cases[] = {
      {"one segment fewer", size, fewer, size_},
      {"lengths one byte short", size, shortSum, size_},
      {"segment size 0", 0, lengths, size_},
      {"segment size of 2 GiB", 0x80000000u, lengths, size_},
      {"an empty segment", size, empty, size_},
      {"a single segment", size * 16, {static_cast<uint32_t>(made_.stream.size())}, size_},
      {"no expected size", size, lengths, -1},
      {"expected size a segment more", size, lengths, size_ + static_cast<int32_t>(size)},
      // Not ignored, but as true as the original: two segments as one.
      {"twice the segment size, lengths merged", size * 2, merged, size_},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    QNSegmentTable table;
    Fill(table, c.segmentSize, c.lengths);
    const Inflated got = Inflate(made_.stream, table, 4, c.expected);
    // One segment more would need ten lengths where the table has nine, so the table is dropped
    // here too. The one inflater then finds less data than expected, and the error is its own, not
    // one about a segment.
    if (c.expected > size_) {
      EXPECT_EQ(got.result, QN_READ_ERROR);
      EXPECT_NE(got.detail.find("smaller than its directory says"), std::string::npos) << got.detail;
      continue;
    }
    EXPECT_EQ(got.result, QN_SUCCESS) << got.detail;
    EXPECT_TRUE(got.data == data_);
    EXPECT_EQ(got.crc, CrcRegisterOf(data_));
  }
}

// Tables that fit the sizes but not the data, on streams that are sound or
// not: the answer at every worker count is one inflater's, and that answer
// is the one the case names (one inflater ignores the table).
TEST_F(SegmentedStreamTest, AnyTableGivesTheAnswerOfOneInflater) {
  using inflatecheck::SegmentEnd;
  const std::vector<uint32_t>& lengths = made_.lengths;
  std::vector<uint32_t> byteLater = lengths;
  byteLater[0] -= 1;
  byteLater[1] += 1;
  std::vector<uint32_t> byteEarlier = lengths;
  byteEarlier[2] += 1;
  byteEarlier[3] -= 1;
  std::vector<uint32_t> swapped = lengths;
  std::swap(swapped[4], swapped[5]);
  std::vector<uint32_t> halves;
  for (uint32_t length : lengths) {
    halves.push_back(length / 2);
    halves.push_back(length - length / 2);
  }
  halves.pop_back();
  halves.back() += lengths.back() - lengths.back() / 2;
  std::string corrupt = made_.stream;
  corrupt[lengths[0] + lengths[1] + lengths[2]] = '\xFF';  // a block of type 3
  std::string runsOn = made_.stream + "trailing";
  std::vector<uint32_t> runsOnLengths = lengths;
  runsOnLengths.back() += 8;

  // Streams of zlib's, their segments ended in the ways a table can lie about.
  const uint32_t small = 40000;  // below a window, and not a multiple of it
  const std::string plain = MixedRuns(6 * small + 777, 73);
  const auto made = [&](int level, std::vector<SegmentEnd> ends) {
    return inflatecheck::Deflate(plain, small, level, ends);
  };
  const inflatecheck::SegmentedStream finalThenMore =
      made(6, {SegmentEnd::kFinal, SegmentEnd::kIndependent});
  const inflatecheck::SegmentedStream unaligned =
      made(6, {SegmentEnd::kIndependent, SegmentEnd::kUnaligned});
  // One stream without flushes, its lengths in proportion to the segments'.
  const std::string whole = enginetest::ZlibDeflate(plain, 6);
  std::vector<uint32_t> inBlocks(6, static_cast<uint32_t>(whole.size() * small / plain.size()));
  inBlocks.push_back(static_cast<uint32_t>(whole.size()) - 6 * inBlocks[0]);
  const inflatecheck::SegmentedStream refersBack = made(6, {SegmentEnd::kSync});
  const inflatecheck::SegmentedStream stored = made(0, {SegmentEnd::kIndependent});
  std::vector<uint32_t> storedCut = stored.lengths;
  storedCut[1] -= 1000;  // into the middle of a stored block
  storedCut[2] += 1000;
  const int32_t plainSize = static_cast<int32_t>(plain.size());

  const uint32_t size = made_.segmentSize;
  const struct {
    const char* label;
    std::string stream;
    uint32_t segmentSize;
    std::vector<uint32_t> lengths;
    int32_t expected;
    int16_t code;
  } cases[] = {
      {"a byte moved to the next segment", made_.stream, size, byteLater, size_, QN_SUCCESS},
      {"a byte moved from the next segment", made_.stream, size, byteEarlier, size_, QN_SUCCESS},
      {"lengths swapped", made_.stream, size, swapped, size_, QN_SUCCESS},
      {"half the segment size", made_.stream, size / 2, halves, size_, QN_SUCCESS},
      {"expected size a byte less", made_.stream, size, lengths, size_ - 1, QN_READ_ERROR},
      {"expected size a byte more", made_.stream, size, lengths, size_ + 1, QN_READ_ERROR},
      {"corrupt data in segment 4", corrupt, size, lengths, size_, QN_READ_ERROR},
      {"bytes after the stream's end", runsOn, size, runsOnLengths, size_, QN_SUCCESS},
      {"a final block, then more data", finalThenMore.stream, small, finalThenMore.lengths,
       plainSize, QN_READ_ERROR},
      {"a boundary inside a byte", unaligned.stream, small, unaligned.lengths, plainSize,
       QN_SUCCESS},
      {"boundaries inside blocks", whole, small, inBlocks, plainSize, QN_SUCCESS},
      {"a boundary inside a stored block", stored.stream, small, storedCut, plainSize, QN_SUCCESS},
      {"segments that refer back past their start", refersBack.stream, small, refersBack.lengths,
       plainSize, QN_SUCCESS},
  };
  ASSERT_NE(swapped[4], swapped[5]);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    inflatecheck::Answer one;
    EXPECT_EQ(inflatecheck::Difference(c.stream, c.segmentSize, c.lengths, c.expected, &one), "");
    EXPECT_EQ(one.code, c.code) << one.detail;
    EXPECT_LE(one.data.size(), static_cast<size_t>(c.expected));
  }
  // The finding itself: the second stream's bytes, which one inflater never
  // reaches, are never written.
  QNSegmentTable table;
  Fill(table, small, finalThenMore.lengths);
  const Inflated got = Inflate(finalThenMore.stream, table, 8, plainSize);
  EXPECT_NE(got.detail.find("smaller than its directory says"), std::string::npos) << got.detail;
  EXPECT_TRUE(got.data == plain.substr(0, small));
}

// An honest table is inflated on the workers alone: one inflater never
// takes over (it is the only caller of zlib without Z_BLOCK).
TEST_F(SegmentedStreamTest, HonestTablesNeedNoOneInflater) {
  static std::atomic<int> wholeStreamCalls;
  wholeStreamCalls = 0;
  qn::Zlib().runInflate = [](z_stream* stream, int flush) {
    if (flush != Z_BLOCK) ++wholeStreamCalls;
    return qn::SystemZlib().runInflate(stream, flush);
  };
  QNSegmentTable table;
  Fill(table, made_.segmentSize, made_.lengths);
  const Inflated got = Inflate(made_.stream, table, 3, size_);
  qn::Zlib() = qn::SystemZlib();
  EXPECT_EQ(got.result, QN_SUCCESS) << got.detail;
  EXPECT_TRUE(got.data == data_);
  EXPECT_EQ(wholeStreamCalls, 0);
}

// Shared by the workers, which call zlib at the same time, hence atomic.
std::atomic<int> callsBeforeFailure{0};
// One call fails and the rest go on: from 5, the fifth call sees 1. An error in a single worker
// must be enough to fail the whole job.
int InflateFailingOnce(z_stream* stream, int flush) {
  if (callsBeforeFailure.fetch_sub(1) == 1) return Z_STREAM_ERROR;
  return qn::SystemZlib().runInflate(stream, flush);
}
// With a start value of 1 the first call fails and so do all later ones, so no inflater gets a
// stream and memory is reported as the reason.
int InitInflateFailing(z_stream* stream, int windowBits) {
  if (callsBeforeFailure.fetch_sub(1) <= 1) return Z_MEM_ERROR;
  return qn::SystemZlib().initInflate(stream, windowBits);
}

// Adds to the segmented fixture the return to the real zlib functions, which are shared by the
// whole program and would otherwise stay replaced for later tests.
class SegmentedStreamFailureTest : public SegmentedStreamTest {
 protected:
  ~SegmentedStreamFailureTest() override { qn::Zlib() = qn::SystemZlib(); }
};

// Each failure is also given to one inflater (one worker), whose answer the
// workers must give; a failure of zlib on a worker alone is no failure of
// the stream: one inflater takes that segment over.
TEST_F(SegmentedStreamFailureTest, FailuresComeOutAsFromOneInflater) {
  struct Case {
    const char* label;
    int failLoad;
    int failFlush;
    size_t cut;  // bytes of the stream the input lacks
    int (*run)(z_stream*, int);
    int (*init)(z_stream*, int);
    int zlibCall;
    int16_t code;
    const char* detail;
    bool sameAsOne;  // the same failure of one inflater's gives the same answer
  };
  const Case cases[] = {
      {"input fails", 40, 0, 0, nullptr, nullptr, 0, QN_READ_ERROR, "Test read failure", true},
      {"output fails", 0, 30, 0, nullptr, nullptr, 0, QN_WRITE_ERROR, "Test write failure", true},
      {"input ends early", 0, 0, 100, nullptr, nullptr, 0, QN_READ_ERROR, "ends before the end",
       true},
      {"zlib fails on a worker", 0, 0, 0, InflateFailingOnce, nullptr, 5, QN_SUCCESS, "", false},
      {"no zlib stream", 0, 0, 0, nullptr, InitInflateFailing, 1, QN_CANT_CREATE_ENGINE,
       "Error creating inflate engine", true},
  };
  QNSegmentTable table;
  Fill(table, made_.segmentSize, made_.lengths);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    for (int16_t workers : {4, 1}) {
      if (workers == 1 && !c.sameAsOne) continue;
      SCOPED_TRACE(workers);
      qn::Zlib() = qn::SystemZlib();
      if (c.run) qn::Zlib().runInflate = c.run;
      if (c.init) qn::Zlib().initInflate = c.init;
      callsBeforeFailure = c.zlibCall;
      TestStorage input(made_.stream.substr(0, made_.stream.size() - c.cut));
      TestStorage output;
      input.failLoadAfter = c.failLoad;
      output.failFlushAfter = c.failFlush;
      const Inflated got = Inflate(made_.stream, table, workers, size_, &input, &output);
      EXPECT_EQ(got.result, c.code);
      EXPECT_NE(got.detail.find(c.detail), std::string::npos) << got.detail;
      EXPECT_EQ(got.data.size() < data_.size(), c.code != QN_SUCCESS);
      EXPECT_TRUE(got.data == data_.substr(0, got.data.size()));
      // After the output failed, the rest of the input is still read.
      if (c.failFlush > 0) {
        EXPECT_EQ(input.Tell(), static_cast<int32_t>(made_.stream.size()));
      }
    }
  }
}

// Memory that runs out at any allocation, the ring's among them: the data
// comes out whole (one inflater reads it) or with a code, and what was taken
// is freed.
TEST_F(SegmentedStreamTest, MemoryRunningOutLeavesTheDataOrACode) {
  QNSegmentTable table;
  // The table is filled before the countdown is set, so its own allocations are not the ones that
  // fail.
  Fill(table, made_.segmentSize, made_.lengths);
  for (int countdown = 1; countdown <= 12; ++countdown) {
    SCOPED_TRACE(countdown);
    qn::FailAllocationAfter(countdown);
    const Inflated got = Inflate(made_.stream, table, 4, size_);
    // Back to 0 before the results are looked at, or the countdown could run on into the next
    // round.
    qn::FailAllocationAfter(0);
    // A code ends the round. On success both data and CRC must be right, whether workers or one
    // inflater produced them.
    if (got.result != QN_SUCCESS) continue;
    EXPECT_TRUE(got.data == data_);
    EXPECT_EQ(got.crc, CrcRegisterOf(data_));
  }
}

}  // namespace
