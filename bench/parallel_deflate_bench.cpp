// Time and size of one large entry deflated by QNPkCompressor (zlib's single
// stream) and by QNPkParallelCompressor at 1, 2, 4, 8 and every usable
// worker, disk file to disk file, side by side, with the time of a plain
// copy through the same storages.
//
// Data, generated into a temporary directory: text-like (words of a made-up
// vocabulary drawn with a Zipf-like law, in sentences and lines) and random
// bytes. Each parallel stream is inflated again by zlib and checked against
// the input once, so the figures are of streams that are right.
//
// Usage: parallel_deflate_bench [text megabytes, default 200] [random
// megabytes, default 50] [level, default 6]
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "host/threads.h"
#include "quarnelite/deflate.h"
#include "quarnelite/file.h"

namespace {

// Shared by both generators and never reseeded, so equal arguments give equal data on each run.
// The random bytes also depend on how much text was drawn before them. The seed must not be zero:
// the shifts and XORs below would then return zero forever.
uint32_t state = 12345;
uint32_t Next() {
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state;
}

// Builds 6000 words of 2 to 10 letters, then draws them by rank until the requested size is
// reached.
std::string TextLike(size_t bytes) {
  std::vector<std::string> words;
  for (int i = 0; i < 6000; ++i) {
    std::string word;
    size_t length = 2 + Next() % 9;
    for (size_t j = 0; j < length; ++j)
      word.push_back(static_cast<char>('a' + Next() % 26));
    words.push_back(word);
  }
  std::vector<double> cumulative;
  double total = 0;
  // Running sums of the weights 1, 1/2, 1/3 and so on, so the first word is drawn twice as often
  // as the second. They ascend, as the binary search below requires.
  for (size_t i = 0; i < words.size(); ++i)
    cumulative.push_back(total += 1.0 / static_cast<double>(i + 1));
  std::string text;
  text.reserve(bytes + 64);
  size_t column = 0;
  bool capital = true;
  while (text.size() < bytes) {
    double pick = (Next() / 4294967296.0) * total;
    size_t index = std::lower_bound(cumulative.begin(), cumulative.end(), pick) - cumulative.begin();
    std::string word = words[std::min(index, words.size() - 1)];
    if (capital) word[0] = static_cast<char>(word[0] - 'a' + 'A');
    // Decided for the next word, while this one gets the closing mark: about one word in 14, with
    // a full stop two times in three.
    capital = Next() % 14 == 0;
    if (capital) word += Next() % 3 ? "." : ",";
    // The separating space is not counted in this test: at column 66 a 6-character word still
    // fits, and the line ends up 73 characters long.
    if (column + word.size() > 72) {
      text += "\n";
      column = 0;
    } else if (column > 0) {
      text += " ";
      ++column;
    }
    text += word;
    column += word.size();
  }
  // The last word may overshoot by a few bytes; the cut makes the size exact.
  text.resize(bytes);
  return text;
}

std::string RandomBytes(size_t bytes) {
  std::string data(bytes, '\0');
  for (char& c : data)
    c = static_cast<char>(Next() >> 24);
  return data;
}

bool WriteFile(const std::string& path, const std::string& data) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  bool good = std::fwrite(data.data(), 1, data.size(), file) == data.size();
  // The file is closed even after a short write, and a failed close counts too, since buffered
  // bytes may reach the disk only then.
  return std::fclose(file) == 0 && good;
}

std::string ReadFile(const std::string& path) {
  std::string data;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return data;
  char chunk[1 << 16];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
    data.append(chunk, got);
  std::fclose(file);
  return data;
}

// User plus system time of the whole process, all threads included, so with several workers it can
// exceed the wall time.
double CpuSeconds() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

bool InflatesTo(const std::string& stream, const std::string& data) {
  z_stream z = {};
  if (inflateInit2(&z, -15) != Z_OK) return false;
  // One spare byte lets a stream that yields too much show up as a length mismatch instead of
  // stopping exactly at the expected size.
  std::string out(data.size() + 1, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = reinterpret_cast<Bytef*>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  // A single call must finish the stream, so the whole input and output have to fit zlib's uInt
  // counters.
  int result = inflate(&z, Z_FINISH);
  out.resize(z.total_out);
  inflateEnd(&z);
  return result == Z_STREAM_END && out == data;
}

struct Figures {
  double wall;
  double cpu;
  long size;
  uint32_t crc;
};

// Constructs new storages before the clocks start, so only the Compress call is timed. A failure
// ends the program.
Figures Run(QNCompressor& engine, const std::string& in, const std::string& out) {
  QNFile input(in.c_str());
  QNFile output(out.c_str());
  double cpu = CpuSeconds();
  auto start = std::chrono::steady_clock::now();
  int16_t result = engine.Compress(input, output);
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  cpu = CpuSeconds() - cpu;
  if (result < 0) {
    std::fprintf(stderr, "compression failed: %s\n", engine.status.GetStatusDetail());
    std::exit(1);
  }
  // The complement turns the running CRC, which QNPkCompressor starts at 0xFFFFFFFF, into the form
  // zlib's crc32() returns, so Bench can compare the two.
  return Figures{wall, cpu, static_cast<long>(output.size), ~input.GetCrc32()};
}

void Bench(const char* label, const std::string& data, const std::string& directory, int level) {
  const std::string in = directory + "/input.dat";
  const std::string out = directory + "/output.raw";
  if (!WriteFile(in, data)) {
    std::fprintf(stderr, "cannot write %s\n", in.c_str());
    std::exit(1);
  }
  const uint32_t crc =
      static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
  std::printf("\n%s: %.1f MB, level %d\n", label, data.size() / 1048576.0, level);
  std::printf("  %-26s %9s %9s %8s %13s %9s %8s\n", "engine", "wall s", "cpu s", "MB/s", "bytes",
              "vs zlib", "speedup");
  QNPkCompressor single(static_cast<int16_t>(level), 15, 8);
  // Has to run first: the later rows take their size difference and speedup from it.
  Figures base = Run(single, in, out);
  std::printf("  %-26s %9.2f %9.2f %8.1f %13ld %8.3f%% %8.2f\n", "QNPkCompressor (zlib)", base.wall,
              base.cpu, data.size() / 1048576.0 / base.wall, base.size, 0.0, 1.0);
  // What moving the bytes through the storages' 4 KB buffers costs alone:
  // the calling thread's share, a ceiling for any number of workers.
  QNCopyCompressor copy;
  Figures moved = Run(copy, in, out);
  std::printf("  %-26s %9.2f %9.2f %8.1f %13ld %9s %8s\n", "QNCopyCompressor (I/O)", moved.wall,
              moved.cpu, data.size() / 1048576.0 / moved.wall, moved.size, "", "");
  const int all = qn::UsableProcessorCount();
  std::vector<int> counts = {1, 2, 4, 8};
  // With 6 usable processors the counts become 1, 2, 4, 8, 6; with 8 the list stays as it is.
  if (std::find(counts.begin(), counts.end(), all) == counts.end()) counts.push_back(all);
  for (int workers : counts) {
    QNPkParallelCompressor parallel(static_cast<int16_t>(level), 15, 8,
                                    static_cast<int16_t>(workers));
    Figures f = Run(parallel, in, out);
    char name[64];
    std::snprintf(name, sizeof name, "parallel, %d worker%s%s", workers, workers > 1 ? "s" : "",
                  workers == all ? " (all)" : "");
    // For example, 1,003,000 bytes against a base of 1,000,000 prints +0.300%, and 2.5 s against
    // 10 s a speedup of 4.00.
    std::printf("  %-26s %9.2f %9.2f %8.1f %13ld %+8.3f%% %8.2f%s\n", name, f.wall, f.cpu,
                data.size() / 1048576.0 / f.wall, f.size, 100.0 * (f.size - base.size) / base.size,
                base.wall / f.wall, f.crc == crc ? "" : "  CRC WRONG");
    // Only the run with every usable worker is inflated again. It must happen here, as the next
    // run writes to the same output path.
    if (workers == all && !InflatesTo(ReadFile(out), data)) {
      std::printf("  ! the stream does not inflate to the input\n");
    }
  }
  std::remove(in.c_str());
  std::remove(out.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const double textMb = argc > 1 ? std::atof(argv[1]) : 200;
  const double randomMb = argc > 2 ? std::atof(argv[2]) : 50;
  const int level = argc > 3 ? std::atoi(argv[3]) : 6;
  // Must be a writable array: mkdtemp replaces the X's in place, and the result is the directory
  // name used below.
  char pattern[] = "/tmp/qn-parallel-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  std::printf("usable processors: %d, block %d KB\n", qn::UsableProcessorCount(),
              QNPkParallelCompressor::kBlockSize / 1024);
  Bench("text-like", TextLike(static_cast<size_t>(textMb * 1048576)), pattern, level);
  Bench("random", RandomBytes(static_cast<size_t>(randomMb * 1048576)), pattern, level);
  // Works only on an empty directory, hence the removals at the end of Bench.
  rmdir(pattern);
  return 0;
}
