// The CRC-32 routine: slicing-by-8 agrees with the byte-wise table and with
// zlib, for every length and alignment around its eight-byte steps.
#include "storage/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <vector>

#include "storage/storage_contract.h"

namespace {

TEST(Crc32Test, CheckValue) {
  const uint8_t text[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(qn::UpdateCrc32(0xFFFFFFFFu, text, 9), 0x340BC6D9u);
  EXPECT_EQ(qn::UpdateCrc32Bytewise(0xFFFFFFFFu, text, 9), 0x340BC6D9u);
  EXPECT_EQ(qn::UpdateCrc32(0x12345678u, text, 0), 0x12345678u);
}

TEST(Crc32Test, SlicedEqualsBytewiseForEveryLengthAndAlignment) {
  std::vector<uint8_t> data = PatternBytes(200, 3);
  const uint32_t seeds[] = {0xFFFFFFFFu, 0, 0xDEADBEEFu};
  for (uint32_t seed : seeds) {
    for (std::size_t start = 0; start < 8; ++start) {
      for (std::size_t length = 0; length + start <= data.size(); ++length) {
        ASSERT_EQ(qn::UpdateCrc32(seed, &data[start], length),
                  qn::UpdateCrc32Bytewise(seed, &data[start], length))
            << "seed " << seed << " start " << start << " length " << length;
      }
    }
  }
}

TEST(Crc32Test, AgreesWithZlibInPieces) {
  std::vector<uint8_t> data = PatternBytes(100000, 11);
  uint32_t reg = 0xFFFFFFFFu;
  // Uneven pieces, as the buffers of a storage object deliver them.
  for (std::size_t done = 0, piece = 1; done < data.size(); piece = piece * 3 + 1) {
    std::size_t count = std::min(piece % 5000 + 1, data.size() - done);
    reg = qn::UpdateCrc32(reg, &data[done], count);
    done += count;
  }
  EXPECT_EQ(~reg, crc32(0, data.data(), static_cast<uInt>(data.size())));
}

}  // namespace
