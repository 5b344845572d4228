// Counts over an entry list, for the jobs that size their work or their
// saved state before they start, and the job figure's sum.
#ifndef QUARNELITE_ARCHIVE_ENTRY_COUNTS_H_
#define QUARNELITE_ARCHIVE_ENTRY_COUNTS_H_

#include <climits>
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

// A job's byte figure plus one entry's bytes. The figures are 32-bit and a
// damaged directory can claim any size: the sum stops at the largest value,
// and a size below 0 adds nothing.
inline int32_t AddJobBytes(int32_t total, int32_t size) {
  if (size <= 0) return total;
  const int64_t sum = static_cast<int64_t>(total) + size;
  return sum > INT32_MAX ? INT32_MAX : static_cast<int32_t>(sum);
}

}  // namespace qn

#endif  // QUARNELITE_ARCHIVE_ENTRY_COUNTS_H_
