// Decompression goes on while input remains and the stream has not ended.
//
// An inflate call may consume input and produce no output: when what is left
// of an input buffer (after the output buffer filled) or of the length is
// only part of a code, or a block header. A loop that stops at the first call
// without output then loses the rest of the entry, and only a later CRC check
// would notice. These tests place streams at every kind of offset relative to
// the 4096-byte input buffer, so that such fragments end input buffers and
// lengths in many different ways.
#include <gtest/gtest.h>

#include <string>

#include "engines/test_data.h"
#include "engines/test_storage.h"
#include "quarnelite/deflate.h"

namespace {

using enginetest::CrcRegisterOf;
using enginetest::MixedRuns;
using enginetest::RandomBytes;
using enginetest::StoredBlocks;
using enginetest::TestStorage;
using enginetest::Text;
using enginetest::ZlibDeflate;

// Decompresses `stream`, placed `offset` bytes into an open input and
// followed by other data, with its exact length; checks data, CRC and the
// input's position afterwards.
void ExpectRoundTrip(const std::string& data, const std::string& stream, size_t offset,
                     int32_t length) {
  SCOPED_TRACE(testing::Message() << data.size() << " bytes at offset " << offset << ", length "
                                  << length);
  TestStorage input(RandomBytes(offset, 17) + stream + "NEXT ENTRY");
  ASSERT_EQ(input.Open(), QN_SUCCESS);
  ASSERT_EQ(input.Take(offset).size(), offset);
  TestStorage output;
  QNPkDecompressor decompressor;
  ASSERT_EQ(decompressor.Decompress(input, output, length), QN_SUCCESS)
      << decompressor.status.GetStatusDetail();
  ASSERT_EQ(output.data.size(), data.size());
  ASSERT_TRUE(output.data == data);
  EXPECT_EQ(output.GetCrc32(), CrcRegisterOf(data));
  if (length >= 0) {
    EXPECT_EQ(input.Tell(), static_cast<int32_t>(offset + stream.size()));
    EXPECT_EQ(input.Take(4), "NEXT");
  }
}

TEST(InflateLoopTest, MixedStoredAndCodedBlocksAtManyOffsets) {
  const size_t sizes[] = {1, 4095, 4096, 4097, 12288, 40000, 100000};
  uint32_t seed = 1;
  for (size_t size : sizes) {
    const std::string data = MixedRuns(size, seed++);
    for (int level : {1, 6}) {
      const std::string stream = ZlibDeflate(data, level);
      for (size_t offset = 0; offset < 4096; offset += 13) {
        ExpectRoundTrip(data, stream, offset, static_cast<int32_t>(stream.size()));
        if (testing::Test::HasFatalFailure()) return;
      }
    }
  }
}

TEST(InflateLoopTest, EveryOffsetOfOneBufferWithAndWithoutLength) {
  const std::string data = MixedRuns(30000, 99);
  const std::string stream = ZlibDeflate(data, 9);
  for (size_t offset = 0; offset < 4096; ++offset) {
    ExpectRoundTrip(data, stream, offset, static_cast<int32_t>(stream.size()));
    ExpectRoundTrip(data, stream, offset, -1);
    if (testing::Test::HasFatalFailure()) return;
  }
}

TEST(InflateLoopTest, StoredBlockHeadersAtEveryPlaceInTheInputBuffer) {
  // Blocks of one output buffer each: the output fills exactly at every block
  // end, and the next header falls at each position of an input buffer in
  // turn as the offset moves.
  const std::string data = RandomBytes(6 * 4096 + 100, 23);
  for (size_t blockSize : {size_t{4096}, size_t{4091}, size_t{1}, size_t{300}}) {
    // Blocks of one byte make a long stream: a shorter piece of data will do.
    const std::string plain = blockSize == 1 ? data.substr(0, 5000) : data;
    const std::string stream = StoredBlocks(plain, blockSize);
    for (size_t offset = 0; offset < 4096; offset += blockSize == 1 ? 61 : 3) {
      ExpectRoundTrip(plain, stream, offset, static_cast<int32_t>(stream.size()));
      if (testing::Test::HasFatalFailure()) return;
    }
  }
}

TEST(InflateLoopTest, HighlyCompressibleDataFillsManyOutputBuffersPerInputBuffer) {
  const std::string data = Text(500000) + std::string(200000, 'z');
  const std::string stream = ZlibDeflate(data, 9);
  for (size_t offset = 0; offset < 4096; offset += 97) {
    ExpectRoundTrip(data, stream, offset, static_cast<int32_t>(stream.size()));
    if (testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace
