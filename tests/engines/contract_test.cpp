// The calling contract that every engine shares, run over all four engines:
// guards, status checks in order, errors in the middle, sticky engine status.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engines/test_data.h"
#include "engines/test_storage.h"
#include "quarnelite/deflate.h"
#include "quarnelite/engine.h"

namespace {

using enginetest::CrcRegisterOf;
using enginetest::MixedRuns;
using enginetest::TestStorage;
using enginetest::ZlibDeflate;
using enginetest::ZlibInflate;

// One engine under test: how to make it, what its input must look like, and
// how to run it.
struct EngineKind {
  // Also becomes the last part of the test name, so it must be unique and consist of letters,
  // digits and underscores.
  const char* label;
  bool compresses;
  bool deflates;

  // The two flags choose one of four classes. Each test makes its own engine, so no status is
  // carried over from another test.
  std::unique_ptr<QNEngine> Make() const {
    if (compresses) {
      if (deflates) return std::unique_ptr<QNEngine>(new QNPkCompressor(6, 15, 8));
      return std::unique_ptr<QNEngine>(new QNCopyCompressor);
    }
    if (deflates) return std::unique_ptr<QNEngine>(new QNPkDecompressor);
    return std::unique_ptr<QNEngine>(new QNCopyDecompressor);
  }
  // The input the engine reads for `plain` data.
  std::string InputFor(const std::string& plain) const {
    // Only the inflating engine needs a deflated stream. The other three read the plain data as it
    // is.
    return !compresses && deflates ? ZlibDeflate(plain, 6) : plain;
  }
  // The plain data back from what the engine wrote.
  std::string PlainOf(const std::string& written) const {
    // The completeness of the stream is dropped here. Callers compare the returned data, and a
    // stream cut short shows up there if data is missing.
    if (!compresses || !deflates) return written;
    bool complete = false;
    return ZlibInflate(written, &complete);
  }
  // The static casts are right only for an engine made by the same kind, since compresses picks
  // the class in Make and the cast here.
  int16_t Run(QNEngine& engine, QNStorage& input, QNStorage& output) const {
    if (compresses) return static_cast<QNCompressor&>(engine).Compress(input, output);
    return static_cast<QNDecompressor&>(engine).Decompress(input, output, -1);
  }
  // The storage holding the CRC of the plain data.
  TestStorage& PlainSide(TestStorage& input, TestStorage& output) const {
    // A compressor reads the plain data and a decompressor writes it. The result refers to one of
    // the arguments and lives no longer than that.
    return compresses ? input : output;
  }
};

const EngineKind kKinds[] = {
    {"QNCopyCompressor", true, false},
    {"QNCopyDecompressor", false, false},
    {"QNPkCompressor", true, true},
    {"QNPkDecompressor", false, true},
};

class EngineContractTest : public ::testing::TestWithParam<EngineKind> {
 protected:
  // Enough for three input buffers of either form, and then some.
  const std::string plain = MixedRuns(50000, 7);
};

// Both storages are handed over closed, so the engine has to open and close them itself.
TEST_P(EngineContractTest, MovesDataAndLeavesCrcOnThePlainSide) {
  const EngineKind& kind = GetParam();
  auto engine = kind.Make();
  TestStorage input(kind.InputFor(plain));
  TestStorage output;
  EXPECT_EQ(kind.Run(*engine, input, output), QN_SUCCESS);
  EXPECT_EQ(kind.PlainOf(output.data), plain);
  EXPECT_FALSE(input.IsOpen());
  EXPECT_FALSE(output.IsOpen());
  TestStorage& plainSide = kind.PlainSide(input, output);
  // GetCrc32 on a closed object returns the register as it was left.
  EXPECT_EQ(plainSide.GetCrc32(), CrcRegisterOf(plain));
}

// The input's error has to be found before the output is created, because creating it would empty
// it. The engine takes over the code and the formatted detail of the input.
TEST_P(EngineContractTest, InputInErrorLeavesTheOutputUntouched) {
  const EngineKind& kind = GetParam();
  auto engine = kind.Make();
  TestStorage input(kind.InputFor(plain));
  input.status.SetError(QN_SEEK_ERROR, "Damaged input %s", "IN.DAT");
  TestStorage output("existing data");
  EXPECT_EQ(kind.Run(*engine, input, output), QN_SEEK_ERROR);
  EXPECT_EQ(output.creates, 0) << "the output was created (and so emptied) for nothing";
  EXPECT_EQ(output.data, "existing data");
  EXPECT_FALSE(output.IsOpen());
  EXPECT_FALSE(input.IsOpen());
  EXPECT_EQ(engine->status.GetStatusCode(), QN_SEEK_ERROR);
  EXPECT_STREQ(engine->status.GetStatusDetail(), "Damaged input IN.DAT");
}

// The output is found to be in error before a single buffer is loaded. The input must end up
// closed even so.
TEST_P(EngineContractTest, OutputInErrorReadsNothing) {
  const EngineKind& kind = GetParam();
  auto engine = kind.Make();
  TestStorage input(kind.InputFor(plain));
  TestStorage output;
  output.status.SetError(QN_WRITE_ERROR, "Full disk");
  EXPECT_EQ(kind.Run(*engine, input, output), QN_WRITE_ERROR);
  EXPECT_EQ(input.loads, 0);
  EXPECT_FALSE(input.IsOpen());
  EXPECT_STREQ(engine->status.GetStatusDetail(), "Full disk");
}

TEST_P(EngineContractTest, ReadFailureInTheMiddleIsReported) {
  const EngineKind& kind = GetParam();
  auto engine = kind.Make();
  TestStorage input(kind.InputFor(plain));
  input.failLoadAfter = 2;
  TestStorage output;
  EXPECT_EQ(kind.Run(*engine, input, output), QN_READ_ERROR);
  EXPECT_EQ(engine->status.GetStatusCode(), QN_READ_ERROR);
  EXPECT_STREQ(engine->status.GetStatusDetail(), "Test read failure on TEST.DAT");
  if (kind.compresses && kind.deflates) {
    // The stream is finished with the one buffer that was read.
    bool complete = false;
    // The deflater must still write a proper end of stream after the read error, so the first 4096
    // plain bytes can be inflated completely.
    EXPECT_EQ(ZlibInflate(output.data, &complete), plain.substr(0, 4096));
    EXPECT_TRUE(complete);
  }
}

TEST_P(EngineContractTest, WriteFailureInTheMiddleIsReported) {
  const EngineKind& kind = GetParam();
  auto engine = kind.Make();
  TestStorage input(kind.InputFor(plain));
  TestStorage output;
  output.failFlushAfter = 1;
  // Opened by the test so that the engine leaves it open, and Tell can show afterwards how far the
  // input was read.
  ASSERT_EQ(input.Open(), QN_SUCCESS);
  EXPECT_EQ(kind.Run(*engine, input, output), QN_WRITE_ERROR);
  EXPECT_EQ(engine->status.GetStatusCode(), QN_WRITE_ERROR);
  EXPECT_STREQ(engine->status.GetStatusDetail(), "Test write failure on TEST.DAT");
  EXPECT_TRUE(output.data.empty());
  if (!(kind.compresses && kind.deflates)) {
    // Copies and inflation read on to the end of their input all the same.
    EXPECT_EQ(input.Tell(), static_cast<int32_t>(input.data.size()));
  }
}

// The engine's own earlier error neither stops the transfer nor is reset by it: the data arrives
// complete, yet Run returns the old code. A caller who reuses an engine has to clear its status
// first.
TEST_P(EngineContractTest, EngineErrorIsStickyUntilCleared) {
  const EngineKind& kind = GetParam();
  auto engine = kind.Make();
  engine->status.SetError(QN_WRITE_ERROR, "From an earlier call");
  {
    TestStorage input(kind.InputFor(plain));
    TestStorage output;
    EXPECT_EQ(kind.Run(*engine, input, output), QN_WRITE_ERROR);
    EXPECT_EQ(kind.PlainOf(output.data), plain) << "the data moved all the same";
  }
  // Without this the second run would return QN_WRITE_ERROR again, although its storages are new
  // and have no error.
  engine->status.SetError(QN_SUCCESS);
  TestStorage input(kind.InputFor(plain));
  TestStorage output;
  EXPECT_EQ(kind.Run(*engine, input, output), QN_SUCCESS);
}

// Storages that are already open are used from their current position and left open. If the engine
// created the output again, "head" would be lost, and if it moved the position back, "tail" would
// overwrite data.
TEST_P(EngineContractTest, OpenStoragesStayOpenAtTheirNewPositions) {
  const EngineKind& kind = GetParam();
  auto engine = kind.Make();
  TestStorage input(kind.InputFor(plain));
  TestStorage output;
  ASSERT_EQ(input.Open(), QN_SUCCESS);
  ASSERT_EQ(output.Create(), QN_SUCCESS);
  ASSERT_EQ(output.WriteBuffer("head", 4), 4);
  EXPECT_EQ(kind.Run(*engine, input, output), QN_SUCCESS);
  EXPECT_TRUE(input.IsOpen());
  EXPECT_TRUE(output.IsOpen());
  EXPECT_EQ(input.Tell(), static_cast<int32_t>(input.data.size()));
  ASSERT_EQ(output.WriteBuffer("tail", 4), 4);
  ASSERT_EQ(output.Close(), QN_SUCCESS);
  // Stops the test on short output, since size() - 8 is unsigned and would wrap around to a huge
  // length below.
  ASSERT_GE(output.data.size(), 8u);
  EXPECT_EQ(output.data.substr(0, 4), "head");
  EXPECT_EQ(output.data.substr(output.data.size() - 4), "tail");
  // Cutting off "head" and "tail", four bytes each, leaves just what the engine wrote.
  EXPECT_EQ(kind.PlainOf(output.data.substr(4, output.data.size() - 8)), plain);
}

INSTANTIATE_TEST_SUITE_P(AllEngines, EngineContractTest, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<EngineKind>& info) {
                           // Names each instance after its engine, as in
                           // AllEngines/EngineContractTest.OutputInErrorReadsNothing/QNCopyCompressor,
                           // where gtest would otherwise use a bare index.
                           return std::string(info.param.label);
                         });

}  // namespace
