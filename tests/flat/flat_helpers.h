// Helpers for the flat interface tests: host strings read into std::string,
// memory archives reached through handles, and the fields of the ZIP bytes
// they hold.
#ifndef QUARNELITE_TESTS_FLAT_FLAT_HELPERS_H_
#define QUARNELITE_TESTS_FLAT_FLAT_HELPERS_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/archive_helpers.h"
#include "quarnelite/flat.h"
#include "quarnelite/memory.h"

namespace flattest {

// The text of a host string, which is freed.
inline std::string Take(QNHostString string) {
  std::string text(QNHostStringText(string), QNHostStringLength(string));
  QNFreeHostString(string);
  return text;
}

// The bytes a closed memory object holds.
inline std::string BytesOf(const QNMemory& memory) {
  if (memory.GetBlock() == nullptr || memory.size <= 0) return std::string();
  return std::string(reinterpret_cast<const char*>(memory.GetBlock()),
                     static_cast<size_t>(memory.size));
}

// A memory object holding `bytes` (which must outlive it), as an archive reads it.
inline QNMemory* MemoryOver(std::string& bytes, const char* name = "ARCHIVE.ZIP") {
  return new QNMemory(name, &bytes[0], static_cast<uint16_t>(bytes.size()));
}

// The names of a list's entries' storage objects, in order.
inline std::vector<std::string> NamesOf(QNEntryListHandle list) {
  std::vector<std::string> names;
  for (QNEntryHandle e = QNEntryListGetFirstEntry(list); e; e = QNEntryGetNextEntry(e)) {
    names.push_back(QNEntryGetStorage(e)->name.GetSafeName());
  }
  return names;
}

// A field of the n-th central directory header.
inline uint32_t CentralField(const std::string& bytes, size_t index, int32_t offset, int width) {
  const std::vector<size_t> headers = archivetest::CentralHeaders(bytes);
  EXPECT_LT(index, headers.size());
  if (index >= headers.size()) return 0xFFFFFFFFu;
  return archivetest::Field(bytes, headers[index] + static_cast<size_t>(offset), width);
}

}  // namespace flattest

#endif  // QUARNELITE_TESTS_FLAT_FLAT_HELPERS_H_
