// Disk file throughput: 64 MB written and read back through a QNFile with
// the CRC-32 enabled, against plain write(2) and read(2) of 4096-byte blocks
// on the same file, in the same run. Prints MB/s of each and the ratio of the
// times (the target is 1.3 or less). A run without the CRC separates the
// cost of the buffered path from that of the CRC. The file lives in $TMPDIR (or /tmp), so
// the figures are those of the page cache, where the library's own cost
// shows most.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "quarnelite/file.h"

namespace {

const int32_t kTotalBytes = 64 << 20;
const uint16_t kBlockBytes = 4096;
const int kRounds = 5;

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::vector<uint8_t> Pattern() {
  std::vector<uint8_t> bytes(1 << 16);
  uint32_t state = 12345;
  for (auto& byte : bytes) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<uint8_t>(state >> 16);
  }
  return bytes;
}

const uint8_t* BlockAt(const std::vector<uint8_t>& pattern, int32_t offset) {
  return pattern.data() + offset % pattern.size();
}

bool PlainWrite(const char* name, const std::vector<uint8_t>& pattern) {
  int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  for (int32_t done = 0; done < kTotalBytes; done += kBlockBytes) {
    if (write(fd, BlockAt(pattern, done), kBlockBytes) != kBlockBytes) {
      close(fd);
      return false;
    }
  }
  return close(fd) == 0;
}

bool PlainRead(const char* name, uint8_t* block) {
  int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int64_t total = 0;
  for (ssize_t n; (n = read(fd, block, kBlockBytes)) > 0;)
    total += n;
  close(fd);
  return total == kTotalBytes;
}

bool LibraryWrite(const char* name, const std::vector<uint8_t>& pattern, bool withCrc,
                  uint32_t& crc) {
  QNFile file(name);
  if (file.Create(-1) != QN_SUCCESS) return false;
  if (withCrc) file.InitCrc32(0xFFFFFFFFu);
  for (int32_t done = 0; done < kTotalBytes; done += kBlockBytes) {
    if (file.WriteBuffer(BlockAt(pattern, done), kBlockBytes) != kBlockBytes) return false;
  }
  crc = file.GetCrc32();
  return file.Close() == QN_SUCCESS && file.size == kTotalBytes;
}

bool LibraryRead(const char* name, uint8_t* block, bool withCrc, uint32_t& crc) {
  QNFile file(name);
  if (file.Open() != QN_SUCCESS) return false;
  if (withCrc) file.InitCrc32(0xFFFFFFFFu);
  int64_t total = 0;
  for (uint16_t n; (n = file.ReadBuffer(block, kBlockBytes)) > 0;)
    total += n;
  crc = file.GetCrc32();
  return file.Close() == QN_SUCCESS && total == kTotalBytes;
}

// Keeps the best time of the runs of one variant.
struct Timing {
  double best = 1e9;
  bool failed = false;
  template <class Run>
  void Measure(Run run, const char* fresh = nullptr) {
    if (fresh) unlink(fresh);  // a new file each time: no truncation in the timing
    double start = Now();
    if (!run()) failed = true;
    double took = Now() - start;
    if (took < best) best = took;
  }
};

double MegabytesPerSecond(double seconds) {
  return kTotalBytes / seconds / 1e6;
}

}  // namespace

int main() {
  const char* base = std::getenv("TMPDIR");
  std::string name = std::string(base && *base ? base : "/tmp") + "/qn_file_bench." +
                     std::to_string(static_cast<long>(getpid())) + ".dat";
  std::vector<uint8_t> pattern = Pattern();
  std::vector<uint8_t> block(kBlockBytes);
  uint32_t writeCrc = 0;
  uint32_t readCrc = 0;

  uint32_t unused = 0;
  // The variants take turns in every round, so that the state of the page
  // cache and of writeback weighs on all of them alike.
  Timing plainWrite, libraryWrite, bareWrite, plainRead, libraryRead, bareRead;
  for (int round = 0; round < kRounds; ++round) {
    plainWrite.Measure([&] { return PlainWrite(name.c_str(), pattern); }, name.c_str());
    libraryWrite.Measure([&] { return LibraryWrite(name.c_str(), pattern, true, writeCrc); },
                         name.c_str());
    bareWrite.Measure([&] { return LibraryWrite(name.c_str(), pattern, false, unused); },
                      name.c_str());
    plainRead.Measure([&] { return PlainRead(name.c_str(), block.data()); });
    libraryRead.Measure([&] { return LibraryRead(name.c_str(), block.data(), true, readCrc); });
    bareRead.Measure([&] { return LibraryRead(name.c_str(), block.data(), false, unused); });
  }
  unlink(name.c_str());
  for (const Timing* timing :
       {&plainWrite, &libraryWrite, &bareWrite, &plainRead, &libraryRead, &bareRead}) {
    if (timing->failed) {
      std::fprintf(stderr, "file_bench: a run failed on %s\n", name.c_str());
      return 1;
    }
  }

  std::printf("64 MB through %s, best of %d runs\n", name.c_str(), kRounds);
  std::printf("                            write MB/s   read MB/s   time / plain\n");
  std::printf("  plain 4096-byte blocks      %8.0f    %8.0f\n", MegabytesPerSecond(plainWrite.best),
              MegabytesPerSecond(plainRead.best));
  std::printf("  QNFile with CRC-32          %8.0f    %8.0f      %.2f (target 1.30 or less)\n",
              MegabytesPerSecond(libraryWrite.best), MegabytesPerSecond(libraryRead.best),
              (libraryWrite.best + libraryRead.best) / (plainWrite.best + plainRead.best));
  std::printf("  QNFile without CRC-32       %8.0f    %8.0f      %.2f\n",
              MegabytesPerSecond(bareWrite.best), MegabytesPerSecond(bareRead.best),
              (bareWrite.best + bareRead.best) / (plainWrite.best + plainRead.best));
  std::printf("  time / plain, write, read:  %8.2f    %8.2f (with CRC)\n",
              libraryWrite.best / plainWrite.best, libraryRead.best / plainRead.best);
  std::printf("  CRC written = CRC read:     %s\n", writeCrc == readCrc ? "yes" : "NO");
  return writeCrc == readCrc ? 0 : 1;
}
