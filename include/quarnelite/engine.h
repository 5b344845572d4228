// Quarnelite: compression engines.
//
// An engine moves the data of one storage object into another and transforms
// it on the way: a QNCompressor turns plain data into the form an archive
// stores, a QNDecompressor turns it back. Engines are polymorphic prototypes:
// Clone, given a type code (codes.h, QNCompressionType), makes a new engine
// that serves that type, or answers null when this prototype does not serve it.
// An engine owns nothing but its status; whoever holds an engine (a toolkit,
// an entry, the caller of Clone) deletes it. Engines are not copied.
//
// Calling contract of Compress and Decompress, for every engine:
// - The input is opened and the output created when they are not open yet,
//   and closed again at the end (output first); objects that were open stay
//   open at their new position. An input already in error is detected before
//   the output is touched.
// - An input or output already in error: nothing moves; the engine's status
//   becomes a copy of that storage's status and its code is returned.
// - The CRC-32 is started on the plain side (the input of Compress, the output
//   of Decompress); the caller reads it with the storage's GetCrc32.
// - Afterwards an error of the input, else of the output, is copied into the
//   engine's status and returned; otherwise the engine's own status code is.
//   The engine's status is sticky: an error from an earlier call is returned
//   again until the caller clears it with status.SetError(QN_SUCCESS).
// - A decompressor given an expected size (SetExpectedSize, e.g. the size an
//   archive directory declares) writes no byte beyond it: as soon as the
//   data would give more, it stops with QN_READ_ERROR ("%s is larger than its
//   directory says"); data that ends short of it is QN_READ_ERROR too ("%s is
//   smaller than its directory says"). %s names the output. The expected size
//   stays until it is set again; -1, the default, means none: the engine
//   then writes whatever the data gives.
//
// A compressor may cut its stream into segments that can be inflated apart
// (QNSegmentTable below): it then describes them in GetSegments, the archive
// keeps the table with the entry, and hands it back to the decompressor
// (SetSegments), which may use it to inflate the segments on several cores.
//
// QNCopyCompressor and QNCopyDecompressor move data unchanged (ZIP method 0).
// The deflate pair is in deflate.h.
#ifndef QUARNELITE_ENGINE_H_
#define QUARNELITE_ENGINE_H_

#include <cstdint>

#include "quarnelite/base.h"
#include "quarnelite/codes.h"
#include "quarnelite/status.h"

class QNStorage;

// Where a raw deflate stream may be entered afresh. The plain data falls into
// segments of GetSegmentSize() bytes (the last one holds the rest), and each
// segment's compressed bytes start on a byte boundary and refer to nothing
// before them, so that an inflater may start at any segment with an empty
// window; GetLength(i) is segment i's compressed length. A table read from
// an archive is untrusted: whoever uses it checks it against the data.
class QN_EXPORT QNSegmentTable {
 public:
  // More segments than a ZIP extra field can list are never recorded.
  static constexpr uint32_t kMostSegments = 16000;

  QNSegmentTable();
  ~QNSegmentTable();
  QNSegmentTable(const QNSegmentTable&) = delete;
  QNSegmentTable& operator=(const QNSegmentTable&) = delete;

  // Empties the table and sets the segment size of the next lengths.
  void Reset(uint32_t segmentSize);
  // Appends the next segment's compressed length. False when the table is
  // full or memory runs out: the table is then emptied.
  bool Add(uint32_t length);
  // Makes this table a copy of `other`; false, the table emptied, when
  // memory runs out.
  bool CopyFrom(const QNSegmentTable& other);

  uint32_t GetSegmentSize() const { return segmentSize; }
  uint32_t GetCount() const { return count; }
  // Segment `index` (below GetCount()).
  uint32_t GetLength(uint32_t index) const { return lengths[index]; }

 private:
  uint32_t* lengths;
  uint32_t count;
  uint32_t capacity;
  uint32_t segmentSize;
};

class QN_EXPORT QNEngine : public QNHeapObject {
 public:
  // `typeString` is a literal of the library: kept, never owned.
  QNEngine(QNCompressionType type, const char* typeString);
  virtual ~QNEngine();
  QNEngine(const QNEngine&) = delete;
  QNEngine& operator=(const QNEngine&) = delete;

  // Writes the engine's private record (one big-endian 16-bit zero) into
  // `storage` at its position; returns that storage's status code.
  virtual int16_t WriteEngineData(QNStorage* storage);
  // Reads and discards the two-byte record; returns the storage's status code.
  virtual int16_t ReadEngineData(QNStorage* storage);

  // QN_COMPRESSION_COPY or QN_COMPRESSION_DEFLATE.
  QNCompressionType GetCompressionType() const { return compressionType; }
  // The engine's description, e.g. "Binary copy"; never null.
  const char* GetTypeString() const { return typeString; }

  QNStatus status;

 protected:
  // Records `from`'s status as the engine's and returns its code.
  int16_t TakeStatus(const QNStatus& from);
  // The last step of the calling contract: the input's error, else the
  // output's, else the engine's own code.
  int16_t Outcome(const QNStorage& input, const QNStorage& output);

  const QNCompressionType compressionType;
  const char* const typeString;
};

class QN_EXPORT QNCompressor : public QNEngine {
 public:
  QNCompressor(QNCompressionType type, const char* typeString);

  // A new compressor serving `type`, owned by the caller; null when this
  // prototype does not serve it (or memory ran out).
  virtual QNCompressor* Clone(int16_t type) const = 0;
  // Reads `input` from its position to its end and writes the stored form to
  // `output` at its position. Returns QN_SUCCESS or a negative code (also held
  // in the engine's status). `input` then holds the CRC-32 of the plain data.
  virtual int16_t Compress(QNStorage& input, QNStorage& output) = 0;

  // The segments of the stream the last Compress wrote; empty (count 0)
  // when it wrote one stream that only a single inflater can enter.
  const QNSegmentTable& GetSegments() const { return segments; }

 protected:
  QNSegmentTable segments;
};

class QN_EXPORT QNDecompressor : public QNEngine {
 public:
  QNDecompressor(QNCompressionType type, const char* typeString);

  // A new decompressor serving `type`, owned by the caller; null when this
  // prototype does not serve it (or memory ran out).
  virtual QNDecompressor* Clone(int16_t type) const = 0;
  // Reads at most `length` bytes (-1: no limit) of stored data from `input` at
  // its position and writes the plain data to `output`. Returns QN_SUCCESS or
  // a negative code (also held in the engine's status). `output` then holds
  // the CRC-32 of the plain data written.
  virtual int16_t Decompress(QNStorage& input, QNStorage& output, int32_t length) = 0;

  // The number of plain bytes the next calls must produce, or -1 (any
  // number); see the calling contract above.
  void SetExpectedSize(int32_t size) { expectedSize = size < 0 ? -1 : size; }
  int32_t GetExpectedSize() const { return expectedSize; }

  // The segment table of the data of the next calls (null: none), which
  // the caller keeps until then, and how many threads the engine may use
  // for it. An engine that can inflates the segments on that many workers
  // when the table fits the data's compressed length and the expected size;
  // else, and in every other engine, the table changes nothing.
  void SetSegments(const QNSegmentTable* table, int16_t workers) {
    segments = table;
    segmentWorkers = workers < 1 ? 1 : workers;
  }

 protected:
  int32_t expectedSize;
  const QNSegmentTable* segments;
  int16_t segmentWorkers;
};

// Binary copy, "Binary copy": Clone serves QN_COMPRESSION_ANY and
// QN_COMPRESSION_COPY only. Reads its whole input even after the output
// failed; the failure is reported at the end.
class QN_EXPORT QNCopyCompressor : public QNCompressor {
 public:
  QNCopyCompressor();
  ~QNCopyCompressor() override;

  QNCompressor* Clone(int16_t type) const override;
  int16_t Compress(QNStorage& input, QNStorage& output) override;
};

// Binary copy, "Binary copy": copies at most `length` bytes, fewer when the
// input ends first (no error: a short copy shows in the caller's CRC check).
// With an expected size the stored data is the plain data, so `length` must
// equal it (else QN_READ_ERROR, "%s: %ld stored bytes for %ld plain bytes",
// before anything moves), and an input that ends first is an error; with
// length -1 exactly the expected size is copied, and a byte more in the input
// is the "larger" error.
class QN_EXPORT QNCopyDecompressor : public QNDecompressor {
 public:
  QNCopyDecompressor();
  ~QNCopyDecompressor() override;

  QNDecompressor* Clone(int16_t type) const override;
  int16_t Decompress(QNStorage& input, QNStorage& output, int32_t length) override;
};

#endif  // QUARNELITE_ENGINE_H_
