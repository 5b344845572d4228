// Helpers for the entry and entry-list tests: lists of memory storage
// objects, a memory object that reports its destruction, and the names and
// marks of a list as plain values.
#ifndef QUARNELITE_TESTS_ARCHIVE_LIST_HELPERS_H_
#define QUARNELITE_TESTS_ARCHIVE_LIST_HELPERS_H_

#include <string>
#include <vector>

#include "quarnelite/engine.h"
#include "quarnelite/entry.h"
#include "quarnelite/entrylist.h"
#include "quarnelite/memory.h"
#include "quarnelite/toolkit.h"

namespace listtest {

// Memory storage, copy engines: what AddWildCardFiles needs without QNFile.
inline QNToolKit MemoryToolKit() {
  QNToolKit toolkit = QNMemory("") + QNCopyCompressor();
  toolkit + QNCopyDecompressor();
  return toolkit;
}

// A memory object that sets a flag when it is destroyed.
class WatchedMemory : public QNMemory {
 public:
  WatchedMemory(const char* name, bool* destroyedFlag) : QNMemory(name), destroyed(destroyedFlag) {}
  ~WatchedMemory() override { *destroyed = true; }

 private:
  bool* destroyed;
};

// An entry whose archive-side fields a test may set.
class TestEntry : public QNEntry {
 public:
  using QNEntry::QNEntry;
  void SetCompressedSize(int32_t value) { compressedSize = value; }
};

// Appends an entry with a memory object of that name and policy.
inline QNEntry* AddEntry(QNEntryList& list, const char* name, QNCase policy = QN_MIXED) {
  return new QNEntry(list, new QNMemory(name, nullptr, 0, policy), nullptr, nullptr);
}

inline std::vector<std::string> NamesOf(const QNEntryList& list) {
  std::vector<std::string> names;
  for (QNEntry* entry = list.GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry()) {
    names.push_back(entry->GetStorage()->name.GetSafeName());
  }
  return names;
}

inline std::vector<int16_t> MarksOf(const QNEntryList& list) {
  std::vector<int16_t> marks;
  for (QNEntry* entry = list.GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry()) {
    marks.push_back(entry->GetMark());
  }
  return marks;
}

inline QNEntry* EntryAt(const QNEntryList& list, int index) {
  QNEntry* entry = list.GetFirstEntry();
  while (entry != nullptr && index-- > 0)
    entry = entry->GetNextEntry();
  return entry;
}

}  // namespace listtest

#endif  // QUARNELITE_TESTS_ARCHIVE_LIST_HELPERS_H_
