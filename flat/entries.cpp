// Flat functions of entries: creation and deletion, what an archive knows of
// an entry, its comment, its mark and the three objects it owns.
#include "flat/flat_internal.h"
#include "quarnelite/entry.h"
#include "quarnelite/entrylist.h"
#include "quarnelite/flat.h"

using qn::flat::HostString;
using qn::flat::Text;

// An entry cannot be built without a list: its constructor links it into one.
QNEntryHandle NewQNEntry(QNEntryListHandle list, QNStorageHandle storage,
                         QNCompressorHandle compressor, QNDecompressorHandle decompressor) {
  // With no list nothing is built and the three objects are left untouched, so the caller still
  // has to dispose of them.
  if (!list) return nullptr;
  return new QNEntry(*list, storage, compressor, decompressor);
}

// Deleting a null handle does nothing in C++, so no check is needed.
void DeleteQNEntry(QNEntryHandle entry) { delete entry; }

// A yes/no answer: a missing entry or list holds no duplicate.
int16_t QNEntryDuplicate(QNEntryHandle entry, QNEntryListHandle list) {
  if (!entry || !list) return 0;
  return entry->Duplicate(*list);
}

QNEntryHandle QNEntryGetNextEntry(QNEntryHandle entry) {
  return entry ? entry->GetNextEntry() : nullptr;
}

int32_t QNEntryGetCompressedSize(QNEntryHandle entry) {
  // A size of 0 is valid for an empty entry, so a null handle is reported as -1 instead.
  return entry ? entry->GetCompressedSize() : -1;
}

int32_t QNEntryGetCompressedPosition(QNEntryHandle entry) {
  return entry ? entry->GetCompressedPosition() : -1;
}

int32_t QNEntryGetCrc32(QNEntryHandle entry) {
  // The signed result carries the same 32 bits: a CRC of 0xFFFFFFFF comes back as -1. Since every
  // bit pattern can be a real CRC, the 0 for a null handle cannot be told from one.
  return entry ? static_cast<int32_t>(entry->GetCrc32()) : 0;
}

int16_t QNEntryCompressionRatio(QNEntryHandle entry) {
  return entry ? entry->CompressionRatio() : -1;
}

const char* QNEntryGetComment(QNEntryHandle entry) { return entry ? entry->GetComment() : ""; }

QNHostString QNEntryGetCommentVB(QNEntryHandle entry) {
  // HostString turns the null into an empty host string, which matches the empty text
  // QNEntryGetComment gives for a null handle.
  return HostString(entry ? entry->GetComment() : nullptr);
}

// Null means "no text" here, never "remove the comment": the entry then
// holds an empty one.
int16_t QNEntrySetComment(QNEntryHandle entry, const char* text) {
  if (!entry) return QN_ILLEGAL_PARAMETER;
  return entry->SetComment(Text(text));
}

void QNEntrySetMark(QNEntryHandle entry) {
  if (entry) entry->SetMark();
}

void QNEntryClearMark(QNEntryHandle entry) {
  if (entry) entry->ClearMark();
}

void QNEntrySetMarkState(QNEntryHandle entry, int16_t value) {
  if (entry) entry->SetMarkState(value);
}

int16_t QNEntryGetMark(QNEntryHandle entry) { return entry ? entry->GetMark() : 0; }

int16_t QNEntryChangedWhileRead(QNEntryHandle entry) {
  // The && binds tighter than ?:, so a null handle gives 0 without a call to ChangedWhileRead, and
  // any true answer becomes 1.
  return entry != nullptr && entry->ChangedWhileRead() ? 1 : 0;
}

const char* QNEntryGetStoredName(QNEntryHandle entry) {
  return entry ? entry->GetStoredName() : "";
}

QNHostString QNEntryGetStoredNameVB(QNEntryHandle entry) {
  return HostString(entry ? entry->GetStoredName() : nullptr);
}

const char* QNEntryGetDecodedName(QNEntryHandle entry) {
  return entry ? entry->GetDecodedName() : "";
}

QNHostString QNEntryGetDecodedNameVB(QNEntryHandle entry) {
  return HostString(entry ? entry->GetDecodedName() : nullptr);
}

int16_t QNEntryNameWasMadeSafe(QNEntryHandle entry) {
  return entry != nullptr && entry->NameWasMadeSafe() ? 1 : 0;
}

QNStorageHandle QNEntryGetStorage(QNEntryHandle entry) {
  // The object still belongs to the entry, so the caller must not delete it.
  return entry ? entry->GetStorage() : nullptr;
}

void QNEntrySetStorage(QNEntryHandle entry, QNStorageHandle storage) {
  // The entry owns its storage object once set. With a null entry the call does nothing, and the
  // object stays with the caller.
  if (entry) entry->SetStorage(storage);
}

QNCompressorHandle QNEntryGetCompressor(QNEntryHandle entry) {
  return entry ? entry->GetCompressor() : nullptr;
}

void QNEntrySetCompressor(QNEntryHandle entry, QNCompressorHandle compressor) {
  if (entry) entry->SetCompressor(compressor);
}

QNDecompressorHandle QNEntryGetDecompressor(QNEntryHandle entry) {
  // Null can also mean an entry without a decompressor, which LevelOf in directory_records.cpp
  // reads as level 0.
  return entry ? entry->GetDecompressor() : nullptr;
}

void QNEntrySetDecompressor(QNEntryHandle entry, QNDecompressorHandle decompressor) {
  if (entry) entry->SetDecompressor(decompressor);
}
