// Throughput of the deflate engines against plain zlib.
//
// The same data goes through QNPkCompressor and QNPkDecompressor between
// storage objects, and through zlib driven directly: with the same 4096-byte
// buffers (plus zlib's crc32 over the plain data, as the storages compute the
// CRC), and with 256 KB buffers, to show what the fixed buffer size costs.
//
// Data: about 50 MB of files from the machine (/usr/lib, /usr/include,
// /usr/share, concatenated) and 20 MB of random bytes.
//
// Usage: engine_bench [megabytes of machine data, default 50]
#include <dirent.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "quarnelite/deflate.h"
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

// Best of five runs, in seconds.
double Time(const std::function<void()>& run) {
  double best = 1e30;
  for (int i = 0; i < 5; ++i) {
    auto start = std::chrono::steady_clock::now();
    run();
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

// Plain zlib with `chunk`-byte buffers, as a program reading and writing
// files would drive it: input is copied into its buffer (the read), output is
// appended from its buffer (the write), and the plain side gets zlib's crc32.
void ZlibCompress(const Bytes& in, int level, size_t chunk, Bytes* packed, uint32_t* crc) {
  Bytes& out = *packed;
  out.clear();
  std::vector<unsigned char> window(chunk), reading(chunk);
  z_stream z = {};
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  uLong sum = crc32(0, nullptr, 0);
  size_t at = 0;
  int flush = Z_NO_FLUSH;
  int result = Z_OK;
  while (result != Z_STREAM_END) {
    if (z.avail_in == 0 && flush == Z_NO_FLUSH) {
      size_t count = std::min(chunk, in.size() - at);
      if (count == 0) {
        flush = Z_FINISH;
      } else {
        std::memcpy(reading.data(), in.data() + at, count);
        sum = crc32(sum, reading.data(), static_cast<uInt>(count));
        z.next_in = reading.data();
        z.avail_in = static_cast<uInt>(count);
        at += count;
      }
    }
    z.next_out = window.data();
    z.avail_out = static_cast<uInt>(chunk);
    result = deflate(&z, flush);
    out.insert(out.end(), window.data(), window.data() + (chunk - z.avail_out));
    if (result != Z_OK && result != Z_STREAM_END) break;
  }
  deflateEnd(&z);
  *crc = static_cast<uint32_t>(sum);
}

// The CRC-32 of the plain side: zlib's, or the storages' own (slicing-by-8),
// to tell how much of a difference in speed is the CRC's.
enum CrcKind { kZlibCrc, kStorageCrc };

void ZlibInflate(const Bytes& in, size_t chunk, Bytes* unpacked, uint32_t* crc,
                 CrcKind kind = kZlibCrc) {
  Bytes& out = *unpacked;
  out.clear();
  std::vector<unsigned char> window(chunk), reading(chunk);
  z_stream z = {};
  inflateInit2(&z, -15);
  uLong sum = crc32(0, nullptr, 0);
  size_t at = 0;
  int result = Z_OK;
  while (result == Z_OK) {
    if (z.avail_in == 0) {
      size_t count = std::min(chunk, in.size() - at);
      std::memcpy(reading.data(), in.data() + at, count);
      z.next_in = reading.data();
      z.avail_in = static_cast<uInt>(count);
      at += count;
    }
    z.next_out = window.data();
    z.avail_out = static_cast<uInt>(chunk);
    result = inflate(&z, Z_NO_FLUSH);
    size_t produced = chunk - z.avail_out;
    if (kind == kZlibCrc) {
      sum = crc32(sum, window.data(), static_cast<uInt>(produced));
    } else {
      sum = ~qn::UpdateCrc32(~static_cast<uint32_t>(sum), window.data(), produced);
    }
    out.insert(out.end(), window.data(), window.data() + produced);
  }
  inflateEnd(&z);
  *crc = static_cast<uint32_t>(sum);
}

double MBps(size_t bytes, double seconds) {
  return bytes / 1e6 / seconds;
}

void Report(const char* what, size_t bytes, double engine, double zlib4k, double zlib256k) {
  std::printf(
      "  %-10s engines %7.1f MB/s | zlib 4 KB %7.1f MB/s | zlib 256 KB %7.1f MB/s | "
      "engines/zlib 4 KB %.3f\n",
      what, MBps(bytes, engine), MBps(bytes, zlib4k), MBps(bytes, zlib256k), zlib4k / engine);
}

void Measure(const char* label, const Bytes& plain, int16_t level) {
  std::printf("%s, %.1f MB, level %d\n", label, plain.size() / 1e6, level);
  Bytes packed, unpacked;
  uint32_t crc = 0;
  QNPkCompressor compressor(level, 15, 8);
  QNPkDecompressor decompressor;

  double engineDeflate = Time([&] {
    BlockStorage input(const_cast<Bytes*>(&plain)), output(&packed);
    if (compressor.Compress(input, output) != QN_SUCCESS) std::abort();
  });
  double engineInflate = Time([&] {
    BlockStorage input(&packed), output(&unpacked);
    if (decompressor.Decompress(input, output, static_cast<int32_t>(packed.size())) != QN_SUCCESS) {
      std::abort();
    }
    crc = output.GetCrc32();
  });
  if (unpacked != plain) std::abort();
  uint32_t zcrc = 0;
  Bytes zpacked, zunpacked, scratch;
  double zlibDeflate4k = Time([&] { ZlibCompress(plain, level, 4096, &zpacked, &zcrc); });
  double zlibDeflate256k = Time([&] { ZlibCompress(plain, level, 256 << 10, &scratch, &zcrc); });
  double zlibInflate4k = Time([&] { ZlibInflate(zpacked, 4096, &zunpacked, &zcrc); });
  if (~crc != zcrc || zunpacked != plain) std::abort();
  double zlibInflate256k = Time([&] { ZlibInflate(zpacked, 256 << 10, &zunpacked, &zcrc); });
  double zlibInflateOwnCrc =
      Time([&] { ZlibInflate(zpacked, 4096, &zunpacked, &zcrc, kStorageCrc); });
  if (~crc != zcrc) std::abort();

  std::printf("  compressed to %.1f%% (zlib: %zu bytes, engines: %zu bytes)\n",
              100.0 * packed.size() / plain.size(), zpacked.size(), packed.size());
  Report("deflate", plain.size(), engineDeflate, zlibDeflate4k, zlibDeflate256k);
  Report("inflate", plain.size(), engineInflate, zlibInflate4k, zlibInflate256k);
  std::printf(
      "  %-10s zlib 4 KB with the storages' CRC-32 instead of zlib's crc32: %.1f MB/s "
      "(engines/that %.3f)\n",
      "", MBps(plain.size(), zlibInflateOwnCrc), zlibInflateOwnCrc / engineInflate);
}

}  // namespace

int main(int argc, char** argv) {
  size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 50;
  Bytes machine = MachineData(megabytes << 20);
  Bytes random = RandomData(20 << 20);
  std::printf(
      "engines between in-memory storage objects (4096-byte buffers); "
      "zlib driven directly; best of 5 runs\n");
  std::printf(
      "figures are plain-data throughput; engines/zlib is the engines' speed as a "
      "fraction of zlib's\n\n");
  for (int16_t level : {6, 1}) {
    Measure("machine files", machine, level);
    Measure("random bytes", random, level);
  }
  return 0;
}
