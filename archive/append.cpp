// QNArchive::Append: new entries added to an existing archive in place.
//
// The new entries are written over the old directory, then a directory of
// the old entries (as read) and the new ones follows, and the archive ends
// right after the end record. Until the new directory is complete the
// archive has no valid directory, so the bytes from the old directory offset
// to the end are kept in memory first: when the job stops on the way (a
// compressor that fails, a write error, a full disk) they are written back
// at their old offset and the file is cut after them, and every old entry
// stays readable exactly as before. On a disk file the same bytes go into a
// journal first (journal.h), so that a process that dies on the way leaves
// an archive that its next open rolls back.
#include "archive/disk_file.h"
#include "archive/entry_counts.h"
#include "archive/journal.h"
#include "foundation/allocator.h"
#include "quarnelite/archive.h"
#include "quarnelite/entry.h"
#include "quarnelite/file.h"
#include "quarnelite/monitor.h"
#include "quarnelite/storage.h"

namespace {

const char* const kAppendDuplicateMessage = "Duplicate entry in list passed to Append()";

// ReadBuffer and WriteBuffer move at most this many bytes per call.
const int32_t kLargestTransfer = 0xFFFF;

}  // namespace

// Reads the bytes from the directory offset to the end of the data. Returns
// QN_SUCCESS or the code recorded in the archive status.
int16_t QNArchive::SaveDirectory(SavedDirectory& saved) {
  saved.offset = directoryOffset;
  saved.length = storage->size - directoryOffset;
  if (directoryOffset < 0 || saved.length < 0) {
    return status.SetError(QN_INVALID_ARCHIVE, "%s found no directory in %s", saved.job,
                           storage->name.GetSafeName());
  }
  saved.bytes = static_cast<uint8_t*>(qn::Allocate(saved.length > 0 ? saved.length : 1));
  if (saved.bytes == nullptr) {
    return status.SetError(QN_MEMORY_ALLOCATION_FAILURE,
                           "%s has no memory to keep the %ld bytes of the directory of %s",
                           saved.job, (long)saved.length, storage->name.GetSafeName());
  }
  storage->Seek(saved.offset);
  int32_t done = 0;
  while (done < saved.length && storage->status.GetStatusCode() >= 0) {
    int32_t part = saved.length - done < kLargestTransfer ? saved.length - done : kLargestTransfer;
    uint16_t got = storage->ReadBuffer(saved.bytes + done, static_cast<uint16_t>(part));
    done += got;
    if (got < part) break;
  }
  if (storage->status.GetStatusCode() < 0) return TakeStorageStatus();
  if (done < saved.length) {
    return status.SetError(QN_READ_ERROR,
                           "%s could read only %ld of %ld directory bytes of %s", saved.job,
                           (long)done, (long)saved.length, storage->name.GetSafeName());
  }
  return QN_SUCCESS;
}

// Puts the saved directory back where it was and cuts the archive after it.
// The archive status keeps the error that stopped the job; when the old
// directory cannot be written back either, it says so and returns false.
bool QNArchive::RestoreDirectory(const SavedDirectory& saved) {
  QNStatus cause = storage->status;
  if (cause.GetStatusCode() < 0) {
    // A storage in error refuses every transfer, and its pending bytes are
    // the ones that could not be written: reopening drops them. The job's
    // lock goes with the descriptor and is taken again.
    QNFile* file = qn::DiskFileOf(storage);
    const QNFile::LockMode held = file != nullptr ? file->GetLockMode() : QNFile::kUnlocked;
    storage->Close();
    storage->status.SetError(QN_SUCCESS);
    if (storage->Open() >= 0 && file != nullptr) file->Lock(held);
  }
  storage->Seek(saved.offset);
  for (int32_t done = 0; done < saved.length && storage->status.GetStatusCode() >= 0;) {
    int32_t part = saved.length - done < kLargestTransfer ? saved.length - done : kLargestTransfer;
    storage->WriteBuffer(saved.bytes + done, static_cast<uint16_t>(part));
    done += part;
  }
  CutAfterDirectory();
  directoryOffset = saved.offset;
  if (storage->status.GetStatusCode() < 0) {
    QNStatus stopped = status;
    status.SetError(storage->status.GetStatusCode(),
                    "%s; the old directory of %s could not be written back: %s",
                    stopped.GetStatusDetail(), storage->name.GetSafeName(),
                    storage->status.GetStatusDetail());
    return false;
  }
  // The storage's own error stays until the caller clears it, as ever.
  if (cause.GetStatusCode() < 0) storage->status = cause;
  return true;
}

// Writes the directory of the old entries, then the new ones. Returns the
// number of new entries in it.
int16_t QNArchive::WriteAppendedDirectory(QNEntryList& old, QNEntryList& list) {
  int16_t added = 0;
  entryCount = 0;
  PreWriteDir();
  // The old entries' records stay as they were read: their names are not
  // stripped (that is for new entries), and their method and flags are the
  // ones read, not ones the toolkit's engines would choose (which would drop
  // a data descriptor that still follows their data).
  const uint16_t strip = stripOnInsert;
  stripOnInsert = 0;
  for (QNEntry* entry = old.GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry()) {
    if (!entry->GetMark()) continue;
    ++entryCount;
    QNCompressor* compressor = entry->GetCompressor();
    QNDecompressor* decompressor = entry->GetDecompressor();
    entry->SetCompressor(nullptr);
    entry->SetDecompressor(nullptr);
    WriteDirEntry(*entry);
    entry->SetCompressor(compressor);
    entry->SetDecompressor(decompressor);
  }
  stripOnInsert = strip;
  for (QNEntry* entry = list.GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry()) {
    if (!entry->GetMark()) continue;
    ++entryCount;
    ++added;
    // The directory record carries the name the entry's record got.
    if (stripOnInsert && entry->GetStorage() != nullptr) entry->GetStorage()->name.StripPath();
    WriteDirEntry(*entry);
  }
  PostWriteDir();
  return added;
}

int16_t QNArchive::Append(QNEntryList& list) {
  if (storage == nullptr) return status.GetStatusCode();
  QNEntryList old(list);
  QNOpenInputFile guard(storage);
  if (storage->status.GetStatusCode() < 0) return TakeStorageStatus();
  qn::JobLock lock(storage);
  if (lock.Take(QNFile::kExclusiveLock) < 0) return TakeStorageStatus();
  if (ReadDirectory(old) < 0 || status.GetStatusCode() < 0) return status.GetStatusCode();

  QNStoredNameFunction rule = StoredNameRule();
  list.UnmarkDuplicates(list, kAppendDuplicateMessage, rule);
  list.UnmarkDuplicates(old, kAppendDuplicateMessage, rule);
  UnmarkArchiveFile(list);
  const int32_t newEntries = qn::CountMarkedEntries(list);
  if (RefuseOversizedJob(list, "Append()") < 0 ||
      RefuseOversizedDirectory(qn::CountMarkedEntries(old) + newEntries, "Append()") < 0) {
    return status.GetStatusCode();
  }

  Report(list, QN_JOB_BEGIN, nullptr);
  StartJobFigures(list, JobSize::kPlain);
  SavedDirectory saved("Append()");
  qn::Journal journal(storage);
  if (SaveDirectory(saved) < 0 ||
      journal.Begin(saved.bytes, saved.offset, saved.length, status) < 0) {
    Report(list, QN_JOB_END, nullptr);
    return status.GetStatusCode();
  }

  storage->Seek(directoryOffset);
  entryCount = 0;
  CompressJobs(list);
  directoryOffset = storage->Tell();
  if (status.GetStatusCode() >= 0 && storage->status.GetStatusCode() < 0) TakeStorageStatus();
  if (status.GetStatusCode() < 0) {
    if (RestoreDirectory(saved)) journal.Finish(status);
    Report(list, QN_JOB_END, nullptr);
    return status.GetStatusCode();
  }

  Report(list, QN_WRITE_DIR_BEGIN, nullptr);
  const int16_t added = WriteAppendedDirectory(old, list);
  if (CutAfterDirectory() < 0) {
    TakeStorageStatus();
    if (RestoreDirectory(saved)) journal.Finish(status);
  } else {
    // On failure the journal stays, and the next open rolls the archive back.
    journal.Finish(status);
  }
  Report(list, QN_WRITE_DIR_END, nullptr);
  Report(list, QN_JOB_END, nullptr);
  ScanStatus(list);
  if (status.GetStatusCode() < 0) return status.GetStatusCode();
  return added;
}
