// Decompressors held to an expected size: no byte beyond it reaches the
// output, and data that gives more or fewer bytes is a read error. Without
// an expected size (-1) the engines write whatever the data gives.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "engines/test_data.h"
#include "engines/test_storage.h"
#include "quarnelite/deflate.h"
#include "quarnelite/engine.h"

namespace {

using enginetest::TestStorage;

// Runs one block of 100000 bytes through both decompressors, deflated for one and as it is for the
// other. The cases vary two limits independently: the size expected of the output and the number
// of input bytes to take. Each case gives the status code, a part of the detail text and the
// number of bytes written, which must form a beginning of the plain data even when the call fails.
TEST(ExpectedSizeTest, DecompressorsWriteNoMoreThanTheExpectedSize) {
  const std::string plain = enginetest::MixedRuns(100000, 3);
  const std::string deflated = enginetest::ZlibDeflate(plain, 6);
  const int32_t whole = static_cast<int32_t>(plain.size());
  struct Case {
    const char* label;
    bool deflate;
    int32_t expected;
    int32_t length;  // -1: the whole input
    int16_t code;
    // Looked up with strstr, so it needs to be only a part of the message.
    const char* detail;
    // For the copy engine, a length of 100000 against an expected size of 1000 fails before
    // anything is written. With length -1 the mismatch shows only while copying, after 1000 bytes.
    size_t written;
  } const cases[] = {
      {"deflate, no expected size", true, -1, -1, QN_SUCCESS, "", plain.size()},
      {"deflate, exact", true, whole, -1, QN_SUCCESS, "", plain.size()},
      {"deflate, expected 0", true, 0, -1, QN_READ_ERROR, "OUT is larger than", 0},
      {"deflate, expected one byte less", true, whole - 1, -1, QN_READ_ERROR, "OUT is larger than",
       plain.size() - 1},
      {"deflate, expected one byte more", true, whole + 1, -1, QN_READ_ERROR, "OUT is smaller than",
       plain.size()},
      {"copy, no expected size", false, -1, -1, QN_SUCCESS, "", plain.size()},
      {"copy, exact, whole input", false, whole, -1, QN_SUCCESS, "", plain.size()},
      {"copy, exact length", false, whole, whole, QN_SUCCESS, "", plain.size()},
      {"copy, expected less than the input", false, 1000, -1, QN_READ_ERROR, "OUT is larger than",
       1000},
      {"copy, expected more than the input", false, whole + 1, whole + 1, QN_READ_ERROR,
       "OUT is smaller than", plain.size()},
      {"copy, length differs", false, 1000, whole, QN_READ_ERROR,
       "OUT: 100000 stored bytes for 1000 plain bytes", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The cast gives both branches of the conditional a common pointer type, which two different
    // derived classes do not have.
    std::unique_ptr<QNDecompressor> engine(
        c.deflate ? static_cast<QNDecompressor*>(new QNPkDecompressor) : new QNCopyDecompressor);
    EXPECT_EQ(engine->GetExpectedSize(), -1);
    // Must come before Decompress, since a new engine has no limit.
    engine->SetExpectedSize(c.expected);
    TestStorage input(c.deflate ? deflated : plain);
    TestStorage output;
    output.name = "OUT";
    EXPECT_EQ(engine->Decompress(input, output, c.length), c.code);
    EXPECT_NE(std::strstr(engine->status.GetStatusDetail(), c.detail), nullptr)
        << engine->status.GetStatusDetail();
    EXPECT_EQ(output.data.size(), c.written);
    EXPECT_EQ(output.data, plain.substr(0, output.data.size()));
  }
}

}  // namespace
