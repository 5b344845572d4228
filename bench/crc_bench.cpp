// CRC-32 throughput: the library's routines (256-bit and 128-bit carry-less
// folding, where the CPU has them, and slicing-by-8), its byte-wise table
// form and zlib's crc32, on the same buffer in the same run. Prints MB/s and
// the ratios of the speeds, then MB/s of each folding routine by input
// length, which shows where the wide one starts to pay off.
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "storage/crc32.h"

namespace {

const std::size_t kBufferBytes = 4096;  // the storage objects' block size
const std::size_t kTotalBytes = std::size_t{1} << 30;

// The best of three runs of `run` over `bytes` bytes.
template <class Run>
double MegabytesPerSecond(Run run, std::size_t bytes, uint32_t& sink) {
  double best = 0;
  for (int round = 0; round < 3; ++round) {
    auto start = std::chrono::steady_clock::now();
    sink ^= run();
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    double rate = bytes / took.count() / 1e6;
    if (rate > best) best = rate;
  }
  return best;
}

struct Routine {
  const char* name;
  qn::Crc32Implementation implementation;
  bool available;
  double rate;      // MB/s over kTotalBytes in kBufferBytes blocks
  uint32_t result;  // ZIP's CRC of one buffer
};

// `total` bytes through UpdateCrc32 in pieces of `length` bytes.
double LibraryRate(const std::vector<uint8_t>& buffer, std::size_t length, std::size_t total,
                   uint32_t& sink) {
  const std::size_t pieces = total / length;
  return MegabytesPerSecond(
      [&] {
        uint32_t reg = 0xFFFFFFFFu;
        for (std::size_t i = 0; i < pieces; ++i) {
          reg = qn::UpdateCrc32(reg, buffer.data(), length);
        }
        return reg;
      },
      pieces * length, sink);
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

  Routine routines[] = {
      {"wide folding", qn::Crc32Implementation::kWideFolding, false, 0, 0},
      {"folding", qn::Crc32Implementation::kFolding, false, 0, 0},
      {"slicing-by-8", qn::Crc32Implementation::kSlicing, false, 0, 0},
  };
  for (Routine& routine : routines) {
    routine.available = qn::UseCrc32Implementation(routine.implementation);
    if (!routine.available) continue;
    routine.rate = LibraryRate(buffer, kBufferBytes, kTotalBytes, sink);
    routine.result = ~qn::UpdateCrc32(0xFFFFFFFFu, buffer.data(), kBufferBytes);
  }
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
      kTotalBytes / 8, sink);
  double zlib = MegabytesPerSecond(
      [&] {
        uLong reg = 0;
        for (std::size_t i = 0; i < blocks; ++i) {
          reg = crc32(reg, buffer.data(), static_cast<uInt>(kBufferBytes));
        }
        return static_cast<uint32_t>(reg);
      },
      kTotalBytes, sink);

  // All routines must agree on what they computed.
  uint32_t theirs = static_cast<uint32_t>(crc32(0, buffer.data(), static_cast<uInt>(kBufferBytes)));
  bool agree = true;
  for (const Routine& routine : routines)
    agree = agree && (!routine.available || routine.result == theirs);

  std::printf("CRC-32 over %zu MB in %zu-byte blocks (zlib %s)\n", kTotalBytes >> 20, kBufferBytes,
              zlibVersion());
  for (const Routine& routine : routines) {
    if (routine.available) {
      std::printf("  library, %-14s %8.0f MB/s   %5.2f x zlib\n", routine.name, routine.rate,
                  routine.rate / zlib);
    } else {
      std::printf("  library, %-14s      n/a (not on this CPU)\n", routine.name);
    }
  }
  std::printf("  library, byte-wise      %8.0f MB/s   %5.2f x zlib\n", bytewise, bytewise / zlib);
  std::printf("  zlib crc32              %8.0f MB/s\n", zlib);
  const Routine& wide = routines[0];
  const Routine& folding = routines[1];
  const Routine& slicing = routines[2];
  if (wide.available) std::printf("  wide / folding:         %8.2f\n", wide.rate / folding.rate);
  if (folding.available) {
    std::printf("  folding / slicing:      %8.2f\n", folding.rate / slicing.rate);
  }

  // By length: aligned pieces of each size, 256 MB of each.
  if (folding.available) {
    const std::size_t lengths[] = {80, 128, 144, 192, 224, 256, 320, 384, 512, 1024, 4096};
    std::printf("  by length (MB/s)    folding     wide   wide / folding\n");
    for (std::size_t length : lengths) {
      qn::UseCrc32Implementation(qn::Crc32Implementation::kFolding);
      double narrow = LibraryRate(buffer, length, kTotalBytes / 4, sink);
      double broad = 0;
      if (wide.available) {
        qn::UseCrc32Implementation(qn::Crc32Implementation::kWideFolding);
        broad = LibraryRate(buffer, length, kTotalBytes / 4, sink);
      }
      if (wide.available) {
        std::printf("  %8zu bytes     %8.0f %8.0f %8.2f\n", length, narrow, broad, broad / narrow);
      } else {
        std::printf("  %8zu bytes     %8.0f      n/a\n", length, narrow);
      }
    }
    qn::UseCrc32Implementation(qn::Crc32Implementation::kBest);
  }
  std::printf("  results agree:          %s\n", agree ? "yes" : "NO");
  std::printf("  (sink %08x)\n", static_cast<unsigned>(sink));
  return agree ? 0 : 1;
}
