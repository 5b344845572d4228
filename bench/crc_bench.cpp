// CRC-32 throughput: the library's slicing-by-8 routine, its byte-wise table
// form and zlib's crc32, on the same buffer in the same run. Prints MB/s and
// the ratio of zlib's speed to the library's (the target is 2 or less).
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "storage/crc32.h"

namespace {

const std::size_t kBufferBytes = 4096;  // the storage objects' block size
const std::size_t kTotalBytes = std::size_t{1} << 30;

// The best of three runs of `run` over kTotalBytes / `divisor` bytes.
template <class Run>
double MegabytesPerSecond(Run run, std::size_t divisor, uint32_t& sink) {
  double best = 0;
  for (int round = 0; round < 3; ++round) {
    auto start = std::chrono::steady_clock::now();
    sink ^= run();
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    double rate = kTotalBytes / divisor / took.count() / 1e6;
    if (rate > best) best = rate;
  }
  return best;
}

}  // namespace

int main() {
  std::vector<uint8_t> buffer(kBufferBytes);
  uint32_t state = 12345;
  for (auto& byte : buffer) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<uint8_t>(state >> 16);
  }
  const std::size_t blocks = kTotalBytes / kBufferBytes;
  uint32_t sink = 0;

  double sliced = MegabytesPerSecond(
      [&] {
        uint32_t reg = 0xFFFFFFFFu;
        for (std::size_t i = 0; i < blocks; ++i) {
          reg = qn::UpdateCrc32(reg, buffer.data(), kBufferBytes);
        }
        return reg;
      },
      1, sink);
  // The byte-wise form is slow: an eighth of the data is enough to time it.
  double bytewise = MegabytesPerSecond(
      [&] {
        uint32_t reg = 0xFFFFFFFFu;
        for (std::size_t i = 0; i < blocks / 8; ++i) {
          reg = qn::UpdateCrc32Bytewise(reg, buffer.data(), kBufferBytes);
        }
        return reg;
      },
      8, sink);
  double zlib = MegabytesPerSecond(
      [&] {
        uLong reg = 0;
        for (std::size_t i = 0; i < blocks; ++i) {
          reg = crc32(reg, buffer.data(), static_cast<uInt>(kBufferBytes));
        }
        return static_cast<uint32_t>(reg);
      },
      1, sink);

  // Both routines must agree on what they computed.
  uint32_t ours = ~qn::UpdateCrc32(0xFFFFFFFFu, buffer.data(), kBufferBytes);
  uint32_t theirs = static_cast<uint32_t>(crc32(0, buffer.data(), static_cast<uInt>(kBufferBytes)));

  std::printf("CRC-32 over %zu MB in %zu-byte blocks (zlib %s)\n", kTotalBytes >> 20, kBufferBytes,
              zlibVersion());
  std::printf("  library, slicing-by-8: %8.0f MB/s\n", sliced);
  std::printf("  library, byte-wise:    %8.0f MB/s\n", bytewise);
  std::printf("  zlib crc32:            %8.0f MB/s\n", zlib);
  std::printf("  zlib / library:        %8.2f (target 2.00 or less)\n", zlib / sliced);
  std::printf("  results agree:         %s\n", ours == theirs ? "yes" : "NO");
  std::printf("  (sink %08x)\n", static_cast<unsigned>(sink));
  return ours == theirs ? 0 : 1;
}
