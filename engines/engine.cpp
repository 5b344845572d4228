// The engine base and the binary-copy engines.
//
// The copy engines move single bytes through the storages' inline character
// operations; the storages load and flush whole buffers underneath, compute
// the CRC-32 and report progress. Nothing is allocated during a call.
#include "quarnelite/engine.h"

#include "engines/engine_call.h"
#include "quarnelite/storage.h"

namespace {

const char kBinaryCopy[] = "Binary copy";

bool ServesCopy(int16_t type) {
  return type == QN_COMPRESSION_ANY || type == QN_COMPRESSION_COPY;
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
  // A failed flush drops the byte and keeps the error in the output's status;
  // the input is still read to its end.
  for (;;) {
    int16_t c = input.ReadChar();
    if (c < 0) break;
    output.WriteChar(c);
  }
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
  while (remaining != 0) {
    int16_t c = input.ReadChar();
    if (c < 0) break;
    output.WriteChar(c);
    --remaining;
  }
  if (expectedSize >= 0 && remaining != 0) {
    status.SetError(QN_READ_ERROR, "%s is smaller than its directory says", name);
  } else if (expectedSize >= 0 && length < 0 && input.ReadChar() >= 0) {
    status.SetError(QN_READ_ERROR, "%s is larger than its directory says", name);
  }
  return Outcome(input, output);
}
