// Inflating a segmented deflate stream on worker threads (QNSegmentTable):
// the calling thread reads each segment's compressed bytes in order, workers
// inflate segments into memory, each with an empty window, and the calling
// thread writes them to the output in order, so that the output's CRC-32,
// its progress reports and its errors come as from one inflater. The table
// is untrusted: where it does not hold, one inflater takes over.
#ifndef QUARNELITE_ENGINES_PARALLEL_INFLATE_H_
#define QUARNELITE_ENGINES_PARALLEL_INFLATE_H_

#include <cstdint>

#include "quarnelite/engine.h"

namespace qn {

// True when `table` can describe a stream of `length` compressed bytes that
// gives exactly `expected` plain bytes: two segments or more, a segment size
// of at most kLargestSegment, as many segments as the expected size fills,
// lengths that add up to `length`, none empty and none longer than its plain
// data can need. A table that does not fit is no reason to doubt the data:
// the caller inflates it as one stream. The segment size bounds the memory
// a table can ask for: a slot of that size per worker and two more.
const uint32_t kLargestSegment = 16 * 1024 * 1024;
bool SegmentsFit(const QNSegmentTable& table, int32_t length, int32_t expected);

// Compressed bytes already read from the input, not yet inflated.
struct PackedPiece {
  const uint8_t* bytes;
  uint32_t length;
};

// Where the parallel inflater hands the stream on to one inflater: after
// `given` plain bytes, of which the last `windowLength` (up to 32 KiB) are
// at `window`; the stream goes on with `pieceCount` pieces in memory and
// then the input, of which `packedRead` bytes have been read.
struct StreamRest {
  const uint8_t* window;
  uint32_t windowLength;
  uint32_t given;
  const PackedPiece* pieces;
  uint32_t pieceCount;
  uint32_t packedRead;
};

// One inflater, going on from a point of the stream as if it had inflated
// everything before it: the same output, the same verdict in its status.
class RestInflater {
 public:
  virtual void InflateRest(const StreamRest& rest) = 0;

 protected:
  ~RestInflater() = default;
};

// Inflates the stream of a table that fits `expected` plain bytes from
// `input`, at its first byte, into `output`, using up to `workers` threads;
// returns false, having read and written nothing, when the memory for it
// cannot be had. A segment is written only where it continues the stream
// exactly as one inflater reads it: it starts at a block, ends where its
// length says on a block boundary at a whole byte that is not the stream's
// end (or, the last one, at the stream's end with no byte left over), and
// gives exactly its share of the plain bytes without needing any byte
// before it. Where a segment does not, or its bytes or its memory cannot
// be had, `rest` inflates the stream from that segment on, once, and so
// the output and the verdict are always those of one inflater. After an
// output failure the segments are still inflated, without being written,
// as one inflater still reads the stream.
bool InflateSegments(QNStorage& input, QNStorage& output, const QNSegmentTable& table,
                     int32_t expected, int16_t workers, RestInflater& rest);

}  // namespace qn

#endif  // QUARNELITE_ENGINES_PARALLEL_INFLATE_H_
