// Finding entries whose names repeat: the single question of
// QNEntry::Duplicate and the whole-list pass of QNEntryList::UnmarkDuplicates.
//
// An entry's name is its storage object's name ("" without one), turned by a
// QNStoredNameFunction where one is given. It compares byte for byte when the
// entry asked about has the policy QN_MIXED, otherwise without regard to
// ASCII letter case.
#ifndef QUARNELITE_ARCHIVE_DUPLICATES_H_
#define QUARNELITE_ARCHIVE_DUPLICATES_H_

#include "quarnelite/entry.h"
#include "quarnelite/entrylist.h"

namespace qn {

// True when the names are equal: byte for byte when `exact` (an entry of the
// policy QN_MIXED), else without regard to ASCII letter case.
bool EqualNames(const char* a, const char* b, bool exact);

// True when a marked entry of `list` other than `entry` has an equal name.
// `entryName` turns the name of `entry`, `listName` those of the list's
// entries (null: as they are).
bool HasMarkedTwin(const QNEntry& entry, const QNEntryList& list, QNStoredNameFunction entryName,
                   QNStoredNameFunction listName);

// Clears the mark of each marked entry of `list`, in list order, that
// HasMarkedTwin finds in `other` at that moment, and records `message` (when
// not null or empty) as a QN_DUPLICATE_ENTRY error on its storage object.
// Counts of the marked names in hash tables keep it about linear; when the
// tables cannot be allocated it asks HasMarkedTwin entry by entry.
void UnmarkDuplicateEntries(QNEntryList& list, const QNEntryList& other, const char* message,
                            QNStoredNameFunction storedName);

}  // namespace qn

#endif  // QUARNELITE_ARCHIVE_DUPLICATES_H_
