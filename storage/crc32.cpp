// Slicing-by-8: table k holds the CRC of byte n followed by k zero bytes, so
// eight table look-ups fold eight bytes into the register at once. Table 0 is
// the usual byte-wise table. The tables are computed by the compiler.
#include "storage/crc32.h"

namespace qn {
namespace {

const uint32_t kPolynomial = 0xEDB88320u;

struct CrcTables {
  uint32_t slice[8][256];
};

constexpr CrcTables BuildTables() {
  CrcTables tables{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int bit = 0; bit < 8; ++bit)
      c = (c & 1) ? kPolynomial ^ (c >> 1) : c >> 1;
    tables.slice[0][n] = c;
  }
  for (uint32_t n = 0; n < 256; ++n) {
    for (int k = 1; k < 8; ++k) {
      uint32_t previous = tables.slice[k - 1][n];
      tables.slice[k][n] = (previous >> 8) ^ tables.slice[0][previous & 0xFF];
    }
  }
  return tables;
}

constexpr CrcTables kTables = BuildTables();

// Little-endian 32-bit load; compilers turn it into one move on x86.
inline uint32_t Load32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

inline uint32_t FoldEight(uint32_t crc, const uint8_t* p) {
  const auto& t = kTables.slice;
  uint32_t low = Load32(p) ^ crc;
  uint32_t high = Load32(p + 4);
  return t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
         t[3][high & 0xFF] ^ t[2][(high >> 8) & 0xFF] ^ t[1][(high >> 16) & 0xFF] ^
         t[0][high >> 24];
}

}  // namespace

uint32_t UpdateCrc32Bytewise(uint32_t crc, const uint8_t* data, std::size_t length) {
  const auto& table = kTables.slice[0];
  for (std::size_t i = 0; i < length; ++i)
    crc = (crc >> 8) ^ table[(crc ^ data[i]) & 0xFF];
  return crc;
}

uint32_t UpdateCrc32(uint32_t crc, const uint8_t* data, std::size_t length) {
  while (length >= 8) {
    crc = FoldEight(crc, data);
    data += 8;
    length -= 8;
  }
  return UpdateCrc32Bytewise(crc, data, length);
}

}  // namespace qn
