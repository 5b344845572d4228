// The binary-copy engines: clone table, lengths, CRC and the engine record.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engines/test_data.h"
#include "engines/test_storage.h"
#include "foundation/allocator.h"
#include "quarnelite/engine.h"
#include "quarnelite/memory.h"

namespace {

using enginetest::CrcRegisterOf;
using enginetest::RandomBytes;
using enginetest::TestStorage;

// Checks the engine pair that moves bytes from one storage to another unchanged. Clone is asked
// with a range of type codes and must answer with a copy engine or null. Compress and Decompress
// run over test storages and memory blocks, and the CRC registers that the storages keep are
// compared with values computed from the expected bytes. The engine record is written and read
// between marker bytes, so that its exact length shows.
TEST(CopyEngineTest, ConstructionGivesCopyTypeAndText) {
  QNCopyCompressor compressor;
  QNCopyDecompressor decompressor;
  EXPECT_EQ(compressor.GetCompressionType(), QN_COMPRESSION_COPY);
  EXPECT_EQ(decompressor.GetCompressionType(), QN_COMPRESSION_COPY);
  EXPECT_STREQ(compressor.GetTypeString(), "Binary copy");
  EXPECT_STREQ(decompressor.GetTypeString(), "Binary copy");
  EXPECT_EQ(compressor.status.GetStatusCode(), QN_SUCCESS);
}

TEST(CopyEngineTest, CloneServesAnyAndCopyOnly) {
  struct Case {
    int16_t type;
    bool served;
  } cases[] = {
      {QN_COMPRESSION_ANY, true},
      {QN_COMPRESSION_COPY, true},
      {QN_COMPRESSION_STORED, false},
      {QN_COMPRESSION_DEFLATE, false},
      {QN_COMPRESSION_DEFLATE_FAST, false},
      {8, false},
      {99, false},
      {-2, false},
  };
  QNCopyCompressor compressor;
  QNCopyDecompressor decompressor;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // The caller owns what Clone returns, so each result goes into a unique_ptr before it is
    // checked.
    std::unique_ptr<QNCompressor> cloned(compressor.Clone(c.type));
    std::unique_ptr<QNDecompressor> decloned(decompressor.Clone(c.type));
    EXPECT_EQ(cloned != nullptr, c.served);
    EXPECT_EQ(decloned != nullptr, c.served);
    // A refused type leaves both pointers null, and the checks below dereference them.
    if (!c.served) continue;
    EXPECT_EQ(cloned->GetCompressionType(), QN_COMPRESSION_COPY);
    EXPECT_STREQ(cloned->GetTypeString(), "Binary copy");
    EXPECT_NE(dynamic_cast<QNCopyCompressor*>(cloned.get()), nullptr);
    EXPECT_NE(dynamic_cast<QNCopyDecompressor*>(decloned.get()), nullptr);
  }
}

TEST(CopyEngineTest, CloneFailsQuietlyWhenMemoryRunsOut) {
  QNCopyCompressor compressor;
  // Set only after the compressor exists, so that the failure falls in Clone and not in the
  // construction.
  qn::FailAllocationAfter(1);
  EXPECT_EQ(compressor.Clone(QN_COMPRESSION_ANY), nullptr);
  qn::FailAllocationAfter(0);
  // The prototype's status stays at success, so the null pointer is what tells the caller.
  EXPECT_EQ(compressor.status.GetStatusCode(), QN_SUCCESS);
}

TEST(CopyEngineTest, EmptyInputLeavesTheCrcAtItsStartValue) {
  QNCopyCompressor compressor;
  TestStorage input;
  TestStorage output("old");
  EXPECT_EQ(compressor.Compress(input, output), QN_SUCCESS);
  // The output held old contents, so an empty result shows that it was created anew although there
  // was nothing to write.
  EXPECT_EQ(output.data, "");
  EXPECT_EQ(output.creates, 1);
  // This is the raw register, without the final inversion of a finished CRC-32, so with no byte
  // fed in it is still all ones.
  EXPECT_EQ(input.GetCrc32(), 0xFFFFFFFFu);
}

TEST(CopyEngineTest, DecompressCopiesAtMostTheLength) {
  struct Case {
    size_t available;
    int32_t length;
    // The smaller of available and length, where length -1 sets no limit. The case of 4097 goes
    // one byte past a 4096-byte buffer, so the limit must also hold across a refill.
    size_t copied;
  } cases[] = {
      {0, -1, 0},   {4, 0, 0},           {4, 10, 4},         {10, 3, 3},
      {10, 10, 10}, {10000, 4097, 4097}, {10000, -1, 10000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.available << " bytes, length " << c.length);
    const std::string data = RandomBytes(c.available, 3);
    QNCopyDecompressor engine;
    TestStorage input(data);
    TestStorage output;
    ASSERT_EQ(input.Open(), QN_SUCCESS);
    EXPECT_EQ(engine.Decompress(input, output, c.length), QN_SUCCESS);
    EXPECT_EQ(output.data, data.substr(0, c.copied));
    EXPECT_EQ(output.GetCrc32(), CrcRegisterOf(data.substr(0, c.copied)));
    // An open input is left just after the bytes copied.
    EXPECT_EQ(input.Tell(), static_cast<int32_t>(c.copied));
    // When nothing is left, both sides are empty: substr may start exactly at the end of the
    // string, though not beyond it.
    EXPECT_EQ(input.Take(1), data.substr(c.copied, 1));
  }
}

TEST(CopyEngineTest, WorksOnMemoryStorages) {
  const std::string data = RandomBytes(30000, 5);
  // The size is passed as uint16_t, so the data must stay below 65536 bytes.
  QNMemory source("SOURCE", const_cast<char*>(data.data()), static_cast<uint16_t>(data.size()));
  QNMemory packed("PACKED");
  QNMemory unpacked("UNPACKED");
  QNCopyCompressor compressor;
  QNCopyDecompressor decompressor;
  ASSERT_EQ(compressor.Compress(source, packed), QN_SUCCESS);
  ASSERT_EQ(decompressor.Decompress(packed, unpacked, -1), QN_SUCCESS);
  ASSERT_EQ(unpacked.GetBlockSize(), 30000);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(unpacked.GetBlock()), 30000), data);
  EXPECT_EQ(source.GetCrc32(), unpacked.GetCrc32());
}

TEST(CopyEngineTest, EngineRecordIsTwoZeroBytes) {
  QNCopyCompressor compressor;
  QNMemory record("RECORD");
  ASSERT_EQ(record.Create(), QN_SUCCESS);
  // The markers make the record's length visible: 1 + 2 + 1 bytes give the block size of 4.
  ASSERT_EQ(record.WriteChar('x'), 'x');
  EXPECT_EQ(compressor.WriteEngineData(&record), QN_SUCCESS);
  ASSERT_EQ(record.WriteChar('y'), 'y');
  ASSERT_EQ(record.Close(), QN_SUCCESS);
  ASSERT_EQ(record.GetBlockSize(), 4);
  // The explicit length is needed because the literal contains zero bytes, at which a plain C
  // string would end.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.GetBlock()), 4),
            std::string("x\0\0y", 4));

  QNCopyDecompressor decompressor;
  ASSERT_EQ(record.Open(), QN_SUCCESS);
  ASSERT_EQ(record.ReadChar(), 'x');
  EXPECT_EQ(decompressor.ReadEngineData(&record), QN_SUCCESS);
  // Finding the marker here shows that ReadEngineData consumed exactly the two bytes.
  EXPECT_EQ(record.ReadChar(), 'y');
  record.Close();
}

}  // namespace
