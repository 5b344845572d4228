// QNPkArchive's side of copying an entry into another archive.
//
// An entry read from this archive's directory takes its local header along
// as it stands (archive/kept_records.h), and with it the data descriptor
// behind its data, so that the destination can write both unchanged.
//
// Otherwise the copy takes the entry's data alone: a data descriptor behind
// it (written by tools that could not go back to fill in the sizes) is left
// in the source, and the new local header carries the sizes instead. The
// entry then no longer announces a descriptor, which readers of the new
// archive would look for in vain. Encrypted entries keep the flag: it also
// tells a reader that the password check byte of the encryption header was
// made from the time stamp rather than the CRC, and without it the entry no
// longer decrypts. PostCompress then writes a new descriptor behind the
// copied data.
#include <cstring>

#include "archive/kept_records.h"
#include "archive/zip_format.h"
#include "foundation/allocator.h"
#include "quarnelite/entry.h"
#include "quarnelite/pkarchive.h"
#include "quarnelite/storage.h"

namespace zip = qn::zip;

namespace {

bool ReadWhole(QNStorage& from, uint8_t* into, uint16_t length) {
  return from.ReadBuffer(into, length) == length;
}

}  // namespace

void QNPkArchive::PostCopyInput(QNEntry& entry) {
  if (entry.copiedLocal != nullptr && zip::CopiedLocalOf(entry.copiedLocal).verbatim) return;
  if (entry.storedFlags & zip::kFlagEncrypted) return;
  entry.storedFlags = static_cast<uint16_t>(entry.storedFlags & ~zip::kFlagDataDescriptor);
}

// Reads the local header at the storage's position into entry.copiedLocal
// and leaves the storage at the entry's data. A header cut short or without
// its signature is the archive storage's QN_INVALID_ARCHIVE.
void QNPkArchive::ReadCopiedLocalHeader(QNEntry& entry) {
  qn::Free(entry.copiedLocal);
  entry.copiedLocal = nullptr;
  const int32_t at = storage->Tell();
  uint8_t fixed[zip::kLocalHeaderSize];
  bool whole =
      ReadWhole(*storage, fixed, sizeof fixed) && zip::HasSignature(fixed, zip::kLocalHeaderTag);
  if (storage->status.GetStatusCode() < 0) return;
  const uint16_t nameLength = whole ? zip::GetShort(fixed, zip::kLocalNameLength) : 0;
  const uint16_t extraLength = whole ? zip::GetShort(fixed, zip::kLocalExtraLength) : 0;
  const uint32_t headerLength = sizeof fixed + nameLength + extraLength;
  uint8_t* block = static_cast<uint8_t*>(
      qn::Allocate(zip::kCopiedLocalHead + headerLength + zip::kDataDescriptorSize));
  if (block == nullptr) {
    storage->status.SetError(QN_MEMORY_ALLOCATION_FAILURE,
                             "Failed to allocate the local header of an entry of ZIP file %s",
                             ArchiveName());
    return;
  }
  uint8_t* header = zip::CopiedLocalHeader(block);
  std::memcpy(header, fixed, sizeof fixed);
  whole = whole && ReadWhole(*storage, header + sizeof fixed, nameLength) &&
          ReadWhole(*storage, header + sizeof fixed + nameLength, extraLength);
  if (!whole) {
    qn::Free(block);
    if (storage->status.GetStatusCode() < 0) return;
    const char* name = entry.GetStorage() != nullptr ? entry.GetStorage()->name.GetSafeName() : "";
    storage->status.SetError(QN_INVALID_ARCHIVE,
                             "No local header for %s at offset %ld of ZIP file %s", name, (long)at,
                             ArchiveName());
    return;
  }
  zip::CopiedLocal& copied = zip::CopiedLocalOf(block);
  copied.headerLength = headerLength;
  copied.verbatim = false;
  copied.descriptorLength = 0;
  entry.copiedLocal = block;
  if (zip::GetShort(fixed, zip::kLocalFlags) & zip::kFlagDataDescriptor) ReadDescriptor(entry);
}

// The descriptor lies behind the data, before the directory; the storage
// goes back to the data afterwards.
void QNPkArchive::ReadDescriptor(QNEntry& entry) {
  zip::CopiedLocal& copied = zip::CopiedLocalOf(entry.copiedLocal);
  const int32_t dataStart = storage->Tell();
  const int64_t dataEnd = static_cast<int64_t>(dataStart) + entry.GetCompressedSize();
  const int64_t limit = directoryOffset >= 0 ? directoryOffset : storage->size;
  if (entry.GetCompressedSize() < 0 || dataEnd >= limit) return;
  const int64_t room = limit - dataEnd;
  const uint16_t want =
      static_cast<uint16_t>(room < zip::kDataDescriptorSize ? room : zip::kDataDescriptorSize);
  uint8_t* descriptor = zip::CopiedDescriptor(entry.copiedLocal);
  storage->Seek(static_cast<int32_t>(dataEnd));
  const uint16_t got = storage->ReadBuffer(descriptor, want);
  storage->Seek(dataStart);
  copied.descriptorLength =
      zip::DescriptorLength(descriptor, got, zip::GetLong(entry.keptCentral, zip::kCentralCrc32));
}
