// The CRC-32 of the ZIP format: reflected polynomial 0xEDB88320, kept as an
// uncomplemented register (the caller seeds it, ZIP stores its complement).
#ifndef QUARNELITE_STORAGE_CRC32_H_
#define QUARNELITE_STORAGE_CRC32_H_

#include <cstddef>
#include <cstdint>

namespace qn {

// Runs `length` bytes through the register `crc` and returns the new register.
// Long inputs are folded with carry-less multiplies where the CPU has them
// (256 bits at a time where it has VPCLMULQDQ and AVX2, else 128), the rest
// eight bytes at a time (slicing-by-8); the result equals the byte-wise form.
uint32_t UpdateCrc32(uint32_t crc, const uint8_t* data, std::size_t length);

// The byte-wise form with the single 256-entry table:
// crc = (crc >> 8) ^ table[(crc ^ byte) & 0xFF] for each byte.
uint32_t UpdateCrc32Bytewise(uint32_t crc, const uint8_t* data, std::size_t length);

// The routines UpdateCrc32 can run for long inputs. kBest is the fastest
// this CPU has, chosen when first needed. kWideFolding takes the 128-bit
// folding for inputs too short to gain from the 256-bit one.
enum class Crc32Implementation : int16_t { kBest, kSlicing, kFolding, kWideFolding };

// Test hook: makes UpdateCrc32 use `implementation` from now on. Returns
// false, changing nothing, when this CPU cannot run it.
bool UseCrc32Implementation(Crc32Implementation implementation);

}  // namespace qn

#endif  // QUARNELITE_STORAGE_CRC32_H_
