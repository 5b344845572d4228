// Throughput of the deflate engines against plain zlib.
//
// The same data goes through QNPkCompressor and QNPkDecompressor between
// storage objects, and through zlib driven directly: with the same 4096-byte
// buffers (plus zlib's crc32 over the plain data, as the storages compute the
// CRC), and with 256 KB buffers, to show what the fixed buffer size costs.
// Two media: disk files (QNFile against read and write of the same buffer
// sizes) and memory (a storage over one large block against copies of the
// same buffer sizes), which shows the engines' own cost without file I/O.
//
// Data: about 50 MB of files from the machine (/usr/include, /usr/lib,
// /usr/share, concatenated) and 20 MB of random bytes.
//
// Usage: engine_bench [megabytes of machine data, default 50]
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "quarnelite/deflate.h"
#include "quarnelite/file.h"
#include "quarnelite/storage.h"
#include "storage/crc32.h"

namespace {

typedef std::vector<unsigned char> Bytes;

// A storage object over one large block of memory, without the 64 KB limit
// of QNMemory, so that the engines' own cost shows apart from file I/O.
class BlockStorage : public QNStorage {
 public:
  explicit BlockStorage(Bytes* block)
      : QNStorage("BLOCK", 4096, QN_STORAGE_MEMORY, QN_MIXED), data(block) {}
  ~BlockStorage() override { Close(); }

  int16_t Open() override {
    int16_t result = QNStorage::Open();
    if (result >= 0) size = static_cast<int32_t>(data->size());
    return result;
  }
  int16_t Create(int32_t expectedSize = -1) override {
    int16_t result = QNStorage::Create(expectedSize);
    data->clear();
    return result;
  }
  int16_t Close() override {
    if (IsOpen()) FlushBuffer();
    return QNStorage::Close();
  }
  int16_t LoadBuffer(int32_t offset) override {
    int16_t result = BeginLoad(offset);
    if (result < 0) return result;
    size_t start = std::min(static_cast<size_t>(offset), data->size());
    size_t count = std::min(data->size() - start, static_cast<size_t>(bufferSize));
    if (count == 0) {
      loadedCount = readIndex = 0;
      return QN_END_OF_FILE;
    }
    std::memcpy(buffer, data->data() + start, count);
    return FinishLoad(offset, static_cast<uint16_t>(count));
  }
  int16_t FlushBuffer() override {
    int16_t result = BeginFlush();
    if (result < 0) return result;
    if (writeIndex > 0) {
      CountPendingCrc();
      data->insert(data->end(), buffer, buffer + writeIndex);
      size = static_cast<int32_t>(data->size());
    }
    return FinishFlush();
  }
  int16_t Seek(int32_t offset) override {
    FlushBuffer();
    position = offset;
    return status.GetStatusCode();
  }
  int16_t Rename(const char*, int16_t) override { return QN_SUCCESS; }
  int16_t UnRename(int16_t) override { return QN_SUCCESS; }
  int16_t RenameToBackup(int16_t) override { return QN_SUCCESS; }
  int16_t Delete() override { return QN_SUCCESS; }
  QNStorage* Clone(const char*, QNStorageType) const override { return nullptr; }

 private:
  Bytes* data;
};

void AppendFiles(const std::string& directory, size_t limit, Bytes* out, int depth) {
  DIR* dir = opendir(directory.c_str());
  if (!dir) return;
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') names.push_back(entry->d_name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (out->size() >= limit) return;
    std::string path = directory + "/" + name;
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode) && depth < 8) {
      AppendFiles(path, limit, out, depth + 1);
    } else if (S_ISREG(info.st_mode) && info.st_size > 0 && info.st_size < 8 << 20) {
      FILE* file = std::fopen(path.c_str(), "rb");
      if (!file) continue;
      size_t at = out->size();
      size_t want = std::min(static_cast<size_t>(info.st_size), limit - at);
      out->resize(at + want);
      out->resize(at + std::fread(out->data() + at, 1, want, file));
      std::fclose(file);
    }
  }
}

Bytes MachineData(size_t limit) {
  Bytes data;
  for (const char* dir : {"/usr/include", "/usr/lib", "/usr/share"})
    AppendFiles(dir, limit, &data, 0);
  return data;
}

Bytes RandomData(size_t count) {
  Bytes data(count);
  uint64_t state = 0x9E3779B97F4A7C15ull;
  for (unsigned char& byte : data) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    byte = static_cast<unsigned char>(state >> 56);
  }
  return data;
}

// Runs every body in turn, `rounds` times over, and keeps each one's best
// time in seconds. Taking turns spreads the load of the machine evenly over
// the contenders.
std::vector<double> BestTimes(const std::vector<std::function<void()>>& bodies, int rounds = 7) {
  std::vector<double> best(bodies.size(), 1e30);
  for (int round = 0; round < rounds; ++round) {
    for (size_t i = 0; i < bodies.size(); ++i) {
      auto start = std::chrono::steady_clock::now();
      bodies[i]();
      std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      best[i] = std::min(best[i], took.count());
    }
  }
  return best;
}

// Where plain zlib reads from and writes to: a block of memory or a file.
class Medium {
 public:
  virtual ~Medium() {}
  // Starts reading from the beginning, or writing onto an empty medium.
  virtual void Rewind() = 0;
  virtual void Truncate() = 0;
  virtual size_t Read(unsigned char* into, size_t count) = 0;
  virtual void Write(const unsigned char* from, size_t count) = 0;
};

class MemoryMedium : public Medium {
 public:
  explicit MemoryMedium(Bytes* block) : data(block) {}
  void Rewind() override { at = 0; }
  void Truncate() override { data->clear(); }
  size_t Read(unsigned char* into, size_t count) override {
    count = std::min(count, data->size() - at);
    std::memcpy(into, data->data() + at, count);
    at += count;
    return count;
  }
  void Write(const unsigned char* from, size_t count) override {
    data->insert(data->end(), from, from + count);
  }

 private:
  Bytes* data;
  size_t at = 0;
};

class FileMedium : public Medium {
 public:
  explicit FileMedium(const std::string& path) : fd(open(path.c_str(), O_RDWR | O_CREAT, 0644)) {
    if (fd < 0) std::abort();
  }
  ~FileMedium() override { close(fd); }
  void Rewind() override { lseek(fd, 0, SEEK_SET); }
  void Truncate() override {
    if (ftruncate(fd, 0) != 0) std::abort();
    Rewind();
  }
  size_t Read(unsigned char* into, size_t count) override {
    ssize_t got = read(fd, into, count);
    if (got < 0) std::abort();
    return static_cast<size_t>(got);
  }
  void Write(const unsigned char* from, size_t count) override {
    if (write(fd, from, count) != static_cast<ssize_t>(count)) std::abort();
  }

 private:
  int fd;
};

// The CRC-32 of the plain side: zlib's, or the storages' own (slicing-by-8),
// to tell how much of a difference in speed is the CRC's.
enum CrcKind { kZlibCrc, kStorageCrc };

uint32_t Crc(CrcKind kind, uint32_t crc, const unsigned char* data, size_t count) {
  if (kind == kZlibCrc) return static_cast<uint32_t>(crc32(crc, data, static_cast<uInt>(count)));
  return ~qn::UpdateCrc32(~crc, data, count);
}

// Plain zlib with `chunk`-byte buffers, as a program reading and writing
// files would drive it; the plain side gets a CRC-32. Returns the CRC.
uint32_t ZlibCompress(Medium& in, Medium& out, int level, size_t chunk) {
  in.Rewind();
  out.Truncate();
  std::vector<unsigned char> reading(chunk), writing(chunk);
  z_stream z = {};
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  uint32_t crc = 0;
  int flush = Z_NO_FLUSH;
  int result = Z_OK;
  while (result != Z_STREAM_END) {
    if (z.avail_in == 0 && flush == Z_NO_FLUSH) {
      size_t count = in.Read(reading.data(), chunk);
      if (count == 0) flush = Z_FINISH;
      crc = Crc(kZlibCrc, crc, reading.data(), count);
      z.next_in = reading.data();
      z.avail_in = static_cast<uInt>(count);
    }
    z.next_out = writing.data();
    z.avail_out = static_cast<uInt>(chunk);
    result = deflate(&z, flush);
    out.Write(writing.data(), chunk - z.avail_out);
    if (result != Z_OK && result != Z_STREAM_END) std::abort();
  }
  deflateEnd(&z);
  return crc;
}

uint32_t ZlibInflate(Medium& in, Medium& out, size_t chunk, CrcKind kind = kZlibCrc) {
  in.Rewind();
  out.Truncate();
  std::vector<unsigned char> reading(chunk), writing(chunk);
  z_stream z = {};
  inflateInit2(&z, -15);
  uint32_t crc = 0;
  int result = Z_OK;
  while (result == Z_OK) {
    if (z.avail_in == 0) {
      z.next_in = reading.data();
      z.avail_in = static_cast<uInt>(in.Read(reading.data(), chunk));
    }
    z.next_out = writing.data();
    z.avail_out = static_cast<uInt>(chunk);
    result = inflate(&z, Z_NO_FLUSH);
    size_t produced = chunk - z.avail_out;
    crc = Crc(kind, crc, writing.data(), produced);
    out.Write(writing.data(), produced);
  }
  if (result != Z_STREAM_END) std::abort();
  inflateEnd(&z);
  return crc;
}

double MBps(size_t bytes, double seconds) {
  return bytes / 1e6 / seconds;
}

void Report(const char* what, size_t bytes, double engine, double zlib4k, double zlib256k) {
  std::printf(
      "  %-8s engines %7.1f MB/s | zlib 4 KB %7.1f MB/s | zlib 256 KB %7.1f MB/s | "
      "engines/zlib 4 KB %.3f\n",
      what, MBps(bytes, engine), MBps(bytes, zlib4k), MBps(bytes, zlib256k), zlib4k / engine);
}

// The storages and media of one run: plain input, compressed, plain output.
struct Setup {
  std::unique_ptr<QNStorage> plain, packed, unpacked;
  std::unique_ptr<Medium> plainMedium, packedMedium, unpackedMedium;
  std::function<Bytes()> readUnpacked;
};

Bytes ReadFile(const std::string& path) {
  Bytes data;
  FileMedium file(path);
  unsigned char chunk[1 << 16];
  while (size_t count = file.Read(chunk, sizeof chunk))
    data.insert(data.end(), chunk, chunk + count);
  return data;
}

void Measure(const char* label, Setup& setup, size_t plainSize, int16_t level) {
  std::printf("%s, %.1f MB, level %d\n", label, plainSize / 1e6, level);
  QNPkCompressor compressor(level, 15, 8);
  QNPkDecompressor decompressor;
  auto engineDeflate = [&] {
    if (compressor.Compress(*setup.plain, *setup.packed) != QN_SUCCESS) std::abort();
  };
  // zlib writes the same stream over the engines' (the two are the same bytes).
  std::vector<double> deflates = BestTimes({
      engineDeflate,
      [&] { ZlibCompress(*setup.plainMedium, *setup.packedMedium, level, 4096); },
      [&] { ZlibCompress(*setup.plainMedium, *setup.packedMedium, level, 256 << 10); },
  });
  engineDeflate();
  int32_t packedSize = setup.packed->size;

  uint32_t engineCrc = 0, zlibCrc = 0;
  Bytes zlibOut;
  std::vector<double> inflates = BestTimes({
      [&] {
        if (decompressor.Decompress(*setup.packed, *setup.unpacked, packedSize) != QN_SUCCESS) {
          std::abort();
        }
        engineCrc = setup.unpacked->GetCrc32();
      },
      [&] { zlibCrc = ZlibInflate(*setup.packedMedium, *setup.unpackedMedium, 4096); },
      [&] { ZlibInflate(*setup.packedMedium, *setup.unpackedMedium, 256 << 10); },
      [&] { ZlibInflate(*setup.packedMedium, *setup.unpackedMedium, 4096, kStorageCrc); },
  });
  zlibOut = setup.readUnpacked();
  if (decompressor.Decompress(*setup.packed, *setup.unpacked, packedSize) != QN_SUCCESS ||
      setup.readUnpacked() != zlibOut || ~setup.unpacked->GetCrc32() != zlibCrc ||
      ~engineCrc != zlibCrc) {
    std::abort();
  }

  std::printf("  compressed to %.1f%% (%ld bytes)\n", 100.0 * packedSize / plainSize,
              static_cast<long>(packedSize));
  Report("deflate", plainSize, deflates[0], deflates[1], deflates[2]);
  Report("inflate", plainSize, inflates[0], inflates[1], inflates[2]);
  std::printf(
      "  %-8s zlib 4 KB with the storages' CRC-32 in place of zlib's crc32: %.1f MB/s "
      "(engines/that %.3f)\n",
      "", MBps(plainSize, inflates[3]), inflates[3] / inflates[0]);
}

void MeasureFiles(const char* label, const Bytes& data, int16_t level, const std::string& dir) {
  std::string plainPath = dir + "/plain.dat", packedPath = dir + "/packed.dat",
              unpackedPath = dir + "/unpacked.dat";
  {
    FileMedium plain(plainPath);
    plain.Truncate();
    plain.Write(data.data(), data.size());
  }
  Setup setup;
  setup.plain.reset(new QNFile(plainPath.c_str()));
  setup.packed.reset(new QNFile(packedPath.c_str()));
  setup.unpacked.reset(new QNFile(unpackedPath.c_str()));
  setup.plainMedium.reset(new FileMedium(plainPath));
  setup.packedMedium.reset(new FileMedium(packedPath));
  setup.unpackedMedium.reset(new FileMedium(unpackedPath));
  setup.readUnpacked = [&] { return ReadFile(unpackedPath); };
  Measure(label, setup, data.size(), level);
  setup = Setup();
  for (const std::string& path : {plainPath, packedPath, unpackedPath})
    unlink(path.c_str());
}

void MeasureMemory(const char* label, const Bytes& data, int16_t level) {
  Bytes plain = data, packed, unpacked;
  Setup setup;
  setup.plain.reset(new BlockStorage(&plain));
  setup.packed.reset(new BlockStorage(&packed));
  setup.unpacked.reset(new BlockStorage(&unpacked));
  setup.plainMedium.reset(new MemoryMedium(&plain));
  setup.packedMedium.reset(new MemoryMedium(&packed));
  setup.unpackedMedium.reset(new MemoryMedium(&unpacked));
  setup.readUnpacked = [&] { return unpacked; };
  Measure(label, setup, data.size(), level);
}

}  // namespace

int main(int argc, char** argv) {
  size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 50;
  Bytes machine = MachineData(megabytes << 20);
  Bytes random = RandomData(20 << 20);
  char pattern[] = "/tmp/qn_engine_bench_XXXXXX";
  if (!mkdtemp(pattern)) std::abort();
  std::string dir = pattern;

  std::printf(
      "Plain-data throughput, best of 7 runs taken in turns; engines/zlib 4 KB is the engines' "
      "speed\n"
      "as a fraction of plain zlib's with the same buffers and a CRC-32.\n\n");
  std::printf("== disk files (%s): QNFile against read/write\n", dir.c_str());
  for (int16_t level : {6, 1}) {
    MeasureFiles("machine files", machine, level, dir);
    MeasureFiles("random bytes", random, level, dir);
  }
  std::printf("\n== memory: storages over one block against copies\n");
  for (int16_t level : {6, 1}) {
    MeasureMemory("machine files", machine, level);
    MeasureMemory("random bytes", random, level);
  }
  rmdir(dir.c_str());
  return 0;
}
