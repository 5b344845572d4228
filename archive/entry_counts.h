// Counts over an entry list, for the jobs that size their work or their
// saved state before they start.
#ifndef QUARNELITE_ARCHIVE_ENTRY_COUNTS_H_
#define QUARNELITE_ARCHIVE_ENTRY_COUNTS_H_

#include <cstdint>

#include "quarnelite/entry.h"
#include "quarnelite/entrylist.h"

namespace qn {

inline int32_t CountEntries(const QNEntryList& list) {
  int32_t count = 0;
  for (QNEntry* entry = list.GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry())
    ++count;
  return count;
}

inline int32_t CountMarkedEntries(const QNEntryList& list) {
  int32_t count = 0;
  for (QNEntry* entry = list.GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry()) {
    if (entry->GetMark()) ++count;
  }
  return count;
}

}  // namespace qn

#endif  // QUARNELITE_ARCHIVE_ENTRY_COUNTS_H_
