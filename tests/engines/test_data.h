// Data for the engine tests, and zlib as an independent implementation of
// raw deflate, with buffers as large as the data.
#ifndef QUARNELITE_TESTS_ENGINES_TEST_DATA_H_
#define QUARNELITE_TESTS_ENGINES_TEST_DATA_H_

#include <zlib.h>

#include <cstdint>
#include <string>

namespace enginetest {

// A small deterministic generator, so failures reproduce.
class Random {
 public:
  explicit Random(uint32_t seed) : state(seed * 2654435761u + 1) {}
  uint32_t Next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
  uint32_t Below(uint32_t limit) { return Next() % limit; }

 private:
  uint32_t state;
};

inline std::string RandomBytes(size_t count, uint32_t seed) {
  Random random(seed);
  std::string bytes(count, '\0');
  for (char& c : bytes)
    c = static_cast<char>(random.Next() >> 24);
  return bytes;
}

inline std::string Text(size_t count) {
  static const char kWords[] = "the quick brown fox jumps over the lazy dog; ";
  std::string text;
  while (text.size() < count)
    text += kWords;
  text.resize(count);
  return text;
}

// Runs of random bytes (which deflate stores) alternating with runs of text
// (which it codes with dynamic trees), of varied lengths.
inline std::string MixedRuns(size_t count, uint32_t seed) {
  Random random(seed);
  std::string data;
  bool incompressible = (seed & 1) != 0;
  while (data.size() < count) {
    size_t run = 1 + random.Below(incompressible ? 40000 : 20000);
    data += incompressible ? RandomBytes(run, random.Next()) : Text(run);
    incompressible = !incompressible;
  }
  data.resize(count);
  return data;
}

// The storages' CRC register for `data`: uncomplemented, as ZIP's CRC-32
// is its complement.
inline uint32_t CrcRegisterOf(const std::string& data) {
  uLong crc =
      crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
  return static_cast<uint32_t>(~crc);
}

// A raw deflate stream of `data` made by zlib in one call.
inline std::string ZlibDeflate(const std::string& data, int level,
                               int strategy = Z_DEFAULT_STRATEGY) {
  z_stream stream = {};
  if (deflateInit2(&stream, level, Z_DEFLATED, -15, 8, strategy) != Z_OK) return "init failed";
  std::string out(deflateBound(&stream, data.size()) + 16, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
  stream.avail_out = static_cast<uInt>(out.size());
  int result = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return result == Z_STREAM_END ? out : "deflate failed";
}

// `stream` inflated by zlib in one call. `complete` tells whether the stream
// ended with its end marker and used every byte given.
inline std::string ZlibInflate(const std::string& stream, bool* complete) {
  z_stream z = {};
  *complete = false;
  if (inflateInit2(&z, -15) != Z_OK) return std::string();
  std::string out;
  std::string chunk(1 << 20, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  z.avail_in = static_cast<uInt>(stream.size());
  int result = Z_OK;
  while (result == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(&chunk[0]);
    z.avail_out = static_cast<uInt>(chunk.size());
    result = inflate(&z, Z_NO_FLUSH);
    out.append(chunk.data(), chunk.size() - z.avail_out);
    if (result == Z_BUF_ERROR) break;
  }
  *complete = result == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  return out;
}

// A raw deflate stream of stored blocks only, built by hand: each block is
// its header byte (final bit, type 00), LEN and NLEN little-endian, then the
// bytes. `data` is cut into blocks of `blockSize` bytes; the last is final.
inline std::string StoredBlocks(const std::string& data, size_t blockSize) {
  std::string stream;
  size_t at = 0;
  do {
    size_t length = data.size() - at < blockSize ? data.size() - at : blockSize;
    bool last = at + length == data.size();
    stream.push_back(static_cast<char>(last ? 1 : 0));
    stream.push_back(static_cast<char>(length & 0xFF));
    stream.push_back(static_cast<char>(length >> 8));
    stream.push_back(static_cast<char>(~length & 0xFF));
    stream.push_back(static_cast<char>((~length >> 8) & 0xFF));
    stream.append(data, at, length);
    at += length;
  } while (at < data.size());
  return stream;
}

}  // namespace enginetest

#endif  // QUARNELITE_TESTS_ENGINES_TEST_DATA_H_
