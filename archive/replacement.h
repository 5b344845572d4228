// A new archive that replaces an existing one on disk is built beside it and
// takes its name only when complete.
//
// Create on a disk file whose name leads to a regular file holding data
// never overwrites that file in place: the old archive is locked
// exclusively (as every job that changes it locks it) and the new one is
// made in the same directory, without a name where the file system allows
// (O_TMPFILE), else under ".NAME.qn-PID.tmp" (qnzip names its own new
// archives alike). It gets the old file's
// permission bits from the start, is synced, named ".NAME.qn-PID.tmp" and
// renamed over the old file while the lock is held; the directory is
// synced after. A process killed on the way leaves the old archive under
// the name, and at most the temporary name, which the next job on the
// archive removes once its process is gone (RemoveStaleReplacements). A job
// that fails removes the new file itself; the old archive stays untouched.
//
// Names that lead nowhere, to an empty file, to a link or to something
// other than a regular file, and storage other than a closed disk file (or
// one whose case policy would fold the temporary name), are created as they
// always were: there is nothing there to lose, or no file
// of the archive's own to replace.
#ifndef QUARNELITE_ARCHIVE_REPLACEMENT_H_
#define QUARNELITE_ARCHIVE_REPLACEMENT_H_

#include <climits>
#include <cstdint>

#include "quarnelite/file.h"
#include "quarnelite/name.h"
#include "quarnelite/status.h"
#include "quarnelite/storage.h"

namespace qn {

class Replacement {
 public:
  explicit Replacement(QNStorage* storage);
  // A replacement begun and never finished is undone as a failed one.
  ~Replacement();
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  // True when Create on `storage` replaces a file (see above).
  static bool Replaces(QNStorage* storage);

  // Before the job: locks the old archive and points the storage at the new
  // file beside it. Returns QN_SUCCESS (also when there is nothing to
  // replace) or the code recorded in the storage's status ("%s is being
  // changed by another process" while another job holds the archive).
  int16_t Begin();
  // True between a Begin that found a file to replace and Finish.
  bool Active() const { return active_; }

  // After the job, with the storage closed: a job that succeeded (`result`
  // not negative, the storage's status clean) renames the new file over the
  // old one; otherwise the new file is removed. The storage has its own
  // name again either way. Returns `result`, or the rename's
  // QN_RENAME_ERROR recorded in `status`.
  int16_t Finish(int16_t result, QNStatus& status);

 private:
  int16_t LockOldArchive();
  void Undo();
  void GiveNameBack();
  QNFile* file_;
  QNFile old_;
  QNName target_;
  // The name the new file is built under, or has until the rename; the
  // storage holds it for the job only.
  char temporary_[PATH_MAX];
  int16_t createUnnamedBefore_;
  bool namedWhileBuilt_;
  bool active_;
};

// Removes the temporary files (and their journals) that replacements of
// `file`'s archive left when their process was killed: those of processes
// that no longer exist. Every job that locks an archive calls it.
void RemoveStaleReplacements(const QNFile& file);

}  // namespace qn

#endif  // QUARNELITE_ARCHIVE_REPLACEMENT_H_
