// QNEntryList: the ring of entries, marks, duplicates and wildcard filling.
#include "quarnelite/entrylist.h"

#include <cstdint>

#include "archive/default_monitor.h"
#include "archive/duplicates.h"
#include "quarnelite/engine.h"
#include "quarnelite/expander.h"
#include "quarnelite/storage.h"

namespace {

// Counts are 16-bit results: past 32,767 they stay there instead of wrapping
// into values that read as error codes.
void CountOne(int16_t& count) {
  if (count < INT16_MAX) ++count;
}

}  // namespace

QNEntryList::QNEntryList(QNMonitor* newMonitor, QNToolKit newToolkit)
    : monitor(newMonitor != nullptr ? newMonitor : qn::DefaultMonitor()),
      toolkit(newToolkit),
      sentinel(nullptr) {
  // The ring's head is itself an entry, without storage or engines. Standing alone its next points
  // back to itself, which GetFirstEntry reads as an empty list.
  sentinel = new QNEntry(*this, nullptr, nullptr, nullptr);
}

// Only the monitor and the toolkit are taken over. The new list starts empty with a sentinel of
// its own, and the entries stay in the other list.
QNEntryList::QNEntryList(const QNEntryList& other)
    : QNHeapObject(), monitor(other.monitor), toolkit(other.toolkit), sentinel(nullptr) {
  sentinel = new QNEntry(*this, nullptr, nullptr, nullptr);
}

QNEntryList::~QNEntryList() {
  QNEntry* entry = GetFirstEntry();
  while (entry != nullptr) {
    // The successor is fetched while the entry still exists, since its links are gone after the
    // delete.
    QNEntry* following = entry->GetNextEntry();
    delete entry;
    entry = following;
  }
  delete sentinel;
}

QNEntry* QNEntryList::GetFirstEntry() const {
  if (sentinel == nullptr || sentinel->next == sentinel) return nullptr;
  return sentinel->next;
}

// A null pattern takes in every entry. The result counts the entries matched, not those whose mark
// changed: setting three marks that were already set still gives 3.
int16_t QNEntryList::SetMarkState(const char* pattern, int16_t state) {
  int16_t count = 0;
  for (QNEntry* entry = GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry()) {
    if (pattern != nullptr) {
      const QNStorage* storage = entry->GetStorage();
      // An entry without a storage object has no name to match, so a pattern passes it over.
      if (storage == nullptr || !storage->name.WildCardMatch(pattern)) continue;
    }
    entry->SetMarkState(state);
    CountOne(count);
  }
  return count;
}

int16_t QNEntryList::SetMarks(const char* pattern) {
  return SetMarkState(pattern, 1);
}

int16_t QNEntryList::ClearMarks(const char* pattern) {
  return SetMarkState(pattern, 0);
}

int16_t QNEntryList::ToggleMarks() {
  int16_t count = 0;
  for (QNEntry* entry = GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry()) {
    // Any nonzero mark becomes 0, and only 0 becomes 1.
    entry->SetMarkState(entry->GetMark() == 0 ? 1 : 0);
    CountOne(count);
  }
  return count;
}

// Removes entries from the list in memory and returns how many went; pointers to them held
// elsewhere are dangling afterwards.
int16_t QNEntryList::DeleteUnmarked() {
  int16_t count = 0;
  QNEntry* entry = GetFirstEntry();
  while (entry != nullptr) {
    QNEntry* following = entry->GetNextEntry();
    if (entry->GetMark() == 0) {
      delete entry;
      CountOne(count);
    }
    entry = following;
  }
  return count;
}

void QNEntryList::UnmarkDuplicates(QNEntryList& other, const char* message,
                                   QNStoredNameFunction storedName) {
  qn::UnmarkDuplicateEntries(*this, other, message, storedName);
}

int16_t QNEntryList::AddWildCardFiles(const char* specification, int16_t traverse) {
  // Disk file names keep their case on this host.
  QNWildCardExpander* expander = new QNWildCardExpander(specification, traverse, QN_MIXED);
  if (expander == nullptr) return 0;
  int16_t count = 0;
  while (const char* name = expander->GetNextFile()) {
    // Counted as soon as the name is found, so the result can exceed the entries added: three
    // names of which one gets no storage object give 3, with two entries linked.
    CountOne(count);
    QNStorage* storage = toolkit.CreateStorageObject(name, QN_STORAGE_ANY);
    QNCompressor* compressor = toolkit.CreateCompressor(QN_COMPRESSION_ANY);
    QNDecompressor* decompressor = toolkit.CreateDecompressor(QN_COMPRESSION_ANY);
    QNEntry* entry = new QNEntry(*this, storage, compressor, decompressor);
    if (entry == nullptr) {
      // With no entry to hand them to, the three objects are still this function's to free.
      delete storage;
      delete compressor;
      delete decompressor;
    } else if (entry->next == entry) {
      delete entry;  // not linked: no storage object, or no sentinel
    }
  }
  delete expander;
  return count;
}
