// Inflating a segmented deflate stream on worker threads (QNSegmentTable):
// the calling thread reads each segment's compressed bytes in order, workers
// inflate segments into memory, each with an empty window, and the calling
// thread writes them to the output in order, so that the output's CRC-32,
// its progress reports and its errors come as from one inflater.
#ifndef QUARNELITE_ENGINES_PARALLEL_INFLATE_H_
#define QUARNELITE_ENGINES_PARALLEL_INFLATE_H_

#include <cstdint>

#include "quarnelite/engine.h"
#include "quarnelite/status.h"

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

// Inflates the stream of a table that fits `expected` plain bytes from
// `input`, at its first byte, into `output`, using up to `workers` threads;
// returns false, having read and written nothing, when the memory for it
// cannot be had. Otherwise the
// engine's verdict is in `status`: untouched on success; QN_READ_ERROR when
// a segment is corrupt, ends elsewhere than its length says, or gives other
// than its share of the plain bytes (then nothing of it or after it is
// written), or when the input ends early; QN_MEMORY_ALLOCATION_FAILURE and
// QN_CANT_CREATE_ENGINE as zlib reports them. Input and output failures stay
// in their statuses; after an output failure the rest of the input is still
// read, as one inflater reads it.
bool InflateSegments(QNStatus& status, QNStorage& input, QNStorage& output,
                     const QNSegmentTable& table, int32_t expected, int16_t workers);

}  // namespace qn

#endif  // QUARNELITE_ENGINES_PARALLEL_INFLATE_H_
