// The CRC-32 routine: each of its implementations (256-bit and 128-bit
// carry-less folding where the CPU has them, slicing-by-8 everywhere)
// agrees with the byte-wise table and with zlib for every length and
// alignment around their block sizes, and when the data arrives in uneven
// pieces.
#include "storage/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

// zlib's crc32 takes and returns the complement of the register, and
// answers a null buffer (an empty vector's) with its initial value.
uint32_t ZlibUpdate(uint32_t reg, const uint8_t* data, std::size_t length) {
  if (length == 0) return reg;
  return ~static_cast<uint32_t>(crc32(~reg, data, static_cast<uInt>(length)));
}

std::vector<uint8_t> RandomBytes(std::size_t count, uint32_t seed) {
  std::mt19937 generator(seed);
  std::vector<uint8_t> bytes(count);
  for (auto& byte : bytes)
    byte = static_cast<uint8_t>(generator());
  return bytes;
}

const char* NameOf(qn::Crc32Implementation implementation) {
  switch (implementation) {
    case qn::Crc32Implementation::kWideFolding:
      return "wide_folding";
    case qn::Crc32Implementation::kFolding:
      return "folding";
    case qn::Crc32Implementation::kSlicing:
      return "slicing";
    case qn::Crc32Implementation::kBest:
      break;
  }
  return "best";
}

// Runs each test once per implementation; a CPU without the instructions
// of a folding routine skips its run.
class Crc32Test : public ::testing::TestWithParam<qn::Crc32Implementation> {
 protected:
  void SetUp() override {
    if (!qn::UseCrc32Implementation(GetParam()))
      GTEST_SKIP() << "this CPU cannot run " << NameOf(GetParam());
  }
  void TearDown() override { qn::UseCrc32Implementation(qn::Crc32Implementation::kBest); }
};

TEST_P(Crc32Test, CheckValue) {
  const uint8_t text[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(qn::UpdateCrc32(0xFFFFFFFFu, text, 9), 0x340BC6D9u);
  EXPECT_EQ(qn::UpdateCrc32Bytewise(0xFFFFFFFFu, text, 9), 0x340BC6D9u);
  EXPECT_EQ(qn::UpdateCrc32(0x12345678u, text, 0), 0x12345678u);
  EXPECT_EQ(qn::UpdateCrc32(0x12345678u, nullptr, 0), 0x12345678u);
}

TEST_P(Crc32Test, EveryLengthUpTo1024AtEveryAlignment) {
  // A buffer of its own for each length, so that a read past the end is
  // seen by the address sanitizer rather than hidden by the next bytes.
  const uint32_t seeds[] = {0xFFFFFFFFu, 0, 0xDEADBEEFu};
  std::vector<uint8_t> data = RandomBytes(1024 + 16, 7);
  for (std::size_t length = 0; length <= 1024; ++length) {
    for (std::size_t start = 0; start < 16; ++start) {
      std::vector<uint8_t> piece(data.begin() + start, data.begin() + start + length);
      const uint8_t* p = piece.data();
      uint32_t seed = seeds[(length + start) % 3];
      uint32_t expected = qn::UpdateCrc32Bytewise(seed, p, length);
      ASSERT_EQ(qn::UpdateCrc32(seed, p, length), expected)
          << NameOf(GetParam()) << " start " << start << " length " << length;
      ASSERT_EQ(ZlibUpdate(seed, p, length), expected) << "length " << length;
    }
  }
}

TEST_P(Crc32Test, LongLengthsAtEveryAlignment) {
  const std::size_t lengths[] = {1025,
                                 2047,
                                 4095,
                                 4096,
                                 4097,
                                 4096 + 63,
                                 65536 + 1,
                                 65536 + 15,
                                 65536 + 63,
                                 100003,
                                 (std::size_t{1} << 20) + 7};
  std::vector<uint8_t> data = RandomBytes((std::size_t{1} << 20) + 7 + 16, 21);
  for (std::size_t length : lengths) {
    for (std::size_t start = 0; start < 16; ++start) {
      SCOPED_TRACE(testing::Message()
                   << NameOf(GetParam()) << " start " << start << " length " << length);
      const uint8_t* p = data.data() + start;
      uint32_t expected = ZlibUpdate(0xFFFFFFFFu, p, length);
      ASSERT_EQ(qn::UpdateCrc32(0xFFFFFFFFu, p, length), expected);
      if (length <= 4097) {
        ASSERT_EQ(qn::UpdateCrc32Bytewise(0xFFFFFFFFu, p, length), expected);
      }
    }
  }
}

TEST_P(Crc32Test, ChainedCallsSplitAtRandomPoints) {
  std::mt19937 generator(99);
  for (int trial = 0; trial < 200; ++trial) {
    std::size_t size = generator() % 20000;
    std::vector<uint8_t> data = RandomBytes(size, static_cast<uint32_t>(trial));
    // Split points of every scale: a few bytes, around a block, thousands.
    std::size_t scale = std::size_t{1} << (generator() % 14);
    uint32_t reg = 0xFFFFFFFFu;
    for (std::size_t done = 0; done < size;) {
      std::size_t count = std::min<std::size_t>(generator() % (scale + 1), size - done);
      reg = qn::UpdateCrc32(reg, data.data() + done, count);
      done += count;
    }
    ASSERT_EQ(reg, ZlibUpdate(0xFFFFFFFFu, data.data(), size))
        << NameOf(GetParam()) << " trial " << trial << " size " << size << " scale " << scale;
  }
}

TEST_P(Crc32Test, AllZeroAndAllOneBlocks) {
  // Extreme data: long runs that leave the folded lanes zero or all ones.
  for (uint8_t fill : {uint8_t{0}, uint8_t{0xFF}}) {
    std::vector<uint8_t> data(4096 + 64 + 5, fill);
    for (uint32_t seed : {0u, 0xFFFFFFFFu}) {
      EXPECT_EQ(qn::UpdateCrc32(seed, data.data(), data.size()),
                qn::UpdateCrc32Bytewise(seed, data.data(), data.size()))
          << NameOf(GetParam()) << " fill " << int{fill} << " seed " << seed;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Implementations, Crc32Test,
                         ::testing::Values(qn::Crc32Implementation::kSlicing,
                                           qn::Crc32Implementation::kFolding,
                                           qn::Crc32Implementation::kWideFolding),
                         [](const ::testing::TestParamInfo<qn::Crc32Implementation>& info) {
                           return std::string(NameOf(info.param));
                         });

TEST(Crc32ImplementationTest, BestIsAlwaysAvailable) {
  EXPECT_TRUE(qn::UseCrc32Implementation(qn::Crc32Implementation::kSlicing));
  EXPECT_TRUE(qn::UseCrc32Implementation(qn::Crc32Implementation::kBest));
}

}  // namespace
