// The CRC-32 of the ZIP format: reflected polynomial 0xEDB88320, kept as an
// uncomplemented register (the caller seeds it, ZIP stores its complement).
#ifndef QUARNELITE_STORAGE_CRC32_H_
#define QUARNELITE_STORAGE_CRC32_H_

#include <cstddef>
#include <cstdint>

namespace qn {

// Runs `length` bytes through the register `crc` and returns the new register.
// Eight bytes at a time (slicing-by-8); the result equals the byte-wise form.
uint32_t UpdateCrc32(uint32_t crc, const uint8_t* data, std::size_t length);

// The byte-wise form with the single 256-entry table:
// crc = (crc >> 8) ^ table[(crc ^ byte) & 0xFF] for each byte.
uint32_t UpdateCrc32Bytewise(uint32_t crc, const uint8_t* data, std::size_t length);

}  // namespace qn

#endif  // QUARNELITE_STORAGE_CRC32_H_
