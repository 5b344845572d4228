// CRC-32 throughput: the library's two routines (carry-less folding, where
// the CPU has it, and slicing-by-8), its byte-wise table form and zlib's
// crc32, on the same buffer in the same run. Prints MB/s and the ratios of
// the speeds.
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

  auto library = [&] {
    uint32_t reg = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < blocks; ++i) {
      reg = qn::UpdateCrc32(reg, buffer.data(), kBufferBytes);
    }
    return reg;
  };
  bool canFold = qn::UseCrc32Implementation(qn::Crc32Implementation::kFolding);
  double folded = canFold ? MegabytesPerSecond(library, 1, sink) : 0;
  uint32_t foldedResult = ~qn::UpdateCrc32(0xFFFFFFFFu, buffer.data(), kBufferBytes);
  qn::UseCrc32Implementation(qn::Crc32Implementation::kSlicing);
  double sliced = MegabytesPerSecond(library, 1, sink);
  uint32_t slicedResult = ~qn::UpdateCrc32(0xFFFFFFFFu, buffer.data(), kBufferBytes);
  qn::UseCrc32Implementation(qn::Crc32Implementation::kBest);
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

  // All routines must agree on what they computed.
  uint32_t theirs = static_cast<uint32_t>(crc32(0, buffer.data(), static_cast<uInt>(kBufferBytes)));
  bool agree = slicedResult == theirs && (!canFold || foldedResult == theirs);

  std::printf("CRC-32 over %zu MB in %zu-byte blocks (zlib %s)\n", kTotalBytes >> 20, kBufferBytes,
              zlibVersion());
  if (canFold) {
    std::printf("  library, folding:      %8.0f MB/s\n", folded);
  } else {
    std::printf("  library, folding:           n/a (no carry-less multiply on this CPU)\n");
  }
  std::printf("  library, slicing-by-8: %8.0f MB/s\n", sliced);
  std::printf("  library, byte-wise:    %8.0f MB/s\n", bytewise);
  std::printf("  zlib crc32:            %8.0f MB/s\n", zlib);
  if (canFold) {
    std::printf("  folding / zlib:        %8.2f\n", folded / zlib);
    std::printf("  folding / slicing:     %8.2f\n", folded / sliced);
  }
  std::printf("  slicing / zlib:        %8.2f\n", sliced / zlib);
  std::printf("  results agree:         %s\n", agree ? "yes" : "NO");
  std::printf("  (sink %08x)\n", static_cast<unsigned>(sink));
  return agree ? 0 : 1;
}
