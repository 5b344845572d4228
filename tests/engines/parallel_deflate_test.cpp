// The parallel deflate engine: its joined blocks are one ordinary raw deflate
// stream for zlib, Python's zlib, the library's own decompressor and the
// peers' archive tests; the input's CRC comes out right; the size stays
// within 1 % of zlib's single stream; errors of any side stop it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "engines/test_data.h"
#include "engines/test_storage.h"
#include "engines/zlib_calls.h"
#include "foundation/allocator.h"
#include "quarnelite/deflate.h"
#include "quarnelite/entrylist.h"
#include "quarnelite/file.h"
#include "quarnelite/pkarchive.h"
#include "quarnelite/toolkit.h"
#include "scratch_directory.h"

namespace {

using enginetest::CrcRegisterOf;
using enginetest::MixedRuns;
using enginetest::RandomBytes;
using enginetest::TestStorage;
using enginetest::Text;
using enginetest::ZlibDeflate;
using enginetest::ZlibInflate;

const int32_t kBlock = QNPkParallelCompressor::kBlockSize;

// Reads a stream back with the library's own single decompressor, giving it the exact length. A
// failure is recorded here and the partial data returned, so the caller's comparison fails as
// well.
std::string Inflated(const std::string& stream) {
  QNPkDecompressor decompressor;
  TestStorage input(stream);
  TestStorage output;
  EXPECT_EQ(decompressor.Decompress(input, output, static_cast<int32_t>(stream.size())), QN_SUCCESS)
      << decompressor.status.GetStatusDetail();
  return output.data;
}

// A storage that does not know its size, as a pipe would not.
class SizelessStorage : public TestStorage {
 public:
  using TestStorage::TestStorage;
  // The base class opens first and the size is overwritten afterwards; the other way round, a size
  // set by the base Open would replace the -1.
  int16_t Open() override {
    int16_t result = TestStorage::Open();
    size = -1;
    return result;
  }
};

struct RoundTrip {
  const char* label;
  std::string data;
  int16_t workers;
  int16_t level;
  int16_t windowBits;
};

// The sizes lie on and around the block limits: kBlock - 1 and kBlock fit in one block, kBlock + 1
// leaves a second block of a single byte, and 4 * kBlock ends exactly with a block. The other
// cases vary level, window, worker count and kind of data.
TEST(ParallelDeflateTest, JoinedBlocksAreOneStreamWithTheInputsCrc) {
  const RoundTrip cases[] = {
      {"empty", "", 4, 6, 15},
      {"one byte", "x", 2, 6, 15},
      {"a block less one", MixedRuns(kBlock - 1, 1), 2, 6, 15},
      {"exactly one block", MixedRuns(kBlock, 2), 2, 6, 15},
      {"a block and one", MixedRuns(kBlock + 1, 3), 3, 6, 15},
      {"exactly four blocks", Text(4 * kBlock), 4, 6, 15},
      {"mixed, all workers", MixedRuns(3 * 1024 * 1024 + 17, 4), 0, 6, 15},
      {"mixed, one worker", MixedRuns(700000, 5), 1, 6, 15},
      {"random", RandomBytes(900000, 6), 4, 6, 15},
      {"level 9", MixedRuns(800000, 7), 4, 9, 15},
      {"level 1", MixedRuns(800000, 8), 4, 1, 15},
      {"stored", MixedRuns(500000, 9), 4, 0, 15},
      {"small window", MixedRuns(600000, 10), 4, 6, 9},
  };
  for (const RoundTrip& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case runs twice, because an engine that is told the size in advance can plan with it,
    // while one reading a storage of unknown size finds the end only by reaching it.
    for (bool sized : {true, false}) {
      SCOPED_TRACE(sized ? "size known" : "size unknown");
      // The last argument is the threshold. With 0 no input counts as too small, so even the empty
      // one is not handed to the single stream for its size.
      QNPkParallelCompressor compressor(c.level, c.windowBits, 8, c.workers, 0);
      std::unique_ptr<TestStorage> input(sized ? new TestStorage(c.data)
                                               : new SizelessStorage(c.data));
      TestStorage output;
      ASSERT_EQ(compressor.Compress(*input, output), QN_SUCCESS)
          << compressor.status.GetStatusDetail();
      // The CRC belongs to the uncompressed side. It has to come out as if the bytes had been read
      // in order by one reader, however the blocks were shared out.
      EXPECT_EQ(input->GetCrc32(), CrcRegisterOf(c.data));
      bool complete = false;
      // zlib and the library's own decompressor must both agree. The complete flag is needed
      // besides the data, as a stream without its end marker could still give all the bytes.
      EXPECT_TRUE(ZlibInflate(output.data, &complete) == c.data);
      EXPECT_TRUE(complete);
      EXPECT_TRUE(Inflated(output.data) == c.data);
    }
  }
}

// Words drawn from a small vocabulary, some far more often than others: text
// that compresses about as well as prose. (A phrase repeated for ever shrinks
// so far that the few dozen bytes each block costs are more than 1 %.)
std::string Prose(size_t count, uint32_t seed) {
  static const char* const kWords[] = {
      "the",     "of",      "and",   "archive", "entry", "to",      "a",      "in",
      "stream",  "deflate", "block", "with",    "is",    "worker",  "thread", "for",
      "data",    "window",  "size",  "bytes",   "that",  "on",      "every",  "which",
      "central", "header",  "local", "name",    "CRC",   "storage", "object", "monitor"};
  enginetest::Random random(seed);
  std::string text;
  while (text.size() < count) {
    // ANDing two draws leaves each of the five index bits set in about one case of four. Index 0
    // then comes up in about 24 % of the picks and index 31 in about one of 1024. The result stays
    // below 32, the number of words in the table.
    uint32_t pick = random.Below(32) & random.Below(32);  // low indexes more often
    text += kWords[pick];
    text += random.Below(12) == 0 ? ".\n" : " ";
  }
  // The loop stops at or just past count, since whole words are added; the cut brings the text to
  // the exact size, if need be in the middle of a word.
  text.resize(count);
  return text;
}

TEST(ParallelDeflateTest, SizeWithinOnePercentOfTheSingleStream) {
  // Three kinds of data: mixed runs, text with uneven word frequencies, and random bytes, where
  // there is nothing to gain and the cost of the blocks shows by itself.
  const std::string samples[] = {MixedRuns(4 * 1024 * 1024, 21), Prose(3 * 1024 * 1024, 23),
                                 RandomBytes(2 * 1024 * 1024, 22)};
  for (const std::string& data : samples) {
    for (int16_t level : {1, 6, 9}) {
      SCOPED_TRACE(level);
      QNPkParallelCompressor compressor(level, 15, 8, 4);
      TestStorage input(data);
      TestStorage output;
      ASSERT_EQ(compressor.Compress(input, output), QN_SUCCESS);
      const size_t single = ZlibDeflate(data, level).size();
      // The 64 bytes are a fixed allowance on top of the 1 %, which is rounded down. A single
      // stream of 1000000 bytes allows 1010064.
      EXPECT_LE(output.data.size(), single + single / 100 + 64) << "single stream " << single;
    }
  }
}

// One byte under the default threshold, the parallel engine must give the same bytes as the
// ordinary one, not merely an equivalent stream. That can be compared because both get the same
// level, window bits and memory level, and zlib's output depends on nothing else here.
TEST(ParallelDeflateTest, BelowTheThresholdItIsTheSingleStream) {
  const std::string data = MixedRuns(QNPkParallelCompressor::kDefaultThreshold - 1, 31);
  QNPkParallelCompressor parallel(6, 15, 8, 4);
  QNPkCompressor single(6, 15, 8);
  TestStorage in1(data), out1, in2(data), out2;
  ASSERT_EQ(parallel.Compress(in1, out1), QN_SUCCESS);
  ASSERT_EQ(single.Compress(in2, out2), QN_SUCCESS);
  EXPECT_TRUE(out1.data == out2.data);
  EXPECT_EQ(in1.GetCrc32(), in2.GetCrc32());
}

TEST(ParallelDeflateTest, PythonInflatesTheStream) {
  if (std::system("python3 -c 'import zlib' >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "python3 with zlib is not available";
  }
  ScratchDirectory scratch;
  ASSERT_FALSE(scratch.path().empty());
  const std::string data = MixedRuns(2 * 1024 * 1024 + 5, 41);
  // Threshold 0 again, so that the size of the data does not decide which path is tested.
  QNPkParallelCompressor compressor(6, 15, 8, 4, 0);
  TestStorage input(data);
  TestStorage output;
  ASSERT_EQ(compressor.Compress(input, output), QN_SUCCESS);
  FILE* file = std::fopen("stream.raw", "wb");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(std::fwrite(output.data.data(), 1, output.data.size(), file), output.data.size());
  // The file must be closed before Python starts, or the last buffered bytes might be missing from
  // what it reads.
  std::fclose(file);
  FILE* python = popen(
      "python3 -c \"import zlib\n"
      "d = zlib.decompressobj(-15)\n"
      "out = d.decompress(open('stream.raw', 'rb').read())\n"
      "print(d.eof, len(d.unused_data), len(out), '%08x' % zlib.crc32(out))\"",
      "r");
  // The script's one line is read before pclose, which waits for the process and returns its exit
  // status; a script that raised an exception would show up there too.
  ASSERT_NE(python, nullptr);
  char line[128] = {};
  ASSERT_NE(std::fgets(line, sizeof line, python), nullptr);
  EXPECT_EQ(pclose(python), 0);
  char expected[128];
  // Inverting the register gives the CRC-32 that Python prints. The leading "True 0" demands that
  // the end marker was reached and that no byte follows it.
  std::snprintf(expected, sizeof expected, "True 0 %zu %08x\n", data.size(),
                static_cast<unsigned>(~CrcRegisterOf(data)));
  EXPECT_STREQ(line, expected);
}

// An archive holding parallel-deflated entries passes unzip -t and zipfile.
TEST(ParallelDeflateTest, ArchivePassesThePeers) {
  ScratchDirectory scratch;
  ASSERT_FALSE(scratch.path().empty());
  const std::string big = MixedRuns(3 * 1024 * 1024 + 3, 51);
  // A large and a small entry go into the same archive, so that entries of very different sizes
  // stand side by side.
  for (const char* name : {"big.dat", "small.txt"}) {
    FILE* file = std::fopen(name, "wb");
    ASSERT_NE(file, nullptr);
    const std::string& data = name[0] == 'b' ? big : Text(5000);
    std::fwrite(data.data(), 1, data.size(), file);
    std::fclose(file);
  }
  {
    // The block ends the life of the archive and the list before the other programs open a.zip.
    QNPkArchive archive("a.zip");
    QNEntryList list(nullptr, PkParallelCompressFileTools(6, 15, 8, 4));
    list.AddWildCardFiles("*.*", 0);
    // Create returns a count here: one for each of the two files written above.
    ASSERT_EQ(archive.Create(list), 2) << archive.status.GetStatusDetail();
  }
  EXPECT_EQ(std::system("unzip -tqq a.zip >/dev/null"), 0);
  // testzip returns None if all entries pass and otherwise the name of the first bad one. The
  // comparison turns this into False or True, which sys.exit makes into status 0 or 1.
  EXPECT_EQ(std::system("python3 -c \"import sys, zipfile; "
                        "sys.exit(zipfile.ZipFile('a.zip').testzip() is not None)\""),
            0);
  // A pipeline's status is that of its last command, here cmp. This compares the entry with the
  // original file itself, whereas the tests above rely on the CRCs stored in the archive.
  EXPECT_EQ(std::system("unzip -p a.zip big.dat | cmp -s - big.dat"), 0);
}

TEST(ParallelDeflateTest, CloneAndToolkitsOfferIt) {
  // The settings differ from the 6, 15 and 8 used elsewhere, so a clone that fell back to those
  // numbers would be noticed.
  QNPkCompressor single(9, 14, 7);
  std::unique_ptr<QNCompressor> asked(single.Clone(QN_COMPRESSION_DEFLATE_PARALLEL));
  auto* parallel = dynamic_cast<QNPkParallelCompressor*>(asked.get());
  ASSERT_NE(parallel, nullptr);
  EXPECT_EQ(parallel->GetLevel(), 9);
  EXPECT_EQ(parallel->GetWindowBits(), 14);
  EXPECT_EQ(parallel->GetMemoryLevel(), 7);
  // The single engine has no worker count to hand on, so the parallel clone starts with 0.
  EXPECT_EQ(parallel->GetWorkers(), 0);
  EXPECT_EQ(parallel->deflateOption, 0);

  // Worker count and threshold are unusual values too, which must survive Clone along with the
  // kind of engine.
  QNPkParallelCompressor prototype(6, 15, 8, 3, 5000);
  // For each requested type: whether the clone is again a parallel engine, and the deflateOption
  // it must carry. A request for stored data gets another kind of engine.
  const struct {
    int16_t type;
    bool parallel;
    int16_t option;
  } requests[] = {{QN_COMPRESSION_ANY, true, 0},
                  {QN_COMPRESSION_DEFLATE, true, 0},
                  {QN_COMPRESSION_DEFLATE_MAXIMUM, true, 1},
                  {QN_COMPRESSION_DEFLATE_SUPER_FAST, true, 3},
                  {QN_COMPRESSION_DEFLATE_PARALLEL, true, 0},
                  {QN_COMPRESSION_STORED, false, 0}};
  for (const auto& r : requests) {
    SCOPED_TRACE(r.type);
    std::unique_ptr<QNCompressor> clone(prototype.Clone(r.type));
    ASSERT_NE(clone, nullptr);
    auto* made = dynamic_cast<QNPkParallelCompressor*>(clone.get());
    ASSERT_EQ(made != nullptr, r.parallel);
    if (!made) {
      EXPECT_EQ(clone->GetCompressionType(), QN_COMPRESSION_COPY);
      continue;
    }
    EXPECT_EQ(made->deflateOption, r.option);
    EXPECT_EQ(made->GetWorkers(), 3);
    EXPECT_EQ(made->GetThreshold(), 5000);
  }
  // A type Clone has no engine for gives a null pointer, not a substitute.
  EXPECT_EQ(prototype.Clone(8), nullptr);

  // The ordinary toolkit also supplies the parallel engine when asked for it by type, while the
  // parallel toolkit supplies it for QN_COMPRESSION_ANY, with its own worker count.
  QNToolKit usual = PkCompressFileTools(6, 15, 8);
  std::unique_ptr<QNCompressor> fromUsual(usual.CreateCompressor(QN_COMPRESSION_DEFLATE_PARALLEL));
  EXPECT_NE(dynamic_cast<QNPkParallelCompressor*>(fromUsual.get()), nullptr);
  QNToolKit kit = PkParallelCompressFileTools(6, 15, 8, 2);
  EXPECT_EQ(kit.CompressorCount(), 2);
  std::unique_ptr<QNCompressor> fromKit(kit.CreateCompressor(QN_COMPRESSION_ANY));
  auto* kitEngine = dynamic_cast<QNPkParallelCompressor*>(fromKit.get());
  ASSERT_NE(kitEngine, nullptr);
  EXPECT_EQ(kitEngine->GetWorkers(), 2);
}

// zlib failures on chosen calls, counted across every worker.
std::atomic<int> callsBeforeFailure{0};
// Fails a single call. Started at 7, six calls see 7 down to 2 and pass, the seventh sees 1 and
// fails, and later ones see 0 or less and pass again. The real function is taken from SystemZlib,
// since going through Zlib would lead back here.
int DeflateFailingOnce(z_stream* stream, int flush) {
  if (callsBeforeFailure.fetch_sub(1) == 1) return Z_STREAM_ERROR;
  return qn::SystemZlib().runDeflate(stream, flush);
}
// Here the failure lasts: with <=, a start value of 2 lets the first stream be set up and refuses
// the second and those after it.
int InitFailingAfterFirst(z_stream* stream, int level, int windowBits, int memoryLevel) {
  if (callsBeforeFailure.fetch_sub(1) <= 1) return Z_MEM_ERROR;
  return qn::SystemZlib().initDeflate(stream, level, windowBits, memoryLevel);
}

// Zlib() is a table of functions shared by the whole program, so the destructor puts the real ones
// back, also when an assertion ended the test early. The data takes 41 blocks, the last of 9
// bytes, which leaves plenty of work outstanding when something fails midway.
class ParallelDeflateFailureTest : public testing::Test {
 protected:
  ~ParallelDeflateFailureTest() override { qn::Zlib() = qn::SystemZlib(); }
  const std::string data_ = MixedRuns(40 * kBlock + 9, 61);
};

TEST_F(ParallelDeflateFailureTest, AnyFailureStopsTheJobWithItsCode) {
  struct Case {
    const char* label;
    int failLoad;
    int failFlush;
    int (*run)(z_stream*, int);
    int (*init)(z_stream*, int, int, int);
    int zlibCall;
    int16_t code;
  };
  const Case cases[] = {
      {"input fails", 300, 0, nullptr, nullptr, 0, QN_READ_ERROR},
      {"output fails", 0, 20, nullptr, nullptr, 0, QN_WRITE_ERROR},
      {"zlib fails on a block", 0, 0, DeflateFailingOnce, nullptr, 7, QN_WRITE_ERROR},
      {"a worker cannot set up", 0, 0, nullptr, InitFailingAfterFirst, 2, QN_CANT_CREATE_ENGINE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Starts from the real functions for each case, or the replacement of the case before would
    // still be in force.
    qn::Zlib() = qn::SystemZlib();
    if (c.run) qn::Zlib().runDeflate = c.run;
    if (c.init) qn::Zlib().initDeflate = c.init;
    // Must be set before Compress starts, as the workers count it down. Cases without a
    // replacement function do not read it.
    callsBeforeFailure = c.zlibCall;
    QNPkParallelCompressor compressor(6, 15, 8, 4, 0);
    TestStorage input(data_);
    TestStorage output;
    input.failLoadAfter = c.failLoad;
    output.failFlushAfter = c.failFlush;
    EXPECT_EQ(compressor.Compress(input, output), c.code);
    EXPECT_EQ(compressor.status.GetStatusCode(), c.code);
    // Starts as true, so the check below passes only if zlib really found no end. After a failure
    // the output must not pass for a finished stream.
    bool complete = true;
    ZlibInflate(output.data, &complete);
    EXPECT_FALSE(complete);
  }
}

// 20 window bits are more than the 15 zlib accepts. The refusal has to come before anything
// reaches the output.
TEST_F(ParallelDeflateFailureTest, RefusedSettingsWriteNothing) {
  QNPkParallelCompressor compressor(6, 20, 8, 4, 0);
  TestStorage input(data_);
  TestStorage output;
  EXPECT_EQ(compressor.Compress(input, output), QN_CANT_CREATE_ENGINE);
  EXPECT_TRUE(output.data.empty());
}

// Memory that runs out at any allocation of the job, the ring's among them:
// the job gives the whole stream (falling back to one stream) or a code, and
// frees what it took.
TEST_F(ParallelDeflateFailureTest, MemoryRunningOutLeavesTheStreamOrACode) {
  // Each round lets the allocations go one step further before one fails, so the failure moves
  // through the setup of the job.
  for (int countdown = 1; countdown <= 16; ++countdown) {
    SCOPED_TRACE(countdown);
    QNPkParallelCompressor compressor(6, 15, 8, 4, 0);
    TestStorage input(data_);
    TestStorage output;
    qn::FailAllocationAfter(countdown);
    const int16_t code = compressor.Compress(input, output);
    // Switched off straight after the call, so that neither the checks nor the next round's setup
    // run with a countdown.
    qn::FailAllocationAfter(0);
    // A code is an acceptable outcome; success is not, unless the whole stream is there.
    if (code != QN_SUCCESS) continue;
    bool complete = false;
    EXPECT_TRUE(ZlibInflate(output.data, &complete) == data_);
    EXPECT_TRUE(complete);
  }
}

}  // namespace
