// QNEntry: the ring links, ownership of storage and engines, duplicate test,
// comment and compression ratio.
#include "quarnelite/entry.h"

#include <cstring>

#include "archive/archive_names.h"
#include "archive/duplicates.h"
#include "foundation/allocator.h"
#include "quarnelite/engine.h"
#include "quarnelite/entrylist.h"
#include "quarnelite/storage.h"

namespace {

// The comment of every entry whose comment is empty: most entries read from
// an archive have one, and none needs a block of its own.
char emptyComment[1] = {'\0'};

// The test compares addresses, not text: the shared empty comment is static and must not reach
// qn::Free.
void FreeComment(char* comment) {
  if (comment != emptyComment) qn::Free(comment);
}

}  // namespace

QNEntry::QNEntry(QNEntryList& owner, QNStorage* newStorage, QNCompressor* newCompressor,
                 QNDecompressor* newDecompressor)
    : comment(nullptr),
      next(this),
      previous(this),
      list(&owner),
      compressedSize(-1),
      compressedPosition(-1),
      crc32(0),
      mark(1),
      storage(newStorage),
      compressor(newCompressor),
      decompressor(newDecompressor),
      storedMethod(-1),
      storedFlags(0),
      storedSize(0),
      storedCompressedSize(0),
      changedWhileRead(false),
      keptFingerprint(0),
      keptLocalFingerprint(0),
      keptAttributes(0),
      keptCentral(nullptr),
      copiedLocal(nullptr),
      readNames(nullptr),
      storedName(nullptr),
      decodedName(nullptr),
      safeName(nullptr),
      deferredType(0),
      compressorDeferred(false),
      decompressorDeferred(false) {
  // Inserting before the sentinel appends to the end of the ring. Without storage or a sentinel
  // the entry stays linked to itself, which the destructor and GetNextEntry take as standing in no
  // list.
  if (storage != nullptr && owner.sentinel != nullptr) InsertBefore(*owner.sentinel);
}

// The entry owns its storage and both engines. The three read names point into readNames and go
// with that one block.
QNEntry::~QNEntry() {
  FreeComment(comment);
  qn::Free(keptCentral);
  qn::Free(copiedLocal);
  qn::Free(readNames);
  delete storage;
  delete compressor;
  delete decompressor;
  if (next != this) {
    previous->next = next;
    next->previous = previous;
  }
}

void QNEntry::InsertBefore(QNEntry& other) {
  next = &other;
  previous = other.previous;
  other.previous->next = this;
  other.previous = this;
}

QNEntry* QNEntry::GetNextEntry() const {
  if (next == list->sentinel || next == this) return nullptr;
  return next;
}

int16_t QNEntry::Duplicate(QNEntryList& other) const {
  return qn::HasMarkedTwin(*this, other, nullptr, nullptr) ? 1 : 0;
}

// Creates nothing yet: the type is kept until one of the two functions below asks the list's
// toolkit for the engine.
void QNEntry::DeferEngines(int16_t type) {
  deferredType = type;
  compressorDeferred = decompressorDeferred = true;
}

void QNEntry::MakeDeferredCompressor() const {
  compressorDeferred = false;
  compressor = list->toolkit.CreateCompressor(deferredType);
}

void QNEntry::MakeDeferredDecompressor() const {
  decompressorDeferred = false;
  decompressor = list->toolkit.CreateDecompressor(deferredType);
}

// The old comment is freed first, so `text` must not point into it, and a failed allocation leaves
// the entry with no comment.
int16_t QNEntry::SetComment(const char* text) {
  FreeComment(comment);
  comment = nullptr;
  if (text == nullptr) return QN_SUCCESS;
  if (*text == '\0') {
    comment = emptyComment;
    return QN_SUCCESS;
  }
  comment = qn::DuplicateText(text, std::strlen(text) + 1);
  if (comment != nullptr) return QN_SUCCESS;
  const char* name = storage != nullptr ? storage->name.GetSafeName() : "";
  return list->status.SetError(QN_MEMORY_ALLOCATION_FAILURE,
                               "Failed to allocate memory when adding comment to storage object %s",
                               name);
}

// Packs the three names into one block, a name equal to the one before it sharing that copy. For
// "a/b", "a/b", "b" the block takes 4 + 2 = 6 bytes: storedName and decodedName both point at
// offset 0, safeName at 4. The arguments must not be null or point into the old block, which is
// freed first. On failure all three names stay null.
bool QNEntry::SetReadNames(const char* stored, const char* decoded, const char* safe) {
  qn::Free(readNames);
  readNames = nullptr;
  storedName = decodedName = safeName = nullptr;
  const char* const names[3] = {stored, decoded, safe};
  size_t lengths[3];
  size_t size = 0;
  for (int i = 0; i < 3; ++i) {
    lengths[i] = std::strlen(names[i]) + 1;
    if (i == 0 || std::strcmp(names[i], names[i - 1]) != 0) size += lengths[i];
  }
  readNames = static_cast<char*>(qn::Allocate(size));
  if (readNames == nullptr) return false;
  const char* kept[3];
  char* at = readNames;
  for (int i = 0; i < 3; ++i) {
    // Must skip exactly the names the size count skipped, or the copies would run past the block.
    if (i > 0 && std::strcmp(names[i], names[i - 1]) == 0) {
      kept[i] = kept[i - 1];
      continue;
    }
    std::memcpy(at, names[i], lengths[i]);
    kept[i] = at;
    at += lengths[i];
  }
  storedName = kept[0];
  decodedName = kept[1];
  safeName = kept[2];
  return true;
}

bool QNEntry::NameWasMadeSafe() const {
  return decodedName != nullptr && qn::HasUnsafeParts(decodedName);
}

// Turns false once the storage object is renamed away from the safe name.
bool QNEntry::KeepsReadName() const {
  return safeName != nullptr && storage != nullptr &&
         std::strcmp(storage->name.GetSafeName(), safeName) == 0;
}

// Percentage rounded down, 1 byte from 3 giving 33; -1 when either size is unknown or zero.
int16_t QNEntry::CompressionRatio() const {
  if (storage == nullptr || storage->size <= 0) return -1;
  if (compressedSize <= 0) return -1;
  // The product with 100 overflows 32 bits from about 21 MB on.
  int64_t ratio = static_cast<int64_t>(compressedSize) * 100 / storage->size;
  // 1000 bytes stored for a size of 1 would give 100000, which the cast below could not hold.
  if (ratio > INT16_MAX) ratio = INT16_MAX;
  return static_cast<int16_t>(ratio);
}
