// The parallel inflater. A ring of slots, one per worker and two more (one
// being written, one read ahead), holds the segments in flight: segment n
// lives in slot n % slots. The calling thread reads a
// segment's compressed bytes into a free slot and queues it; a worker
// inflates it into the slot's plain buffer, which holds exactly the
// segment's share of the output, and checks that the segment ends where its
// length says, on a block boundary at a whole byte (the last one at the end
// of the stream), having given exactly that share. The calling thread then
// writes the slot's plain bytes through the output in order and frees the
// slot. Memory stays at about a segment and its compressed bytes per slot,
// whatever the entry's size.
#include "engines/parallel_inflate.h"

#include <zlib.h>

#include <cstring>

#include "engines/slot_pipeline.h"
#include "engines/zlib_calls.h"
#include "foundation/allocator.h"
#include "quarnelite/storage.h"

namespace qn {
namespace {

const int kInflateWindowBits = -15;
// Past six workers the calling thread, which writes every segment and runs
// the CRC-32, is the limit (measured on 300 MB: 0.29 s with 6 and with 8),
// while each worker's slot holds a segment: more would only cost memory.
const int16_t kMostWorkers = 6;
const uint16_t kLargestPiece = 0x7FFF;

// What became of a segment.
enum class Verdict {
  kGood,
  kCorrupt,      // zlib found the data invalid
  kTooLarge,     // it would give more than its share
  kTooSmall,     // it gives less than its share
  kCutShort,     // its bytes end inside a block
  kEndsEarly,    // the stream ends in a segment before the last
  kRunsOn,       // the last segment has bytes beyond the stream's end
  kMisaligned,   // it ends inside a byte, where the next cannot start
  kNoMemory,
  kNoEngine,     // zlib could not set up a stream
};

struct Slot {
  uint8_t* packed;
  uint32_t packedLength;
  uint32_t packedCapacity;
  uint8_t* plain;
  uint32_t plainLength;
  bool last;
  Verdict verdict;
  char message[64];  // zlib's words for corrupt data

  ~Slot() {
    Free(packed);
    Free(plain);
  }
};

// The plain bytes segment `index` gives.
uint32_t PlainLengthOf(const QNSegmentTable& table, uint32_t index, int32_t expected) {
  const uint64_t start = uint64_t{table.GetSegmentSize()} * index;
  const uint64_t left = static_cast<uint64_t>(expected) - start;
  return static_cast<uint32_t>(left < table.GetSegmentSize() ? left : table.GetSegmentSize());
}

// The most compressed bytes `plain` bytes can need: stored blocks with
// their headers and a flush marker every block, and then some.
uint64_t MostPackedFor(uint32_t plain) {
  return uint64_t{plain} + plain / 8 + 1024;
}

// One worker's inflate state, set up on its first segment and reset between
// segments.
class SegmentInflater {
 public:
  explicit SegmentInflater(int windowBits) : windowBits_(windowBits), ready_(false) {
    std::memset(&stream_, 0, sizeof stream_);
  }
  ~SegmentInflater() {
    if (ready_) Zlib().endInflate(&stream_);
  }
  SegmentInflater(const SegmentInflater&) = delete;
  SegmentInflater& operator=(const SegmentInflater&) = delete;

  void Run(Slot& slot) {
    slot.message[0] = '\0';
    if (!Begin(slot)) return;
    stream_.next_in = slot.packed;
    stream_.avail_in = slot.packedLength;
    stream_.next_out = slot.plain;
    stream_.avail_out = slot.plainLength;
    slot.verdict = Inflate(slot);
  }

 private:
  bool Begin(Slot& slot) {
    if (ready_) {
      inflateReset(&stream_);
      return true;
    }
    const int result = Zlib().initInflate(&stream_, windowBits_);
    if (result == Z_OK) {
      ready_ = true;
      return true;
    }
    Zlib().endInflate(&stream_);
    std::memset(&stream_, 0, sizeof stream_);
    slot.verdict = result == Z_MEM_ERROR ? Verdict::kNoMemory : Verdict::kNoEngine;
    return false;
  }

  // Z_BLOCK stops at every block boundary, where data_type tells whether
  // the stream stands between blocks (128) and how many bits of the last
  // byte are left over (the low three bits).
  Verdict Inflate(Slot& slot) {
    for (;;) {
      const int result = Zlib().runInflate(&stream_, Z_BLOCK);
      if (result == Z_STREAM_END) return Ended(slot);
      if (result == Z_MEM_ERROR) return Verdict::kNoMemory;
      if (result == Z_BUF_ERROR) {
        return stream_.avail_in == 0 ? Verdict::kCutShort : Verdict::kTooLarge;
      }
      if (result != Z_OK) {
        std::strncpy(slot.message, stream_.msg ? stream_.msg : "invalid data",
                     sizeof slot.message - 1);
        slot.message[sizeof slot.message - 1] = '\0';
        return Verdict::kCorrupt;
      }
      if (slot.last || stream_.avail_in > 0 || (stream_.data_type & 128) == 0) continue;
      if ((stream_.data_type & 7) != 0) return Verdict::kMisaligned;
      return stream_.avail_out == 0 ? Verdict::kGood : Verdict::kTooSmall;
    }
  }

  Verdict Ended(const Slot& slot) const {
    if (!slot.last) return Verdict::kEndsEarly;
    if (stream_.avail_in > 0) return Verdict::kRunsOn;
    return stream_.avail_out == 0 ? Verdict::kGood : Verdict::kTooSmall;
  }

  const int windowBits_;
  z_stream stream_;
  bool ready_;
};

// The ring of slots and the workers that inflate what is queued in it.
using Pipeline = SlotPipeline<Slot, SegmentInflater, int>;

// Allocates the ring, with room in every slot for a whole segment of
// `plain` bytes; false when memory runs out.
bool AllocateRing(Pipeline& pipeline, uint32_t plain) {
  if (!pipeline.Allocate()) return false;
  for (uint32_t i = 0; i < pipeline.SlotCount(); ++i) {
    uint8_t*& buffer = pipeline.SlotOf(i).plain;
    buffer = static_cast<uint8_t*>(Allocate(plain));
    if (buffer == nullptr) return false;
  }
  return true;
}

// Reads `length` bytes of the input into `into`; false when the input
// failed or ended first.
bool ReadPacked(QNStorage& input, uint8_t* into, uint32_t length) {
  uint32_t got = 0;
  while (got < length) {
    const uint32_t want = length - got < kLargestPiece ? length - got : kLargestPiece;
    const uint16_t piece = input.ReadBuffer(into + got, static_cast<uint16_t>(want));
    got += piece;
    if (piece < want) return false;
  }
  return input.status.GetStatusCode() >= 0;
}

// Room for `length` compressed bytes in the slot; false when memory runs out.
bool MakeRoom(Slot& slot, uint32_t length) {
  if (slot.packedCapacity >= length) return true;
  void* larger = Reallocate(slot.packed, length);
  if (larger == nullptr) return false;
  slot.packed = static_cast<uint8_t*>(larger);
  slot.packedCapacity = length;
  return true;
}

// Writes a segment's plain bytes; false when the output failed.
bool WritePlain(QNStorage& output, const Slot& slot) {
  uint32_t written = 0;
  while (written < slot.plainLength) {
    const uint32_t left = slot.plainLength - written;
    const uint16_t count = left < kLargestPiece ? static_cast<uint16_t>(left) : kLargestPiece;
    if (output.WriteBuffer(slot.plain + written, count) != count) return false;
    written += count;
  }
  return output.status.GetStatusCode() >= 0;
}

const char* Reason(Verdict verdict) {
  switch (verdict) {
    case Verdict::kTooLarge:
      return "gives more than its share";
    case Verdict::kTooSmall:
      return "gives less than its share";
    case Verdict::kCutShort:
      return "ends inside a block";
    case Verdict::kEndsEarly:
      return "ends the stream early";
    case Verdict::kRunsOn:
      return "runs on past the stream's end";
    case Verdict::kMisaligned:
      return "ends inside a byte";
    default:
      return "is corrupt";
  }
}

void RecordVerdict(QNStatus& status, const Slot& slot, uint64_t segment, uint32_t count,
                   const QNStorage& input) {
  const char* name = input.name.GetSafeName();
  if (slot.verdict == Verdict::kNoMemory) {
    status.SetError(QN_MEMORY_ALLOCATION_FAILURE, "Inflate engine ran out of memory on %s", name);
  } else if (slot.verdict == Verdict::kNoEngine) {
    status.SetError(QN_CANT_CREATE_ENGINE, "Error creating inflate engine for %s", name);
  } else if (slot.verdict == Verdict::kCorrupt) {
    status.SetError(QN_READ_ERROR, "Deflate data of %s is corrupt in segment %lu of %lu: %s", name,
                    (unsigned long)segment + 1, (unsigned long)count, slot.message);
  } else {
    status.SetError(QN_READ_ERROR, "Deflate data of %s is damaged: segment %lu of %lu %s", name,
                    (unsigned long)segment + 1, (unsigned long)count, Reason(slot.verdict));
  }
}

// Reads and drops the compressed bytes of the segments from `segment` on,
// as one inflater would read them after its output failed.
void DrainInput(QNStorage& input, const QNSegmentTable& table, uint64_t segment) {
  uint8_t scratch[kLargestPiece];
  for (; segment < table.GetCount() && input.status.GetStatusCode() >= 0; ++segment) {
    uint32_t left = table.GetLength(static_cast<uint32_t>(segment));
    while (left > 0) {
      const uint16_t want = left < kLargestPiece ? static_cast<uint16_t>(left) : kLargestPiece;
      const uint16_t got = input.ReadBuffer(scratch, want);
      left -= got;
      if (got < want) return;
    }
  }
}

}  // namespace

bool SegmentsFit(const QNSegmentTable& table, int32_t length, int32_t expected) {
  const uint32_t count = table.GetCount();
  const uint64_t size = table.GetSegmentSize();
  if (count < 2 || count > QNSegmentTable::kMostSegments || length < 0 || expected < 0) {
    return false;
  }
  if (size == 0 || size > kLargestSegment) return false;
  // Every segment but the last is whole, and the last is not empty.
  if (size * (count - 1) >= static_cast<uint64_t>(expected)) return false;
  if (size * count < static_cast<uint64_t>(expected)) return false;
  uint64_t sum = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t packed = table.GetLength(i);
    if (packed == 0 || packed > MostPackedFor(PlainLengthOf(table, i, expected))) return false;
    sum += packed;
  }
  return sum == static_cast<uint64_t>(length);
}

bool InflateSegments(QNStatus& status, QNStorage& input, QNStorage& output,
                     const QNSegmentTable& table, int32_t expected, int16_t workers) {
  const uint32_t count = table.GetCount();
  int16_t wanted = workers < kMostWorkers ? workers : kMostWorkers;
  if (static_cast<uint32_t>(wanted) > count) wanted = static_cast<int16_t>(count);
  uint32_t slots = static_cast<uint32_t>(wanted) + 2;
  if (slots > count) slots = count;
  Pipeline pipeline(kInflateWindowBits, slots, wanted);
  if (!AllocateRing(pipeline, table.GetSegmentSize())) return false;
  pipeline.StartWorkers();

  uint64_t read = 0;
  uint64_t written = 0;
  bool failed = false;
  while (!failed && written < count) {
    while (read < count && read - written < pipeline.SlotCount()) {
      Slot& slot = pipeline.SlotOf(read);
      slot.packedLength = table.GetLength(static_cast<uint32_t>(read));
      slot.last = read + 1 == count;
      slot.plainLength = PlainLengthOf(table, static_cast<uint32_t>(read), expected);
      if (!MakeRoom(slot, slot.packedLength)) {
        status.SetError(QN_MEMORY_ALLOCATION_FAILURE, "Inflate engine ran out of memory on %s",
                        input.name.GetSafeName());
        failed = true;
        break;
      }
      if (!ReadPacked(input, slot.packed, slot.packedLength)) {
        if (input.status.GetStatusCode() >= 0) {
          status.SetError(QN_READ_ERROR, "Deflate data of %s ends before the end of its stream",
                          input.name.GetSafeName());
        }
        failed = true;
        break;
      }
      pipeline.Queue(read++);
    }
    if (failed) break;
    Slot& slot = pipeline.Finished(written);
    if (slot.verdict != Verdict::kGood) {
      RecordVerdict(status, slot, written, count, input);
      failed = true;
    } else if (!WritePlain(output, slot)) {
      pipeline.Stop();
      DrainInput(input, table, read);
      failed = true;
    }
    pipeline.Release(written++);
  }
  pipeline.Stop();
  return true;
}

}  // namespace qn
