// Quarnelite: the deflate engines of ZIP method 8.
//
// QNPkCompressor writes a raw deflate stream (no header, no trailer, as ZIP
// stores it); QNPkDecompressor reads one back. zlib works straight out of the
// input storage's I/O buffer and into the output storage's I/O buffer, so no
// other copy of the data is made. Both follow the calling contract of
// engine.h. A zlib stream lives for one call only; between calls an engine
// holds its settings and its status. Engines are owned by whoever holds them.
//
// Both carry the ZIP compression option of method 8 (0 normal, 1 maximum,
// 2 fast, 3 super fast), which the ZIP writer stores in its headers, and both
// answer Clone for the stored method with a copy engine of the same direction:
//   QN_COMPRESSION_ANY, QN_COMPRESSION_DEFLATE    deflate engine, option 0
//   QN_COMPRESSION_DEFLATE_MAXIMUM / _FAST / _SUPER_FAST   option 1 / 2 / 3
//   QN_COMPRESSION_COPY, QN_COMPRESSION_STORED    copy engine (engine.h)
//   QN_COMPRESSION_DEFLATE_PARALLEL (compressors)  QNPkParallelCompressor,
//                                                  option 0, every usable core
//   anything else                                  null
// So every toolkit holding a QNPkCompressor, PkCompressFileTools' among them,
// answers CreateCompressor(QN_COMPRESSION_DEFLATE_PARALLEL) with a parallel
// engine of the prototype's settings.
#ifndef QUARNELITE_DEFLATE_H_
#define QUARNELITE_DEFLATE_H_

#include <cstdint>

#include "quarnelite/base.h"
#include "quarnelite/codes.h"
#include "quarnelite/engine.h"

class QN_EXPORT QNPkCompressor : public QNCompressor {
 public:
  // `level` 0 "Stored" (option 0), 1 "Deflate Fast" (option 2), 2 to 8
  // "Deflate Normal" (option 0), 9 "Deflate Maximum" (option 1); any other
  // value becomes zlib's default level -1, "???", option 0. Window bits and
  // memory level are kept as given; zlib judges them at Compress.
  QNPkCompressor(int16_t level, int16_t windowBits, int16_t memoryLevel);
  ~QNPkCompressor() override;

  // Clones are built from this prototype's level, window bits and memory
  // level; their option follows the requested type.
  QNCompressor* Clone(int16_t type) const override;
  // Returns QN_SUCCESS or a code copied from the input or output, or:
  // QN_CANT_CREATE_ENGINE when zlib refuses the settings ("Error creating
  // deflate engine. ZLIB returned %d\n"; nothing is written), QN_WRITE_ERROR
  // when zlib fails in the middle of the stream.
  int16_t Compress(QNStorage& input, QNStorage& output) override;

  int16_t GetLevel() const { return level; }
  int16_t GetWindowBits() const { return windowBits; }
  int16_t GetMemoryLevel() const { return memoryLevel; }

  // ZIP compression option, 0 to 3; callers may set it.
  int16_t deflateOption;

 protected:
  int16_t level;
  int16_t windowBits;
  int16_t memoryLevel;
};

// The deflate engine of QNPkCompressor for large entries, deflating on
// worker threads. An input of at least `threshold` bytes (or of unknown size)
// is cut into blocks of kBlockSize bytes; each block is deflated on a worker
// with the 32 KB before it as the dictionary and ends with a sync flush, the
// last one with the end of the stream, so that the blocks joined in order are
// one ordinary raw deflate stream that any inflater reads, within a fraction
// of a percent of the single stream's size. A smaller input is deflated as
// one stream on the calling thread, exactly as QNPkCompressor does.
//
// The calling thread reads the input and writes the output, in order, so the
// input's CRC-32, the monitor's progress and the message pump run there as
// with every engine; at most two blocks per worker are in flight, so memory
// stays bounded (about 0.6 MB per worker with zlib's own state). Where no
// worker thread can be started, the calling thread deflates the blocks itself.
// Errors follow QNPkCompressor: QN_CANT_CREATE_ENGINE when zlib refuses the
// settings (checked before anything is read or written) or a worker cannot
// set up its stream, QN_WRITE_ERROR when zlib fails on a block; a failure of
// the input, the output or a worker stops every worker and ends the call.
//
// Every segment size of input (8 MiB unless SetSegmentSize says otherwise)
// the stream starts a new segment: its first block gets no dictionary, so
// that an inflater may start there with an empty window, and GetSegments
// lists each segment's compressed length (engine.h) for the archive to keep
// with the entry. That costs the first 32 KB of each segment some of their
// matches: 0.02 % to 0.08 % of the size at 8 MiB (binaries, source text,
// text of random words); a stream of one segment lists none. The output
// depends on the input, the settings and the segment size alone, never on
// the number of workers.
//
// Level, window bits, memory level and deflateOption are QNPkCompressor's.
// Clone answers the requests QNPkCompressor answers, with parallel engines of
// the same workers, threshold and segment size.
class QN_EXPORT QNPkParallelCompressor : public QNPkCompressor {
 public:
  static constexpr int32_t kBlockSize = 128 * 1024;
  // Below this many bytes the worker threads would cost more than they save.
  static constexpr int32_t kDefaultThreshold = 1024 * 1024;
  static constexpr int32_t kDefaultSegmentSize = 8 * 1024 * 1024;

  // `workers` 0 (or less): one per processor this process may run on.
  QNPkParallelCompressor(int16_t level, int16_t windowBits, int16_t memoryLevel,
                         int16_t workers = 0, int32_t threshold = kDefaultThreshold);
  ~QNPkParallelCompressor() override;

  QNCompressor* Clone(int16_t type) const override;
  int16_t Compress(QNStorage& input, QNStorage& output) override;

  // The worker count as given (0: every usable processor) and the threshold.
  int16_t GetWorkers() const { return workers; }
  int32_t GetThreshold() const { return threshold; }

  // Segment size in bytes, rounded up to whole blocks; 0 (or less): the
  // stream is one segment.
  void SetSegmentSize(int32_t bytes);
  int32_t GetSegmentSize() const { return segmentSize; }

 protected:
  int16_t workers;
  int32_t threshold;
  int32_t segmentSize;
};

// "Inflate": always a 32 KB window. Its option does not change decompression;
// it records the option of the entry the engine was made for.
class QN_EXPORT QNPkDecompressor : public QNDecompressor {
 public:
  QNPkDecompressor();
  ~QNPkDecompressor() override;

  QNDecompressor* Clone(int16_t type) const override;
  // Inflates until the end of the deflate stream, taking at most `length`
  // bytes (-1: no limit); an open input given the exact compressed size is
  // left just after the compressed data. Returns QN_SUCCESS, a code copied
  // from the input or output, or: QN_CANT_CREATE_ENGINE when zlib cannot set
  // up its stream; QN_READ_ERROR when the data is corrupt or ends before the
  // stream's end (the detail says which); QN_MEMORY_ALLOCATION_FAILURE when
  // zlib runs out of memory; QN_READ_ERROR when the stream gives more or
  // fewer bytes than an expected size (engine.h), of which the output then
  // holds at most the expected size.
  // With a segment table (SetSegments) of two segments or more that fits
  // `length` and the expected size, and more than one worker, the segments
  // are inflated on up to that many threads (at most 64), at most one
  // segment per thread and two more in memory at a time, and written to the
  // output in order on the calling thread. A segment is used only where it
  // continues the stream exactly as one inflater reads it; from the first
  // that does not, one inflater goes on with the rest of the stream. So the
  // result, its detail and the bytes written are always those of one
  // inflater, whatever the table says.
  int16_t Decompress(QNStorage& input, QNStorage& output, int32_t length) override;

  // ZIP compression option, 0 to 3; callers may set it.
  int16_t deflateOption;
};

#endif  // QUARNELITE_DEFLATE_H_
