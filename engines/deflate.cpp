// The deflate engines: raw deflate streams through zlib.
//
// zlib reads straight out of the input storage's I/O buffer and writes
// straight into the output storage's I/O buffer; every time it has produced
// output, exactly those bytes are flushed, and it gets the whole buffer again.
// So a storage's buffer holds nothing of a stream between zlib calls, and the
// storages compute the CRC-32 and report progress as their buffers move.
//
// Given a segment table that fits the data (SetSegments), decompression
// runs on workers instead (parallel_inflate.cpp), as far as the table holds;
// from there on, the one inflater here goes on with the rest of the stream.
//
// Decompression goes on while input remains and the stream has not ended: an
// inflate call may consume input and produce nothing (when all that is left
// of an input buffer, or of the length, is part of a code or a block header),
// which is no reason to stop. It ends at the end of the stream, on a zlib error, or
// when the input or the length is used up; the last two before the stream's
// end are reported as a read error, since the data is then incomplete.
#include "quarnelite/deflate.h"

#include <cstring>

#include "engines/buffer_access.h"
#include "engines/engine_call.h"
#include "engines/parallel_inflate.h"
#include "engines/zlib_calls.h"
#include "quarnelite/storage.h"

namespace {

const char kStored[] = "Stored";
const char kDeflateFast[] = "Deflate Fast";
const char kDeflateNormal[] = "Deflate Normal";
const char kDeflateMaximum[] = "Deflate Maximum";
const char kDeflateUnknown[] = "???";
const char kInflate[] = "Inflate";

// Raw streams of ZIP use a 32 KB window.
const int kInflateWindowBits = -15;

// The outcome of driving a stream, apart from zlib's own results.
const int kOutputFailed = 1000;
const int kInputEnded = 1001;
const int kOutputTooLarge = 1002;
const int kOutputTooSmall = 1003;

const char* TypeStringOf(int16_t level) {
  if (level == 0) return kStored;
  if (level == 1) return kDeflateFast;
  if (level >= 2 && level <= 8) return kDeflateNormal;
  if (level == 9) return kDeflateMaximum;
  return kDeflateUnknown;
}

// zlib's levels are 0 to 9; anything else asks for its default.
int16_t LevelOf(int16_t level) {
  return level >= 0 && level <= 9 ? level : Z_DEFAULT_COMPRESSION;
}

int16_t OptionOfLevel(int16_t level) {
  if (level == 1) return 2;
  if (level == 9) return 1;
  return 0;
}

// The deflate option a Clone request asks for, or -1 for no deflate engine.
int16_t OptionOfRequest(int16_t type) {
  switch (type) {
    case QN_COMPRESSION_ANY:
    case QN_COMPRESSION_DEFLATE:
      return 0;
    case QN_COMPRESSION_DEFLATE_MAXIMUM:
      return 1;
    case QN_COMPRESSION_DEFLATE_FAST:
      return 2;
    case QN_COMPRESSION_DEFLATE_SUPER_FAST:
      return 3;
  }
  return -1;
}

bool RequestsCopy(int16_t type) {
  return type == QN_COMPRESSION_COPY || type == QN_COMPRESSION_STORED;
}

bool InError(const QNStorage& storage) {
  return storage.status.GetStatusCode() < 0;
}

using qn::BufferAccess;
using qn::Unread;

void AimOutput(z_stream& stream, const BufferAccess& output) {
  stream.next_out = output.buffer;
  stream.avail_out = output.bufferSize;
}

// Flushes what zlib produced and gives zlib the whole output buffer again:
// once zlib has filled the buffer, or at the end of the stream (`last`), so
// that the output is written in whole buffers. On a failed flush the bytes
// are dropped, so that nothing is left pending (nor counted as pending) for
// zlib to overwrite; the error stays in the output's status. Returns false
// when the output is in error.
bool HandOver(z_stream& stream, const BufferAccess& output, bool last) {
  uint16_t produced = static_cast<uint16_t>(output.bufferSize - stream.avail_out);
  if (produced > 0 && (last || stream.avail_out == 0)) {
    output.writeIndex = produced;
    output.storage.FlushBuffer();
    output.writeIndex = 0;
    output.crcCounted = 0;
    AimOutput(stream, output);
  }
  return !InError(output.storage);
}

// Deflate writes behind the bytes already pending in the output buffer and
// flushes only a full buffer: its last bytes stay pending, as the copy
// engine's do, so that a small entry and its header leave in one write (and
// the header can still be changed there).
void AimDeflateOutput(z_stream& stream, const BufferAccess& output) {
  stream.next_out = output.buffer + output.writeIndex;
  stream.avail_out = static_cast<uInt>(output.bufferSize - output.writeIndex);
}

// Returns false when the output is in error.
bool HandOverDeflated(z_stream& stream, const BufferAccess& output) {
  output.writeIndex = static_cast<uint16_t>(output.bufferSize - stream.avail_out);
  if (stream.avail_out == 0) {
    output.storage.FlushBuffer();
    output.writeIndex = 0;
    output.crcCounted = 0;
    AimDeflateOutput(stream, output);
  }
  return !InError(output.storage);
}

// Gives deflate the whole unread part of the input buffer and marks it
// consumed. Returns false when the input is used up.
bool FeedDeflate(z_stream& stream, const BufferAccess& input) {
  uint32_t count = Unread(input);
  if (count == 0) return false;
  stream.next_in = input.buffer + input.readIndex;
  stream.avail_in = count;
  input.readIndex = input.loadedCount;
  return true;
}

// Gives inflate the next piece of input, never more than `remaining` bytes,
// and marks it consumed. Returns false when nothing is left: the end of the
// input, a read failure, or the length used up.
bool FeedInflate(z_stream& stream, const BufferAccess& input, uint32_t& remaining) {
  if (remaining == 0) return false;
  uint32_t count = Unread(input);
  if (count == 0) return false;
  if (count > remaining) count = remaining;
  remaining -= count;
  stream.next_in = input.buffer + input.readIndex;
  stream.avail_in = count;
  input.readIndex = static_cast<uint16_t>(input.readIndex + count);
  return true;
}

// What inflate reads: compressed bytes already in memory (those the
// parallel inflater read ahead), then the input, never more than
// `remaining` bytes of it.
struct InflateInput {
  const BufferAccess& storage;
  uint32_t remaining;
  const qn::PackedPiece* pieces;
  uint32_t pieceCount;

  // Gives inflate the next piece; false when nothing is left.
  bool Feed(z_stream& stream) {
    while (pieceCount > 0) {
      const qn::PackedPiece piece = *pieces++;
      --pieceCount;
      if (piece.length == 0) continue;
      stream.next_in = const_cast<uint8_t*>(piece.bytes);
      stream.avail_in = piece.length;
      return true;
    }
    return FeedInflate(stream, storage, remaining);
  }
};

// The whole input into a finished stream. Returns Z_STREAM_END, zlib's
// error, or kOutputFailed.
int DeflateAll(z_stream& stream, const BufferAccess& input, const BufferAccess& output) {
  const qn::ZlibCalls& zlib = qn::Zlib();
  for (;;) {
    if (stream.avail_in == 0 && !FeedDeflate(stream, input)) break;
    int result = zlib.runDeflate(&stream, Z_NO_FLUSH);
    if (!HandOverDeflated(stream, output)) return kOutputFailed;
    if (result != Z_OK) return result;
  }
  // The input is used up, whether by its end or by a read failure: finish
  // the stream with what was read.
  for (;;) {
    int result = zlib.runDeflate(&stream, Z_FINISH);
    if (!HandOverDeflated(stream, output)) return kOutputFailed;
    if (result == Z_STREAM_END) return result;
    if (result != Z_OK) return result;
  }
}

// The plain bytes a stream has given so far, against the expected size.
struct OutputCount {
  const int32_t expected;  // -1: no limit
  uint32_t given;
  // Bytes of the `produced` ones in the buffer that still fit.
  uint32_t Fitting(uint32_t produced) const {
    if (expected < 0) return produced;
    const uint32_t room = static_cast<uint32_t>(expected) - given;
    return produced < room ? produced : room;
  }
};

// Inflates until the end of the stream, `count.given` plain bytes into it.
// Returns Z_STREAM_END, zlib's error, kInputEnded when the input or the
// length ran out first, or kOutputTooLarge / kOutputTooSmall against the
// expected size. A failed output does not stop the loop: the rest of the
// stream is still read. Bytes beyond the expected size stay in the buffer,
// never flushed.
int InflateAll(z_stream& stream, InflateInput& input, const BufferAccess& output,
               OutputCount count) {
  const qn::ZlibCalls& zlib = qn::Zlib();
  bool inputLeft = true;
  for (;;) {
    if (stream.avail_in == 0 && inputLeft) inputLeft = input.Feed(stream);
    int result = zlib.runInflate(&stream, Z_NO_FLUSH);
    const uint32_t produced = output.bufferSize - stream.avail_out;
    const uint32_t fitting = count.Fitting(produced);
    if (fitting < produced) {
      stream.avail_out = output.bufferSize - fitting;
      HandOver(stream, output, true);
      return kOutputTooLarge;
    }
    const bool last = result != Z_OK;
    if (produced > 0 && (last || stream.avail_out == 0)) count.given += produced;
    HandOver(stream, output, last);
    if (result == Z_STREAM_END) {
      const bool tooSmall =
          count.expected >= 0 && count.given < static_cast<uint32_t>(count.expected);
      return tooSmall ? kOutputTooSmall : result;
    }
    // No progress was possible: every byte given has been used, and the
    // output buffer was free, so the input is exhausted.
    if (result == Z_BUF_ERROR) return kInputEnded;
    if (result != Z_OK) return result;
  }
}

// The engine's own verdict on how the stream ended; the storages' errors,
// if any, take precedence in Outcome.
void RecordInflateResult(QNStatus& status, int result, const z_stream& stream,
                         const QNStorage& input, const QNStorage& output) {
  const char* name = input.name.GetSafeName();
  switch (result) {
    case Z_STREAM_END:
      return;
    case kOutputTooLarge:
      status.SetError(QN_READ_ERROR, "%s is larger than its directory says",
                      output.name.GetSafeName());
      return;
    case kOutputTooSmall:
      status.SetError(QN_READ_ERROR, "%s is smaller than its directory says",
                      output.name.GetSafeName());
      return;
    case kInputEnded:
      status.SetError(QN_READ_ERROR, "Deflate data of %s ends before the end of its stream", name);
      return;
    case Z_DATA_ERROR:
      status.SetError(QN_READ_ERROR, "Deflate data of %s is corrupt: %s", name,
                      stream.msg ? stream.msg : "invalid data");
      return;
    case Z_MEM_ERROR:
      status.SetError(QN_MEMORY_ALLOCATION_FAILURE, "Inflate engine ran out of memory on %s", name);
      return;
  }
  status.SetError(QN_READ_ERROR, "Inflate engine failed on %s. ZLIB returned %d", name, result);
}

// The one inflater: from the stream's start, or from where the parallel
// inflater hands the stream on, with the window and the bytes it had.
class SequentialInflater : public qn::RestInflater {
 public:
  SequentialInflater(QNStatus& status, QNStorage& input, QNStorage& output, int32_t length,
                     int32_t expected)
      : status_(status), input_(input), output_(output), length_(length), expected_(expected) {}

  void InflateRest(const qn::StreamRest& rest) override {
    BufferAccess in(input_);
    BufferAccess out(output_);
    // Bytes the parallel inflater wrote may still be pending.
    if (out.writeIndex > 0) output_.FlushBuffer();
    const qn::ZlibCalls& zlib = qn::Zlib();
    z_stream stream;
    std::memset(&stream, 0, sizeof stream);
    int result = zlib.initInflate(&stream, kInflateWindowBits);
    if (result != Z_OK) {
      zlib.endInflate(&stream);
      status_.SetError(QN_CANT_CREATE_ENGINE, "Error creating inflate engine. ZLIB returned %d\n",
                       result);
      return;
    }
    if (rest.windowLength > 0) {
      result = inflateSetDictionary(&stream, rest.window, rest.windowLength);
    }
    if (result == Z_OK) {
      AimOutput(stream, out);
      // -1 counts down from 4,294,967,295: in practice, no limit.
      InflateInput input = {in, static_cast<uint32_t>(length_) - rest.packedRead, rest.pieces,
                            rest.pieceCount};
      result = InflateAll(stream, input, out, {expected_, rest.given});
    }
    RecordInflateResult(status_, result, stream, input_, output_);
    zlib.endInflate(&stream);
  }

 private:
  QNStatus& status_;
  QNStorage& input_;
  QNStorage& output_;
  const int32_t length_;
  const int32_t expected_;
};

}  // namespace

QNPkCompressor::QNPkCompressor(int16_t levelArgument, int16_t windowBitsArgument,
                               int16_t memoryLevelArgument)
    : QNCompressor(QN_COMPRESSION_DEFLATE, TypeStringOf(levelArgument)),
      deflateOption(OptionOfLevel(levelArgument)),
      level(LevelOf(levelArgument)),
      windowBits(windowBitsArgument),
      memoryLevel(memoryLevelArgument) {}

QNPkCompressor::~QNPkCompressor() {}

QNCompressor* QNPkCompressor::Clone(int16_t type) const {
  if (RequestsCopy(type)) return new QNCopyCompressor;
  if (type == QN_COMPRESSION_DEFLATE_PARALLEL) {
    QNPkParallelCompressor* parallel = new QNPkParallelCompressor(level, windowBits, memoryLevel);
    if (parallel) parallel->deflateOption = 0;
    return parallel;
  }
  int16_t option = OptionOfRequest(type);
  if (option < 0) return nullptr;
  QNPkCompressor* clone = new QNPkCompressor(level, windowBits, memoryLevel);
  if (clone) clone->deflateOption = option;
  return clone;
}

int16_t QNPkCompressor::Compress(QNStorage& input, QNStorage& output) {
  qn::EngineCall call(*this, input, output);
  if (call.Refused()) return call.Refusal();
  input.InitCrc32(0xFFFFFFFF);

  const qn::ZlibCalls& zlib = qn::Zlib();
  z_stream stream;
  std::memset(&stream, 0, sizeof stream);
  // Negative window bits: a raw stream without header and trailer.
  int result = zlib.initDeflate(&stream, level, -windowBits, memoryLevel);
  if (result != Z_OK) {
    zlib.endDeflate(&stream);
    return status.SetError(QN_CANT_CREATE_ENGINE,
                           "Error creating deflate engine. ZLIB returned %d\n", result);
  }
  // An output being read drops its loaded block first, and a full buffer
  // goes out; bytes written before the call otherwise stay pending, and the
  // deflated ones follow them.
  if (output.writeIndex == 0 || output.writeIndex >= output.bufferSize) output.FlushBuffer();
  if (!InError(output)) {
    BufferAccess in(input);
    BufferAccess out(output);
    AimDeflateOutput(stream, out);
    result = DeflateAll(stream, in, out);
    if (result != Z_STREAM_END && result != kOutputFailed) {
      status.SetError(QN_WRITE_ERROR, "Deflate engine failed writing %s. ZLIB returned %d\n",
                      output.name.GetSafeName(), result);
    }
  }
  zlib.endDeflate(&stream);
  return Outcome(input, output);
}

QNPkDecompressor::QNPkDecompressor()
    : QNDecompressor(QN_COMPRESSION_DEFLATE, kInflate), deflateOption(0) {}

QNPkDecompressor::~QNPkDecompressor() {}

QNDecompressor* QNPkDecompressor::Clone(int16_t type) const {
  if (RequestsCopy(type)) return new QNCopyDecompressor;
  int16_t option = OptionOfRequest(type);
  if (option < 0) return nullptr;
  QNPkDecompressor* clone = new QNPkDecompressor;
  if (clone) clone->deflateOption = option;
  return clone;
}

int16_t QNPkDecompressor::Decompress(QNStorage& input, QNStorage& output, int32_t length) {
  qn::EngineCall call(*this, input, output);
  if (call.Refused()) return call.Refusal();
  output.InitCrc32(0xFFFFFFFF);
  output.FlushBuffer();
  if (InError(output)) return Outcome(input, output);
  // A table that does not fit the sizes is ignored: the stream is still one
  // ordinary deflate stream. So is one that finds no memory for its slots.
  SequentialInflater sequential(status, input, output, length, expectedSize);
  if (segments != nullptr && segmentWorkers > 1 &&
      qn::SegmentsFit(*segments, length, expectedSize) &&
      qn::InflateSegments(input, output, *segments, expectedSize, segmentWorkers, sequential)) {
    return Outcome(input, output);
  }
  sequential.InflateRest({nullptr, 0, 0, nullptr, 0, 0});
  return Outcome(input, output);
}
