// Crash safety of the jobs that change an archive's file in place: the lock
// a job holds on the file, and the rollback journal.
//
// A job that overwrites part of an archive (Append, WriteDirectory) first
// writes every byte it will overwrite (the old directory and end record, all
// from the directory offset to the end) with the old length into a journal:
// made without a name where the file system allows, synced, and only then
// given its name, so that it is whole or absent; its directory is synced.
// Only then is the archive changed; it is synced, and then the journal
// removed. Whoever opens the archive for a job next and finds a journal that
// proves to be the archive's rolls the archive back first: the saved bytes
// go back, the file is cut to its old length, synced, and the journal
// removed. So the archive is the old one or the new one, whatever name, link
// or path it is opened by after the process that changed it died.
//
// Where the journal is belongs to the file, not to a name. The archive
// carries a mark, the extended attribute "user.quarnelite.journal" holding
// the absolute name of its journal, so that every name of the file (a
// symbolic or a hard link, a rename, a move to another directory of the same
// file system) leads to the same journal. A change puts its journal beside
// the archive's real path, ".<name>.<device>-<inode>.qnjournal", and when
// the mark does not hold that place yet (the first change, or the first
// after a rename, a move or a copy that kept the attributes), sets and syncs
// the mark before the journal is written; the mark then stays. The name is
// cut to 190 bytes, so that any fits, and one that begins with a dot gets no
// second one, so that the journal of a temporary ".NAME.qn-PID.tmp" begins
// as it does and goes with it when it is found stale. A file already
// standing at the place (never touched) makes the change use
// ".<name>.<device>-<inode>.<n>.qnjournal" instead. A job opening the
// archive reads the mark from the open file (one call) and looks at that
// place, and where nothing stands there, for the same name beside the
// archive's real path (the directory holding both was renamed); a file
// without a mark has never had a journal. The mark says where
// a journal would be, not that a change is under way: no journal there is
// the usual state.
//
// File systems without user extended attributes have no marks: there the
// journal is ".<device>-<inode>.qnjournal" in the directory of the archive's
// real path, which symbolic links and the other names of the file in that
// directory (renames, hard links) find, but a hard link or a move into
// another directory does not; and a file standing at that place holds off
// changes of the archive (with an error that names it) but never its reads.
//
// The journal, all numbers little-endian:
//   8 bytes  magic "QNJRNL1\0"
//   8 bytes  device, 8 bytes inode of the archive
//   4 bytes  offset of the saved bytes; 4 bytes old length of the archive
//   4 bytes  length of the guard; 4 bytes CRC-32 of the guard: the bytes
//            just before the offset (up to 4096), which no change touches
//   the saved bytes (old length - offset of them)
//   4 bytes  CRC-32 of everything before
// A file at the journal's place is the archive's own journal only when its
// header holds the magic and the open file's device and inode; anything else
// there (another file's journal, any other file, a directory, a link) is
// never applied and never removed, and the archive is used as it is. The
// archive's own journal is applied only when its length fits the lengths it
// records, its CRC is right and its guard matches the archive; one that does
// not (cut short by a kill while it was written, where it cannot be made
// without a name and linked once whole: the change starts only once its
// journal is whole and synced, so it never touched the archive; or left from
// content the file no longer has) is removed unapplied. The job that
// finds a journal to apply rolls the archive back whatever it came for, a
// read too: an open that may not write the archive then fails, saying so.
//
// Only disk files (QNFile) have locks and journals; the helpers here do
// nothing for storage of other kinds.
#ifndef QUARNELITE_ARCHIVE_JOURNAL_H_
#define QUARNELITE_ARCHIVE_JOURNAL_H_

#include <climits>
#include <cstdint>

#include "host/files.h"
#include "quarnelite/archive.h"
#include "quarnelite/file.h"
#include "quarnelite/status.h"
#include "quarnelite/storage.h"

namespace qn {

// The lock a job holds on its archive's open file while it runs. Declared
// after the job's open guard, it gives the file back with the lock it had
// before (an outer job's lock stays).
class JobLock {
 public:
  explicit JobLock(QNStorage* storage);
  ~JobLock();
  JobLock(const JobLock&) = delete;
  JobLock& operator=(const JobLock&) = delete;

  // Takes `mode` unless the file holds that or a stronger lock already (the
  // caller's or an outer job's, which it keeps); when the archive's journal
  // is found and proves to be its own, rolls the archive back first, under
  // an exclusive lock, whoever took the lock. Returns
  // QN_SUCCESS or the code recorded in the storage's status.
  int16_t Take(QNFile::LockMode mode);

 private:
  QNFile* file_;
  QNFile::LockMode before_;
};

// The journal of one change of an archive.
class Journal {
 public:
  explicit Journal(QNStorage* storage);
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Marks the archive with the journal's place where it has no fitting mark
  // yet, then writes and syncs the journal of a change that overwrites the
  // archive from `offset` on: `saved` holds the `length` bytes from there to the
  // archive's end. Returns QN_SUCCESS or the code recorded in `status`.
  int16_t Begin(const uint8_t* saved, int32_t offset, int32_t length, QNStatus& status);

  // Once the archive holds the whole change, or is back as it was: syncs the
  // archive and removes the journal. A failure leaves the journal, so that
  // the next open rolls the archive back. Returns QN_SUCCESS or the code
  // recorded in `status`.
  int16_t Finish(QNStatus& status);

 private:
  int16_t Place(const FileIdentity& identity, const uint8_t* image, int32_t size, QNStatus& status);
  int16_t PlaceFailure(int error, QNStatus& status) const;

  QNFile* file_;
  bool begun_;
  char place_[PATH_MAX];
};

// Applies the journal of the archive's open file, locked exclusively by the
// caller, when there is one that proves to be its own; a file at the
// journal's place that does not is left alone. Returns 1 when the archive
// was rolled back, 0 when there was nothing to apply, or the negative code
// recorded in the file's status.
int16_t RollBackArchive(QNFile& file);

}  // namespace qn

// The bytes from the directory offset to the end of the data, as they stood
// before a job overwrote them. `job` names the job in error details.
class QNArchive::SavedDirectory : public QNHeapObject {
 public:
  explicit SavedDirectory(const char* jobName) : bytes(nullptr), offset(-1), length(0), job(jobName) {}
  ~SavedDirectory();
  SavedDirectory(const SavedDirectory&) = delete;
  SavedDirectory& operator=(const SavedDirectory&) = delete;

  uint8_t* bytes;
  int32_t offset;
  int32_t length;
  const char* job;
};

#endif  // QUARNELITE_ARCHIVE_JOURNAL_H_
