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
//   anything else                                  null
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
  int16_t Decompress(QNStorage& input, QNStorage& output, int32_t length) override;

  // ZIP compression option, 0 to 3; callers may set it.
  int16_t deflateOption;
};

#endif  // QUARNELITE_DEFLATE_H_
