// The parallel deflate engine. The calling thread reads the input into
// numbered blocks, each with the last 32 KB of the block before it as its
// dictionary, and hands them to workers through a ring of slots; a worker
// deflates a block into its slot with a sync flush (the last block with the
// end of the stream), and the calling thread writes the finished blocks in
// order and frees their slots for the next ones. A slot is free, queued,
// or done; its number says which block it holds (block n lives in slot
// n % slots), so the ring keeps the blocks in order by itself. The first
// block of every segment goes without a dictionary, and the calling thread
// adds up each segment's compressed length as it writes the blocks.
#include <zlib.h>

#include <cstring>

#include "engines/engine_call.h"
#include "engines/slot_pipeline.h"
#include "engines/zlib_calls.h"
#include "foundation/allocator.h"
#include "host/threads.h"
#include "quarnelite/deflate.h"
#include "quarnelite/storage.h"

namespace {

const uint32_t kWindow = 32 * 1024;
const uint32_t kBlock = QNPkParallelCompressor::kBlockSize;
const int16_t kMostWorkers = 64;
const uint32_t kSlotsPerWorker = 2;

struct Settings {
  int level;
  int windowBits;  // negative: raw
  int memoryLevel;
};

struct Slot {
  uint8_t* plain;  // dictionary, then the data
  uint32_t dictionary;
  uint32_t length;
  bool last;
  uint8_t* packed;
  uint32_t packedLength;
  uint32_t packedCapacity;
  int result;       // Z_OK or zlib's failure
  bool setUpFailed;  // the failure was setting up the stream

  ~Slot() {
    qn::Free(plain);
    qn::Free(packed);
  }
};

// One worker's deflate state, set up on its first block and reset between
// blocks.
class BlockDeflater {
 public:
  explicit BlockDeflater(const Settings& settings) : settings_(settings), ready_(false) {
    std::memset(&stream_, 0, sizeof stream_);
  }
  ~BlockDeflater() {
    if (ready_) qn::Zlib().endDeflate(&stream_);
  }
  BlockDeflater(const BlockDeflater&) = delete;
  BlockDeflater& operator=(const BlockDeflater&) = delete;

  // Sets up the state (or resets it): Z_OK or zlib's result.
  int Begin() {
    if (ready_) return deflateReset(&stream_);
    int result = qn::Zlib().initDeflate(&stream_, settings_.level, settings_.windowBits,
                                        settings_.memoryLevel);
    if (result != Z_OK) {
      qn::Zlib().endDeflate(&stream_);
      std::memset(&stream_, 0, sizeof stream_);
      return result;
    }
    ready_ = true;
    return Z_OK;
  }

  void Run(Slot& slot) {
    slot.result = Begin();
    slot.setUpFailed = slot.result != Z_OK;
    if (slot.setUpFailed) return;
    if (slot.dictionary > 0) deflateSetDictionary(&stream_, slot.plain, slot.dictionary);
    slot.result = Deflate(slot);
  }

 private:
  // Room for the whole block's output; grows if zlib asks for more.
  bool Room(Slot& slot, uint32_t needed) {
    if (slot.packedCapacity >= needed) return true;
    void* larger = qn::Reallocate(slot.packed, needed);
    if (!larger) return false;
    slot.packed = static_cast<uint8_t*>(larger);
    slot.packedCapacity = needed;
    return true;
  }

  int Deflate(Slot& slot) {
    const int flush = slot.last ? Z_FINISH : Z_SYNC_FLUSH;
    // The bound of a finished stream, and the sync flush's marker beyond it.
    uint32_t needed = static_cast<uint32_t>(deflateBound(&stream_, slot.length)) + 16;
    if (!Room(slot, needed)) return Z_MEM_ERROR;
    stream_.next_in = slot.plain + slot.dictionary;
    stream_.avail_in = slot.length;
    stream_.next_out = slot.packed;
    stream_.avail_out = slot.packedCapacity;
    for (;;) {
      int result = qn::Zlib().runDeflate(&stream_, flush);
      if (result == Z_STREAM_END) break;
      if (result != Z_OK && result != Z_BUF_ERROR) return result;
      if (!slot.last && stream_.avail_in == 0 && stream_.avail_out > 0) break;
      if (result == Z_BUF_ERROR && stream_.avail_out > 0) return result;
      uint32_t used = slot.packedCapacity - stream_.avail_out;
      if (!Room(slot, slot.packedCapacity * 2)) return Z_MEM_ERROR;
      stream_.next_out = slot.packed + used;
      stream_.avail_out = slot.packedCapacity - used;
    }
    slot.packedLength = slot.packedCapacity - stream_.avail_out;
    return Z_OK;
  }

  const Settings settings_;
  z_stream stream_;
  bool ready_;
};

// The ring of slots and the workers that deflate what is queued in it.
using Pipeline = qn::SlotPipeline<Slot, BlockDeflater, Settings>;

// Allocates the ring, with room in every slot for a block and its
// dictionary; false when memory runs out.
bool AllocateRing(Pipeline& pipeline) {
  if (!pipeline.Allocate()) return false;
  for (uint32_t i = 0; i < pipeline.SlotCount(); ++i) {
    uint8_t*& plain = pipeline.SlotOf(i).plain;
    plain = static_cast<uint8_t*>(qn::Allocate(kWindow + kBlock));
    if (!plain) return false;
  }
  return true;
}

// Reads blocks from the input: each starts with the 32 KB before it, and one
// byte read ahead tells whether it is the last.
class BlockReader {
 public:
  explicit BlockReader(QNStorage& input) : input_(input), ahead_(-1) {}

  // Fills the slot with the next block; false when the input failed.
  bool Next(Slot& slot, const Slot* previous) {
    slot.dictionary = 0;
    if (previous) {
      // The previous block's data follows its own dictionary, so a short
      // block still hands on a whole window where there is one.
      const uint32_t behind = previous->dictionary + previous->length;
      const uint32_t keep = behind < kWindow ? behind : kWindow;
      std::memcpy(slot.plain, previous->plain + behind - keep, keep);
      slot.dictionary = keep;
    }
    uint8_t* data = slot.plain + slot.dictionary;
    uint32_t length = 0;
    if (ahead_ >= 0) data[length++] = static_cast<uint8_t>(ahead_);
    while (length < kBlock) {
      uint32_t want = kBlock - length;
      if (want > 0x7FFF) want = 0x7FFF;
      uint16_t got = input_.ReadBuffer(data + length, static_cast<uint16_t>(want));
      length += got;
      if (got < want) break;
    }
    ahead_ = length == kBlock ? input_.ReadChar() : -1;
    if (ahead_ < 0) ahead_ = -1;
    slot.length = length;
    slot.last = ahead_ < 0;
    return input_.status.GetStatusCode() >= 0;
  }

 private:
  QNStorage& input_;
  int16_t ahead_;
};

int16_t WorkerCount(int16_t asked, int32_t inputSize) {
  int16_t workers = asked > 0 ? asked : qn::UsableProcessorCount();
  if (workers > kMostWorkers) workers = kMostWorkers;
  if (inputSize >= 0) {
    int64_t blocks = (int64_t{inputSize} + kBlock - 1) / kBlock;
    if (blocks < workers) workers = static_cast<int16_t>(blocks < 1 ? 1 : blocks);
  }
  return workers;
}

// Which blocks start a segment, and the compressed length of each segment
// as its blocks are written, into the engine's table. A table that cannot
// be kept (out of memory) is dropped whole; one of a single segment too.
class SegmentCounter {
 public:
  SegmentCounter(QNSegmentTable& table, int32_t segmentSize)
      : table_(table),
        blocksPerSegment_(static_cast<uint64_t>(segmentSize) / kBlock),
        length_(0),
        keeping_(blocksPerSegment_ > 0) {
    table_.Reset(keeping_ ? static_cast<uint32_t>(segmentSize) : 0);
  }

  bool StartsSegment(uint64_t block) const {
    return blocksPerSegment_ > 0 && block % blocksPerSegment_ == 0;
  }

  void Written(uint64_t block, const Slot& slot) {
    if (!keeping_) return;
    length_ += slot.packedLength;
    if (!slot.last && !StartsSegment(block + 1)) return;
    keeping_ = length_ <= UINT32_MAX && table_.Add(static_cast<uint32_t>(length_));
    length_ = 0;
  }

  void Finish(bool failed) {
    if (failed || !keeping_ || table_.GetCount() < 2) table_.Reset(0);
  }

 private:
  QNSegmentTable& table_;
  const uint64_t blocksPerSegment_;
  uint64_t length_;
  bool keeping_;
};

// Writes a finished block's stream; false when the output failed.
bool WriteBlock(QNStorage& output, const Slot& slot) {
  uint32_t written = 0;
  while (written < slot.packedLength) {
    uint32_t count = slot.packedLength - written;
    if (count > 0x7FFF) count = 0x7FFF;
    if (output.WriteBuffer(slot.packed + written, static_cast<uint16_t>(count)) != count)
      return false;
    written += count;
  }
  return output.status.GetStatusCode() >= 0;
}

}  // namespace

QNPkParallelCompressor::QNPkParallelCompressor(int16_t levelArgument, int16_t windowBitsArgument,
                                               int16_t memoryLevelArgument, int16_t workersArgument,
                                               int32_t thresholdArgument)
    : QNPkCompressor(levelArgument, windowBitsArgument, memoryLevelArgument),
      workers(workersArgument < 0 ? 0 : workersArgument),
      threshold(thresholdArgument < 0 ? 0 : thresholdArgument),
      segmentSize(kDefaultSegmentSize) {}

QNPkParallelCompressor::~QNPkParallelCompressor() {}

void QNPkParallelCompressor::SetSegmentSize(int32_t bytes) {
  if (bytes <= 0) {
    segmentSize = 0;
    return;
  }
  const int64_t blocks = (int64_t{bytes} + kBlock - 1) / kBlock;
  segmentSize = static_cast<int32_t>(blocks * kBlock > INT32_MAX ? INT32_MAX / kBlock * kBlock
                                                                 : blocks * kBlock);
}

QNCompressor* QNPkParallelCompressor::Clone(int16_t type) const {
  QNCompressor* plain = QNPkCompressor::Clone(type);
  if (!plain || plain->GetCompressionType() != QN_COMPRESSION_DEFLATE) return plain;
  int16_t option = static_cast<QNPkCompressor*>(plain)->deflateOption;
  delete plain;
  QNPkParallelCompressor* clone =
      new QNPkParallelCompressor(level, windowBits, memoryLevel, workers, threshold);
  if (clone) {
    clone->deflateOption = option;
    clone->segmentSize = segmentSize;
  }
  return clone;
}

int16_t QNPkParallelCompressor::Compress(QNStorage& input, QNStorage& output) {
  segments.Reset(0);
  qn::EngineCall call(*this, input, output);
  if (call.Refused()) return call.Refusal();
  if (input.size >= 0 && input.size < threshold) return QNPkCompressor::Compress(input, output);

  const Settings settings = {level, -windowBits, memoryLevel};
  // The calling thread's own state checks the settings before anything moves.
  {
    BlockDeflater check(settings);
    int result = check.Begin();
    if (result != Z_OK) {
      return status.SetError(QN_CANT_CREATE_ENGINE,
                             "Error creating deflate engine. ZLIB returned %d\n", result);
    }
  }
  const int16_t workerCount = WorkerCount(workers, input.size);
  Pipeline pipeline(settings, static_cast<uint32_t>(workerCount) * kSlotsPerWorker, workerCount);
  // Without room for the blocks, one stream still does the work.
  if (!AllocateRing(pipeline)) return QNPkCompressor::Compress(input, output);
  pipeline.StartWorkers();

  input.InitCrc32(0xFFFFFFFF);
  BlockReader reader(input);
  SegmentCounter counter(segments, segmentSize);
  uint64_t read = 0;
  uint64_t written = 0;
  bool ended = false;
  bool failed = false;
  while (!failed) {
    while (!ended && read - written < pipeline.SlotCount()) {
      const Slot* previous =
          read > 0 && !counter.StartsSegment(read) ? &pipeline.SlotOf(read - 1) : nullptr;
      Slot& slot = pipeline.SlotOf(read);
      if (!reader.Next(slot, previous)) {
        failed = true;
        break;
      }
      ended = slot.last;
      pipeline.Queue(read++);
    }
    if (failed || written == read) break;
    const Slot& slot = pipeline.Finished(written);
    if (slot.setUpFailed) {
      status.SetError(QN_CANT_CREATE_ENGINE, "Error creating deflate engine. ZLIB returned %d\n",
                      slot.result);
      failed = true;
    } else if (slot.result != Z_OK) {
      status.SetError(QN_WRITE_ERROR, "Deflate engine failed writing %s. ZLIB returned %d\n",
                      output.name.GetSafeName(), slot.result);
      failed = true;
    } else if (!WriteBlock(output, slot)) {
      failed = true;
    } else {
      counter.Written(written, slot);
    }
    pipeline.Release(written++);
  }
  pipeline.Stop();
  if (!failed) output.FlushBuffer();
  counter.Finish(failed);
  return Outcome(input, output);
}
