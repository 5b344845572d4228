// Duplicate names in entry lists.
//
// The whole-list pass must give exactly what asking QNEntry::Duplicate for
// each entry in turn gives, marks being cleared on the way, but without
// comparing every entry with every other. It counts the marked entries of
// the other list per exact name and per case-folded name. An entry asked
// about looks up its own name in the table its case rule calls for; when the
// other list is the list itself, the entry's own mark is in the count and is
// left out, and unmarking an entry takes it out of both counts. Because the
// counts always equal the marked entries of the moment, the answers are the
// ones of the entry-by-entry walk, mixed case policies included.
#include "archive/duplicates.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "foundation/allocator.h"
#include "quarnelite/storage.h"

namespace qn {
namespace {

struct EntryName {
  const char* text;
  bool exact;  // compare byte for byte (QN_MIXED), else ignoring case
};

EntryName NameOf(const QNEntry& entry, QNStoredNameFunction storedName) {
  const QNStorage* storage = entry.GetStorage();
  if (storage == nullptr) return {"", false};
  const char* text = storage->name.GetSafeName();
  if (storedName != nullptr) text = storedName(text);
  return {text != nullptr ? text : "", storage->name.GetCasePolicy() == QN_MIXED};
}

char FoldCase(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// FNV-1a over the bytes, folded when the comparison ignores case.
uint32_t HashName(const char* text, bool exact) {
  uint32_t hash = 2166136261u;
  for (; *text != '\0'; ++text) {
    hash ^= static_cast<uint8_t>(exact ? *text : FoldCase(*text));
    hash *= 16777619u;
  }
  return hash;
}

// Open addressing, linear probing; names are borrowed from the entries,
// whose names do not change during the pass.
class NameCounts {
 public:
  explicit NameCounts(bool exactNames) : exact(exactNames) {}
  ~NameCounts() { Free(slots); }
  NameCounts(const NameCounts&) = delete;
  NameCounts& operator=(const NameCounts&) = delete;

  // Room for `names` distinct names at most half full. False without memory.
  bool Reserve(size_t names) {
    capacity = 16;
    while (capacity < names * 2) {
      capacity *= 2;
    }
    slots = static_cast<Slot*>(Allocate(capacity * sizeof(Slot)));
    if (slots == nullptr) return false;
    for (size_t i = 0; i < capacity; ++i) {
      slots[i] = Slot{nullptr, 0, 0};
    }
    return true;
  }

  // Returns the index of the name's slot, which stays its own while the
  // table lives.
  size_t Add(const char* name, int32_t delta) {
    Slot& slot = Find(name);
    if (slot.name == nullptr) slot.name = name;
    slot.count += delta;
    return static_cast<size_t>(&slot - slots);
  }

  int32_t Count(const char* name) { return Find(name).count; }
  int32_t CountAt(size_t index) const { return slots[index].count; }
  void AddAt(size_t index, int32_t delta) { slots[index].count += delta; }

 private:
  struct Slot {
    const char* name;  // null: free
    uint32_t hash;
    int32_t count;
  };

  // The slot of `name`, or the free slot where it belongs.
  Slot& Find(const char* name) {
    uint32_t hash = HashName(name, exact);
    size_t mask = capacity - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      Slot& slot = slots[i];
      if (slot.name == nullptr) {
        slot.hash = hash;
        return slot;
      }
      if (slot.hash == hash && EqualNames(slot.name, name, exact)) return slot;
    }
  }

  const bool exact;
  Slot* slots = nullptr;
  size_t capacity = 0;
};

void Unmark(QNEntry& entry, const char* message) {
  entry.ClearMark();
  QNStorage* storage = entry.GetStorage();
  if (storage != nullptr && message != nullptr && message[0] != '\0') {
    storage->status.SetError(QN_DUPLICATE_ENTRY, "%s", message);
  }
}

void UnmarkOneByOne(QNEntryList& list, const QNEntryList& other, const char* message,
                    QNStoredNameFunction storedName) {
  QNStoredNameFunction otherName = (&other == &list) ? storedName : nullptr;
  for (QNEntry* entry = list.GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry()) {
    if (entry->GetMark() != 0 && HasMarkedTwin(*entry, other, storedName, otherName)) {
      Unmark(*entry, message);
    }
  }
}

// Where a marked entry's name is counted, so that the second walk of a list
// against itself finds it without hashing the name again.
struct CountedName {
  uint32_t exactSlot;
  uint32_t foldedSlot;
  bool exact;
};

// The pass over a list against itself: the first walk counts the names and
// notes each entry's slots, the second walks the same marked entries (only
// the one at hand is unmarked on the way) in the same order. False, with
// nothing changed, when the notes cannot be allocated.
bool UnmarkWithinList(QNEntryList& list, size_t marked, const char* message,
                      QNStoredNameFunction storedName, NameCounts* exactCounts,
                      NameCounts* foldedCounts) {
  CountedName* counted = static_cast<CountedName*>(Allocate(marked * sizeof(CountedName)));
  if (counted == nullptr) return false;
  size_t next = 0;
  for (QNEntry* entry = list.GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry()) {
    if (entry->GetMark() == 0) continue;
    const EntryName name = NameOf(*entry, storedName);
    CountedName& note = counted[next++];
    note.exact = name.exact;
    note.exactSlot = exactCounts ? static_cast<uint32_t>(exactCounts->Add(name.text, 1)) : 0;
    note.foldedSlot = foldedCounts ? static_cast<uint32_t>(foldedCounts->Add(name.text, 1)) : 0;
  }
  next = 0;
  for (QNEntry* entry = list.GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry()) {
    if (entry->GetMark() == 0) continue;
    const CountedName& note = counted[next++];
    const int32_t equal = note.exact ? exactCounts->CountAt(note.exactSlot)
                                     : foldedCounts->CountAt(note.foldedSlot);
    if (equal <= 1) continue;  // the entry's own mark only
    Unmark(*entry, message);
    if (exactCounts) exactCounts->AddAt(note.exactSlot, -1);
    if (foldedCounts) foldedCounts->AddAt(note.foldedSlot, -1);
  }
  Free(counted);
  return true;
}

}  // namespace

bool EqualNames(const char* a, const char* b, bool exact) {
  if (exact) return std::strcmp(a, b) == 0;
  while (*a != '\0' && FoldCase(*a) == FoldCase(*b)) {
    ++a;
    ++b;
  }
  return FoldCase(*a) == FoldCase(*b);
}

bool HasMarkedTwin(const QNEntry& entry, const QNEntryList& list, QNStoredNameFunction entryName,
                   QNStoredNameFunction listName) {
  EntryName name = NameOf(entry, entryName);
  for (QNEntry* other = list.GetFirstEntry(); other != nullptr; other = other->GetNextEntry()) {
    if (other->GetMark() == 0 || other == &entry) continue;
    if (EqualNames(name.text, NameOf(*other, listName).text, name.exact)) return true;
  }
  return false;
}

void UnmarkDuplicateEntries(QNEntryList& list, const QNEntryList& other, const char* message,
                            QNStoredNameFunction storedName) {
  const bool sameList = (&other == &list);
  QNStoredNameFunction otherName = sameList ? storedName : nullptr;
  size_t marked = 0;
  for (QNEntry* entry = other.GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry()) {
    if (entry->GetMark() != 0) ++marked;
  }
  if (marked == 0) return;

  // Only the counts that this list's case rules ask for are kept: usually
  // every name has one policy, and one table does.
  bool needExact = false;
  bool needFolded = false;
  for (QNEntry* entry = list.GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry()) {
    if (entry->GetMark() == 0) continue;
    (NameOf(*entry, nullptr).exact ? needExact : needFolded) = true;
  }
  NameCounts exactCounts(true);
  NameCounts foldedCounts(false);
  if ((needExact && !exactCounts.Reserve(marked)) ||
      (needFolded && !foldedCounts.Reserve(marked))) {
    UnmarkOneByOne(list, other, message, storedName);
    return;
  }
  if (sameList && UnmarkWithinList(list, marked, message, storedName,
                                   needExact ? &exactCounts : nullptr,
                                   needFolded ? &foldedCounts : nullptr)) {
    return;
  }
  for (QNEntry* entry = other.GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry()) {
    if (entry->GetMark() == 0) continue;
    const char* name = NameOf(*entry, otherName).text;
    if (needExact) exactCounts.Add(name, 1);
    if (needFolded) foldedCounts.Add(name, 1);
  }

  for (QNEntry* entry = list.GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry()) {
    if (entry->GetMark() == 0) continue;
    EntryName name = NameOf(*entry, storedName);
    int32_t equal = name.exact ? exactCounts.Count(name.text) : foldedCounts.Count(name.text);
    if (sameList) --equal;  // the entry's own mark
    if (equal <= 0) continue;
    Unmark(*entry, message);
    if (sameList) {
      if (needExact) exactCounts.Add(name.text, -1);
      if (needFolded) foldedCounts.Add(name.text, -1);
    }
  }
}

}  // namespace qn
