// QNPkArchive, the reading side: constructors, the end record search and the
// walk of the central directory.
//
// Nothing read from the archive is trusted. The end record must fit whole
// inside the data; the directory must begin between the start of the data
// and the end record; every central header is read whole, with its name,
// extra field and comment, before anything of it is used, and no record may
// run into the end record. A short read is a damaged archive, never a quiet
// end of the directory. Lengths are unsigned 16-bit values throughout.
//
// No two entries may share bytes, and no entry's data may run into the
// central directory: one stretch of data listed many times over, or one
// entry's data quoted inside another's, would make extraction write far more
// than the archive holds. Each entry's stretch runs from its local header
// offset over the least local header (30 bytes and the central record's name
// length: local extra fields are not known here) and its compressed size;
// the stretches are sorted by offset and compared with their neighbours.
#include "quarnelite/pkarchive.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "archive/archive_names.h"
#include "archive/journal.h"
#include "archive/kept_records.h"
#include "archive/transfer_block.h"
#include "archive/zip_fields.h"
#include "archive/zip_format.h"
#include "foundation/allocator.h"
#include "quarnelite/entry.h"
#include "quarnelite/file.h"
#include "quarnelite/storage.h"

namespace zip = qn::zip;

namespace {

QNStorage* NewArchiveFile(const char* fileName) {
  return new QNFile(fileName, QNStorage::kDefaultBufferSize, QN_MIXED);
}

bool FitsSigned(uint64_t value) {
  return value <= static_cast<uint64_t>(INT32_MAX);
}

// The bytes one entry takes in the archive: [start, end).
struct EntrySpan {
  int64_t start;
  int64_t end;
  const QNEntry* entry;
};

// The directory buffer: two fields side by side, each with a terminator (the
// extra fields, then the name or the comment), then room for a decoded text
// and for its safe form.
const size_t kFieldRoom = zip::kLongestField + 1;
const size_t kDirectoryBufferSize = 2 * kFieldRoom + 2 * qn::kLongestDecodedText;

char* StoredNameArea(char* scratch) {
  return scratch + kFieldRoom;
}
char* DecodedArea(char* scratch) {
  return scratch + 2 * kFieldRoom;
}
char* SafeNameArea(char* scratch) {
  return DecodedArea(scratch) + qn::kLongestDecodedText;
}

const char* NameOf(const QNEntry* entry) {
  return entry->GetStorage() != nullptr ? entry->GetStorage()->name.GetSafeName() : "";
}

}  // namespace

// The stretches of the entries read so far, in a growing array.
class QNPkArchive::EntrySpans {
 public:
  EntrySpans() : spans(nullptr), count(0), capacity(0) {}
  ~EntrySpans() { qn::Free(spans); }
  EntrySpans(const EntrySpans&) = delete;
  EntrySpans& operator=(const EntrySpans&) = delete;

  // False when memory runs out.
  bool Add(const EntrySpan& span) {
    if (count == capacity) {
      const size_t grown = capacity == 0 ? 64 : capacity * 2;
      void* block = qn::Reallocate(spans, grown * sizeof(EntrySpan));
      if (block == nullptr) return false;
      spans = static_cast<EntrySpan*>(block);
      capacity = grown;
    }
    spans[count++] = span;
    return true;
  }
  // Sorts by start (records of one start keep their directory order);
  // returns the first span that begins inside an earlier one, with that
  // earlier one in `*earlier`, or null.
  const EntrySpan* FindOverlap(const EntrySpan** earlier) {
    std::stable_sort(spans, spans + count,
                     [](const EntrySpan& a, const EntrySpan& b) { return a.start < b.start; });
    const EntrySpan* reach = nullptr;  // the span that reaches furthest so far
    for (size_t i = 0; i < count; ++i) {
      if (reach != nullptr && spans[i].start < reach->end) {
        *earlier = reach;
        return &spans[i];
      }
      if (reach == nullptr || spans[i].end > reach->end) reach = &spans[i];
    }
    return nullptr;
  }

 private:
  EntrySpan* spans;
  size_t count;
  size_t capacity;
};

QNPkArchive::QNPkArchive(const char* fileName) : QNPkArchive(NewArchiveFile(fileName), 1) {
  if (storage == nullptr) {
    status.SetError(QN_MEMORY_ALLOCATION_FAILURE, "Failed to allocate the file object for %s",
                    fileName != nullptr ? fileName : "");
  }
}

QNPkArchive::QNPkArchive(QNStorage& archiveStorage) : QNPkArchive(&archiveStorage, 0) {}

QNPkArchive::QNPkArchive(QNStorage* archiveStorage, int16_t deleteFlag)
    : QNArchive(archiveStorage, deleteFlag),
      endRecordPosition(-1),
      thisDisk(0),
      directoryStartDisk(0),
      entriesOnThisDisk(0),
      totalEntries(0),
      directorySize(0),
      directoryStart(0),
      dataShift(0),
      localExtraLength(0),
      localHeader(),
      inputStart(0) {
  version = 32;
}

QNPkArchive::~QNPkArchive() {}

int16_t QNPkArchive::WriteArchiveData() {
  return QN_SUCCESS;
}
int16_t QNPkArchive::ReadArchiveData() {
  return QN_SUCCESS;
}

void QNPkArchive::DescribeMissingEngine(const QNEntry& entry, char* text, size_t size) const {
  if (entry.GetStoredMethod() < 0) {
    QNArchive::DescribeMissingEngine(entry, text, size);
    return;
  }
  zip::DescribeUnservedMethod(static_cast<uint16_t>(entry.GetStoredMethod()),
                              entry.GetStoredFlags(), text, size);
}

QNStoredNameFunction QNPkArchive::StoredNameRule() const {
  return stripOnInsert ? qn::ZipStoredPathlessName : qn::ZipStoredName;
}

const char* QNPkArchive::ArchiveName() const {
  return storage->name.GetSafeName();
}

int16_t QNPkArchive::LocateEcd() {
  endRecordPosition = -1;
  const int32_t dataSize = storage->size;
  if (dataSize >= zip::kEndRecordSize) {
    const int32_t span =
        dataSize < zip::kEndRecordSearchSpan ? dataSize : zip::kEndRecordSearchSpan;
    uint8_t* tail = static_cast<uint8_t*>(qn::Allocate(static_cast<size_t>(span)));
    if (tail == nullptr) {
      return status.SetError(QN_MEMORY_ALLOCATION_FAILURE,
                             "Failed to allocate the end record search of ZIP file %s",
                             ArchiveName());
    }
    const int32_t tailStart = dataSize - span;
    storage->Seek(tailStart);
    int32_t loaded = 0;
    while (loaded < span && storage->status.GetStatusCode() >= 0) {
      const int32_t want = span - loaded < zip::kLongestField ? span - loaded : zip::kLongestField;
      const uint16_t got = storage->ReadBuffer(tail + loaded, static_cast<uint16_t>(want));
      loaded += got;
      if (got < want) break;
    }
    // Scanning backwards, the signature nearest the end wins; only places
    // that leave room for the whole record count.
    for (int32_t i = loaded - zip::kEndRecordSize; i >= 0; --i) {
      if (zip::HasSignature(tail + i, zip::kEndRecordTag)) {
        endRecordPosition = tailStart + i;
        break;
      }
    }
    qn::Free(tail);
    if (storage->status.GetStatusCode() < 0) return TakeStorageStatus();
  }
  if (endRecordPosition >= 0) return QN_SUCCESS;
  return status.SetError(QN_INVALID_ARCHIVE, "Can't locate end of central directory in ZIP file %s",
                         ArchiveName());
}

int16_t QNPkArchive::ReadEcd() {
  uint8_t record[zip::kEndRecordSize];
  storage->Seek(endRecordPosition);
  const uint16_t got = storage->ReadBuffer(record, sizeof record);
  if (storage->status.GetStatusCode() < 0) return TakeStorageStatus();
  if (got < sizeof record) {
    return status.SetError(QN_INVALID_ARCHIVE,
                           "End of central directory of ZIP file %s is cut short", ArchiveName());
  }
  thisDisk = static_cast<int16_t>(zip::GetShort(record, zip::kEndThisDisk));
  directoryStartDisk = static_cast<int16_t>(zip::GetShort(record, zip::kEndDirectoryStartDisk));
  entriesOnThisDisk = static_cast<int16_t>(zip::GetShort(record, zip::kEndEntriesOnThisDisk));
  totalEntries = static_cast<int16_t>(zip::GetShort(record, zip::kEndTotalEntries));
  const uint32_t size = zip::GetLong(record, zip::kEndDirectorySize);
  const uint32_t offset = zip::GetLong(record, zip::kEndDirectoryOffset);
  directorySize = static_cast<int32_t>(size);
  const int16_t commentRead =
      storage->ReadFixedString(comment, zip::GetShort(record, zip::kEndCommentLength));
  if (storage->status.GetStatusCode() < 0) return TakeStorageStatus();
  if (commentRead < 0) {
    return status.SetError(commentRead, "Failed to read the comment of ZIP file %s", ArchiveName());
  }
  if (offset == zip::kZip64Marker || size == zip::kZip64Marker) {
    return status.SetError(QN_INVALID_ARCHIVE,
                           "ZIP file %s is a ZIP64 archive; ZIP64 archives are not supported",
                           ArchiveName());
  }
  if (thisDisk != 0 || directoryStartDisk != 0) {
    // The end record sits on the last part, so its disk counts the parts;
    // the offsets point into parts this file does not hold.
    const unsigned last = static_cast<uint16_t>(thisDisk);
    const unsigned start = static_cast<uint16_t>(directoryStartDisk);
    return status.SetError(QN_INVALID_ARCHIVE,
                           "ZIP file %s is a split archive: disk %u of %u; join the parts first",
                           ArchiveName(), last + 1, (last > start ? last : start) + 1);
  }
  if (offset > static_cast<uint32_t>(endRecordPosition)) {
    return status.SetError(QN_INVALID_ARCHIVE,
                           "Central directory of ZIP file %s would begin beyond its end record",
                           ArchiveName());
  }
  directoryOffset = static_cast<int32_t>(offset);
  return QN_SUCCESS;
}

int16_t QNPkArchive::ReadDirectory(QNEntryList& list) {
  Report(list, QN_READ_DIR_BEGIN, nullptr);
  if (storage == nullptr) return status.GetStatusCode();
  QNOpenInputFile guard(storage);
  if (storage->status.GetStatusCode() < 0) return TakeStorageStatus();
  qn::JobLock lock(storage);
  if (lock.Take(QNFile::kSharedLock) < 0) return TakeStorageStatus();
  if (LocateEcd() < 0) return status.GetStatusCode();
  if (ReadEcd() < 0) return status.GetStatusCode();
  if (LocateDirectory() < 0) return status.GetStatusCode();
  storage->Seek(directoryOffset);
  if (storage->status.GetStatusCode() < 0) return TakeStorageStatus();
  char* scratch = static_cast<char*>(qn::Allocate(kDirectoryBufferSize));
  if (scratch == nullptr) {
    return status.SetError(QN_MEMORY_ALLOCATION_FAILURE,
                           "Failed to allocate the directory buffer of ZIP file %s", ArchiveName());
  }
  EntrySpans spans;
  leadingDataSize = directoryOffset;
  int64_t records = 0;
  int16_t result;
  {
    // The records are read from one end of the directory to the other.
    qn::TransferBlock blocks(storage, qn::kStreamingTransferBlock);
    result = ReadCentralRecords(list, scratch, spans, &records);
  }
  qn::Free(scratch);
  if (result >= 0) result = CheckEndRecordFigures(records, storage->Tell() - zip::kSignatureSize);
  if (result >= 0) result = RefuseOverlaps(spans);
  if (result < 0) return result;
  Report(list, QN_READ_DIR_END, nullptr);
  return status.GetStatusCode();
}

bool QNPkArchive::HasDirectoryRecordAt(int64_t offset) {
  if (offset < 0 || offset > endRecordPosition) return false;
  uint8_t signature[zip::kSignatureSize];
  storage->Seek(static_cast<int32_t>(offset));
  if (storage->ReadBuffer(signature, sizeof signature) < sizeof signature) return false;
  if (zip::HasSignature(signature, zip::kCentralHeaderTag)) return true;
  return offset == endRecordPosition && zip::HasSignature(signature, zip::kEndRecordTag);
}

// Data put in front of an archive (a self-extractor's program, a script)
// moves everything, while the offsets the archive holds still count from
// its own first byte. When the directory is not where the end record says
// but fits exactly in front of the end record, every offset is read shifted
// by the difference.
int16_t QNPkArchive::LocateDirectory() {
  dataShift = 0;
  const bool found = HasDirectoryRecordAt(directoryOffset);
  if (storage->status.GetStatusCode() < 0) return TakeStorageStatus();
  if (found) return QN_SUCCESS;
  const int64_t expected = static_cast<int64_t>(endRecordPosition) - directorySize;
  const bool shifted = expected > directoryOffset && HasDirectoryRecordAt(expected);
  if (storage->status.GetStatusCode() < 0) return TakeStorageStatus();
  if (shifted) {
    dataShift = static_cast<int32_t>(expected - directoryOffset);
    directoryOffset = static_cast<int32_t>(expected);
  }
  return QN_SUCCESS;
}

int16_t QNPkArchive::RefuseOverlaps(EntrySpans& spans) {
  const EntrySpan* earlier = nullptr;
  const EntrySpan* overlapping = spans.FindOverlap(&earlier);
  if (overlapping == nullptr) return QN_SUCCESS;
  return status.SetError(QN_INVALID_ARCHIVE, "Entry %s overlaps entry %s in ZIP file %s",
                         NameOf(overlapping->entry), NameOf(earlier->entry), ArchiveName());
}

// Notes the stretch of a new entry, or refuses it when it runs into the
// central directory. Entries with ZIP64-marked offsets or sizes have their
// true values elsewhere and are left out.
int16_t QNPkArchive::AddEntrySpan(EntrySpans& spans, const QNEntry& entry, const uint8_t* header) {
  const uint32_t offset = zip::GetLong(header, zip::kCentralLocalHeaderOffset);
  const uint32_t compressed = zip::GetLong(header, zip::kCentralCompressedSize);
  if (offset == zip::kZip64Marker || compressed == zip::kZip64Marker) return QN_SUCCESS;
  const int64_t start = static_cast<int64_t>(offset) + dataShift;
  if (start < leadingDataSize) leadingDataSize = static_cast<int32_t>(start);
  const int64_t end =
      start + zip::kLocalHeaderSize + zip::GetShort(header, zip::kCentralNameLength) + compressed;
  if (end > directoryOffset) {
    return status.SetError(QN_INVALID_ARCHIVE,
                           "Entry %s overlaps the central directory of ZIP file %s", NameOf(&entry),
                           ArchiveName());
  }
  if (!spans.Add({start, end, &entry})) {
    return status.SetError(QN_MEMORY_ALLOCATION_FAILURE,
                           "Failed to allocate the entry map of ZIP file %s", ArchiveName());
  }
  return QN_SUCCESS;
}

// The end record's figures must describe the directory walked: `records`
// central headers ending at `directoryEnd`. A count that is the true count
// modulo 65,536, as writers without ZIP64 leave it past 65,535 entries, is
// read with a warning in the detail of a successful status.
int16_t QNPkArchive::CheckEndRecordFigures(int64_t records, int64_t directoryEnd) {
  const int64_t size = directoryEnd - directoryOffset;
  const uint32_t declaredSize = static_cast<uint32_t>(directorySize);
  if (size != declaredSize) {
    return status.SetError(QN_INVALID_ARCHIVE,
                           "ZIP file %s declares a directory of %lu bytes; "
                           "its directory holds %lld",
                           ArchiveName(), (unsigned long)declaredSize, (long long)size);
  }
  const uint16_t counts[] = {static_cast<uint16_t>(entriesOnThisDisk),
                             static_cast<uint16_t>(totalEntries)};
  const char* const whose[] = {" on this disk", ""};
  bool wrapped = false;
  for (int which = 0; which < 2; ++which) {
    if (counts[which] == records) continue;
    if (records > UINT16_MAX && counts[which] == records % (UINT16_MAX + 1)) {
      wrapped = true;
      continue;
    }
    return status.SetError(QN_INVALID_ARCHIVE,
                           "ZIP file %s declares %u %s%s; its directory holds %lld", ArchiveName(),
                           (unsigned)counts[which], counts[which] == 1 ? "entry" : "entries",
                           whose[which], (long long)records);
  }
  if (wrapped && status.GetStatusCode() == QN_SUCCESS) {
    status.SetError(QN_SUCCESS, "ZIP file %s declares its %lld entries modulo 65,536",
                    ArchiveName(), (long long)records);
  }
  return status.GetStatusCode();
}

// Walks the records from the directory offset up to the end record, counting
// them in `*records`.
int16_t QNPkArchive::ReadCentralRecords(QNEntryList& list, char* scratch, EntrySpans& spans,
                                        int64_t* records) {
  for (;;) {
    uint8_t header[zip::kCentralHeaderSize];
    const uint16_t got = storage->ReadBuffer(header, zip::kSignatureSize);
    if (storage->status.GetStatusCode() < 0) return TakeStorageStatus();
    if (got < zip::kSignatureSize) {
      return status.SetError(QN_INVALID_ARCHIVE,
                             "Central directory of ZIP file %s ends before its end record",
                             ArchiveName());
    }
    if (zip::HasSignature(header, zip::kEndRecordTag)) return QN_SUCCESS;
    if (zip::HasSignature(header, zip::kZip64EndRecordTag)) {
      return status.SetError(QN_INVALID_ARCHIVE,
                             "ZIP file %s is a ZIP64 archive; ZIP64 archives are not supported",
                             ArchiveName());
    }
    if (!zip::HasSignature(header, zip::kCentralHeaderTag)) {
      return status.SetError(QN_INVALID_ARCHIVE, "Bad record in central directory of ZIP file %s",
                             ArchiveName());
    }
    const uint16_t rest = zip::kCentralHeaderSize - zip::kSignatureSize;
    if (storage->ReadBuffer(header + zip::kSignatureSize, rest) < rest) {
      if (storage->status.GetStatusCode() < 0) return TakeStorageStatus();
      return status.SetError(QN_INVALID_ARCHIVE,
                             "Central directory header in ZIP file %s is cut short", ArchiveName());
    }
    const int64_t recordEnd = static_cast<int64_t>(storage->Tell()) +
                              zip::GetShort(header, zip::kCentralNameLength) +
                              zip::GetShort(header, zip::kCentralExtraLength) +
                              zip::GetShort(header, zip::kCentralCommentLength);
    if (recordEnd > endRecordPosition) {
      return status.SetError(QN_INVALID_ARCHIVE,
                             "Central directory header in ZIP file %s runs into the end record",
                             ArchiveName());
    }
    QNEntry* entry = nullptr;
    if (ReadCentralHeader(list, header, scratch, &entry) < 0) return status.GetStatusCode();
    if (AddEntrySpan(spans, *entry, header) < 0) return status.GetStatusCode();
    ++*records;
  }
}

// Reads `length` bytes into `scratch`, ends them with a NUL and keeps a copy
// of them at `kept`.
int16_t QNPkArchive::ReadField(char* scratch, uint16_t length, uint8_t* kept) {
  const uint16_t got = storage->ReadBuffer(scratch, length);
  scratch[got] = '\0';
  if (storage->status.GetStatusCode() < 0) return TakeStorageStatus();
  if (got < length) {
    return status.SetError(QN_INVALID_ARCHIVE, "Central directory of ZIP file %s is cut short",
                           ArchiveName());
  }
  std::memcpy(kept, scratch, length);
  return QN_SUCCESS;
}

// The entry keeps its central record as stored, so that rewrites can give it
// back unchanged; the fixed part is copied here, the rest as it is read.
int16_t QNPkArchive::KeepCentralRecord(QNEntry& entry, const uint8_t* header) {
  entry.keptCentral = static_cast<uint8_t*>(qn::Allocate(zip::CentralRecordLength(header)));
  if (entry.keptCentral == nullptr) {
    return status.SetError(QN_MEMORY_ALLOCATION_FAILURE,
                           "Failure allocating a directory record for ZIP file %s", ArchiveName());
  }
  std::memcpy(entry.keptCentral, header, zip::kCentralHeaderSize);
  return QN_SUCCESS;
}

// One central header, whose 46 fixed bytes are in `header`; the storage
// stands at its name.
int16_t QNPkArchive::ReadCentralHeader(QNEntryList& list, const uint8_t* header, char* scratch,
                                       QNEntry** made) {
  const uint16_t flags = zip::GetShort(header, zip::kCentralFlags);
  const uint16_t method = zip::GetShort(header, zip::kCentralMethod);
  const uint32_t compressedSize = zip::GetLong(header, zip::kCentralCompressedSize);
  const uint32_t uncompressedSize = zip::GetLong(header, zip::kCentralUncompressedSize);
  const uint32_t localOffset = zip::GetLong(header, zip::kCentralLocalHeaderOffset);
  // The real values of a ZIP64-marked entry live in an extra field this
  // library does not read: such an entry gets no engines.
  // So do entries of 2 GiB to 4 GiB, whose sizes the engines cannot count.
  const bool zip64 = compressedSize == zip::kZip64Marker || uncompressedSize == zip::kZip64Marker ||
                     localOffset == zip::kZip64Marker;
  const bool oversized = !FitsSigned(compressedSize) || !FitsSigned(uncompressedSize) ||
                         !FitsSigned(static_cast<uint64_t>(localOffset) + dataShift);
  QNStorage* entryStorage = list.toolkit.CreateStorageObject("", QN_STORAGE_FILE);
  if (entryStorage == nullptr) {
    return status.SetError(QN_CANT_CREATE_STORAGE_OBJECT,
                           "Failure creating storage object in ZIP file %s", ArchiveName());
  }
  QNEntry* entry = new QNEntry(list, entryStorage, nullptr, nullptr);
  if (entry == nullptr || entry->next == entry) {
    if (entry != nullptr) {
      delete entry;
    } else {
      delete entryStorage;
    }
    return status.SetError(QN_MEMORY_ALLOCATION_FAILURE,
                           "Failure allocating an entry for ZIP file %s", ArchiveName());
  }
  // The toolkit makes the engines when a job first asks for them.
  if (!zip64 && !oversized) entry->DeferEngines(zip::TypeCodeFor(method, flags));
  zip::SetFromDos(entryStorage->timeDate, zip::GetShort(header, zip::kCentralTime),
                  zip::GetShort(header, zip::kCentralDate));
  entry->crc32 = ~zip::GetLong(header, zip::kCentralCrc32);
  *made = entry;
  entry->storedCompressedSize = compressedSize;
  entry->storedSize = uncompressedSize;
  entry->compressedSize = FitsSigned(compressedSize) ? static_cast<int32_t>(compressedSize) : -1;
  entryStorage->size = FitsSigned(uncompressedSize) ? static_cast<int32_t>(uncompressedSize) : -1;
  const uint32_t external = zip::GetLong(header, zip::kCentralExternalAttributes);
  zip::SetFromDosAttributes(entryStorage->attributes,
                            static_cast<uint8_t>(external & zip::kExternalDosAttributeMask));
  const uint16_t madeBy = zip::GetShort(header, zip::kCentralVersionMadeBy);
  if ((madeBy >> zip::kMadeByHostShift) == zip::kHostUnix) {
    entryStorage->unixMode = external >> zip::kExternalUnixModeShift;
    if ((entryStorage->unixMode & zip::kUnixTypeMask) == zip::kUnixDirectory) {
      entryStorage->attributes.directory = -1;
    }
  }
  entry->compressedPosition = static_cast<int32_t>(localOffset + dataShift);
  entry->storedMethod = method;
  entry->storedFlags = flags;

  if (KeepCentralRecord(*entry, header) < 0) return status.GetStatusCode();
  uint8_t* kept = entry->keptCentral + zip::kCentralHeaderSize;
  // The name waits beside the extra fields, which are read after it.
  const uint16_t nameLength = zip::GetShort(header, zip::kCentralNameLength);
  if (ReadField(StoredNameArea(scratch), nameLength, kept) < 0) return status.GetStatusCode();
  const uint16_t extraLength = zip::GetShort(header, zip::kCentralExtraLength);
  if (ReadField(scratch, extraLength, kept + nameLength) < 0) return status.GetStatusCode();
  if (TakeNames(*entry, header, scratch) < 0) return status.GetStatusCode();
  const uint8_t* extraFields = reinterpret_cast<const uint8_t*>(scratch);
  const int64_t exactTime =
      zip::TimeFromExtraFields(extraFields, extraLength, zip::GetShort(header, zip::kCentralDate));
  if (exactTime != zip::kNoTime) entryStorage->SetExactTime(exactTime);
  zip::SegmentsFromExtraFields(extraFields, extraLength, entry->segments);
  if (ReadComment(*entry, header, scratch, kept + nameLength + extraLength) < 0) {
    return status.GetStatusCode();
  }
  if (storage->status.GetStatusCode() < 0) return TakeStorageStatus();
  // Taken under the name a writer would give the entry: its stored bytes.
  entry->keptFingerprint = zip::FingerprintOf(*entry, StoredName(*entry));
  entry->keptLocalFingerprint = zip::LocalFingerprintOf(*entry, StoredName(*entry));
  entry->keptAttributes = zip::StorageFieldsOf(*entry).externalAttributes;
  return QN_SUCCESS;
}

int16_t QNPkArchive::NoMemoryForNames() {
  return status.SetError(QN_MEMORY_ALLOCATION_FAILURE,
                         "Failed to allocate the names of an entry of ZIP file %s", ArchiveName());
}

// The names of an entry: the stored bytes, what its writer meant by them
// (with the header's extra fields at the front of `scratch`) and, from that,
// the name its storage object gets. The stored name decides where
// extraction writes: it is made safe here, the one place where names from
// archives reach storage objects.
int16_t QNPkArchive::TakeNames(QNEntry& entry, const uint8_t* header, char* scratch) {
  const char* stored = StoredNameArea(scratch);
  const qn::StoredText text = {stored,
                               zip::GetShort(header, zip::kCentralNameLength),
                               zip::GetShort(header, zip::kCentralFlags),
                               zip::GetShort(header, zip::kCentralVersionMadeBy),
                               reinterpret_cast<const uint8_t*>(scratch),
                               zip::GetShort(header, zip::kCentralExtraLength),
                               zip::kUnicodePathTag};
  char* decoded = DecodedArea(scratch);
  qn::DecodeStoredText(text, true, decoded);
  char* safe = SafeNameArea(scratch);
  std::memcpy(safe, decoded, std::strlen(decoded) + 1);
  qn::MakeSafeName(safe);
  entry.GetStorage()->name = safe;
  if (!entry.SetReadNames(stored, decoded, safe)) return NoMemoryForNames();
  return QN_SUCCESS;
}

// The comment, decoded with the extra fields at the front of `scratch`, and
// kept at `kept`; the storage stands at the comment. Every entry read gets a comment, empty when
// the header holds none: a comment of length 0 is still the comment the
// archive stores.
int16_t QNPkArchive::ReadComment(QNEntry& entry, const uint8_t* header, char* scratch,
                                 uint8_t* kept) {
  const uint16_t extraLength = zip::GetShort(header, zip::kCentralExtraLength);
  const uint16_t commentLength = zip::GetShort(header, zip::kCentralCommentLength);
  char* bytes = scratch + extraLength;
  if (ReadField(bytes, commentLength, kept) < 0) return status.GetStatusCode();
  const qn::StoredText text = {bytes,
                               commentLength,
                               zip::GetShort(header, zip::kCentralFlags),
                               zip::GetShort(header, zip::kCentralVersionMadeBy),
                               reinterpret_cast<const uint8_t*>(scratch),
                               extraLength,
                               zip::kUnicodeCommentTag};
  char* decoded = DecodedArea(scratch);
  qn::DecodeStoredText(text, false, decoded);
  return SetEntryComment(entry, decoded);
}

int16_t QNPkArchive::SetEntryComment(QNEntry& entry, const char* text) {
  if (entry.SetComment(text) < 0) {
    status = entry.list->status;
    return status.GetStatusCode();
  }
  return QN_SUCCESS;
}
