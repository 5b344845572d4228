// Crash safety of the jobs that change an archive's file in place: the lock
// a job holds on the file, and the rollback journal.
//
// A job that overwrites part of an archive (Append, WriteDirectory) first
// writes every byte it will overwrite (the old directory and end record, all
// from the directory offset to the end) with the old length into a journal
// file beside the archive, "<archive>-journal", and syncs it and its
// directory. Only then is the archive changed; it is synced, and then the
// journal removed. Whoever opens the archive for a job next and finds a
// journal rolls the archive back first: the saved bytes go back, the file is
// cut to its old length, synced, and the journal removed. So the archive is
// the old one or the new one, whenever the process that changed it died.
//
// The journal, all numbers little-endian:
//   8 bytes  magic "QNJRNL1\0"
//   8 bytes  device, 8 bytes inode of the archive
//   4 bytes  offset of the saved bytes; 4 bytes old length of the archive
//   4 bytes  length of the guard; 4 bytes CRC-32 of the guard: the bytes
//            just before the offset (up to 4096), which no change touches
//   the saved bytes (old length - offset of them)
//   4 bytes  CRC-32 of everything before
// A journal that is cut short or too long, fails its CRC, names another
// file, or whose guard no longer matches the archive is never applied (it
// is removed: the change it was written for never began, or it belongs to
// another file).
//
// Only disk files (QNFile) have locks and journals; the helpers here do
// nothing for storage of other kinds.
#ifndef QUARNELITE_ARCHIVE_JOURNAL_H_
#define QUARNELITE_ARCHIVE_JOURNAL_H_

#include <cstdint>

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

  // Takes `mode` unless the file holds that or a stronger lock already (an
  // outer job then has seen to the journal too); when a journal is found,
  // rolls the archive back first, under an exclusive lock. Returns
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

  // Writes and syncs the journal of a change that overwrites the archive
  // from `offset` on: `saved` holds the `length` bytes from there to the
  // archive's end. Returns QN_SUCCESS or the code recorded in `status`.
  int16_t Begin(const uint8_t* saved, int32_t offset, int32_t length, QNStatus& status);

  // Once the archive holds the whole change, or is back as it was: syncs the
  // archive and removes the journal. A failure leaves the journal, so that
  // the next open rolls the archive back. Returns QN_SUCCESS or the code
  // recorded in `status`.
  int16_t Finish(QNStatus& status);

 private:
  QNFile* file_;
  bool begun_;
};

// Applies the journal beside the archive's open file, locked exclusively by
// the caller, when there is one that belongs to it; removes one that does
// not. Returns 1 when the archive was rolled back, 0 when there was nothing
// to apply, or the negative code recorded in the file's status.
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
