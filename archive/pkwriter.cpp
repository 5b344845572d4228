// QNPkArchive, the writing side: the hooks that lay entries and the directory
// out in ZIP form, and the hooks that step over a local header on reading.
//
// Records are built whole in memory from the field offsets of zip_format.h
// and written in one piece. Both headers of an entry carry the same name (the
// stored name: drive prefix and leading separators dropped, the path too
// under stripOnInsert) and the same flag bit 11. The hooks report nothing
// themselves: a failure stays in the archive storage's status, where the
// jobs look for it; a name or comment too long for its 16-bit length field is
// recorded there as QN_ILLEGAL_PARAMETER, so that the job stops.
//
// An entry whose storage object has a Unix mode is marked as made on Unix,
// the mode in the high 16 bits of the external attributes; one with an exact
// time gets the extended timestamp (and, for years its 32 bits cannot hold,
// the NTFS times) in both headers. Memory objects have neither, and their
// records stay as they always were. An entry whose deflate stream is cut
// into segments carries their table in its central header (zip_format.h).
#include <cstring>

#include "archive/kept_records.h"
#include "archive/zip_fields.h"
#include "archive/zip_format.h"
#include "foundation/allocator.h"
#include "quarnelite/engine.h"
#include "quarnelite/entry.h"
#include "quarnelite/pkarchive.h"
#include "quarnelite/storage.h"

namespace zip = qn::zip;

namespace {

uint16_t FieldLength(const char* text) {
  return static_cast<uint16_t>(std::strlen(text));
}

const char* CommentOf(const QNEntry& entry) {
  return entry.GetComment() != nullptr ? entry.GetComment() : "";
}

// True when an entry's kept central record can be written again; the true
// offset of a ZIP64-marked record lies in a field not read here.
bool IsReusableRecord(const uint8_t* kept) {
  return kept != nullptr && zip::GetLong(kept, zip::kCentralLocalHeaderOffset) != zip::kZip64Marker;
}

}  // namespace

// An entry read from an archive and not renamed since keeps the bytes its
// header stored: they may be in another encoding than its storage name, or
// unsafe ones its storage name went without.
const char* QNPkArchive::StoredName(const QNEntry& entry) const {
  if (entry.KeepsReadName()) return entry.GetStoredName();
  const QNStorage* entryStorage = entry.GetStorage();
  const char* name = entryStorage != nullptr ? entryStorage->name.GetSafeName() : "";
  return StoredNameRule()(name);
}

bool QNPkArchive::FitsField(const char* text, const char* what) {
  const size_t length = std::strlen(text);
  if (length <= static_cast<size_t>(zip::kLongestField)) return true;
  if (storage->status.GetStatusCode() >= 0) {
    storage->status.SetError(QN_ILLEGAL_PARAMETER, "%s of %lu bytes is too long for ZIP file %s",
                             what, (unsigned long)length, storage->name.GetSafeName());
  }
  return false;
}

uint16_t QNPkArchive::BuildLocalHeader(uint8_t* record, const QNEntry& entry,
                                       const char* storedName) const {
  const zip::MethodAndFlags method =
      zip::ChooseMethodAndFlags(entry, storedName, zip::Header::kLocal);
  const QNStorage* entryStorage = entry.GetStorage();
  const zip::DosStamp stamp = zip::DosStampOf(entryStorage->timeDate);
  zip::PutSignature(record, zip::kLocalSignature, zip::kLocalHeaderTag);
  zip::PutShort(record, zip::kLocalVersionNeeded, zip::kVersionNeeded);
  zip::PutShort(record, zip::kLocalFlags, method.flags);
  zip::PutShort(record, zip::kLocalMethod, method.method);
  zip::PutShort(record, zip::kLocalTime, stamp.time);
  zip::PutShort(record, zip::kLocalDate, stamp.date);
  zip::PutLong(record, zip::kLocalCrc32, ~entry.GetCrc32());
  zip::PutLong(record, zip::kLocalCompressedSize, zip::CompressedSizeField(entry));
  zip::PutLong(record, zip::kLocalUncompressedSize, zip::SizeField(entry));
  zip::PutShort(record, zip::kLocalNameLength, FieldLength(storedName));
  zip::PutShort(record, zip::kLocalExtraLength, localExtraLength);
  return method.flags;
}

void QNPkArchive::WriteDataDescriptor(const QNEntry& entry) {
  uint8_t record[zip::kDataDescriptorSize];
  zip::PutSignature(record, zip::kDescriptorSignature, zip::kDataDescriptorTag);
  zip::PutLong(record, zip::kDescriptorCrc32, ~entry.GetCrc32());
  zip::PutLong(record, zip::kDescriptorCompressedSize, zip::CompressedSizeField(entry));
  zip::PutLong(record, zip::kDescriptorUncompressedSize, zip::SizeField(entry));
  storage->WriteBuffer(record, sizeof record);
}

// The header goes in at once with the fields known so far, so that the space
// it takes is written even when the job stops before PostCompress; it is
// kept to tell whether the final one differs.
void QNPkArchive::PreCompress(QNEntry& entry) {
  if (!compressing && entry.copiedLocal != nullptr) {
    WriteCopiedLocalHeader(entry);
    return;
  }
  // Data compressed anew is this archive's own: nothing read stays true.
  if (compressing) {
    qn::Free(entry.keptCentral);
    entry.keptCentral = nullptr;
  }
  const char* name = StoredName(entry);
  if (entry.GetStorage() == nullptr || !FitsField(name, "Entry name")) return;
  static_assert(sizeof localExtra >= zip::kLongestTimeFields, "room for the time fields");
  static_assert(sizeof localHeader == zip::kLocalHeaderSize, "room for the local header");
  const zip::TimeFields fields = zip::TimeFieldsOf(*entry.GetStorage());
  std::memcpy(localExtra, fields.bytes, fields.length);
  localExtraLength = fields.length;
  inputStart = entry.GetStorage()->IsOpen() ? entry.GetStorage()->Tell() : 0;
  BuildLocalHeader(localHeader, entry, name);
  storage->WriteBuffer(localHeader, sizeof localHeader);
  storage->WriteBuffer(name, FieldLength(name));
  storage->WriteBuffer(localExtra, localExtraLength);
}

// The final header differs from the first only in its fixed part: a copy
// whose fields were all known needs no second one, and a small entry whose
// header is still in the storage's buffer gets it there, without a seek.
void QNPkArchive::PostCompress(QNEntry& entry) {
  if (entry.copiedLocal != nullptr && FinishCopiedLocalHeader(entry)) return;
  const char* name = StoredName(entry);
  if (entry.GetStorage() == nullptr || !FitsField(name, "Entry name")) return;
  const int32_t dataStart = entry.compressedPosition + zip::kLocalHeaderSize +
                            static_cast<int32_t>(std::strlen(name)) + localExtraLength;
  entry.compressedSize = storage->Tell() - dataStart;
  StoreIfNotSmaller(entry, dataStart);
  // A copied entry keeps the table it came with; a compressed one takes its
  // engine's (none, once stored).
  if (compressing && entry.GetCompressor() != nullptr &&
      !entry.segments.CopyFrom(entry.GetCompressor()->GetSegments())) {
    entry.segments.Reset(0);
  }
  if (storage->status.GetStatusCode() < 0 || status.GetStatusCode() < 0) return;
  uint8_t record[zip::kLocalHeaderSize];
  const uint16_t flags = BuildLocalHeader(record, entry, name);
  if (std::memcmp(record, localHeader, sizeof record) != 0 &&
      !storage->RewritePending(entry.compressedPosition, record, sizeof record)) {
    const int32_t end = storage->Tell();
    storage->Seek(entry.compressedPosition);
    storage->WriteBuffer(record, sizeof record);
    storage->Seek(end);
  }
  // Only an entry kept as it was stored announces a descriptor (a copied
  // encrypted one): readers then look for it behind the data.
  if (flags & zip::kFlagDataDescriptor) WriteDataDescriptor(entry);
}

// A copied entry whose local fields are unchanged (its comment or attributes
// may differ) gets its source's local header as it stands; a changed one
// (renamed, say) gets one made from its fields, which
// keeps the other tools' fields of the source's local header, as its
// central record will.
void QNPkArchive::WriteCopiedLocalHeader(QNEntry& entry) {
  uint8_t* block = entry.copiedLocal;
  zip::CopiedLocal& copied = zip::CopiedLocalOf(block);
  const uint8_t* header = zip::CopiedLocalHeader(block);
  const char* name = StoredName(entry);
  copied.verbatim = KeepsLocalFields(entry, name);
  if (copied.verbatim) {
    WriteBytes(header, copied.headerLength);
    return;
  }
  if (entry.GetStorage() == nullptr || !FitsField(name, "Entry name")) return;
  const zip::TimeFields times = zip::TimeFieldsOf(*entry.GetStorage());
  const uint8_t* fields =
      header + zip::kLocalHeaderSize + zip::GetShort(header, zip::kLocalNameLength);
  uint16_t fieldsLength = zip::GetShort(header, zip::kLocalExtraLength);
  const uint32_t foreign = zip::ForeignFieldsLength(fields, fieldsLength);
  if (foreign + times.length > static_cast<uint32_t>(zip::kLongestField)) fieldsLength = 0;
  localExtraLength = static_cast<uint16_t>(times.length + (fieldsLength > 0 ? foreign : 0));
  BuildLocalHeader(localHeader, entry, name);
  storage->WriteBuffer(localHeader, sizeof localHeader);
  storage->WriteBuffer(name, FieldLength(name));
  storage->WriteBuffer(times.bytes, times.length);
  WriteForeignFields(fields, fieldsLength);
}

// Behind an unchanged copy's data goes its data descriptor, as it stood in
// the source. Returns true when the entry was copied unchanged, which leaves
// nothing more to do.
bool QNPkArchive::FinishCopiedLocalHeader(QNEntry& entry) {
  uint8_t* block = entry.copiedLocal;
  const zip::CopiedLocal copied = zip::CopiedLocalOf(block);
  if (copied.verbatim) WriteBytes(zip::CopiedDescriptor(block), copied.descriptorLength);
  qn::Free(block);
  entry.copiedLocal = nullptr;
  return copied.verbatim;
}

void QNPkArchive::WriteBytes(const uint8_t* bytes, uint32_t length) {
  for (uint32_t done = 0; done < length;) {
    const uint32_t part = length - done < zip::kLongestField ? length - done : zip::kLongestField;
    storage->WriteBuffer(bytes + done, static_cast<uint16_t>(part));
    done += part;
  }
}

// The archive storage can go back: the stored copy is written over the
// deflated data, and whatever of that lies beyond is written over by what
// comes next or cut away with the directory.
bool QNPkArchive::StoresInstead(const QNEntry& entry, int32_t compressedSize) const {
  const QNStorage* input = entry.GetStorage();
  const QNCompressor* compressor = entry.GetCompressor();
  if (!compressing || compressor == nullptr || input == nullptr) return false;
  if (compressor->GetCompressionType() == QN_COMPRESSION_COPY) return false;
  const bool link = (input->unixMode & zip::kUnixTypeMask) == zip::kUnixSymbolicLink;
  const bool notSmaller = input->size >= 0 && compressedSize >= input->size;
  return link || (storeIfNotSmaller && notSmaller);
}

void QNPkArchive::StoreIfNotSmaller(QNEntry& entry, int32_t dataStart) {
  if (!StoresInstead(entry, entry.compressedSize)) return;
  QNStorage* input = entry.GetStorage();
  QNCompressor* compressor = entry.GetCompressor();
  QNCopyCompressor* copy = new QNCopyCompressor;
  if (copy == nullptr) return;  // the deflated data stays, as good as ever
  // Deflated data still in the buffer never reaches the medium; an input
  // kept open is read again from where deflating began.
  if (!storage->DropPendingFrom(dataStart)) storage->Seek(dataStart);
  if (input->IsOpen()) input->Seek(inputStart);
  copy->Compress(*input, *storage);
  entry.crc32 = input->GetCrc32();
  entry.compressedSize = storage->Tell() - dataStart;
  if (copy->status.GetStatusCode() < 0) status = copy->status;
  entry.SetCompressor(copy);
  delete compressor;
}

void QNPkArchive::SkipLocalHeader(QNStorage& from, const QNEntry& entry, QNStatus& target) {
  uint8_t record[zip::kLocalHeaderSize];
  const int32_t at = from.Tell();
  const uint16_t got = from.ReadBuffer(record, sizeof record);
  if (from.status.GetStatusCode() < 0) return;
  const char* name = entry.GetStorage() != nullptr ? entry.GetStorage()->name.GetSafeName() : "";
  if (got < sizeof record || !zip::HasSignature(record, zip::kLocalHeaderTag)) {
    if (target.GetStatusCode() >= 0) {
      target.SetError(QN_INVALID_ARCHIVE, "No local header for %s at offset %ld of ZIP file %s",
                      name, (long)at, ArchiveName());
    }
    return;
  }
  const int32_t skip =
      zip::GetShort(record, zip::kLocalNameLength) + zip::GetShort(record, zip::kLocalExtraLength);
  // The data mostly follows in the block just loaded.
  from.SeekForReading(from.Tell() + skip);
}

// A bad header is the entry's own error: the other entries are extracted.
void QNPkArchive::PreDecompress(QNEntry& entry) {
  PreDecompressFrom(*storage, entry);
}

bool QNPkArchive::PreDecompressesOnWorkers() const {
  return true;
}

void QNPkArchive::PreDecompressFrom(QNStorage& reader, QNEntry& entry) {
  QNStatus ignored;
  SkipLocalHeader(reader, entry, entry.GetStorage() != nullptr ? entry.GetStorage()->status : ignored);
}

// A copy cannot leave an entry out of the directory it writes: the job stops.
// An entry read from this archive's directory takes its local header along.
void QNPkArchive::PreCopyInput(QNEntry& entry) {
  if (entry.keptCentral == nullptr) {
    SkipLocalHeader(*storage, entry, storage->status);
    return;
  }
  ReadCopiedLocalHeader(entry);
}

void QNPkArchive::PreWriteDir() {
  directoryStart = storage->Tell();
}

bool QNPkArchive::IsUnchanged(const QNEntry& entry, const char* storedName) const {
  return IsReusableRecord(entry.keptCentral) &&
         zip::FingerprintOf(entry, storedName) == entry.keptFingerprint;
}

// The record as read, at the entry's new offset.
void QNPkArchive::WriteKeptCentralRecord(const QNEntry& entry) {
  uint8_t record[zip::kCentralHeaderSize];
  std::memcpy(record, entry.keptCentral, sizeof record);
  zip::PutLong(record, zip::kCentralLocalHeaderOffset,
               static_cast<uint32_t>(entry.GetCompressedPosition()));
  storage->WriteBuffer(record, sizeof record);
  WriteBytes(entry.keptCentral + sizeof record, zip::CentralRecordLength(record) - sizeof record);
}

bool QNPkArchive::KeepsLocalFields(const QNEntry& entry, const char* storedName) const {
  return IsReusableRecord(entry.keptCentral) &&
         zip::LocalFingerprintOf(entry, storedName) == entry.keptLocalFingerprint;
}

// The record as read with the entry's comment, and its attributes where they
// changed. Version needed, flags, method, time, CRC, sizes and extra fields
// stay as read: they must agree with the local header, which stays too.
void QNPkArchive::WriteAmendedCentralRecord(const QNEntry& entry) {
  const char* entryComment = CommentOf(entry);
  if (!FitsField(entryComment, "Entry comment")) return;
  uint8_t record[zip::kCentralHeaderSize];
  std::memcpy(record, entry.keptCentral, sizeof record);
  const zip::StorageFields fields = zip::StorageFieldsOf(entry);
  if (fields.externalAttributes != entry.keptAttributes) {
    zip::PutShort(record, zip::kCentralVersionMadeBy, fields.madeBy);
    zip::PutLong(record, zip::kCentralExternalAttributes, fields.externalAttributes);
  }
  zip::PutShort(record, zip::kCentralCommentLength, FieldLength(entryComment));
  zip::PutLong(record, zip::kCentralLocalHeaderOffset,
               static_cast<uint32_t>(entry.GetCompressedPosition()));
  storage->WriteBuffer(record, sizeof record);
  WriteBytes(entry.keptCentral + sizeof record,
             zip::GetShort(record, zip::kCentralNameLength) +
                 zip::GetShort(record, zip::kCentralExtraLength));
  storage->WriteBuffer(entryComment, FieldLength(entryComment));
}

void QNPkArchive::WriteDirEntry(QNEntry& entry) {
  const char* name = StoredName(entry);
  if (IsUnchanged(entry, name)) {
    WriteKeptCentralRecord(entry);
    return;
  }
  if (KeepsLocalFields(entry, name)) {
    WriteAmendedCentralRecord(entry);
    return;
  }
  const char* entryComment = CommentOf(entry);
  if (!FitsField(name, "Entry name") || !FitsField(entryComment, "Entry comment")) return;
  const zip::MethodAndFlags method = zip::ChooseMethodAndFlags(entry, name, zip::Header::kCentral);
  const zip::StorageFields fields = zip::StorageFieldsOf(entry);
  // A changed entry read from an archive keeps the fields of other tools.
  const uint8_t* keptFields =
      entry.keptCentral != nullptr ? zip::CentralExtraFields(entry.keptCentral) : nullptr;
  const uint16_t keptLength =
      keptFields != nullptr ? zip::GetShort(entry.keptCentral, zip::kCentralExtraLength) : 0;
  uint32_t foreign = zip::ForeignFieldsLength(keptFields, keptLength);
  if (foreign + fields.times.length > static_cast<uint32_t>(zip::kLongestField)) foreign = 0;
  const uint16_t segmentField = static_cast<uint16_t>(
      zip::SegmentFieldLength(entry.segments, zip::kLongestField - fields.times.length - foreign));
  uint8_t record[zip::kCentralHeaderSize];
  zip::PutSignature(record, zip::kCentralSignature, zip::kCentralHeaderTag);
  zip::PutShort(record, zip::kCentralVersionMadeBy, fields.madeBy);
  zip::PutShort(record, zip::kCentralVersionNeeded, zip::kVersionNeeded);
  zip::PutShort(record, zip::kCentralFlags, method.flags);
  zip::PutShort(record, zip::kCentralMethod, method.method);
  zip::PutShort(record, zip::kCentralTime, fields.stamp.time);
  zip::PutShort(record, zip::kCentralDate, fields.stamp.date);
  zip::PutLong(record, zip::kCentralCrc32, ~entry.GetCrc32());
  zip::PutLong(record, zip::kCentralCompressedSize, zip::CompressedSizeField(entry));
  zip::PutLong(record, zip::kCentralUncompressedSize, fields.size);
  zip::PutShort(record, zip::kCentralNameLength, FieldLength(name));
  zip::PutShort(record, zip::kCentralExtraLength,
                static_cast<uint16_t>(fields.times.length + foreign + segmentField));
  zip::PutShort(record, zip::kCentralCommentLength, FieldLength(entryComment));
  zip::PutShort(record, zip::kCentralDiskNumberStart, 0);
  zip::PutShort(record, zip::kCentralInternalAttributes, 0);
  zip::PutLong(record, zip::kCentralExternalAttributes, fields.externalAttributes);
  zip::PutLong(record, zip::kCentralLocalHeaderOffset,
               static_cast<uint32_t>(entry.GetCompressedPosition()));
  storage->WriteBuffer(record, sizeof record);
  storage->WriteBuffer(name, FieldLength(name));
  storage->WriteBuffer(fields.times.bytes, fields.times.length);
  WriteForeignFields(keptFields, foreign > 0 ? keptLength : 0);
  if (segmentField > 0) zip::WriteSegmentField(*storage, entry.segments);
  storage->WriteBuffer(entryComment, FieldLength(entryComment));
}

void QNPkArchive::WriteForeignFields(const uint8_t* fields, uint16_t length) {
  zip::ForEachForeignField(fields, length, [this](const uint8_t* field, uint32_t fieldLength) {
    storage->WriteBuffer(field, static_cast<uint16_t>(fieldLength));
  });
}

void QNPkArchive::PostWriteDir() {
  const char* archiveComment = comment.GetSafeName();
  if (!FitsField(archiveComment, "Archive comment")) return;
  const uint16_t count = static_cast<uint16_t>(entryCount);
  uint8_t record[zip::kEndRecordSize];
  zip::PutSignature(record, zip::kEndSignature, zip::kEndRecordTag);
  zip::PutShort(record, zip::kEndThisDisk, 0);
  zip::PutShort(record, zip::kEndDirectoryStartDisk, 0);
  zip::PutShort(record, zip::kEndEntriesOnThisDisk, count);
  zip::PutShort(record, zip::kEndTotalEntries, count);
  zip::PutLong(record, zip::kEndDirectorySize,
               static_cast<uint32_t>(storage->Tell() - directoryStart));
  zip::PutLong(record, zip::kEndDirectoryOffset, static_cast<uint32_t>(directoryStart));
  zip::PutShort(record, zip::kEndCommentLength, FieldLength(archiveComment));
  storage->WriteBuffer(record, sizeof record);
  storage->WriteBuffer(archiveComment, FieldLength(archiveComment));
}
