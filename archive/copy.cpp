// Copying entries between archives, and deleting entries by copying the
// others. An entry is copied as it is stored: its compressed bytes move from
// the source archive into this one unchanged, framed by this archive's own
// record; no engine runs and the CRC-32 is carried over, not checked. The
// bytes go through the storages' buffers a block at a time rather than one
// call per byte, and between disk files both are streamed in large blocks
// (the source read ahead, the new archive's writes gathered): that is what
// makes Delete of a large archive cheap.
//
// The copy trusts no size it reads: an entry that would reach past the
// source's directory is refused before anything of it is written, and a
// source that ends before the entry's last byte stops the copy with an error
// instead of leaving a short entry behind.
//
// Delete builds the new archive first and only then exchanges the files: the
// old archive gets its backup name and the new one, synced to the disk,
// takes its name (see ExchangeArchiveFiles). The new file starts its
// writeback block by block while it is built, so that the sync mostly finds
// its work done; the sync stays a full fsync, which also makes the file's
// permission bits durable. An unnamed destination is made
// beside the old archive, never in the current directory, which may lie on
// another file system where the rename would fail; it takes the old
// archive's permission bits. When building fails nothing is renamed and the
// new file is removed; when the new file cannot take the name the old
// archive keeps it. Either way the caller's marks and the entries' positions
// are as they were before the call. The old archive is locked exclusively
// for the whole job.
//
// Rebuild makes its destination the same way but keeps no backup: the new
// file, synced to the disk, replaces the old one in a single rename, only
// once it was built.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "archive/default_monitor.h"
#include "archive/disk_file.h"
#include "archive/entry_counts.h"
#include "archive/journal.h"
#include "archive/replacement.h"
#include "archive/transfer_block.h"
#include "foundation/allocator.h"
#include "foundation/path.h"
#include "host/files.h"
#include "quarnelite/archive.h"
#include "quarnelite/entry.h"
#include "quarnelite/file.h"
#include "quarnelite/monitor.h"
#include "quarnelite/storage.h"

namespace {

// What Delete changes on the caller's entries and puts back: the mark, and
// what the copy changes to describe the new archive (the compressed position
// and the stored flags).
struct EntryState {
  int16_t mark;
  int32_t compressedPosition;
  uint16_t storedFlags;
};

// Two storage objects that reach the same data: one object, or disk files of
// one name or one inode.
bool SameData(const QNStorage& first, const QNStorage& second) {
  if (&first == &second) return true;
  if (first.storageType != QN_STORAGE_FILE || second.storageType != QN_STORAGE_FILE) return false;
  const char* a = first.name.GetSafeName();
  const char* b = second.name.GetSafeName();
  if (a[0] == '\0' || b[0] == '\0') return false;
  return std::strcmp(a, b) == 0 || qn::SameFile(a, b) == 1;
}

// The end of the source's entry data, where no entry may reach: the
// directory offset, or the end of the data when no directory was read.
int32_t EndOfEntryData(int32_t directoryOffset, const QNStorage& source) {
  return directoryOffset >= 0 ? directoryOffset : source.size;
}

// The destination's file is removed only when this job made it: a file that
// could not be created may be someone else's, unless the job made it beside
// the archive itself.
void RemoveFailedDestination(QNStorage& destination, bool madeBeside) {
  if (destination.IsOpen()) return;
  if (!madeBeside && destination.status.GetStatusCode() == QN_CANT_OPEN_FILE) return;
  QNStatus kept = destination.status;
  destination.Delete();
  destination.status = kept;
}

// An unnamed destination file would be made in the current directory; it is
// made beside the archive instead, so that taking the archive's name is one
// rename within one file system. The new file is made exclusively and named
// like the temporary files of QNFile. Returns its descriptor, kept open so
// that the rebuilt archive can take the old one's permission bits, or -1
// when the destination keeps its own way (it is named, not a disk file, or
// no name could be made).
int MakeDestinationBeside(QNStorage& destination, const QNStorage& archive) {
  if (destination.storageType != QN_STORAGE_FILE || archive.storageType != QN_STORAGE_FILE) {
    return -1;
  }
  if (destination.name.GetSafeName()[0] != '\0') return -1;
  const char* archiveName = archive.name.GetSafeName();
  const size_t directoryLength =
      static_cast<size_t>(qn::FinalComponent(archiveName) - archiveName);
  const size_t kTemporaryNameSize = 16;  // "~qn~%03d.tmp" and its terminator
  char* candidate = static_cast<char*>(qn::Allocate(directoryLength + kTemporaryNameSize));
  if (candidate == nullptr) return -1;
  std::memcpy(candidate, archiveName, directoryLength);
  int fd = -1;
  for (int counter = 0; counter < 1000 && fd < 0; ++counter) {
    std::snprintf(candidate + directoryLength, kTemporaryNameSize, "~qn~%03d.tmp", counter);
    fd = qn::CreateNewFile(candidate);
    if (fd < 0 && fd != -EEXIST && fd != -EACCES) break;
  }
  if (fd >= 0) destination.name = candidate;
  qn::Free(candidate);
  return fd >= 0 ? fd : -1;
}

// A new archive reaches the disk before it takes the old one's name, so
// that a power loss cannot leave an empty or half-written file under it.
int16_t SyncNewArchive(QNArchive& destination) {
  QNFile* file = qn::DiskFileOf(destination.GetStorage());
  if (file == nullptr || file->Sync() >= 0) return QN_SUCCESS;
  destination.status = file->status;
  return destination.status.GetStatusCode();
}

// Gives the archive's file its backup name as a second name (a hard link),
// replacing an older backup, so that the archive keeps its own name until
// the new one replaces it in one rename. Returns 1 when linked, 0 where the
// file system has no links, or the QN_RENAME_ERROR recorded in the status.
int16_t LinkBackup(QNStorage& archive, const QNName& backup) {
  const char* name = archive.name.GetSafeName();
  int result = qn::RemoveFile(backup.GetSafeName());
  if (result == 0 || result == -ENOENT) result = qn::LinkFile(name, backup.GetSafeName());
  if (result == -EPERM || result == -ENOTSUP || result == -EXDEV || result == -EMLINK) return 0;
  if (result < 0) {
    return archive.status.SetError(QN_RENAME_ERROR, "Error renaming %s to %s: %s", name,
                                   backup.GetSafeName(), qn::ErrorText(result));
  }
  return 1;
}

// Builds `destination` from the marked entries of `list` copied out of
// `archive`, beside it when the destination is an unnamed disk file, and
// gives a destination made there the archive's permission bits (before any
// exchange, while the old archive still has its name; a file system that
// keeps no permission bits leaves the new file as it was made). Returns
// Create's result; `madeBeside` tells whether the job made the file.
int16_t BuildBeside(QNArchive& archive, QNEntryList& list, QNArchive& destination,
                    bool& madeBeside) {
  const int besideFd = MakeDestinationBeside(*destination.GetStorage(), *archive.GetStorage());
  // A destination about to be synced hands each block it writes to the
  // system's writeback at once, so that the sync finds most of it on the
  // disk already.
  qn::ScopedFileOption writeback(destination.GetStorage(), &QNFile::writeBackEarly, 1);
  const int16_t built = destination.Create(archive, list);
  if (besideFd >= 0 && built >= 0) {
    qn::CopyPermissionBits(besideFd, archive.GetStorage()->name.GetSafeName());
  }
  if (besideFd >= 0) qn::CloseFile(besideFd);
  madeBeside = besideFd >= 0;
  return built;
}

}  // namespace

// Moves exactly the entry's compressed size from the source storage into
// this archive's storage, a buffer's worth at a time through both objects'
// buffers. Returns QN_SUCCESS or the code it recorded.
int16_t QNArchive::CopyEntryData(QNArchive& source, QNEntry& entry) {
  QNStorage& input = *source.storage;
  int32_t remaining = entry.GetCompressedSize();
  // Between disk files the data moves in large blocks, past both buffers;
  // what is left then goes the buffered way, which also reports a short
  // source.
  QNFile* inputFile = qn::DiskFileOf(&input);
  QNFile* outputFile = qn::DiskFileOf(storage);
  if (inputFile != nullptr && outputFile != nullptr && remaining > 0) {
    remaining -= outputFile->CopyFrom(*inputFile, remaining);
    if (storage->status.GetStatusCode() < 0) return status.GetStatusCode();
  }
  uint8_t block[QNStorage::kDefaultBufferSize];
  while (remaining > 0) {
    const uint16_t want = static_cast<uint16_t>(
        remaining < static_cast<int32_t>(sizeof block) ? remaining : sizeof block);
    const uint16_t got = input.ReadBuffer(block, want);
    if (storage->WriteBuffer(block, got) < got) break;  // the caller reports it
    remaining -= got;
    if (got == want) continue;
    if (input.status.GetStatusCode() < 0) break;  // reported by the caller
    return status.SetError(QN_READ_ERROR,
                           "%s: the source archive %s ends %ld bytes before the end of the entry",
                           entry.GetStorage() ? entry.GetStorage()->name.GetSafeName() : "",
                           input.name.GetSafeName(), (long)remaining);
  }
  return status.GetStatusCode();
}

// The data in front of the source's first entry goes in front of this
// archive's entries, so that a self-extractor stays one. Returns QN_SUCCESS
// or the code it recorded.
int16_t QNArchive::CopyLeadingData(QNArchive& source) {
  QNStorage& input = *source.storage;
  const int32_t length = source.leadingDataSize;
  if (length <= 0) return QN_SUCCESS;
  input.Seek(0);
  uint8_t block[QNStorage::kDefaultBufferSize];
  for (int32_t remaining = length; remaining > 0;) {
    const uint16_t want = static_cast<uint16_t>(
        remaining < static_cast<int32_t>(sizeof block) ? remaining : sizeof block);
    const uint16_t got = input.ReadBuffer(block, want);
    if (storage->WriteBuffer(block, got) < got) return TakeStorageStatus();
    remaining -= got;
    if (got == want) continue;
    if (input.status.GetStatusCode() < 0) {
      status = input.status;
      return status.GetStatusCode();
    }
    return status.SetError(QN_READ_ERROR, "The source archive %s ends inside its leading data",
                           input.name.GetSafeName());
  }
  if (storage->status.GetStatusCode() < 0) return TakeStorageStatus();
  return QN_SUCCESS;
}

// A damaged size could make the copy run into the source's directory (or
// past its end); such an entry is refused before anything of it is written.
int16_t QNArchive::RefuseOversizedEntry(QNArchive& source, QNEntry& entry) {
  const QNStorage& input = *source.storage;
  const int32_t start = input.Tell();
  const int32_t size = entry.GetCompressedSize();
  const int32_t limit = EndOfEntryData(source.directoryOffset, input);
  if (size >= 0 && (limit < 0 || (start <= limit && size <= limit - start))) return QN_SUCCESS;
  return status.SetError(QN_INVALID_ARCHIVE,
                         "%s: its %ld compressed bytes at offset %ld of %s reach past the end of "
                         "the entry data at %ld",
                         entry.GetStorage() ? entry.GetStorage()->name.GetSafeName() : "",
                         (long)size, (long)start, input.name.GetSafeName(), (long)limit);
}

int16_t QNArchive::CopyJobs(QNArchive& source, QNEntryList& list) {
  QNOpenInputFile guard(source.storage);
  qn::JobLock lock(source.storage);
  if (source.storage->status.GetStatusCode() >= 0 && lock.Take(QNFile::kSharedLock) < 0) {
    status = source.storage->status;
    return status.GetStatusCode();
  }
  QNStorage& input = *source.storage;
  QNMonitor* monitor = qn::JobMonitor(list);
  for (QNEntry* entry = list.GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry()) {
    if (!entry->GetMark()) continue;
    ++entryCount;
    input.SeekForReading(entry->GetCompressedPosition());
    source.PreCopyInput(*entry);
    if (input.status.GetStatusCode() < 0) {
      status = input.status;
      return status.GetStatusCode();
    }
    if (RefuseOversizedEntry(source, *entry) < 0) return status.GetStatusCode();

    entry->compressedPosition = storage->Tell();
    PreCompress(*entry);
    if (monitor != nullptr) {
      monitor->objectStart = input.Tell();
      monitor->objectSize = entry->GetCompressedSize();
    }
    input.monitor = monitor;
    Report(list, QN_COPY_BEGIN, entry);
    CopyEntryData(source, *entry);
    input.YieldTime();
    input.monitor = nullptr;
    if (status.GetStatusCode() < 0) return status.GetStatusCode();
    source.PostCopyInput(*entry);
    PostCompress(*entry);
    Report(list, QN_COPY_END, entry);
    if (monitor != nullptr)
      monitor->jobSoFar = qn::AddJobBytes(monitor->jobSoFar, entry->GetCompressedSize());

    if (input.status.GetStatusCode() < 0) {
      status = input.status;
      return status.GetStatusCode();
    }
    if (storage->status.GetStatusCode() < 0) return TakeStorageStatus();
    if (status.GetStatusCode() < 0) break;
  }
  return status.GetStatusCode();
}

int16_t QNArchive::Create(QNArchive& source, QNEntryList& list) {
  if (storage == nullptr) return status.GetStatusCode();
  if (source.storage == nullptr) {
    return status.SetError(QN_ILLEGAL_PARAMETER, "Create() of %s from an archive without storage",
                           storage->name.GetSafeName());
  }
  // Creating this archive empties its file: it must not be the source's.
  if (SameData(*storage, *source.storage)) {
    return status.SetError(QN_ILLEGAL_PARAMETER,
                           "Create() refused to build %s from itself: that would erase it",
                           storage->name.GetSafeName());
  }
  UnmarkCreateDuplicates(list);
  if (RefuseOversizedJob(list, "Create()") < 0) return status.GetStatusCode();
  qn::Replacement replacement(storage);
  if (replacement.Begin() < 0) return TakeStorageStatus();
  return replacement.Finish(CopyEntries(source, list), status);
}

int16_t QNArchive::CopyEntries(QNArchive& source, QNEntryList& list) {
  QNOpenOutputFile guard(storage);
  Report(list, QN_JOB_BEGIN, nullptr);
  if (storage->status.GetStatusCode() < 0) return TakeStorageStatus();
  StartJobFigures(list, JobSize::kCompressed);
  PreCreate();
  entryCount = 0;
  // A copy between disk files streams through both: the source is read
  // ahead and the new archive written in large blocks. The new archive's
  // last blocks reach its file when the directory is cut to length, where
  // a failure still counts.
  QNOpenInputFile sourceOpen(source.storage);
  const bool streams =
      qn::DiskFileOf(storage) != nullptr && qn::DiskFileOf(source.storage) != nullptr;
  qn::TransferBlock outputBlocks(streams ? storage : nullptr, qn::kStreamingTransferBlock);
  qn::TransferBlock inputBlocks(streams ? source.storage : nullptr, qn::kStreamingTransferBlock);
  {
    QNOpenInputFile sourceGuard(source.storage);
    if (CopyLeadingData(source) < 0) return status.GetStatusCode();
  }
  if (CopyJobs(source, list) < 0) return status.GetStatusCode();
  return FinishCreate(list);
}

int16_t QNArchive::Delete(QNEntryList& list, QNArchive& destination) {
  if (storage == nullptr) return status.GetStatusCode();
  if (destination.storage == nullptr) {
    status = destination.status;
    return status.GetStatusCode();
  }
  if (RefuseOversizedJob(list, "Delete()") < 0) return status.GetStatusCode();
  // The archive stays locked from the copy to the exchange of the files.
  QNOpenInputFile guard(storage);
  if (storage->status.GetStatusCode() < 0) return TakeStorageStatus();
  qn::JobLock lock(storage);
  if (lock.Take(QNFile::kExclusiveLock) < 0) return TakeStorageStatus();
  const int32_t entries = qn::CountEntries(list);
  EntryState* saved =
      static_cast<EntryState*>(qn::Allocate(sizeof(EntryState) * (entries > 0 ? entries : 1)));
  if (saved == nullptr) {
    return status.SetError(QN_MEMORY_ALLOCATION_FAILURE,
                           "No memory to keep the marks of %ld entries while deleting from %s",
                           (long)entries, storage->name.GetSafeName());
  }
  int32_t index = 0;
  for (QNEntry* entry = list.GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry()) {
    saved[index++] = {entry->GetMark(), entry->GetCompressedPosition(), entry->GetStoredFlags()};
  }
  // At most kMostEntriesPerJob, as checked above.
  const int16_t deleted = static_cast<int16_t>(qn::CountMarkedEntries(list));

  destination.SetComment(comment.GetSafeName());
  list.ToggleMarks();
  bool madeBeside = false;
  int16_t result = BuildBeside(*this, list, destination, madeBeside);
  if (result >= 0) result = SyncNewArchive(destination);
  if (result >= 0) result = ExchangeArchiveFiles(destination);
  // The marks go back exactly, also where the copy unmarked a duplicate; when
  // the old archive stays, so do the positions its entries had in it.
  index = 0;
  for (QNEntry* entry = list.GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry()) {
    entry->SetMarkState(saved[index].mark);
    if (result < 0) {
      entry->compressedPosition = saved[index].compressedPosition;
      entry->storedFlags = saved[index].storedFlags;
    }
    ++index;
  }
  qn::Free(saved);
  if (result < 0) return FailedRebuild(destination, madeBeside);
  return deleted;
}

int16_t QNArchive::Rebuild(QNEntryList& list, QNArchive& destination) {
  if (storage == nullptr) return status.GetStatusCode();
  if (destination.storage == nullptr) {
    status = destination.status;
    return status.GetStatusCode();
  }
  if (RefuseOversizedJob(list, "Rebuild()") < 0) return status.GetStatusCode();
  // The archive stays locked from the copy to the rename.
  QNOpenInputFile guard(storage);
  if (storage->status.GetStatusCode() < 0) return TakeStorageStatus();
  qn::JobLock lock(storage);
  if (lock.Take(QNFile::kExclusiveLock) < 0) return TakeStorageStatus();
  destination.SetComment(comment.GetSafeName());
  bool madeBeside = false;
  const int16_t built = BuildBeside(*this, list, destination, madeBeside);
  if (built < 0) return FailedRebuild(destination, madeBeside);
  if (SyncNewArchive(destination) < 0) return FailedRebuild(destination, madeBeside);
  // One rename that replaces the old file: the archive's name never stands
  // empty, and no backup is left behind.
  QNName kept(storage->name);
  if (destination.storage->Rename(kept.GetSafeName(), 1) < 0) {
    status = destination.storage->status;
    return FailedRebuild(destination, madeBeside);
  }
  if (qn::DiskFileOf(storage) != nullptr) qn::SyncDirectoryOf(kept.GetSafeName());
  return built;
}

// The archive stays as it was: the destination's file goes when this job
// made it, and its error becomes the archive's.
int16_t QNArchive::FailedRebuild(QNArchive& destination, bool madeBeside) {
  RemoveFailedDestination(*destination.storage, madeBeside);
  if (destination.status.GetStatusCode() < 0) status = destination.status;
  return status.GetStatusCode();
}

// Gives the old archive its backup name and the new one its name. Disk
// files get the backup as a link first and the new archive then replaces
// the old name in one rename, so the name never goes missing; elsewhere the
// old archive is renamed to the backup first. A failure is recorded in this
// archive's status and leaves the old archive under its name.
int16_t QNArchive::ExchangeArchiveFiles(QNArchive& destination) {
  QNName kept(storage->name);
  QNName backup(storage->name);
  backup.ChangeExtension(".bak");
  const int16_t linked =
      qn::DiskFileOf(storage) != nullptr && qn::DiskFileOf(destination.storage) != nullptr
          ? LinkBackup(*storage, backup)
          : 0;
  if (linked < 0) return TakeStorageStatus();
  if (linked == 0 && storage->RenameToBackup(1) < 0) return TakeStorageStatus();
  if (destination.storage->Rename(kept.GetSafeName(), 1) < 0) {
    status = destination.storage->status;
    if (linked > 0) {
      qn::RemoveFile(backup.GetSafeName());
    } else {
      storage->UnRename(1);
    }
    return status.GetStatusCode();
  }
  if (linked > 0) storage->name.ChangeExtension(".bak");
  if (qn::DiskFileOf(storage) != nullptr) qn::SyncDirectoryOf(kept.GetSafeName());
  return QN_SUCCESS;
}
