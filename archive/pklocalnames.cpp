// QNPkArchive: comparing the names in the entries' local headers with the
// names a rewritten directory would give them. A directory whose names
// differ from the local headers' is refused by readers, so a caller who
// renamed entries must have the archive rebuilt rather than its directory
// rewritten.
#include <cstring>

#include "archive/zip_fields.h"
#include "archive/zip_format.h"
#include "foundation/allocator.h"
#include "quarnelite/entry.h"
#include "quarnelite/pkarchive.h"
#include "quarnelite/storage.h"

namespace zip = qn::zip;

int16_t QNPkArchive::LocalNamesAgree(QNEntryList& list) {
  if (storage == nullptr) return status.GetStatusCode();
  QNOpenInputFile guard(storage);
  if (storage->status.GetStatusCode() < 0) return TakeStorageStatus();
  char* scratch = static_cast<char*>(qn::Allocate(zip::kLongestField));
  if (scratch == nullptr) {
    return status.SetError(QN_MEMORY_ALLOCATION_FAILURE,
                           "Failed to allocate the name buffer of ZIP file %s", ArchiveName());
  }
  int16_t result = 1;
  for (QNEntry* entry = list.GetFirstEntry(); entry != nullptr && result == 1;
       entry = entry->GetNextEntry()) {
    if (entry->GetMark()) result = LocalNameAgrees(*entry, scratch);
  }
  qn::Free(scratch);
  return result;
}

// 1, 0 or a negative code for one entry, as LocalNamesAgree.
int16_t QNPkArchive::LocalNameAgrees(const QNEntry& entry, char* scratch) {
  const int64_t position = entry.GetCompressedPosition();
  const int64_t limit = directoryOffset >= 0 ? directoryOffset : storage->size;
  uint8_t record[zip::kLocalHeaderSize];
  bool whole = position >= 0 && position + zip::kLocalHeaderSize <= limit;
  if (whole) {
    storage->Seek(static_cast<int32_t>(position));
    whole = storage->ReadBuffer(record, sizeof record) == sizeof record &&
            zip::HasSignature(record, zip::kLocalHeaderTag);
  }
  const uint16_t length = whole ? zip::GetShort(record, zip::kLocalNameLength) : 0;
  if (whole) {
    whole = position + zip::kLocalHeaderSize + length <= limit &&
            storage->ReadBuffer(scratch, length) == length;
  }
  if (storage->status.GetStatusCode() < 0) return TakeStorageStatus();
  if (!whole) {
    return status.SetError(QN_INVALID_ARCHIVE, "%s: no local header at offset %ld of ZIP file %s",
                           entry.GetStorage() ? entry.GetStorage()->name.GetSafeName() : "",
                           (long)position, ArchiveName());
  }
  const char* name = StoredName(entry);
  return std::strlen(name) == length && std::memcmp(name, scratch, length) == 0 ? 1 : 0;
}
