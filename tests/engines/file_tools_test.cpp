// The ready-made toolkits of ZIP work, and the engines between disk files.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "engines/test_data.h"
#include "quarnelite/deflate.h"
#include "quarnelite/file.h"
#include "quarnelite/toolkit.h"

namespace {

using enginetest::CrcRegisterOf;
using enginetest::MixedRuns;

// What Create answers for `type`: "null", "copy", or "deflate/<option>".
template <class Made>
std::string Answer(Made* made) {
  // Takes ownership at once, so callers can pass the result of a Create call directly and each
  // return path frees the engine.
  std::unique_ptr<Made> owned(made);
  if (!made) return "null";
  if (made->GetCompressionType() == QN_COMPRESSION_COPY) return "copy";
  int16_t option = -1;
  // Both casts compile for either base class, because dynamic_cast decides at run time, and the
  // one for the other direction gives null. A deflate-type engine of neither class would keep -1
  // and show up as "deflate/-1".
  if (auto* deflate = dynamic_cast<QNPkCompressor*>(made)) option = deflate->deflateOption;
  if (auto* inflate = dynamic_cast<QNPkDecompressor*>(made)) option = inflate->deflateOption;
  return "deflate/" + std::to_string(option);
}

TEST(FileToolsTest, SearchOrderOfBothToolKits) {
  const QNToolKit compress = PkCompressFileTools(9, 15, 8);
  const QNToolKit decompress = PkDecompressFileTools();
  struct Case {
    int16_t type;
    const char* answer;
  } cases[] = {
      {QN_COMPRESSION_ANY, "deflate/0"},
      {QN_COMPRESSION_COPY, "copy"},
      {QN_COMPRESSION_STORED, "copy"},
      {QN_COMPRESSION_DEFLATE, "deflate/0"},
      {QN_COMPRESSION_DEFLATE_MAXIMUM, "deflate/1"},
      {QN_COMPRESSION_DEFLATE_FAST, "deflate/2"},
      {QN_COMPRESSION_DEFLATE_SUPER_FAST, "deflate/3"},
      {8, "null"},
      {99, "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(Answer(compress.CreateCompressor(c.type)), c.answer);
    EXPECT_EQ(Answer(decompress.CreateDecompressor(c.type)), c.answer);
    // Each kit serves one direction, so the opposite request is null even for types that the other
    // kit answers.
    EXPECT_EQ(Answer(compress.CreateDecompressor(c.type)), "null");
    EXPECT_EQ(Answer(decompress.CreateCompressor(c.type)), "null");
  }
  // Two entries answer all seven served types, because a single engine's Clone covers several of
  // them.
  EXPECT_EQ(compress.CompressorCount(), 2);
  EXPECT_EQ(decompress.DecompressorCount(), 2);
}

TEST(FileToolsTest, CompressorKeepsTheSettingsGiven) {
  // Three different values, so that settings passed on in the wrong order would show.
  const QNToolKit kit = PkCompressFileTools(9, 14, 7);
  std::unique_ptr<QNCompressor> made(kit.CreateCompressor(QN_COMPRESSION_DEFLATE_MAXIMUM));
  auto* deflate = dynamic_cast<QNPkCompressor*>(made.get());
  ASSERT_NE(deflate, nullptr);
  EXPECT_EQ(deflate->GetLevel(), 9);
  EXPECT_EQ(deflate->GetWindowBits(), 14);
  EXPECT_EQ(deflate->GetMemoryLevel(), 7);
  EXPECT_EQ(deflate->deflateOption, 1);
  // The kit is a temporary that is gone after this statement. The engine it made belongs to the
  // caller and must work without it.
  std::unique_ptr<QNCompressor> normal(PkCompressFileTools(6, 15, 8).CreateCompressor(-1));
  EXPECT_STREQ(normal->GetTypeString(), "Deflate Normal");
}

TEST(FileToolsTest, StorageObjectsAreFilesNamedAsGiven) {
  for (const QNToolKit& kit : {PkCompressFileTools(6, 15, 8), PkDecompressFileTools()}) {
    std::unique_ptr<QNStorage> file(kit.CreateStorageObject("A.TXT", QN_STORAGE_FILE));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->storageType, QN_STORAGE_FILE);
    // Names keep their case on this host.
    EXPECT_STREQ(file->name.GetSafeName(), "A.TXT");
    EXPECT_FALSE(file->IsOpen());
    std::unique_ptr<QNStorage> any(kit.CreateStorageObject("b", QN_STORAGE_ANY));
    ASSERT_NE(any, nullptr);
    EXPECT_EQ(any->storageType, QN_STORAGE_FILE);
    // A request for any storage is met with a file, but an explicit request for memory is refused
    // and not replaced by a file.
    EXPECT_EQ(kit.CreateStorageObject("A.TXT", QN_STORAGE_MEMORY), nullptr);
  }
}

// A member-wise assignment would copy the array pointers, and both
// toolkits would later delete the same prototypes.
TEST(FileToolsTest, AssigningAReadyMadeToolKitCopiesIt) {
  QNToolKit kit = PkCompressFileTools(6, 15, 8);
  kit = PkDecompressFileTools();
  // The compressors held before the assignment are gone, not merged with the new contents.
  EXPECT_EQ(kit.CompressorCount(), 0);
  EXPECT_EQ(kit.DecompressorCount(), 2);
  EXPECT_EQ(kit.StorageObjectCount(), 1);
  // The kit on the right of the assignment has been destroyed by now, so cloning works only if its
  // prototypes were really copied.
  EXPECT_EQ(Answer(kit.CreateDecompressor(QN_COMPRESSION_DEFLATE_FAST)), "deflate/2");
}

// Gives each test a fresh directory and removes it afterwards. TearDown deletes just the three
// file names listed there, so a test that makes another file must add its name, or rmdir will find
// the directory not empty and leave it behind.
class FileEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array is required, since mkdtemp puts the chosen name in place of the X
    // characters.
    char pattern[] = "/tmp/qn_engines_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory = pattern;
  }
  void TearDown() override {
    // The files must go before rmdir. Removing one that was never made simply fails, and the
    // result is ignored.
    for (const char* name : {"plain.dat", "packed.dat", "unpacked.dat"}) {
      std::remove(Path(name).c_str());
    }
    rmdir(directory.c_str());
  }
  std::string Path(const char* name) const { return directory + "/" + name; }

  std::string directory;
};

TEST_F(FileEngineTest, RoundTripBetweenFilesMadeByTheToolKits) {
  const std::string data = MixedRuns(300000, 21);
  {
    std::FILE* file = std::fopen(Path("plain.dat").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), file), data.size());
    // Closing writes out the buffered bytes, so the engine finds the complete file when it opens
    // it by name.
    std::fclose(file);
  }
  const QNToolKit compress = PkCompressFileTools(6, 15, 8);
  const QNToolKit decompress = PkDecompressFileTools();
  std::unique_ptr<QNStorage> plain(compress.CreateStorageObject(Path("plain.dat").c_str(), -1));
  std::unique_ptr<QNStorage> packed(compress.CreateStorageObject(Path("packed.dat").c_str(), -1));
  std::unique_ptr<QNStorage> unpacked(
      decompress.CreateStorageObject(Path("unpacked.dat").c_str(), -1));
  std::unique_ptr<QNCompressor> compressor(compress.CreateCompressor(QN_COMPRESSION_DEFLATE));
  std::unique_ptr<QNDecompressor> decompressor(
      decompress.CreateDecompressor(QN_COMPRESSION_DEFLATE));

  ASSERT_EQ(compressor->Compress(*plain, *packed), QN_SUCCESS);
  EXPECT_EQ(plain->GetCrc32(), CrcRegisterOf(data));
  // The size left by Compress is passed on as the length in the next call, so it must have been
  // set by then.
  ASSERT_GT(packed->size, 0);
  ASSERT_EQ(decompressor->Decompress(*packed, *unpacked, packed->size), QN_SUCCESS);
  EXPECT_EQ(unpacked->GetCrc32(), CrcRegisterOf(data));
  EXPECT_EQ(unpacked->size, static_cast<int32_t>(data.size()));

  std::FILE* file = std::fopen(Path("unpacked.dat").c_str(), "rb");
  ASSERT_NE(file, nullptr);
  // Room for one byte more than expected: a file that is too long then gives a longer string and
  // fails the comparison, instead of being cut to fit.
  std::string back(data.size() + 1, '\0');
  back.resize(std::fread(&back[0], 1, back.size(), file));
  std::fclose(file);
  EXPECT_TRUE(back == data);
}

}  // namespace
