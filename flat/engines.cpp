// Flat functions of compressors and decompressors: the copy and deflate
// engines, running them, what they are, the deflate option, and their status.
#include "flat/flat_internal.h"
#include "quarnelite/deflate.h"
#include "quarnelite/engine.h"
#include "quarnelite/flat.h"
#include "quarnelite/storage.h"

using qn::flat::HostString;

namespace {

// The library's classes carry no run-time type information across the
// interface, but only its deflate engines hold the deflate type code.
QNPkCompressor* AsDeflate(QNCompressor* compressor) {
  // The type code stands in for a checked cast: null and every other engine give null, so callers
  // need only one test before they touch deflateOption.
  if (!compressor || compressor->GetCompressionType() != QN_COMPRESSION_DEFLATE) return nullptr;
  return static_cast<QNPkCompressor*>(compressor);
}

// The same test for decompressors; the handle's type picks the overload.
QNPkDecompressor* AsDeflate(QNDecompressor* decompressor) {
  if (!decompressor || decompressor->GetCompressionType() != QN_COMPRESSION_DEFLATE) {
    return nullptr;
  }
  return static_cast<QNPkDecompressor*>(decompressor);
}

// A missing engine answers QN_COMPRESSION_ANY, which no engine holds: 0
// would claim a copy engine.
int16_t TypeCodeOf(const QNEngine* engine) {
  return engine ? static_cast<int16_t>(engine->GetCompressionType())
                : static_cast<int16_t>(QN_COMPRESSION_ANY);
}

const char* TypeStringOf(const QNEngine* engine) {
  // Text also covers an engine that returns a null type string, so callers get a readable string
  // in either case.
  return engine ? qn::flat::Text(engine->GetTypeString()) : "";
}

}  // namespace

// ---- Compressors

QNCompressorHandle NewQNCopyCompressor(void) { return new QNCopyCompressor(); }

QNCompressorHandle NewQNPkCompressor(int16_t level, int16_t windowBits, int16_t memoryLevel) {
  // Each -2 is replaced on its own and other values pass through unchecked: (9, -2, -2) makes an
  // engine with level 9, window bits 15 and memory level 8.
  const qn::flat::DeflateSettings settings =
      qn::flat::DeflateSettingsOf(level, windowBits, memoryLevel);
  return new QNPkCompressor(settings.level, settings.windowBits, settings.memoryLevel);
}

// Deleting a null handle does nothing, so no check is needed.
void DeleteQNCompressor(QNCompressorHandle compressor) { delete compressor; }

int16_t QNCompress(QNCompressorHandle compressor, QNStorageHandle input, QNStorageHandle output) {
  // The handles are dereferenced into references on the next line, so all three must be checked
  // first. The engine's own result is then returned unchanged.
  if (!compressor || !input || !output) return QN_ILLEGAL_PARAMETER;
  return compressor->Compress(*input, *output);
}

int16_t QNCompressorGetTypeCode(QNCompressorHandle compressor) { return TypeCodeOf(compressor); }

const char* QNCompressorGetTypeString(QNCompressorHandle compressor) {
  return TypeStringOf(compressor);
}

QNHostString QNCompressorGetTypeStringVB(QNCompressorHandle compressor) {
  return HostString(TypeStringOf(compressor));
}

// Answers from the deflate option, not from the level the engine was built with. The scale is that
// of a directory record's level: option 2 reads as 3, and 0 means a copy engine, another type or a
// null handle.
int16_t QNPkCompressorLevel(QNCompressorHandle compressor) {
  const QNPkCompressor* deflate = AsDeflate(compressor);
  return deflate ? static_cast<int16_t>(deflate->deflateOption + 1) : 0;
}

// The option goes into the ZIP headers only; zlib keeps the engine's level.
void QNPkCompressorSetLevel(QNCompressorHandle compressor, int16_t option) {
  // The option is stored as given, without a range check and without the 1 that
  // QNPkCompressorLevel adds: after setting 2, that function returns 3. A null handle or an engine
  // of another type is silently left alone.
  if (QNPkCompressor* deflate = AsDeflate(compressor)) deflate->deflateOption = option;
}

// Sets the status back to QN_SUCCESS; a null handle is ignored.
void QNCompressorClearError(QNCompressorHandle compressor) { qn::flat::ClearError(compressor); }

// A null text sets the code alone, without a detail. A percent sign in the text is kept as it is.
int16_t QNCompressorSetError(QNCompressorHandle compressor, int16_t code, const char* text) {
  return qn::flat::SetError(compressor, code, text);
}

int16_t QNCompressorGetStatusCode(QNCompressorHandle compressor) {
  // A null handle answers QN_ILLEGAL_PARAMETER, which a caller cannot tell from an engine whose
  // status holds that same code.
  return qn::flat::StatusCode(compressor);
}

const char* QNCompressorGetStatusString(QNCompressorHandle compressor) {
  return qn::flat::StatusString(compressor);
}

QNHostString QNCompressorGetStatusStringVB(QNCompressorHandle compressor) {
  // The host string is built from the text as it stands at this call; a null handle gives an empty
  // one.
  return HostString(qn::flat::StatusString(compressor));
}

const char* QNCompressorGetStatusDetail(QNCompressorHandle compressor) {
  return qn::flat::StatusDetail(compressor);
}

QNHostString QNCompressorGetStatusDetailVB(QNCompressorHandle compressor) {
  return HostString(qn::flat::StatusDetail(compressor));
}

// ---- Decompressors

QNDecompressorHandle NewQNCopyDecompressor(void) { return new QNCopyDecompressor(); }

QNDecompressorHandle NewQNPkDecompressor(void) { return new QNPkDecompressor(); }

void DeleteQNDecompressor(QNDecompressorHandle decompressor) { delete decompressor; }

int16_t QNDecompress(QNDecompressorHandle decompressor, QNStorageHandle input,
                     QNStorageHandle output, int32_t length) {
  // Only the handles are checked here; length goes to the engine as it is, whatever its value.
  if (!decompressor || !input || !output) return QN_ILLEGAL_PARAMETER;
  return decompressor->Decompress(*input, *output, length);
}

int16_t QNDecompressorGetTypeCode(QNDecompressorHandle decompressor) {
  // A null handle gives QN_COMPRESSION_ANY here, not an error code as in QNDecompress.
  return TypeCodeOf(decompressor);
}

const char* QNDecompressorGetTypeString(QNDecompressorHandle decompressor) {
  return TypeStringOf(decompressor);
}

QNHostString QNDecompressorGetTypeStringVB(QNDecompressorHandle decompressor) {
  return HostString(TypeStringOf(decompressor));
}

int16_t QNPkDecompressorLevel(QNDecompressorHandle decompressor) {
  const QNPkDecompressor* deflate = AsDeflate(decompressor);
  // Uses the same scale as QNPkCompressorLevel, read from the decompressor's own option.
  // DecompressorFor sets that option to level - 1, so an engine made for level 3 answers 3 here.
  return deflate ? static_cast<int16_t>(deflate->deflateOption + 1) : 0;
}

void QNDecompressorClearError(QNDecompressorHandle decompressor) {
  qn::flat::ClearError(decompressor);
}

int16_t QNDecompressorSetError(QNDecompressorHandle decompressor, int16_t code,
                               const char* text) {
  // The template returns QN_ILLEGAL_PARAMETER for a null handle, otherwise what the status
  // object's SetError returns.
  return qn::flat::SetError(decompressor, code, text);
}

int16_t QNDecompressorGetStatusCode(QNDecompressorHandle decompressor) {
  return qn::flat::StatusCode(decompressor);
}

const char* QNDecompressorGetStatusString(QNDecompressorHandle decompressor) {
  return qn::flat::StatusString(decompressor);
}

QNHostString QNDecompressorGetStatusStringVB(QNDecompressorHandle decompressor) {
  return HostString(qn::flat::StatusString(decompressor));
}

const char* QNDecompressorGetStatusDetail(QNDecompressorHandle decompressor) {
  // No detail and no decompressor both read as "", so an empty answer does not show that the
  // handle is valid.
  return qn::flat::StatusDetail(decompressor);
}

QNHostString QNDecompressorGetStatusDetailVB(QNDecompressorHandle decompressor) {
  // A detail longer than 65,535 bytes is cut in the host string, while
  // QNDecompressorGetStatusDetail gives it whole.
  return HostString(qn::flat::StatusDetail(decompressor));
}
