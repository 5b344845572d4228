// Toolkits: three null-ended lists of prototypes, searched in order.
//
// Every prototype is a clone the toolkit made (with the request value -1, so
// that it keeps the settings its Clone copies). A clone that comes back null
// is left out, so a list never ends early and no prototype is lost.
#include "quarnelite/toolkit.h"

#include "foundation/allocator.h"
#include "quarnelite/storage.h"

namespace {

// These overloads give the list templates one call for all three classes, although a storage
// object's Clone takes a name as well.
QNCompressor* CloneOf(const QNCompressor& prototype) {
  return prototype.Clone(QN_COMPRESSION_ANY);
}
QNDecompressor* CloneOf(const QNDecompressor& prototype) {
  return prototype.Clone(QN_COMPRESSION_ANY);
}
QNStorage* CloneOf(const QNStorage& prototype) {
  return prototype.Clone("", QN_STORAGE_ANY);
}

// An absent list counts as 0, the same as one that holds only its ending null.
template <class T>
int16_t CountOf(T* const* list) {
  int16_t count = 0;
  if (list) {
    while (list[count])
      ++count;
  }
  return count;
}

template <class T>
T** NewList(int16_t slots) {
  return static_cast<T**>(qn::Allocate(sizeof(T*) * static_cast<size_t>(slots)));
}

// A list of clones of `source`'s prototypes; null when `source` is absent or
// the list cannot be allocated.
template <class T>
T** CopyOf(T* const* source) {
  if (!source) return nullptr;
  // One slot more than there are prototypes, for the null that ends the list.
  T** list = NewList<T>(static_cast<int16_t>(CountOf(source) + 1));
  if (!list) return nullptr;
  // Falls behind i when a clone comes back null, which keeps the clones contiguous: if the second
  // of three fails, slots 0 and 1 are filled and slot 2 gets the null.
  int16_t kept = 0;
  for (int16_t i = 0; source[i]; ++i) {
    T* clone = CloneOf(*source[i]);
    if (clone) list[kept++] = clone;
  }
  list[kept] = nullptr;
  return list;
}

// The list owns its prototypes, so they are deleted along with the array.
template <class T>
void Destroy(T** list) {
  if (!list) return;
  for (int16_t i = 0; list[i]; ++i)
    delete list[i];
  qn::Free(list);
}

// Appends a clone of `prototype`; leaves the list as it was when the clone
// or the longer list cannot be allocated.
template <class T>
void Append(T**& list, const T& prototype) {
  T* clone = CloneOf(prototype);
  if (!clone) return;
  int16_t count = CountOf(list);
  // For a list of 3 prototypes this asks for 5 slots: the 3 old pointers, the new clone at index 3
  // and the null at index 4.
  T** longer = NewList<T>(static_cast<int16_t>(count + 2));
  if (!longer) {
    delete clone;
    return;
  }
  for (int16_t i = 0; i < count; ++i)
    longer[i] = list[i];
  longer[count] = clone;
  longer[count + 1] = nullptr;
  // Only the old array goes; its prototypes live on in the longer list.
  qn::Free(list);
  list = longer;
}

// Asks the prototypes in list order to clone themselves for the request. A null answer passes the
// request on to the next, so a prototype added earlier wins over a later one that could also
// answer. Null means that none did or that the list is absent.
template <class T, class Result, class... Args>
Result* FirstAnswer(T* const* list, Args... request) {
  if (!list) return nullptr;
  for (int16_t i = 0; list[i]; ++i) {
    Result* made = list[i]->Clone(request...);
    if (made) return made;
  }
  return nullptr;
}

// The matching QNToolKit constructor clones left into a new toolkit and right is appended after
// it, so neither operand is changed.
template <class Left, class Right>
QNToolKit Join(const Left& left, const Right& right) {
  QNToolKit joined(left);
  // The member operator+ changes joined itself and returns a reference to it, so the result can be
  // dropped.
  joined + right;
  return joined;
}

}  // namespace

QNToolKit::QNToolKit() : compressors(nullptr), decompressors(nullptr), storageObjects(nullptr) {}

// Delegating sets all three lists to null first, which Append needs: it counts and then frees
// whatever the pointer holds.
QNToolKit::QNToolKit(const QNCompressor& compressor) : QNToolKit() {
  Append(compressors, compressor);
}

QNToolKit::QNToolKit(const QNDecompressor& decompressor) : QNToolKit() {
  Append(decompressors, decompressor);
}

QNToolKit::QNToolKit(const QNStorage& storage) : QNToolKit() {
  Append(storageObjects, storage);
}

// Each toolkit owns clones of its own, so either one can be destroyed first. A list that cannot be
// allocated comes out null, which the lookups treat as empty.
QNToolKit::QNToolKit(const QNToolKit& other)
    : compressors(CopyOf(other.compressors)),
      decompressors(CopyOf(other.decompressors)),
      storageObjects(CopyOf(other.storageObjects)) {}

QNToolKit& QNToolKit::operator=(const QNToolKit& other) {
  // Spares a needless round of cloning, in which a prototype would be lost if its Clone returned
  // null.
  if (this == &other) return *this;
  // Copy first, then let go of the old prototypes.
  QNToolKit copy(other);
  Destroy(compressors);
  Destroy(decompressors);
  Destroy(storageObjects);
  compressors = copy.compressors;
  decompressors = copy.decompressors;
  storageObjects = copy.storageObjects;
  // The lists belong to this toolkit now; left in place, they would be deleted by copy's
  // destructor on return.
  copy.compressors = nullptr;
  copy.decompressors = nullptr;
  copy.storageObjects = nullptr;
  return *this;
}

QNToolKit::~QNToolKit() {
  Destroy(compressors);
  Destroy(decompressors);
  Destroy(storageObjects);
}

// Adds to this toolkit in place. In a chain such as a + b + c of three compressors, the free
// operator below makes a new toolkit from the first two and this one appends the third to it.
QNToolKit& QNToolKit::operator+(const QNCompressor& compressor) {
  Append(compressors, compressor);
  return *this;
}

QNToolKit& QNToolKit::operator+(const QNDecompressor& decompressor) {
  Append(decompressors, decompressor);
  return *this;
}

QNToolKit& QNToolKit::operator+(const QNStorage& storage) {
  Append(storageObjects, storage);
  return *this;
}

QNCompressor* QNToolKit::CreateCompressor(int16_t type) const {
  return FirstAnswer<QNCompressor, QNCompressor>(compressors, type);
}

QNDecompressor* QNToolKit::CreateDecompressor(int16_t type) const {
  return FirstAnswer<QNDecompressor, QNDecompressor>(decompressors, type);
}

QNStorage* QNToolKit::CreateStorageObject(const char* name, int16_t type) const {
  return FirstAnswer<QNStorage, QNStorage>(storageObjects, name, static_cast<QNStorageType>(type));
}

int16_t QNToolKit::CompressorCount() const {
  return CountOf(compressors);
}
int16_t QNToolKit::DecompressorCount() const {
  return CountOf(decompressors);
}
int16_t QNToolKit::StorageObjectCount() const {
  return CountOf(storageObjects);
}

// The left operand goes in first. That matters when both are of one kind, since l is then asked
// before r; operands of different kinds land in separate lists.
QNToolKit operator+(const QNCompressor& l, const QNCompressor& r) {
  return Join(l, r);
}
QNToolKit operator+(const QNCompressor& l, const QNDecompressor& r) {
  return Join(l, r);
}
QNToolKit operator+(const QNCompressor& l, const QNStorage& r) {
  return Join(l, r);
}
QNToolKit operator+(const QNDecompressor& l, const QNCompressor& r) {
  return Join(l, r);
}
QNToolKit operator+(const QNDecompressor& l, const QNDecompressor& r) {
  return Join(l, r);
}
QNToolKit operator+(const QNDecompressor& l, const QNStorage& r) {
  return Join(l, r);
}
QNToolKit operator+(const QNStorage& l, const QNCompressor& r) {
  return Join(l, r);
}
QNToolKit operator+(const QNStorage& l, const QNDecompressor& r) {
  return Join(l, r);
}
QNToolKit operator+(const QNStorage& l, const QNStorage& r) {
  return Join(l, r);
}
