// Quarnelite: QNEntryList, the unit of work of every archive job.
//
// A list holds entries (entry.h) in insertion order: filled by hand, from a
// wildcard specification (AddWildCardFiles) or by an archive reading its
// directory. The caller marks the entries to act on and hands the list to an
// archive job. The list also carries what a job needs besides the archive:
// the monitor it reports to and the toolkit that makes storage objects and
// engines for new entries. Its status takes errors that belong to the list
// rather than to one storage object (a comment that could not be stored).
//
// Ownership: the list owns its entries (and through them their storage
// objects, engines and comments) and its copy of the toolkit; it does not own
// its monitor. A list made without a monitor uses the library's default
// monitor, of type QN_MONITOR_OBJECT, so jobs on it compute no job size;
// since every thread's lists share it, jobs neither attach it nor write its
// figures (monitor.h).
//
// The entries form a ring through a sentinel entry that iteration never
// returns. If the sentinel cannot be allocated the list stays empty for good:
// GetFirstEntry answers null and no entry can join it.
#ifndef QUARNELITE_ENTRYLIST_H_
#define QUARNELITE_ENTRYLIST_H_

#include <cstdint>

#include "quarnelite/base.h"
#include "quarnelite/entry.h"
#include "quarnelite/status.h"
#include "quarnelite/toolkit.h"

class QNMonitor;

// Turns an entry's storage name into the name it will carry in an archive,
// so that duplicates are judged on the names as they will be stored. Returns
// `name` itself or a pointer into it (a suffix: a name without its path,
// drive or leading separator), never null.
typedef const char* (*QNStoredNameFunction)(const char* name);

class QN_EXPORT QNEntryList : public QNHeapObject {
 public:
  // `monitor` null selects the default monitor. The toolkit is copied.
  QNEntryList(QNMonitor* monitor, QNToolKit toolkit);
  // An empty list with the other's monitor and a copy of its toolkit; the
  // entries are not copied.
  QNEntryList(const QNEntryList& other);
  QNEntryList& operator=(const QNEntryList&) = delete;
  // Destroys every entry, then the sentinel.
  virtual ~QNEntryList();

  // The first entry, or null when the list is empty. Go on with the entries'
  // GetNextEntry.
  QNEntry* GetFirstEntry() const;

  // Mark (1) or clear (0) every entry whose storage name matches `pattern`
  // (QNName::WildCardMatch: the name's own policy decides case); a null
  // pattern selects every entry. Returns the number of entries changed.
  int16_t SetMarks(const char* pattern);
  int16_t ClearMarks(const char* pattern);

  // Marks the unmarked entries and unmarks the marked ones (any nonzero
  // mark). Returns the number of entries.
  int16_t ToggleMarks();

  // Destroys every unmarked entry; the others keep their order. Returns the
  // number destroyed.
  int16_t DeleteUnmarked();

  // Unmarks each marked entry of this list that QNEntry::Duplicate finds in
  // `other` (which may be this list), walking this list in order. Against
  // itself, the last entry of each group of equal names stays marked. An
  // unmarked entry gets QN_DUPLICATE_ENTRY in its storage object's status,
  // with `message` verbatim as the detail, unless the message is null or "".
  // With `storedName`, this list's names are judged as `storedName` turns
  // them (on both sides when `other` is this list); the names of another
  // list are taken as they are. The work grows about linearly with the
  // lengths of the lists.
  void UnmarkDuplicates(QNEntryList& other, const char* message,
                        QNStoredNameFunction storedName = nullptr);

  // Adds a marked entry at the end for every file name that a wildcard
  // expander (expander.h) finds for `specification`, searching
  // subdirectories when `traverse` is nonzero. Each entry gets a storage
  // object, a compressor and a decompressor from the toolkit (any type);
  // names keep their case. Returns the number of names found, counting also
  // those for which no entry could be made (no storage object, no memory).
  int16_t AddWildCardFiles(const char* specification, int16_t traverse);

  // Read and set by the archive jobs and the flat interface.
  QNMonitor* monitor;
  QNToolKit toolkit;
  QNStatus status;

 protected:
  // Sets the mark of every entry whose name matches `pattern` (null: every
  // entry) to `state`. Returns the number of entries set.
  int16_t SetMarkState(const char* pattern, int16_t state);

  // The ring's closing entry; null when it could not be allocated.
  QNEntry* sentinel;

  friend class QNEntry;
};

#endif  // QUARNELITE_ENTRYLIST_H_
