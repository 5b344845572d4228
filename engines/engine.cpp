// The engine base and the binary-copy engines.
//
// The copy engines move bytes straight from the input's loaded block into
// the output's buffer; the storages load and flush whole buffers, compute
// the CRC-32 and report progress. Nothing is allocated during a call.
#include "quarnelite/engine.h"

#include <cstring>

#include "engines/buffer_access.h"
#include "engines/engine_call.h"
#include "quarnelite/storage.h"

namespace {

const char kBinaryCopy[] = "Binary copy";

bool ServesCopy(int16_t type) {
  return type == QN_COMPRESSION_ANY || type == QN_COMPRESSION_COPY;
}

// Moves up to `limit` bytes, stopping early at the end of the input or on a
// read failure; returns the count taken from the input. Once the output
// fails to flush, the bytes are dropped (the error stays in its status) and
// the input is still read, so that its CRC-32 and length come out whole.
uint32_t MoveBytes(QNStorage& from, QNStorage& to, uint32_t limit) {
  const qn::BufferAccess input(from);
  const qn::BufferAccess output(to);
  uint32_t moved = 0;
  while (moved < limit) {
    uint32_t count = qn::Unread(input);
    if (count == 0) break;
    if (count > limit - moved) count = limit - moved;
    if (output.writeIndex >= output.bufferSize || output.buffer == nullptr) to.FlushBuffer();
    if (to.status.GetStatusCode() >= 0) {
      const uint32_t space = static_cast<uint32_t>(output.bufferSize - output.writeIndex);
      if (count > space) count = space;
      std::memcpy(output.buffer + output.writeIndex, input.buffer + input.readIndex, count);
      output.writeIndex = static_cast<uint16_t>(output.writeIndex + count);
    }
    input.readIndex = static_cast<uint16_t>(input.readIndex + count);
    moved += count;
  }
  return moved;
}

}  // namespace

QNEngine::QNEngine(QNCompressionType type, const char* text)
    : compressionType(type), typeString(text) {}

QNEngine::~QNEngine() {}

int16_t QNEngine::WriteEngineData(QNStorage* storage) {
  return storage->WriteKwShort(0);
}

int16_t QNEngine::ReadEngineData(QNStorage* storage) {
  int16_t discarded = 0;
  return storage->ReadKwShort(discarded);
}

int16_t QNEngine::TakeStatus(const QNStatus& from) {
  status = from;
  return status.GetStatusCode();
}

int16_t QNEngine::Outcome(const QNStorage& input, const QNStorage& output) {
  if (input.status.GetStatusCode() < 0) return TakeStatus(input.status);
  if (output.status.GetStatusCode() < 0) return TakeStatus(output.status);
  return status.GetStatusCode();
}

QNCompressor::QNCompressor(QNCompressionType type, const char* text) : QNEngine(type, text) {}

QNDecompressor::QNDecompressor(QNCompressionType type, const char* text)
    : QNEngine(type, text), expectedSize(-1), segments(nullptr), segmentWorkers(1) {}

QNCopyCompressor::QNCopyCompressor() : QNCompressor(QN_COMPRESSION_COPY, kBinaryCopy) {}

QNCopyCompressor::~QNCopyCompressor() {}

QNCompressor* QNCopyCompressor::Clone(int16_t type) const {
  return ServesCopy(type) ? new QNCopyCompressor : nullptr;
}

int16_t QNCopyCompressor::Compress(QNStorage& input, QNStorage& output) {
  qn::EngineCall call(*this, input, output);
  if (call.Refused()) return call.Refusal();
  input.InitCrc32(0xFFFFFFFF);
  MoveBytes(input, output, UINT32_MAX);
  return Outcome(input, output);
}

QNCopyDecompressor::QNCopyDecompressor() : QNDecompressor(QN_COMPRESSION_COPY, kBinaryCopy) {}

QNCopyDecompressor::~QNCopyDecompressor() {}

QNDecompressor* QNCopyDecompressor::Clone(int16_t type) const {
  return ServesCopy(type) ? new QNCopyDecompressor : nullptr;
}

int16_t QNCopyDecompressor::Decompress(QNStorage& input, QNStorage& output, int32_t length) {
  qn::EngineCall call(*this, input, output);
  if (call.Refused()) return call.Refusal();
  output.InitCrc32(0xFFFFFFFF);
  const char* name = output.name.GetSafeName();
  if (expectedSize >= 0 && length >= 0 && length != expectedSize) {
    status.SetError(QN_READ_ERROR, "%s: %ld stored bytes for %ld plain bytes", name, (long)length,
                    (long)expectedSize);
    return Outcome(input, output);
  }
  // -1 counts down from 4,294,967,295: in practice, until the input ends.
  uint32_t remaining = static_cast<uint32_t>(expectedSize >= 0 ? expectedSize : length);
  remaining -= MoveBytes(input, output, remaining);
  if (expectedSize >= 0 && remaining != 0) {
    status.SetError(QN_READ_ERROR, "%s is smaller than its directory says", name);
  } else if (expectedSize >= 0 && length < 0 && input.ReadChar() >= 0) {
    status.SetError(QN_READ_ERROR, "%s is larger than its directory says", name);
  }
  return Outcome(input, output);
}
