// The differential check of the parallel inflater, shared by its fuzzer and
// the engine tests: a deflate stream with a segment table, true or not, is
// inflated by one inflater (one worker) and on 2, 3 and 8 workers, and every
// answer must be the one inflater's: the same code and words, the same bytes
// written, the same CRC-32.
//
// The streams are made by zlib from plain data cut into segments, each
// segment ended in one of the ways below, so that a table can be true,
// or lie in each of the ways a hostile archive can.
#ifndef QUARNELITE_FUZZ_SEGMENTED_INFLATE_H_
#define QUARNELITE_FUZZ_SEGMENTED_INFLATE_H_

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engines/test_storage.h"
#include "quarnelite/deflate.h"

namespace inflatecheck {

// How a segment's compressed bytes end, before the next segment's.
enum class SegmentEnd {
  kIndependent,  // a full flush: a block boundary at a whole byte, no reference across
  kSync,         // a sync flush: a boundary at a whole byte, references may cross it
  kUnaligned,    // a partial flush: the boundary falls inside a byte
  kMidBlock,     // no flush: the bytes end inside a block
  kFinal,        // the stream's last block; the next segment starts a new stream
};

struct SegmentedStream {
  std::string stream;
  std::vector<uint32_t> lengths;  // each segment's compressed bytes
};

inline int FlushOf(SegmentEnd end) {
  switch (end) {
    case SegmentEnd::kIndependent:
      return Z_FULL_FLUSH;
    case SegmentEnd::kSync:
      return Z_SYNC_FLUSH;
    case SegmentEnd::kUnaligned:
      return Z_PARTIAL_FLUSH;
    case SegmentEnd::kMidBlock:
      return Z_NO_FLUSH;
    case SegmentEnd::kFinal:
      break;
  }
  return Z_FINISH;
}

// Deflates the whole of `plain` with `flush`, appending to `out`; false when
// zlib fails.
inline bool DeflateInto(z_stream& stream, const char* plain, size_t length, int flush,
                        std::string& out) {
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain));
  stream.avail_in = static_cast<uInt>(length);
  unsigned char piece[16384];
  for (;;) {
    stream.next_out = piece;
    stream.avail_out = sizeof piece;
    const int result = deflate(&stream, flush);
    out.append(reinterpret_cast<char*>(piece), sizeof piece - stream.avail_out);
    if (result == Z_STREAM_END) return true;
    if (result != Z_OK && result != Z_BUF_ERROR) return false;
    if (stream.avail_in == 0 && stream.avail_out != 0) return flush != Z_FINISH;
  }
}

// Deflates `plain` at `level` in segments of `segmentSize` bytes (not 0),
// segment i ended as ends[i % ends.size()] says and the last one ending the
// stream. The lengths are those of the bytes zlib gave for each segment.
inline SegmentedStream Deflate(const std::string& plain, uint32_t segmentSize, int level,
                               const std::vector<SegmentEnd>& ends) {
  SegmentedStream made;
  z_stream stream = {};
  if (deflateInit2(&stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return made;
  for (size_t at = 0, index = 0; at < plain.size() || index == 0; at += segmentSize, ++index) {
    const size_t length = plain.size() - at < segmentSize ? plain.size() - at : segmentSize;
    const bool last = at + length >= plain.size();
    const SegmentEnd end = ends.empty() ? SegmentEnd::kIndependent : ends[index % ends.size()];
    const size_t before = made.stream.size();
    const int flush = last ? Z_FINISH : FlushOf(end);
    if (!DeflateInto(stream, plain.data() + at, length, flush, made.stream)) break;
    if (flush == Z_FINISH && !last) deflateReset(&stream);
    made.lengths.push_back(static_cast<uint32_t>(made.stream.size() - before));
    if (last) break;
  }
  deflateEnd(&stream);
  return made;
}

struct Answer {
  int16_t code;
  std::string detail;
  std::string data;
  uint32_t crc;
};

inline Answer Inflate(const std::string& stream, const QNSegmentTable& table, int32_t expected,
                      int16_t workers) {
  enginetest::TestStorage input(stream);
  enginetest::TestStorage output;
  QNPkDecompressor decompressor;
  decompressor.SetExpectedSize(expected);
  decompressor.SetSegments(&table, workers);
  Answer answer;
  answer.code = decompressor.Decompress(input, output, static_cast<int32_t>(stream.size()));
  answer.detail = decompressor.status.GetStatusDetail();
  answer.data = output.data;
  answer.crc = output.GetCrc32();
  return answer;
}

// What differs between the answers, or empty.
inline std::string Compare(const Answer& one, const Answer& other) {
  if (other.code != one.code) {
    return "code " + std::to_string(other.code) + " (" + other.detail +
           ") where one inflater gives " + std::to_string(one.code) + " (" + one.detail + ")";
  }
  if (other.detail != one.detail) return "\"" + other.detail + "\" for \"" + one.detail + "\"";
  if (other.data.size() != one.data.size()) {
    return std::to_string(other.data.size()) + " bytes written where one inflater writes " +
           std::to_string(one.data.size());
  }
  if (other.data != one.data) return "other bytes written";
  if (other.crc != one.crc) return "another CRC-32";
  return std::string();
}

// Empty when 2, 3 and 8 workers give one inflater's answer on the stream
// with this table and expected size; else what differs, and where. The
// one inflater's answer is left in `sequential` when given.
inline std::string Difference(const std::string& stream, uint32_t segmentSize,
                              const std::vector<uint32_t>& lengths, int32_t expected,
                              Answer* sequential = nullptr) {
  QNSegmentTable table;
  table.Reset(segmentSize);
  for (uint32_t length : lengths) {
    if (!table.Add(length)) return std::string();  // more than a table holds: never used
  }
  const Answer one = Inflate(stream, table, expected, 1);
  if (sequential != nullptr) *sequential = one;
  for (int16_t workers : {2, 3, 8}) {
    const std::string difference = Compare(one, Inflate(stream, table, expected, workers));
    if (!difference.empty()) return std::to_string(workers) + " workers: " + difference;
  }
  return std::string();
}

}  // namespace inflatecheck

#endif  // QUARNELITE_FUZZ_SEGMENTED_INFLATE_H_
