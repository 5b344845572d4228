// Helpers for the extraction, append, copy and delete tests: archives built
// by the library from byte strings, directories read back into lists, and
// entry outputs moved from disk files into memory objects.
#ifndef QUARNELITE_TESTS_ARCHIVE_JOB_HELPERS_H_
#define QUARNELITE_TESTS_ARCHIVE_JOB_HELPERS_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/archive_helpers.h"
#include "quarnelite/memory.h"
#include "quarnelite/storage.h"

namespace jobtest {

struct Item {
  const char* name;
  std::string data;
  int16_t level;  // deflate level, or -1 for a stored entry
};

// The bytes of a ZIP archive of the items, written by the library.
inline std::string BuildArchive(const std::vector<Item>& items, const char* comment = "") {
  QNEntryList list(nullptr, QNToolKit());
  for (const Item& item : items)
    archivetest::AddSource(list, item.name, item.data, item.level);
  archivetest::ArchiveStorage storage;
  QNPkArchive archive(storage);
  archive.SetComment(comment);
  EXPECT_EQ(archive.Create(list), static_cast<int16_t>(items.size()))
      << archive.status.GetStatusDetail();
  return storage.data;
}

// Replaces every entry's storage object by a memory object of the same
// name, size, time stamp and attributes.
inline void UseMemoryOutputs(QNEntryList& list) {
  for (QNEntry* entry = list.GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry()) {
    QNStorage* old = entry->GetStorage();
    QNMemory* memory = new QNMemory(old->name.GetSafeName());
    memory->size = old->size;
    memory->timeDate = old->timeDate;
    memory->attributes = old->attributes;
    entry->SetStorage(memory);
    delete old;
  }
}

// The data a memory output holds after extraction.
inline std::string MemoryData(const QNEntry* entry) {
  const QNMemory* memory = static_cast<const QNMemory*>(entry->GetStorage());
  if (memory->GetBlock() == nullptr) return std::string();
  return std::string(reinterpret_cast<const char*>(memory->GetBlock()),
                     static_cast<size_t>(memory->size));
}

// The storage names of a list's entries, in order.
inline std::vector<std::string> Names(const QNEntryList& list) {
  std::vector<std::string> names;
  for (QNEntry* entry = list.GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry())
    names.push_back(entry->GetStorage()->name.GetSafeName());
  return names;
}

// The names in the directory of archive bytes, as the library reads them.
inline std::vector<std::string> DirectoryNames(const std::string& bytes,
                                               int16_t* result = nullptr) {
  archivetest::ArchiveStorage storage(bytes);
  QNPkArchive archive(storage);
  QNEntryList list(nullptr, archivetest::ReadingToolKit());
  int16_t read = archive.ReadDirectory(list);
  if (result != nullptr) *result = read;
  return Names(list);
}

// Reads the archive bytes and extracts every entry to memory: the names and
// data, or the error of the job.
struct Extracted {
  int16_t result;
  std::vector<std::string> names;
  std::vector<std::string> data;
};

inline Extracted ExtractToMemory(const std::string& bytes) {
  archivetest::ArchiveStorage storage(bytes);
  QNPkArchive archive(storage);
  QNEntryList list(nullptr, archivetest::ReadingToolKit());
  Extracted extracted{archive.ReadDirectory(list), {}, {}};
  if (extracted.result < 0) return extracted;
  UseMemoryOutputs(list);
  extracted.result = archive.Extract(list);
  for (QNEntry* entry = list.GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry()) {
    extracted.names.push_back(entry->GetStorage()->name.GetSafeName());
    extracted.data.push_back(MemoryData(entry));
  }
  return extracted;
}

// Offset of the first data byte of the entry whose local header is at
// `header`.
inline size_t DataOffset(const std::string& bytes, size_t header) {
  return header + 30 + archivetest::Field(bytes, header + 26, 2) +
         archivetest::Field(bytes, header + 28, 2);
}

}  // namespace jobtest

#endif  // QUARNELITE_TESTS_ARCHIVE_JOB_HELPERS_H_
