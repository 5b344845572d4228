// Fuzz target: arbitrary bytes as a ZIP archive in a memory object. The
// directory is read, every entry is extracted into a memory object (never a
// disk file), and the entries are copied into a new archive, which must then
// read back with as many entries as were copied.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "quarnelite/archive.h"
#include "quarnelite/entry.h"
#include "quarnelite/entrylist.h"
#include "quarnelite/memory.h"
#include "quarnelite/pkarchive.h"
#include "quarnelite/toolkit.h"

namespace {

// A memory object holds at most 65,535 bytes.
const size_t kLargestInput = 0xFFFF;

void UseMemoryOutputs(QNEntryList& list) {
  for (QNEntry* entry = list.GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry()) {
    QNStorage* file = entry->GetStorage();
    QNMemory* memory = new QNMemory(file->name.GetSafeName());
    if (memory == nullptr) continue;
    memory->size = file->size;
    memory->timeDate = file->timeDate;
    memory->attributes = file->attributes;
    entry->SetStorage(memory);
    delete file;
  }
}

int CountEntries(const QNEntryList& list) {
  int count = 0;
  for (QNEntry* entry = list.GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry())
    ++count;
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kLargestInput) size = kLargestInput;
  std::vector<uint8_t> block(data, data + size);
  QNMemory storage("fuzz.zip", block.empty() ? nullptr : block.data(), static_cast<uint16_t>(size));
  QNPkArchive archive(storage);
  QNEntryList list(nullptr, PkDecompressFileTools());
  archive.ReadDirectory(list);
  UseMemoryOutputs(list);
  // Entries read before a failure are extracted too.
  archive.status.SetError(QN_SUCCESS);
  storage.status.SetError(QN_SUCCESS);
  archive.Extract(list);

  for (QNEntry* entry = list.GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry())
    entry->GetStorage()->status.SetError(QN_SUCCESS);
  archive.status.SetError(QN_SUCCESS);
  storage.status.SetError(QN_SUCCESS);
  QNMemory copyStorage("copy.zip");
  QNPkArchive copy(copyStorage);
  const int16_t copied = copy.Create(archive, list);
  if (copied >= 0) {
    // What the library wrote, it reads back.
    QNPkArchive reread(copyStorage);
    QNEntryList rereadList(nullptr, PkDecompressFileTools());
    if (reread.ReadDirectory(rereadList) != QN_SUCCESS || CountEntries(rereadList) != copied)
      std::abort();
  }
  return 0;
}
