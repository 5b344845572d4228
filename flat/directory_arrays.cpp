// Directory arrays: an archive's directory as one block of QNZipDir records,
// and the jobs that run on the records as the caller left them.
//
// The block starts with a header the caller never sees: the archive object,
// the number of entry records and how each entry was stored. The records
// follow it, n entry records and the terminating one. Every function finds
// the header in the registry of blocks handed out and not yet freed, so that
// a pointer the library did not hand out (another record, a block of the
// caller's, an array already freed) is refused without reading a byte in
// front of it. The records are counted by the header, never by the
// terminating record's size of -1, which an entry of another tool can carry
// too. Each job builds a temporary entry list from the records and runs one
// archive job on it. QNWriteDir and QNDelete read the archive's directory
// again and give the entries read what the records changed, so that an
// entry left alone keeps its stored records byte for byte.
#include <cstdint>
#include <cstring>
#include <mutex>

#include "archive/entry_counts.h"
#include "flat/directory_records.h"
#include "flat/flat_internal.h"
#include "foundation/allocator.h"
#include "quarnelite/engine.h"
#include "quarnelite/entry.h"
#include "quarnelite/entrylist.h"
#include "quarnelite/file.h"
#include "quarnelite/flat.h"
#include "quarnelite/pkarchive.h"
#include "quarnelite/simplemonitor.h"
#include "quarnelite/storage.h"
#include "quarnelite/toolkit.h"

namespace {

using qn::flat::StoredForm;

const uint16_t kBufferSize = 4096;

struct ArrayHeader {
  int32_t count;  // entry records, the terminating one not counted
  QNPkArchive* archive;
  StoredForm* forms;  // one per entry record
  QNZipDir* records;  // the first record: a pointer handed in must be this one
  ArrayHeader* next;  // in the registry
};

// The records begin on a 16-byte boundary, as a block of their own would.
const size_t kHeaderSize = (sizeof(ArrayHeader) + 15) / 16 * 16;

// The arrays handed out and not yet freed, linked through their headers.
std::mutex registryLock;
ArrayHeader* registry = nullptr;

void Register(ArrayHeader* header) {
  std::lock_guard<std::mutex> hold(registryLock);
  header->next = registry;
  registry = header;
}

void Unregister(const ArrayHeader* header) {
  std::lock_guard<std::mutex> hold(registryLock);
  for (ArrayHeader** link = &registry; *link != nullptr; link = &(*link)->next) {
    if (*link == header) {
      *link = header->next;
      return;
    }
  }
}

// The header of an array, or null for a pointer that is not the first
// record of a registered one. Only the registry's headers are read.
ArrayHeader* HeaderOf(const QNZipDir* records) {
  if (records == nullptr) return nullptr;
  std::lock_guard<std::mutex> hold(registryLock);
  for (ArrayHeader* header = registry; header != nullptr; header = header->next) {
    if (header->records == records) return header;
  }
  return nullptr;
}

// An array's calls are jobs of their own: an error a former call left on the
// archive would otherwise refuse every later one, and the caller cannot
// reach the archive to clear it.
QNPkArchive& FreshArchive(const ArrayHeader& header) {
  QNPkArchive& archive = *header.archive;
  archive.status.SetError(QN_SUCCESS);
  if (archive.GetStorage() != nullptr) archive.GetStorage()->status.SetError(QN_SUCCESS);
  return archive;
}

void SetStatus(int16_t* status, int16_t code) {
  if (status != nullptr) *status = code;
}

// Makes an entry joined to `list` with a disk file of `name` and the given
// engines, which it then owns. Null when memory runs out (nothing is left
// behind then).
QNEntry* AddEntry(QNEntryList& list, const char* name, QNCompressor* compressor,
                  QNDecompressor* decompressor) {
  QNFile* file = new QNFile(qn::flat::Text(name), kBufferSize, QN_MIXED);
  QNEntry* entry = file != nullptr ? new QNEntry(list, file, compressor, decompressor) : nullptr;
  if (entry == nullptr) {
    delete file;
    delete compressor;
    delete decompressor;
    return nullptr;
  }
  // A list without its sentinel links nothing and leaves the entry to us.
  if (list.GetFirstEntry() == nullptr) {
    delete entry;
    return nullptr;
  }
  return entry;
}

// True when the record still describes an entry the library has no engines
// for: it keeps its own form.
bool KeepsStoredForm(const QNZipDir& record, const StoredForm& form) {
  return form.method >= 0 && record.level == form.level;
}

// An entry for rewriting the directory or copying the data: a compressor
// chosen by the level, no decompressor.
int16_t AddWritingEntry(QNEntryList& list, const QNZipDir& record, const StoredForm& form) {
  const bool keep = KeepsStoredForm(record, form);
  QNCompressor* compressor = keep ? nullptr : qn::flat::CompressorFor(record.level);
  if (!keep && compressor == nullptr) return QN_MEMORY_ALLOCATION_FAILURE;
  QNEntry* entry = AddEntry(list, record.name, compressor, nullptr);
  if (entry == nullptr) return QN_MEMORY_ALLOCATION_FAILURE;
  if (keep) entry->SetStoredForm(form.method, form.flags);
  return qn::flat::UpdateEntry(*entry, record, record.comment);
}

// An entry for extraction: a decompressor chosen by the level. An entry the
// library cannot decompress is left out with an error of its own, rather
// than written out as its raw stored bytes; the others are still extracted.
int16_t AddExtractingEntry(QNEntryList& list, const QNZipDir& record, const StoredForm& form) {
  const bool keep = KeepsStoredForm(record, form);
  QNDecompressor* decompressor = keep ? nullptr : qn::flat::DecompressorFor(record.level);
  if (!keep && decompressor == nullptr) return QN_MEMORY_ALLOCATION_FAILURE;
  QNEntry* entry = AddEntry(list, record.name, nullptr, decompressor);
  if (entry == nullptr) return QN_MEMORY_ALLOCATION_FAILURE;
  const int16_t result = qn::flat::UpdateEntry(*entry, record, record.comment);
  if (keep && entry->GetMark()) {
    entry->ClearMark();
    QNStorage& output = *entry->GetStorage();
    output.status.SetError(QN_CANT_CREATE_ENGINE,
                           "Can't extract %s: it is stored with method %ld and flags 0x%04x, "
                           "which this library cannot decompress",
                           output.name.GetSafeName(), (long)form.method, (unsigned)form.flags);
  }
  return result;
}

typedef int16_t (*EntryMaker)(QNEntryList&, const QNZipDir&, const StoredForm&);

// One entry per entry record, in array order. QN_SUCCESS, or
// QN_MEMORY_ALLOCATION_FAILURE: a job on a list with a record missing would
// drop it from the directory.
int16_t AddEntries(const ArrayHeader& header, QNEntryList& list, EntryMaker make) {
  for (int32_t index = 0; index < header.count; ++index) {
    if (make(list, header.records[index], header.forms[index]) < 0) {
      return QN_MEMORY_ALLOCATION_FAILURE;
    }
  }
  return QN_SUCCESS;
}

// The terminating record: the archive's name and comment, size -1. Where an
// address fits the four bytes of `compressedSize` (32-bit hosts) it holds
// the archive's.
void FillTerminator(QNZipDir& record, QNPkArchive& archive) {
  std::memset(&record, 0, sizeof record);
  const QNStorage* storage = archive.GetStorage();
  record.name = qn::flat::CopyText(storage != nullptr ? storage->name.GetSafeName() : "");
  record.comment = qn::flat::CopyText(archive.GetComment());
  record.size = -1;
  if (sizeof(QNPkArchive*) <= sizeof(int32_t)) {
    record.compressedSize = static_cast<int32_t>(reinterpret_cast<uintptr_t>(&archive));
  }
}

// A block of `count` entry records and the terminator, with its header; or
// null when memory runs out.
ArrayHeader* AllocateArray(int32_t count) {
  const size_t records = static_cast<size_t>(count) + 1;
  char* block = static_cast<char*>(qn::Allocate(kHeaderSize + records * sizeof(QNZipDir)));
  StoredForm* forms = static_cast<StoredForm*>(
      qn::Allocate(sizeof(StoredForm) * (count > 0 ? static_cast<size_t>(count) : 1)));
  if (block == nullptr || forms == nullptr) {
    qn::Free(block);
    qn::Free(forms);
    return nullptr;
  }
  ArrayHeader* header = reinterpret_cast<ArrayHeader*>(block);
  header->count = count;
  header->archive = nullptr;
  header->forms = forms;
  header->records = reinterpret_cast<QNZipDir*>(block + kHeaderSize);
  header->next = nullptr;
  return header;
}

void FillArray(ArrayHeader& header, const QNEntryList& list) {
  int32_t index = 0;
  for (QNEntry* entry = list.GetFirstEntry(); entry != nullptr && index < header.count;
       entry = entry->GetNextEntry(), ++index) {
    QNZipDir& record = header.records[index];
    const QNStorage* storage = entry->GetStorage();
    record.name = qn::flat::CopyText(storage != nullptr ? storage->name.GetSafeName() : "");
    record.comment = qn::flat::CopyText(entry->GetComment());
    qn::flat::FillRecord(record, *entry);
    header.forms[index] = qn::flat::StoredFormOf(*entry);
  }
  FillTerminator(header.records[header.count], *header.archive);
}

// After a rebuild the archive is read again, so that it knows its new
// directory, and the records take the entries' new places. The unmarked
// records' data are no longer in the file: their position becomes -1, which
// a later QNWriteDir that marks them refuses instead of pointing a
// directory header at other bytes.
int16_t TakeRebuiltPlaces(const ArrayHeader& header) {
  QNPkArchive& archive = *header.archive;
  QNEntryList list(nullptr, PkDecompressFileTools());
  if (archive.ReadDirectory(list) < 0) return archive.status.GetStatusCode();
  QNEntry* entry = list.GetFirstEntry();
  for (int32_t index = 0; index < header.count; ++index) {
    QNZipDir& record = header.records[index];
    if (!record.mark || entry == nullptr) {
      record.position = -1;
      continue;
    }
    record.position = entry->GetCompressedPosition();
    record.compressedSize = entry->GetCompressedSize();
    if (header.forms[index].method >= 0) header.forms[index].flags = entry->GetStoredFlags();
    entry = entry->GetNextEntry();
  }
  return archive.status.GetStatusCode();
}

// A directory whose names differ from the local headers' is refused by
// readers: the marked entries are copied as stored into a new archive whose
// local headers carry the records' names, which then replaces the old file.
int16_t RebuildArchive(const ArrayHeader& header, QNEntryList& list) {
  QNPkArchive& archive = *header.archive;
  QNPkArchive rebuilt("");
  if (archive.Rebuild(list, rebuilt) < 0) return archive.status.GetStatusCode();
  return TakeRebuiltPlaces(header);
}

// The directory as the records describe it, written from `list`: the
// directory alone where the local headers' names still agree, else a
// rebuild.
int16_t WriteEntries(const ArrayHeader& header, QNEntryList& list, bool localChanged) {
  QNPkArchive& archive = *header.archive;
  archive.SetComment(header.records[header.count].comment);
  const int16_t agree = localChanged ? 0 : archive.LocalNamesAgree(list);
  if (agree < 0) return agree;
  if (agree == 1) return archive.WriteDirectory(list);
  return RebuildArchive(header, list);
}

// The entry read for a record: the next one read when it stands at the
// record's position. Null for an unmarked record whose data went with a
// rebuild (it needs none). Sets `matched` false for a record no entry read
// answers to.
QNEntry* EntryFor(const QNZipDir& record, QNEntry* next, bool& matched) {
  if (record.position == -1 && !record.mark) return nullptr;
  matched = next != nullptr && next->GetCompressedPosition() == record.position;
  return matched ? next : nullptr;
}

// Reads the archive's directory into `list` and gives each entry read what
// its record says differently, so that the entries keep the records they
// were read with; `localChanged` tells whether a field that local headers
// hold changed too. 1 when every record answers to an entry read, in order,
// and no level changed (the level says how the data are stored: such
// records are made anew as before); 0 when not; or a negative code.
int16_t TakeRecords(const ArrayHeader& header, QNEntryList& list, bool& localChanged) {
  QNPkArchive& archive = *header.archive;
  if (archive.ReadDirectory(list) < 0) return archive.status.GetStatusCode();
  QNEntry* next = list.GetFirstEntry();
  for (int32_t index = 0; index < header.count; ++index) {
    const QNZipDir& record = header.records[index];
    bool matched = true;
    QNEntry* entry = EntryFor(record, next, matched);
    if (!matched || (entry != nullptr && record.level != qn::flat::LevelOf(*entry))) return 0;
    if (entry == nullptr) continue;
    const int16_t updated = qn::flat::UpdateChangedFields(*entry, record);
    if (updated < 0) return QN_MEMORY_ALLOCATION_FAILURE;
    if (updated == 1 && record.mark) localChanged = true;
    next = entry->GetNextEntry();
  }
  return next == nullptr ? 1 : 0;
}

// The entries a job that writes runs on: `read` when every record answers
// to an entry read from the archive's directory (TakeRecords, which sets
// `localChanged`), else `made`, entries made from the records. Null, with
// the code in `result`, when neither can be had.
QNEntryList* WritingEntries(const ArrayHeader& header, QNEntryList& read, QNEntryList& made,
                            int16_t& result, bool& localChanged) {
  FreshArchive(header);
  localChanged = false;
  result = TakeRecords(header, read, localChanged);
  if (result == 1) return &read;
  if (result < 0) return nullptr;
  FreshArchive(header);
  result = AddEntries(header, made, AddWritingEntry);
  return result < 0 ? nullptr : &made;
}

}  // namespace

QNZipDir* QNReadDir(const char* archiveName, int16_t* count, int16_t* status) {
  if (archiveName == nullptr) {
    SetStatus(status, QN_ILLEGAL_PARAMETER);
    return nullptr;
  }
  QNPkArchive* archive = new QNPkArchive(archiveName);
  QNEntryList* list = new QNEntryList(nullptr, PkDecompressFileTools());
  if (archive == nullptr || list == nullptr) {
    delete archive;
    delete list;
    SetStatus(status, QN_MEMORY_ALLOCATION_FAILURE);
    return nullptr;
  }
  const int16_t result = archive->ReadDirectory(*list);
  SetStatus(status, result);
  ArrayHeader* header = nullptr;
  if (result == QN_SUCCESS) {
    header = AllocateArray(qn::CountEntries(*list));
    if (header == nullptr) SetStatus(status, QN_MEMORY_ALLOCATION_FAILURE);
  }
  if (header == nullptr) {
    delete archive;
    delete list;
    return nullptr;
  }
  header->archive = archive;
  FillArray(*header, *list);
  delete list;
  Register(header);
  if (count != nullptr) {
    *count = static_cast<int16_t>(header->count > INT16_MAX ? INT16_MAX : header->count);
  }
  return header->records;
}

void QNFreeDir(QNZipDir* directory) {
  ArrayHeader* header = HeaderOf(directory);
  if (header == nullptr) return;
  Unregister(header);
  for (int32_t index = 0; index <= header->count; ++index) {
    qn::Free(directory[index].comment);
    qn::Free(directory[index].name);
  }
  delete header->archive;
  qn::Free(header->forms);
  qn::Free(header);
}

int16_t QNWriteDir(QNZipDir* directory) {
  const ArrayHeader* header = HeaderOf(directory);
  if (header == nullptr) return QN_ILLEGAL_PARAMETER;
  QNEntryList read(nullptr, PkDecompressFileTools());
  QNEntryList made(nullptr, PkCompressFileTools(6, 15, 8));
  int16_t result = QN_SUCCESS;
  bool localChanged = false;
  QNEntryList* list = WritingEntries(*header, read, made, result, localChanged);
  return list != nullptr ? WriteEntries(*header, *list, localChanged) : result;
}

int16_t QNExtract(QNZipDir* directory, int16_t strip, QNProgressFunction progress) {
  const ArrayHeader* header = HeaderOf(directory);
  if (header == nullptr) return QN_ILLEGAL_PARAMETER;
  QNPkArchive& archive = FreshArchive(*header);
  archive.SetStripOnExtract(strip);
  QNSimpleMonitor monitor(progress);
  QNEntryList list(&monitor, PkDecompressFileTools());
  if (AddEntries(*header, list, AddExtractingEntry) < 0) return QN_MEMORY_ALLOCATION_FAILURE;
  const int16_t result = archive.Extract(list);
  return result < 0 ? result : static_cast<int16_t>(QN_SUCCESS);
}

int16_t QNDelete(QNZipDir* directory, QNProgressFunction progress) {
  const ArrayHeader* header = HeaderOf(directory);
  if (header == nullptr) return QN_ILLEGAL_PARAMETER;
  QNSimpleMonitor monitor(progress);
  QNEntryList read(&monitor, PkDecompressFileTools());
  QNEntryList made(&monitor, PkCompressFileTools(6, 15, 8));
  int16_t result = QN_SUCCESS;
  bool localChanged = false;  // the copy writes local headers anyway
  QNEntryList* list = WritingEntries(*header, read, made, result, localChanged);
  if (list == nullptr) return result;
  QNPkArchive rebuilt("");
  result = header->archive->Delete(*list, rebuilt);
  return result < 0 ? result : static_cast<int16_t>(QN_SUCCESS);
}

void QNSetName(QNZipDir* record, const char* text) {
  if (record == nullptr) return;
  qn::Free(record->name);
  record->name = qn::flat::CopyText(text);
}

void QNSetComment(QNZipDir* record, const char* text) {
  if (record == nullptr) return;
  qn::Free(record->comment);
  record->comment = qn::flat::CopyText(text);
}

void QNReadDirEntryVB(QNZipDir* record, QNEntryHandle entry) {
  if (record == nullptr || entry == nullptr) return;
  qn::flat::FillRecord(*record, *entry);
}

void QNWriteDirEntryVB(const QNZipDir* record, const char* fileName, const char* comment,
                       QNEntryListHandle list) {
  if (record == nullptr || list == nullptr) return;
  QNCompressor* compressor = qn::flat::CompressorFor(record->level);
  QNDecompressor* decompressor = qn::flat::DecompressorFor(record->level);
  if (compressor == nullptr || decompressor == nullptr) {
    delete compressor;
    delete decompressor;
    return;
  }
  QNEntry* entry = AddEntry(*list, fileName, compressor, decompressor);
  if (entry != nullptr) qn::flat::UpdateEntry(*entry, *record, comment);
}

// The record may lie anywhere in the block: it is read through a copy, so
// that no pointer field is ever read misaligned.
void QNWriteDirEntryDelphi(const void* block, QNEntryListHandle list) {
  if (block == nullptr || list == nullptr) return;
  QNZipDir record;
  std::memcpy(&record, static_cast<const char*>(block) + 4, sizeof record);
  QNWriteDirEntryVB(&record, record.name, record.comment, list);
}

void _UpdateEntry(QNEntryHandle entry, const QNZipDir* record) {
  if (entry == nullptr || record == nullptr) return;
  qn::flat::UpdateEntry(*entry, *record, record->comment);
}
