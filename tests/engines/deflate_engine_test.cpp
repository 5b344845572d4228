// The deflate engines: settings, clone tables, stream ends, damaged streams
// and zlib failures.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engines/test_data.h"
#include "engines/test_storage.h"
#include "engines/zlib_calls.h"
#include "foundation/allocator.h"
#include "quarnelite/deflate.h"
#include "quarnelite/memory.h"

namespace {

using enginetest::CrcRegisterOf;
using enginetest::MixedRuns;
using enginetest::RandomBytes;
using enginetest::TestStorage;
using enginetest::Text;
using enginetest::ZlibDeflate;
using enginetest::ZlibInflate;

// Exercises the zlib-based engines in both directions. The first tests cover how settings and
// requested types turn into levels, options and clones. The later ones run whole streams through
// storages and compare bytes, positions, CRC registers and flush counts, often using the separate
// zlib helpers for the opposite direction, so that a mistake shared by both engines cannot cancel
// itself out. Failures come from settings that zlib refuses, from cut or damaged streams, from
// outputs that fail to flush, and from a fixture that replaces one entry in the table of zlib
// calls and restores the table afterwards.
TEST(PkCompressorTest, LevelDecidesTypeStringOptionAndZlibLevel) {
  struct Case {
    int16_t argument;
    // What GetLevel reports. The cases from 0 to 9 are kept as given, and those outside that
    // range, such as 10 or -3, all become -1.
    int16_t level;
    // Level 9 gives option 1 and level 1 gives option 2. The other levels here, the unknown ones
    // included, give 0.
    int16_t option;
    const char* text;
  } cases[] = {
      {0, 0, 0, "Stored"},         {1, 1, 2, "Deflate Fast"},   {2, 2, 0, "Deflate Normal"},
      {5, 5, 0, "Deflate Normal"}, {8, 8, 0, "Deflate Normal"}, {9, 9, 1, "Deflate Maximum"},
      {10, -1, 0, "???"},          {12, -1, 0, "???"},          {-1, -1, 0, "???"},
      {-3, -1, 0, "???"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    QNPkCompressor engine(c.argument, 13, 7);
    // The type does not follow the level: level 0, whose text is "Stored", is a deflate engine as
    // well.
    EXPECT_EQ(engine.GetCompressionType(), QN_COMPRESSION_DEFLATE);
    EXPECT_EQ(engine.GetLevel(), c.level);
    EXPECT_EQ(engine.deflateOption, c.option);
    EXPECT_STREQ(engine.GetTypeString(), c.text);
    EXPECT_EQ(engine.GetWindowBits(), 13);
    EXPECT_EQ(engine.GetMemoryLevel(), 7);
  }
}

TEST(PkDecompressorTest, ConstructionGivesInflate) {
  QNPkDecompressor engine;
  EXPECT_EQ(engine.GetCompressionType(), QN_COMPRESSION_DEFLATE);
  EXPECT_STREQ(engine.GetTypeString(), "Inflate");
  EXPECT_EQ(engine.deflateOption, 0);
}

// What Clone answers, for both directions: -1 a deflate engine, 0 and 100 a
// copy engine, 108 to 111 deflate engines with options 0 to 3.
struct CloneCase {
  int16_t type;
  // Both directions share the table, so this names the kind of answer and not a class; kNone is a
  // null pointer.
  enum { kNone, kCopy, kDeflate } result;
  // Compared only in kDeflate rows; in the others the 0 has no meaning.
  int16_t option;
};
const CloneCase kCloneCases[] = {
    {QN_COMPRESSION_ANY, CloneCase::kDeflate, 0},
    {QN_COMPRESSION_COPY, CloneCase::kCopy, 0},
    {QN_COMPRESSION_STORED, CloneCase::kCopy, 0},
    {QN_COMPRESSION_DEFLATE, CloneCase::kDeflate, 0},
    {QN_COMPRESSION_DEFLATE_MAXIMUM, CloneCase::kDeflate, 1},
    {QN_COMPRESSION_DEFLATE_FAST, CloneCase::kDeflate, 2},
    {QN_COMPRESSION_DEFLATE_SUPER_FAST, CloneCase::kDeflate, 3},
    {8, CloneCase::kNone, 0},
    {99, CloneCase::kNone, 0},
    {101, CloneCase::kNone, 0},
    {112, CloneCase::kNone, 0},
    {-2, CloneCase::kNone, 0},
};

TEST(PkCompressorTest, CloneTable) {
  // A level-6 prototype whose option was changed: clones take level, window
  // bits and memory level, and the option of the request.
  QNPkCompressor prototype(6, 14, 7);
  // Level 6 does not give this option by itself. A clone that copied it would show 3 in the rows
  // that ask for 0, 1 or 2.
  prototype.deflateOption = 3;
  for (const CloneCase& c : kCloneCases) {
    SCOPED_TRACE(c.type);
    std::unique_ptr<QNCompressor> clone(prototype.Clone(c.type));
    if (c.result == CloneCase::kNone) {
      EXPECT_EQ(clone, nullptr);
      continue;
    }
    ASSERT_NE(clone, nullptr);
    if (c.result == CloneCase::kCopy) {
      EXPECT_NE(dynamic_cast<QNCopyCompressor*>(clone.get()), nullptr);
      continue;
    }
    auto* deflate = dynamic_cast<QNPkCompressor*>(clone.get());
    ASSERT_NE(deflate, nullptr);
    EXPECT_EQ(deflate->deflateOption, c.option);
    EXPECT_EQ(deflate->GetLevel(), 6);
    EXPECT_EQ(deflate->GetWindowBits(), 14);
    EXPECT_EQ(deflate->GetMemoryLevel(), 7);
    // The text follows the level and not the option, so even the clone made for the maximum type
    // reads "Deflate Normal" at level 6.
    EXPECT_STREQ(deflate->GetTypeString(), "Deflate Normal");
  }
}

TEST(PkCompressorTest, ClonesOfAnOutOfRangeLevelStayUnknown) {
  // The level 12 is already stored as -1 in the prototype. The clone must take that over rather
  // than fall back to a usable level, while its option still comes from the requested type.
  QNPkCompressor prototype(12, 15, 8);
  std::unique_ptr<QNCompressor> clone(prototype.Clone(QN_COMPRESSION_DEFLATE_MAXIMUM));
  auto* deflate = dynamic_cast<QNPkCompressor*>(clone.get());
  ASSERT_NE(deflate, nullptr);
  EXPECT_EQ(deflate->GetLevel(), -1);
  EXPECT_STREQ(deflate->GetTypeString(), "???");
  EXPECT_EQ(deflate->deflateOption, 1);
}

TEST(PkDecompressorTest, CloneTable) {
  QNPkDecompressor prototype;
  // A clone that took its option from the prototype would fail in each deflate row except the one
  // for the fast type.
  prototype.deflateOption = 2;
  for (const CloneCase& c : kCloneCases) {
    SCOPED_TRACE(c.type);
    std::unique_ptr<QNDecompressor> clone(prototype.Clone(c.type));
    if (c.result == CloneCase::kNone) {
      EXPECT_EQ(clone, nullptr);
      continue;
    }
    ASSERT_NE(clone, nullptr);
    if (c.result == CloneCase::kCopy) {
      EXPECT_NE(dynamic_cast<QNCopyDecompressor*>(clone.get()), nullptr);
      continue;
    }
    auto* inflate = dynamic_cast<QNPkDecompressor*>(clone.get());
    ASSERT_NE(inflate, nullptr);
    EXPECT_EQ(inflate->deflateOption, c.option);
  }
}

TEST(PkCompressorTest, EmptyInputGivesTheShortestCompleteStream) {
  QNPkCompressor compressor(6, 15, 8);
  TestStorage input;
  TestStorage packed;
  ASSERT_EQ(compressor.Compress(input, packed), QN_SUCCESS);
  // One empty final block with fixed codes.
  EXPECT_EQ(packed.data, std::string("\x03\x00", 2));
  EXPECT_EQ(input.GetCrc32(), 0xFFFFFFFFu);

  QNPkDecompressor decompressor;
  TestStorage unpacked("old");
  EXPECT_EQ(decompressor.Decompress(packed, unpacked, -1), QN_SUCCESS);
  // The old contents must be gone even though the stream holds no plain bytes.
  EXPECT_EQ(unpacked.data, "");
  EXPECT_EQ(unpacked.GetCrc32(), 0xFFFFFFFFu);
}

TEST(PkCompressorTest, RoundTripsThroughMemoryStorages) {
  const std::string data = MixedRuns(60000, 11);
  // The size parameter is a uint16_t, so 60000 bytes fit but more than 65535 would wrap in the
  // cast.
  QNMemory source("SOURCE", const_cast<char*>(data.data()), static_cast<uint16_t>(data.size()));
  QNMemory packed("PACKED");
  QNMemory unpacked("UNPACKED");
  QNPkCompressor compressor(6, 15, 8);
  QNPkDecompressor decompressor;
  ASSERT_EQ(compressor.Compress(source, packed), QN_SUCCESS);
  // Here the length is the exact size of the stream, where other tests pass -1 for no limit.
  ASSERT_EQ(decompressor.Decompress(packed, unpacked, packed.size), QN_SUCCESS);
  ASSERT_EQ(unpacked.GetBlockSize(), 60000);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(unpacked.GetBlock()), 60000), data);
  // The source's register covers the plain bytes read and the output's register the plain bytes
  // written, so both match the register of the same data.
  EXPECT_EQ(source.GetCrc32(), CrcRegisterOf(data));
  EXPECT_EQ(unpacked.GetCrc32(), CrcRegisterOf(data));
}

// The engines hand their output on in whole buffers: one write per 4096
// bytes, and a short one only at the end of the stream.
TEST(PkCompressorTest, OutputsAreWrittenInWholeBuffers) {
  const std::string data = MixedRuns(300000, 5);
  TestStorage input(data);
  TestStorage packed;
  ASSERT_EQ(QNPkCompressor(6, 15, 8).Compress(input, packed), QN_SUCCESS);
  const size_t bufferSize = QNStorage::kDefaultBufferSize;
  // The division rounds up, so a short last buffer counts as one write: 4096 bytes give 1, and
  // 4097 bytes give (4097 + 4095) / 4096 = 2.
  EXPECT_EQ(static_cast<size_t>(packed.flushes),
            (packed.data.size() + bufferSize - 1) / bufferSize);

  TestStorage unpacked;
  ASSERT_EQ(QNPkDecompressor().Decompress(packed, unpacked, packed.size), QN_SUCCESS);
  // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 300000 bytes.
  EXPECT_TRUE(unpacked.data == data);
  // For 300000 bytes this is 74: 73 full buffers hold 299008 bytes, and the last write carries the
  // other 992.
  EXPECT_EQ(static_cast<size_t>(unpacked.flushes), (data.size() + bufferSize - 1) / bufferSize);
}

// Advancing readIndex by loadedCount, rather than setting it there, would
// overshoot on an input already partly read: Tell would then be wrong.
TEST(PkCompressorTest, PartlyReadInputEndsAtItsEnd) {
  const std::string data = Text(10000);
  QNPkCompressor compressor(6, 15, 8);
  TestStorage input(data);
  TestStorage packed;
  // Because the input is already open, Compress goes on from its current position instead of
  // starting at the first byte.
  ASSERT_EQ(input.Open(), QN_SUCCESS);
  // This loads the whole first buffer of 4096 bytes before Compress runs. That is why the CRC
  // expected at the end starts at byte 4096 and not at byte 100.
  ASSERT_EQ(input.Take(100), data.substr(0, 100));
  ASSERT_EQ(compressor.Compress(input, packed), QN_SUCCESS);
  EXPECT_EQ(input.Tell(), 10000);
  char rest[16];
  // A further read must find nothing, in agreement with the position.
  EXPECT_EQ(input.ReadBuffer(rest, sizeof rest), 0);
  bool complete = false;
  EXPECT_EQ(ZlibInflate(packed.data, &complete), data.substr(100));
  EXPECT_TRUE(complete);
  // The CRC covers what was loaded while it ran: the whole of each buffer.
  EXPECT_EQ(input.GetCrc32(), CrcRegisterOf(data.substr(4096)));
}

TEST(PkCompressorTest, BytesWrittenBeforeTheCallComeFirst) {
  const std::string data = Text(5000);
  QNPkCompressor compressor(9, 15, 8);
  TestStorage input(data);
  TestStorage packed;
  // The caller creates the output, so Compress appends to it and leaves it open. The Tell and
  // Close calls below depend on that.
  ASSERT_EQ(packed.Create(), QN_SUCCESS);
  ASSERT_EQ(packed.WriteBuffer("LOCALHDR", 8), 8);
  ASSERT_EQ(compressor.Compress(input, packed), QN_SUCCESS);
  // Taken while the output is still open. It must count the 8 bytes of the header as well as the
  // stream.
  int32_t end = packed.Tell();
  ASSERT_EQ(packed.Close(), QN_SUCCESS);
  EXPECT_EQ(end, static_cast<int32_t>(packed.data.size()));
  EXPECT_EQ(packed.data.substr(0, 8), "LOCALHDR");
  bool complete = false;
  EXPECT_EQ(ZlibInflate(packed.data.substr(8), &complete), data);
  EXPECT_TRUE(complete);
}

TEST(PkCompressorTest, SettingsZlibRefusesFailEveryCall) {
  struct Case {
    int16_t windowBits;
    int16_t memoryLevel;
  } cases[] = {{16, 8}, {7, 8}, {15, 0}, {15, 10}};
  // The cases break one limit at a time: a window of 16 or 7 bits with a usable memory level, then
  // memory level 0 or 10 with a usable window.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.windowBits << "/" << c.memoryLevel);
    // The constructor takes the settings without complaint; the refusal comes only when Compress
    // sets up zlib.
    QNPkCompressor compressor(6, c.windowBits, c.memoryLevel);
    TestStorage input(Text(100));
    TestStorage packed;
    EXPECT_EQ(compressor.Compress(input, packed), QN_CANT_CREATE_ENGINE);
    // The -2 is zlib's Z_STREAM_ERROR, its answer to invalid parameters.
    EXPECT_STREQ(compressor.status.GetStatusDetail(),
                 "Error creating deflate engine. ZLIB returned -2\n");
    EXPECT_EQ(packed.data, "");
  }
}

// zlib's own failures, which no stream the engines set up provokes, are made
// to happen by replacing one call.
class ZlibFailureTest : public ::testing::Test {
 protected:
  // The table of calls outlives the test, so a replaced entry would otherwise still be in use in
  // the tests that follow.
  ~ZlibFailureTest() override { qn::Zlib() = qn::SystemZlib(); }

  // Static because the replacements are plain function pointers, which cannot carry a fixture
  // object. The value counts down: set to 3, it lets two calls through to zlib and fails the
  // third. After that it is below zero, and calls pass through again.
  static int callsBeforeFailure;
  // Neither static is reset between tests, so each test must set the ones its replacement reads.
  static int failure;

  static int DeflateFailing(z_stream* stream, int flush) {
    if (--callsBeforeFailure == 0) return failure;
    return qn::SystemZlib().runDeflate(stream, flush);
  }
  // Decides by the flush mode and not by a count, so each finishing call fails however often it is
  // repeated, while the calls before it reach zlib.
  static int DeflateFinishFailing(z_stream* stream, int flush) {
    if (flush == Z_FINISH) return failure;
    return qn::SystemZlib().runDeflate(stream, flush);
  }
  // Uses the same countdown as DeflateFailing.
  static int InflateFailing(z_stream* stream, int flush) {
    if (--callsBeforeFailure == 0) return failure;
    return qn::SystemZlib().runInflate(stream, flush);
  }
  static int InitInflateFailing(z_stream*, int) { return Z_MEM_ERROR; }
};
int ZlibFailureTest::callsBeforeFailure = 0;
int ZlibFailureTest::failure = 0;

TEST_F(ZlibFailureTest, DeflateErrorInTheMainLoopIsAWriteError) {
  callsBeforeFailure = 3;
  failure = Z_STREAM_ERROR;
  qn::Zlib().runDeflate = DeflateFailing;
  QNPkCompressor compressor(6, 15, 8);
  // The 40000 bytes fill about ten buffers of 4096, so the third deflate call still falls in the
  // main loop, before finishing begins.
  TestStorage input(RandomBytes(40000, 1));
  TestStorage packed;
  EXPECT_EQ(compressor.Compress(input, packed), QN_WRITE_ERROR);
  EXPECT_STREQ(compressor.status.GetStatusDetail(),
               "Deflate engine failed writing TEST.DAT. ZLIB returned -2\n");
}

TEST_F(ZlibFailureTest, DeflateErrorWhileFinishingEndsTheCall) {
  // A finishing loop that waits only for the end of the stream never ends.
  failure = Z_BUF_ERROR;
  qn::Zlib().runDeflate = DeflateFinishFailing;
  QNPkCompressor compressor(6, 15, 8);
  TestStorage input(Text(1000));
  TestStorage packed;
  EXPECT_EQ(compressor.Compress(input, packed), QN_WRITE_ERROR);
  EXPECT_STREQ(compressor.status.GetStatusDetail(),
               "Deflate engine failed writing TEST.DAT. ZLIB returned -5\n");
  // Compress opened the output itself, so it must also close it when it fails.
  EXPECT_FALSE(packed.IsOpen());
}

TEST_F(ZlibFailureTest, InflateSetUpFailureCannotCreateTheEngine) {
  qn::Zlib().initInflate = InitInflateFailing;
  QNPkDecompressor decompressor;
  // The stream is valid, so the error can come only from the replaced set-up call.
  TestStorage packed(ZlibDeflate(Text(100), 6));
  TestStorage unpacked;
  EXPECT_EQ(decompressor.Decompress(packed, unpacked, -1), QN_CANT_CREATE_ENGINE);
  EXPECT_STREQ(decompressor.status.GetStatusDetail(),
               "Error creating inflate engine. ZLIB returned -4\n");
  EXPECT_FALSE(packed.IsOpen());
  EXPECT_FALSE(unpacked.IsOpen());
}

TEST_F(ZlibFailureTest, InflateOutOfMemoryIsReported) {
  // With 1, the very first inflate call fails.
  callsBeforeFailure = 1;
  failure = Z_MEM_ERROR;
  qn::Zlib().runInflate = InflateFailing;
  QNPkDecompressor decompressor;
  TestStorage packed(ZlibDeflate(Text(100), 6));
  TestStorage unpacked;
  // During inflation Z_MEM_ERROR has its own status code, whereas the same zlib code at set-up
  // gives QN_CANT_CREATE_ENGINE.
  EXPECT_EQ(decompressor.Decompress(packed, unpacked, -1), QN_MEMORY_ALLOCATION_FAILURE);
  EXPECT_STREQ(decompressor.status.GetStatusDetail(),
               "Inflate engine ran out of memory on TEST.DAT");
}

// Damaged and incomplete streams are not answered with QN_SUCCESS and a
// short output: a direct caller learns of the damage.
TEST(PkDecompressorTest, DamagedStreamsAreReadErrors) {
  const std::string data = MixedRuns(30000, 4);
  const std::string stream = ZlibDeflate(data, 6);
  std::string corrupt = stream;
  // Binary 111: the lowest bit marks the final block, and the next two bits hold the type.
  corrupt[0] = static_cast<char>(0x07);  // block type 3, which does not exist
  struct Case {
    const char* label;
    std::string input;
    // The most input bytes the engine may take, or -1 for no limit. One byte less than the stream
    // already counts as a cut stream.
    int32_t length;
    const char* detail;
  } cases[] = {
      {"truncated in the middle", stream.substr(0, stream.size() / 2), -1,
       "Deflate data of TEST.DAT ends before the end of its stream"},
      {"length short of the stream", stream, static_cast<int32_t>(stream.size() - 1),
       "Deflate data of TEST.DAT ends before the end of its stream"},
      {"length 0", stream, 0, "Deflate data of TEST.DAT ends before the end of its stream"},
      {"empty input", "", -1, "Deflate data of TEST.DAT ends before the end of its stream"},
      {"invalid block type", corrupt, -1,
       "Deflate data of TEST.DAT is corrupt: invalid block type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    QNPkDecompressor decompressor;
    TestStorage packed(c.input);
    TestStorage unpacked;
    EXPECT_EQ(decompressor.Decompress(packed, unpacked, c.length), QN_READ_ERROR);
    EXPECT_STREQ(decompressor.status.GetStatusDetail(), c.detail);
    // Output written before the damage was met may remain, but it must be an unaltered beginning
    // of the plain data.
    EXPECT_LE(unpacked.data.size(), data.size());
    EXPECT_EQ(data.compare(0, unpacked.data.size(), unpacked.data), 0);
  }
}

TEST(PkDecompressorTest, UnlimitedLengthStopsAtTheEndOfTheStream) {
  const std::string data = Text(20000);
  const std::string stream = ZlibDeflate(data, 6);
  QNPkDecompressor decompressor;
  TestStorage packed(stream + "trailing bytes that are no deflate data");
  TestStorage unpacked;
  // With no limit on the length, only the end mark inside the stream tells the engine where to
  // stop. What follows it is neither decompressed nor treated as damage.
  EXPECT_EQ(decompressor.Decompress(packed, unpacked, -1), QN_SUCCESS);
  EXPECT_EQ(unpacked.data, data);
}

TEST(PkDecompressorTest, ExactLengthLeavesAnOpenInputJustAfterTheStream) {
  const std::string first = Text(3000);
  const std::string second = RandomBytes(2000, 9);
  const std::string stream1 = ZlibDeflate(first, 6);
  const std::string stream2 = ZlibDeflate(second, 6);
  // Two streams lie directly behind each other between markers, so reading one byte too many or
  // too few in the first would spoil the second.
  TestStorage archive("HDR" + stream1 + stream2 + "END");
  ASSERT_EQ(archive.Open(), QN_SUCCESS);
  ASSERT_EQ(archive.Take(3), "HDR");
  QNPkDecompressor decompressor;
  TestStorage out1;
  TestStorage out2;
  ASSERT_EQ(decompressor.Decompress(archive, out1, static_cast<int32_t>(stream1.size())),
            QN_SUCCESS);
  // The position is 3 marker bytes plus the first stream; input buffered beyond that must not
  // count as read.
  EXPECT_EQ(archive.Tell(), static_cast<int32_t>(3 + stream1.size()));
  // The same engine object takes the second stream, so nothing of the first may remain in its
  // state.
  ASSERT_EQ(decompressor.Decompress(archive, out2, static_cast<int32_t>(stream2.size())),
            QN_SUCCESS);
  EXPECT_EQ(archive.Take(3), "END");
  EXPECT_EQ(out1.data, first);
  EXPECT_EQ(out2.data, second);
}

TEST(PkDecompressorTest, OutputFailureStillReadsTheWholeStream) {
  const std::string data = MixedRuns(40000, 2);
  const std::string stream = ZlibDeflate(data, 6);
  TestStorage archive(stream + "NEXT");
  ASSERT_EQ(archive.Open(), QN_SUCCESS);
  TestStorage unpacked;
  // The first flush succeeds and the second fails, which is why exactly one buffer of 4096 bytes
  // is in the output at the end.
  unpacked.failFlushAfter = 2;
  QNPkDecompressor decompressor;
  EXPECT_EQ(decompressor.Decompress(archive, unpacked, static_cast<int32_t>(stream.size())),
            QN_WRITE_ERROR);
  // Although the output has failed, the input stands just after the stream, so a caller can go on
  // with what follows.
  EXPECT_EQ(archive.Take(4), "NEXT");
  EXPECT_EQ(unpacked.data, data.substr(0, 4096));
}

// The bytes of a failed flush are dropped, not left pending for zlib to
// overwrite: an output whose caller clears the error goes on cleanly.
TEST(PkDecompressorTest, OutputClearedAfterAFailureTakesNewBytesCleanly) {
  const std::string stream = ZlibDeflate(MixedRuns(20000, 6), 6);
  TestStorage packed(stream);
  TestStorage unpacked;
  // Created here so that the output is still open after the failed call and can take more bytes.
  ASSERT_EQ(unpacked.Create(), QN_SUCCESS);
  // Already the first flush fails, so no decompressed byte reaches the data.
  unpacked.failFlushAfter = 1;
  QNPkDecompressor decompressor;
  EXPECT_EQ(decompressor.Decompress(packed, unpacked, -1), QN_WRITE_ERROR);
  EXPECT_EQ(unpacked.Tell(), 0);
  // Clears the error in the storage, which the writes below need in order to succeed.
  unpacked.status.SetError(QN_SUCCESS);
  ASSERT_EQ(unpacked.WriteBuffer("abc", 3), 3);
  EXPECT_EQ(unpacked.Tell(), 3);
  EXPECT_EQ(unpacked.Close(), QN_SUCCESS);
  EXPECT_EQ(unpacked.data, "abc");
}

}  // namespace
