// Interoperability: the engines' raw streams against other implementations
// of deflate: zlib driven with buffers as large as the data, and Python's
// zlib module.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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
using enginetest::ZlibInflate;

// Takes a whole string through the engine in memory, with window bits 15 and memory level 8. A
// failed Compress is recorded with EXPECT, since ASSERT cannot be used in a function that returns
// a value; the caller still gets whatever was written.
std::string Compressed(const std::string& data, int16_t level) {
  QNPkCompressor compressor(level, 15, 8);
  TestStorage input(data);
  TestStorage output;
  EXPECT_EQ(compressor.Compress(input, output), QN_SUCCESS) << compressor.status.GetStatusDetail();
  return output.data;
}

// The CRC check compares the storage's CRC with the bytes that came out, not with the original, so
// callers must still compare the returned data themselves.
std::string Decompressed(const std::string& stream) {
  QNPkDecompressor decompressor;
  TestStorage input(stream);
  TestStorage output;
  EXPECT_EQ(decompressor.Decompress(input, output, static_cast<int32_t>(stream.size())), QN_SUCCESS)
      << decompressor.status.GetStatusDetail();
  EXPECT_EQ(output.GetCrc32(), CrcRegisterOf(output.data));
  return output.data;
}

struct Sample {
  const char* label;
  std::string data;
};

// Apart from the two tiny ones, the samples are longer than 65535 bytes, the most one stored block
// can hold, so stored output needs several blocks.
std::vector<Sample> Samples() {
  return {
      {"empty", ""},
      {"one byte", "x"},
      {"text", Text(150000)},
      {"random", RandomBytes(150000, 8)},
      {"mixed", MixedRuns(300000, 5)},
      {"zeros", std::string(200000, '\0')},
  };
}

TEST(InteropTest, EngineStreamsInflateWithZlib) {
  for (const Sample& sample : Samples()) {
    // -1 is zlib's own value for its default level.
    for (int16_t level : {0, 1, 6, 9, -1}) {
      SCOPED_TRACE(testing::Message() << sample.label << " at level " << level);
      bool complete = false;
      EXPECT_TRUE(ZlibInflate(Compressed(sample.data, level), &complete) == sample.data);
      EXPECT_TRUE(complete) << "the stream ends with its end marker and nothing after it";
    }
  }
}

TEST(InteropTest, ZlibStreamsDecompressByteExactly) {
  for (const Sample& sample : Samples()) {
    // The same data in different encodings: Z_HUFFMAN_ONLY gives no matches, Z_FIXED no dynamic
    // code tables, and the blocks made by hand have the greatest length a 16-bit field can state.
    struct Maker {
      const char* label;
      std::string stream;
    } makers[] = {
        {"level 1", ZlibDeflate(sample.data, 1)},
        {"level 6", ZlibDeflate(sample.data, 6)},
        {"level 9", ZlibDeflate(sample.data, 9)},
        {"level 0", ZlibDeflate(sample.data, 0)},
        {"Huffman only", ZlibDeflate(sample.data, 6, Z_HUFFMAN_ONLY)},
        {"fixed codes", ZlibDeflate(sample.data, 6, Z_FIXED)},
        {"stored blocks by hand", StoredBlocks(sample.data, 65535)},
    };
    for (const Maker& maker : makers) {
      SCOPED_TRACE(testing::Message() << sample.label << ", " << maker.label);
      EXPECT_TRUE(Decompressed(maker.stream) == sample.data);
    }
  }
}

// Level 0 is passed to zlib as it is. The zlib linked here accepts it and
// writes stored blocks (release 0.93 refused it): the stream is the data
// itself, cut into blocks, each behind a five-byte header.
TEST(InteropTest, LevelZeroWritesStoredBlocks) {
  const std::string data = RandomBytes(100000, 4);
  const std::string stream = Compressed(data, 0);
  ASSERT_FALSE(stream.empty());
  // Deflate packs bits from the low end: bit 0 is the final-block flag, bits 1 and 2 are the type.
  // A first byte of 0 or 1 therefore both give 0 here.
  EXPECT_EQ((static_cast<unsigned char>(stream[0]) >> 1) & 3, 0) << "block type 00: stored";
  EXPECT_GT(stream.size(), data.size());
  // Room for up to 19 headers of five bytes; two full-sized blocks would be enough for 100000
  // bytes.
  EXPECT_LT(stream.size(), data.size() + 100);
  EXPECT_NE(stream.find(data.substr(0, 1000)), std::string::npos);
  EXPECT_TRUE(Decompressed(stream) == data);
}

// Python's zlib module as an independent reader: it inflates the stream,
// checks that it ended, and prints the length and CRC-32 of the data.
TEST(InteropTest, EngineStreamsInflateWithPython) {
  if (std::system("python3 -c 'import zlib' >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "python3 with zlib is not available";
  }
  const std::string data = MixedRuns(250000, 12);
  char path[] = "/tmp/qn_engine_interop_XXXXXX";
  // mkstemp writes the chosen name over the X's, so path must be a writable array, and the command
  // below has to be built after this call.
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  FILE* file = fdopen(fd, "wb");
  const std::string stream = Compressed(data, 6);
  ASSERT_EQ(std::fwrite(stream.data(), 1, stream.size(), file), stream.size());
  // Closing flushes the buffered bytes, without which Python could read a short file. It also
  // closes fd, which the FILE took over.
  std::fclose(file);

  std::string command = std::string(
                            "python3 -c \"import sys, zlib\n"
                            "d = zlib.decompressobj(-15)\n"
                            "out = d.decompress(open(sys.argv[1], 'rb').read())\n"
                            "print(d.eof, len(d.unused_data), len(out), "
                            "'%08x' % zlib.crc32(out))\" ") +
                        path;
  // The -15 in the script asks for a raw stream with neither zlib header nor checksum.
  FILE* python = popen(command.c_str(), "r");
  ASSERT_NE(python, nullptr);
  char line[128] = {};
  ASSERT_NE(std::fgets(line, sizeof line, python), nullptr);
  EXPECT_EQ(pclose(python), 0);
  std::remove(path);

  char expected[128];
  // The register lacks CRC-32's final inversion, which ~ supplies. The line reads "True 0 250000 "
  // and eight hex digits: ended, nothing left over, full length.
  std::snprintf(expected, sizeof expected, "True 0 %zu %08x\n", data.size(),
                static_cast<unsigned>(~CrcRegisterOf(data)));
  EXPECT_STREQ(line, expected);
}

}  // namespace
