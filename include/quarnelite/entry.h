// Quarnelite: QNEntry, one item of an archive job or an archive directory.
//
// An entry pairs a storage object (the data, under its name) with the
// compressor that puts it into an archive and the decompressor that takes it
// out, and carries what the archive knows about its compressed form: where
// its record begins in the archive, how long it is, its CRC-32 register and a
// comment. Entries live in a QNEntryList (entrylist.h), a ring closed by a
// sentinel entry; the mark of an entry selects it for the next job.
//
// Ownership: an entry owns its storage object, its two engines and its
// comment, and deletes them with itself. An entry read from an archive's
// directory makes its engines from its list's toolkit only when they are
// first asked for (most jobs need one of them, or none); a toolkit that has
// none for the entry's type then answers null there, as it would have at the
// read. An entry is used by one thread at a time, its getters included.
// Handing an object to an entry (constructor or setter) hands over its
// ownership; a setter does not delete the object it replaces, which goes
// back to the caller. Deleting an entry unlinks it from its list.
//
// The compressed size, compressed position and CRC-32 are written by the
// archive jobs and the directory readers (QNArchive and QNPkArchive, which
// are friends) and read by everyone through the accessors.
//
// Addition: an entry read from a ZIP directory keeps its central record as
// stored, with a fingerprint of the fields a writer would give it, so that a
// rewrite that finds the entry unchanged writes that record again (its
// offset patched) and keeps every extra field of other tools.
#ifndef QUARNELITE_ENTRY_H_
#define QUARNELITE_ENTRY_H_

#include <cstdint>

#include "quarnelite/base.h"
#include "quarnelite/engine.h"

class QNArchive;
class QNEntryList;
class QNPkArchive;
class QNStorage;

class QN_EXPORT QNEntry : public QNHeapObject {
 public:
  // Takes ownership of the three objects (each may be null). With a storage
  // object the entry joins the end of `list`, marked, with compressed size and
  // position -1; without one it is linked nowhere (and stays so even if a
  // storage object is set later). A list that has no sentinel (it could not
  // allocate one) links nothing either: the caller then still owns the entry.
  QNEntry(QNEntryList& list, QNStorage* storage, QNCompressor* compressor,
          QNDecompressor* decompressor);
  // Deletes comment, storage object and engines, and unlinks the entry.
  virtual ~QNEntry();

  QNEntry(const QNEntry&) = delete;
  QNEntry& operator=(const QNEntry&) = delete;

  // The next entry of the list, or null after the last one.
  QNEntry* GetNextEntry() const;

  // 1 when another marked entry of `list` has a storage name equal to this
  // entry's, else 0. Names compare byte for byte when this entry's name has
  // the policy QN_MIXED, otherwise without regard to ASCII letter case. A
  // missing storage object counts as the name "".
  int16_t Duplicate(QNEntryList& list) const;

  // Replaces the comment with a copy of `text`; null removes it. QN_SUCCESS,
  // or QN_MEMORY_ALLOCATION_FAILURE, recorded in the owning list's status
  // (the comment is then absent).
  int16_t SetComment(const char* text);

  // The compressed size as a percentage of the storage object's size,
  // truncated toward zero; -1 while either size is not above 0 (or there is
  // no storage object). Results above 32,767 are cut to 32,767.
  int16_t CompressionRatio() const;

  QNStorage* GetStorage() const { return storage; }
  void SetStorage(QNStorage* newStorage) { storage = newStorage; }
  QNCompressor* GetCompressor() const {
    if (compressorDeferred) MakeDeferredCompressor();
    return compressor;
  }
  void SetCompressor(QNCompressor* newCompressor) {
    compressor = newCompressor;
    compressorDeferred = false;
  }
  QNDecompressor* GetDecompressor() const {
    if (decompressorDeferred) MakeDeferredDecompressor();
    return decompressor;
  }
  void SetDecompressor(QNDecompressor* newDecompressor) {
    decompressor = newDecompressor;
    decompressorDeferred = false;
  }

  // -1 until an archive job or a directory reader sets them.
  int32_t GetCompressedSize() const { return compressedSize; }
  int32_t GetCompressedPosition() const { return compressedPosition; }
  // The uncomplemented CRC-32 register of the uncompressed data.
  uint32_t GetCrc32() const { return crc32; }
  // The comment, or null when there is none.
  const char* GetComment() const { return comment; }
  // The compression method and general purpose flags the entry had in the
  // archive it was read from; the method is -1 for an entry not read from an
  // archive. An archive writer falls back on them where the entry's engines
  // do not say how its data is stored (no engine), so that such entries keep
  // their form through rewrites.
  int32_t GetStoredMethod() const { return storedMethod; }
  uint16_t GetStoredFlags() const { return storedFlags; }
  // The size fields of the entry's central record, read as unsigned 32-bit
  // values (0 for an entry not read from an archive): the true sizes of an
  // oversized entry, and what a writer stores for it.
  uint32_t GetStoredSize() const { return storedSize; }
  uint32_t GetStoredCompressedSize() const { return storedCompressedSize; }
  // True for an entry read from an archive whose sizes do not fit the
  // library's signed 32-bit sizes (2 GiB to 4 GiB, or ZIP64-marked): it has
  // no engines, its storage size (or compressed size) that does not fit reads
  // -1, extraction refuses it, and rewrites keep its stored fields.
  bool IsOversized() const {
    return storedSize > static_cast<uint32_t>(INT32_MAX) ||
           storedCompressedSize > static_cast<uint32_t>(INT32_MAX);
  }

  // For callers that describe an entry of an archive themselves, as a
  // directory reader would (the flat interface's directory records): the
  // compressed size and position, the CRC-32 register, and the stored method
  // and flags that a writer falls back on for an entry without engines.
  void SetArchivedFigures(int32_t newCompressedSize, int32_t newCompressedPosition,
                          uint32_t newCrc32) {
    compressedSize = newCompressedSize;
    compressedPosition = newCompressedPosition;
    crc32 = newCrc32;
  }
  void SetStoredForm(int32_t method, uint16_t flags) {
    storedMethod = method;
    storedFlags = flags;
  }

  // Where the entry's deflate stream may be entered afresh (engine.h): what
  // its compressor recorded when a job compressed it, or what the archive's
  // directory says; empty when neither knows. It travels with the entry's
  // data when the entry is copied. Extraction hands it to the decompressor,
  // which checks it against the data before it relies on it.
  const QNSegmentTable& GetSegments() const { return segments; }

  // Mark 1, mark 0, any value unchanged (nonzero counts as marked).
  void SetMark() { mark = 1; }
  void ClearMark() { mark = 0; }
  void SetMarkState(int16_t state) { mark = state; }
  int16_t GetMark() const { return mark; }

  // Addition: true once a job read the entry's file while the file changed
  // its length or time (the job's monitor heard QN_FILE_CHANGED); the entry
  // holds the bytes read. False for entries not read from a changing file.
  bool ChangedWhileRead() const { return changedWhileRead; }

  // Addition: the names of an entry read from an archive; null for other
  // entries. The stored name is the bytes of its central header, up to a
  // NUL byte if it holds one; the decoded name is what its writer meant by
  // them, in UTF-8 where that can be told (flag bit 11, a Unicode Path field
  // whose CRC-32 matches the bytes, code page 437 from DOS and Windows
  // writers), before extraction's safety rules. The storage object's name is
  // the decoded name made safe (pkarchive.h).
  const char* GetStoredName() const { return storedName; }
  const char* GetDecodedName() const { return decodedName; }
  // Addition: true when making the decoded name safe dropped a drive,
  // leading separators or a '..' component (parts that could lead outside
  // the target; '.' components go without a word), so that the entry
  // extracts under another name than its archive gives; extraction reports
  // QN_NAME_MADE_SAFE for it.
  bool NameWasMadeSafe() const;
  // Addition: true while the storage object still carries the name the
  // directory reader gave it: a writer then keeps the stored name.
  bool KeepsReadName() const;

 protected:
  // Links this entry into the ring of `other`, directly in front of it.
  void InsertBefore(QNEntry& other);
  // Leaves both engines to be made of type code `type` by the list's toolkit
  // when first asked for. For an entry that has no engines yet.
  void DeferEngines(int16_t type);
  // Keeps the stored and decoded names and the safe name the storage object
  // gets. False when memory runs out (the entry then has none).
  bool SetReadNames(const char* stored, const char* decoded, const char* safe);

  char* comment;
  QNEntry* next;
  QNEntry* previous;
  QNEntryList* const list;
  int32_t compressedSize;
  int32_t compressedPosition;
  uint32_t crc32;
  int16_t mark;
  QNStorage* storage;
  mutable QNCompressor* compressor;
  mutable QNDecompressor* decompressor;
  int32_t storedMethod;
  uint16_t storedFlags;
  uint32_t storedSize;
  uint32_t storedCompressedSize;
  QNSegmentTable segments;
  bool changedWhileRead;
  // Addition: the fingerprint of the entry's fields when it was read and
  // its central record as read (fixed part, name, extra fields, comment);
  // null for an entry not read from a ZIP directory. While the entry is
  // copied into another archive, its source's local header
  // (archive/kept_records.h). The fingerprint of the fields the local header
  // shares with the central record, and the external attributes the entry
  // had, tell a change of comment or attributes alone.
  uint32_t keptFingerprint;
  uint32_t keptLocalFingerprint;
  uint32_t keptAttributes;
  uint8_t* keptCentral;
  uint8_t* copiedLocal;

 private:
  // One block holds the three names read, each ended by a NUL; a name that
  // equals the one before it shares its bytes.
  char* readNames;
  const char* storedName;
  const char* decodedName;
  const char* safeName;

  void MakeDeferredCompressor() const;
  void MakeDeferredDecompressor() const;

  // The type code of the engines still to be made, and which of them are.
  int16_t deferredType;
  mutable bool compressorDeferred;
  mutable bool decompressorDeferred;

  friend class QNEntryList;
  friend class QNArchive;
  friend class QNPkArchive;
};

#endif  // QUARNELITE_ENTRY_H_
