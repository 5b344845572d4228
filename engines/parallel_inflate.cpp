// The parallel inflater. A ring of slots, one per worker and two more (one
// being written, one read ahead), holds the segments in flight: segment n
// lives in slot n % slots. The calling thread reads a
// segment's compressed bytes into a free slot and queues it; a worker
// inflates it into the slot's plain buffer, which holds exactly the
// segment's share of the output, and accepts it only where one inflater
// would read the same bytes the same way (see SegmentInflater::Inflate).
// The calling thread then writes the slot's plain bytes through the output
// in order, keeps their last 32 KiB as the window, and frees the slot. At
// the first segment that is not accepted, the segments before it are
// exactly the start of the one inflater's output, so that one inflater can
// go on from there with that window and the compressed bytes in hand.
// Memory stays at about a segment and its compressed bytes per slot,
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

// Deflate's window: the most a back reference can reach.
const uint32_t kWindowSize = 32 * 1024;

// zlib's data_type under Z_BLOCK: the stream stands between blocks, the
// block before was the last, and the bits of the last byte not used.
const int kBetweenBlocks = 128;
const int kAfterLastBlock = 64;
const int kBitsLeftOver = 63;

struct Slot {
  uint8_t* packed;
  uint32_t packedLength;
  uint32_t packedCapacity;
  uint8_t* plain;
  uint32_t plainLength;
  bool last;
  bool accepted;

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
    slot.accepted = false;
    if (!Begin()) return;
    stream_.next_in = slot.packed;
    stream_.avail_in = slot.packedLength;
    stream_.next_out = slot.plain;
    stream_.avail_out = slot.plainLength;
    slot.accepted = Inflate(slot);
  }

 private:
  bool Begin() {
    if (ready_) return inflateReset(&stream_) == Z_OK;
    if (Zlib().initInflate(&stream_, windowBits_) == Z_OK) {
      ready_ = true;
      return true;
    }
    Zlib().endInflate(&stream_);
    std::memset(&stream_, 0, sizeof stream_);
    return false;
  }

  // True when the segment's bytes, all of them, give exactly its share, and
  // then stand where one inflater would go on with the next segment's first
  // byte: between blocks, at a whole byte, the last block not yet seen; the
  // last segment ends the stream instead. With an empty window, a reference
  // to a byte before the segment is an error, so an accepted segment gives
  // the bytes one inflater gives there. Z_BLOCK stops at every block
  // boundary, where data_type tells how the stream stands.
  bool Inflate(const Slot& slot) {
    for (;;) {
      const int result = Zlib().runInflate(&stream_, Z_BLOCK);
      if (result == Z_STREAM_END) {
        return slot.last && stream_.avail_in == 0 && stream_.avail_out == 0;
      }
      if (result != Z_OK) return false;
      if (slot.last || stream_.avail_in > 0 || (stream_.data_type & kBetweenBlocks) == 0) continue;
      return (stream_.data_type & (kAfterLastBlock | kBitsLeftOver)) == 0 && stream_.avail_out == 0;
    }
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

// Reads `length` bytes of the input into `into`, counting them in `got`;
// false when the input failed or ended first.
bool ReadPacked(QNStorage& input, uint8_t* into, uint32_t length, uint32_t& got) {
  got = 0;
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

// The last plain bytes written, up to deflate's window.
class Window {
 public:
  Window() : bytes_(static_cast<uint8_t*>(Allocate(kWindowSize))), length_(0) {}
  ~Window() { Free(bytes_); }
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  bool Allocated() const { return bytes_ != nullptr; }
  const uint8_t* Bytes() const { return bytes_; }
  uint32_t Length() const { return length_; }

  void Append(const uint8_t* bytes, uint32_t length) {
    if (length >= kWindowSize) {
      std::memcpy(bytes_, bytes + length - kWindowSize, kWindowSize);
      length_ = kWindowSize;
      return;
    }
    const uint32_t kept = length_ < kWindowSize - length ? length_ : kWindowSize - length;
    std::memmove(bytes_, bytes_ + length_ - kept, kept);
    std::memcpy(bytes_ + kept, bytes, length);
    length_ = kept + length;
  }

 private:
  uint8_t* const bytes_;
  uint32_t length_;
};

// One call's run through the segments of a table.
class SegmentRun {
 public:
  SegmentRun(QNStorage& input, QNStorage& output, const QNSegmentTable& table, int32_t expected,
             int16_t workers)
      : input_(input),
        output_(output),
        table_(table),
        expected_(expected),
        count_(table.GetCount()),
        pipeline_(kInflateWindowBits, SlotsFor(workers, count_), WorkersFor(workers, count_)) {}

  bool Allocate() {
    return window_.Allocated() && AllocateRing(pipeline_, table_.GetSegmentSize());
  }

  void Run(RestInflater& rest) {
    pipeline_.StartWorkers();
    while (written_ < count_) {
      ReadAhead();
      if (written_ == read_) break;  // the next segment's bytes could not be had
      Slot& slot = pipeline_.Finished(written_);
      if (!slot.accepted) break;
      Write(slot);
      pipeline_.Release(written_++);
    }
    pipeline_.Stop();
    if (written_ < count_) HandOn(rest);
  }

 private:
  static int16_t WorkersFor(int16_t workers, uint32_t count) {
    const int16_t wanted = workers < kMostWorkers ? workers : kMostWorkers;
    return static_cast<uint32_t>(wanted) > count ? static_cast<int16_t>(count) : wanted;
  }

  static uint32_t SlotsFor(int16_t workers, uint32_t count) {
    const uint32_t slots = static_cast<uint32_t>(WorkersFor(workers, count)) + 2;
    return slots > count ? count : slots;
  }

  // Queues segments while a slot is free and the input gives their bytes.
  // Where it does not (or memory for a slot runs out), reading stops with
  // what it got of that segment held in its slot.
  void ReadAhead() {
    while (reading_ && read_ < count_ && read_ - written_ < pipeline_.SlotCount()) {
      Slot& slot = pipeline_.SlotOf(read_);
      slot.packedLength = table_.GetLength(static_cast<uint32_t>(read_));
      slot.last = read_ + 1 == count_;
      slot.plainLength = PlainLengthOf(table_, static_cast<uint32_t>(read_), expected_);
      uint32_t got = 0;
      reading_ = MakeRoom(slot, slot.packedLength) &&
                 ReadPacked(input_, slot.packed, slot.packedLength, got);
      packedRead_ += got;
      if (!reading_) {
        held_ = got;
        return;
      }
      pipeline_.Queue(read_++);
    }
  }

  // After an output failure nothing more is written, but the stream goes
  // on being inflated, as with one inflater.
  void Write(const Slot& slot) {
    if (!outputFailed_) outputFailed_ = !WritePlain(output_, slot);
    window_.Append(slot.plain, slot.plainLength);
    given_ += slot.plainLength;
  }

  void HandOn(RestInflater& rest) {
    PackedPiece pieces[kMostWorkers + 2];
    uint32_t pieceCount = 0;
    for (uint64_t segment = written_; segment < read_; ++segment) {
      const Slot& slot = pipeline_.SlotOf(segment);
      pieces[pieceCount++] = {slot.packed, slot.packedLength};
    }
    if (!reading_ && held_ > 0) pieces[pieceCount++] = {pipeline_.SlotOf(read_).packed, held_};
    rest.InflateRest({window_.Bytes(), window_.Length(), given_, pieces, pieceCount, packedRead_});
  }

  QNStorage& input_;
  QNStorage& output_;
  const QNSegmentTable& table_;
  const int32_t expected_;
  const uint32_t count_;
  Pipeline pipeline_;
  Window window_;
  uint64_t read_ = 0;     // segments read and queued
  uint64_t written_ = 0;  // segments accepted and written
  bool reading_ = true;
  uint32_t held_ = 0;  // bytes of segment read_ in its slot once reading stopped
  uint32_t packedRead_ = 0;
  uint32_t given_ = 0;
  bool outputFailed_ = false;
};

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

bool InflateSegments(QNStorage& input, QNStorage& output, const QNSegmentTable& table,
                     int32_t expected, int16_t workers, RestInflater& rest) {
  SegmentRun run(input, output, table, expected, workers);
  if (!run.Allocate()) return false;
  run.Run(rest);
  return true;
}

}  // namespace qn
