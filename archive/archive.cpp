// QNArchive: the format-neutral jobs. Each job opens the archive's storage
// through a guard, reports to the list's monitor, calls the format's hooks at
// their fixed moments and ends with the status scan, which turns the first
// error left on an entry's storage object into the archive's error.
#include "quarnelite/archive.h"

#include <cstdint>
#include <cstdio>

#include "archive/archive_names.h"
#include "archive/default_monitor.h"
#include "archive/disk_file.h"
#include "archive/duplicates.h"
#include "archive/entry_counts.h"
#include "archive/input_file.h"
#include "archive/journal.h"
#include "archive/replacement.h"
#include "archive/transfer_block.h"
#include "host/files.h"
#include "host/threads.h"
#include "quarnelite/engine.h"
#include "quarnelite/entry.h"
#include "quarnelite/file.h"
#include "quarnelite/monitor.h"
#include "quarnelite/storage.h"

namespace {

const char* const kCreateDuplicateMessage = "Duplicate entry in list passed to Create()";

}  // namespace

QNArchive::QNArchive(QNStorage* archiveStorage, int16_t deleteFlag)
    : storage(archiveStorage),
      comment("", QN_MIXED),
      directoryOffset(-1),
      leadingDataSize(0),
      version(-1),
      entryCount(0),
      workerCount(1),
      deleteStorage(deleteFlag & 1),
      stripOnInsert(0),
      stripOnExtract(0),
      storeLinks(0),
      storeIfNotSmaller(0),
      extractLinks(0),
      keepSpecialModeBits(0),
      compressing(0) {}

QNArchive::~QNArchive() {
  if (storage != nullptr && deleteStorage) delete storage;
}

void QNArchive::PreCreate() {}
void QNArchive::PostCreate() {}
void QNArchive::PreCompress(QNEntry&) {}
void QNArchive::PostCompress(QNEntry&) {}
void QNArchive::PreDecompress(QNEntry&) {}
void QNArchive::PostDecompress(QNEntry&) {}
bool QNArchive::PreDecompressesOnWorkers() const {
  return false;
}
void QNArchive::PreDecompressFrom(QNStorage&, QNEntry&) {}
bool QNArchive::StoresInstead(const QNEntry&, int32_t) const {
  return false;
}
void QNArchive::PreWriteDir() {}
void QNArchive::PostWriteDir() {}
void QNArchive::PreCopyInput(QNEntry&) {}
void QNArchive::PostCopyInput(QNEntry&) {}

int16_t QNArchive::WriteArchiveData() {
  return storage->WriteKwShort(0);
}

int16_t QNArchive::ReadArchiveData() {
  int16_t discarded;
  storage->ReadKwShort(discarded);
  return storage->status.GetStatusCode();
}

void QNArchive::DescribeMissingEngine(const QNEntry&, char* text, size_t size) const {
  std::snprintf(text, size, "no engine serves its compression method");
}

QNStoredNameFunction QNArchive::StoredNameRule() const {
  return stripOnInsert ? qn::PathlessName : nullptr;
}

int16_t QNArchive::SetComment(const char* text) {
  comment = text != nullptr ? text : "";
  return status.GetStatusCode();
}

void QNArchive::Report(QNEntryList& list, QNArchiveOperation operation, QNEntry* entry) {
  QNMonitor* monitor = qn::JobMonitor(list);
  if (monitor != nullptr) monitor->ArchiveOperation(operation, this, entry);
}

int16_t QNArchive::TakeStorageStatus() {
  status = storage->status;
  return status.GetStatusCode();
}

int16_t QNArchive::RefuseOversizedJob(QNEntryList& list, const char* job) {
  const int32_t marked = qn::CountMarkedEntries(list);
  if (marked <= kMostEntriesPerJob) return QN_SUCCESS;
  return status.SetError(QN_ILLEGAL_PARAMETER,
                         "%s refused %ld marked entries for %s: at most %d fit in one job", job,
                         (long)marked, storage->name.GetSafeName(), (int)kMostEntriesPerJob);
}

int16_t QNArchive::RefuseOversizedDirectory(int32_t count, const char* job) {
  if (count <= kMostEntriesPerDirectory) return QN_SUCCESS;
  return status.SetError(QN_ILLEGAL_PARAMETER,
                         "%s refused %ld entries for %s: a ZIP directory holds at most %ld; more "
                         "would need ZIP64, which is not supported",
                         job, (long)count, storage->name.GetSafeName(),
                         (long)kMostEntriesPerDirectory);
}

// The archive's file is recognised by what it is: the same device and inode
// when both files exist, else the same name. Its name used as a pattern would
// miss 'backup[1].zip' and './out.zip', and the archive would read itself
// while it grows.
void QNArchive::UnmarkArchiveFile(QNEntryList& list) {
  if (storage->storageType != QN_STORAGE_FILE) return;
  const char* archiveName = storage->name.GetSafeName();
  qn::FileStatus archiveFile;
  const bool archiveExists = qn::StatusOfName(archiveName, &archiveFile) == 0;
  for (QNEntry* entry = list.GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry()) {
    const QNStorage* entryStorage = entry->GetStorage();
    if (!entry->GetMark() || entryStorage == nullptr) continue;
    if (entryStorage->storageType != QN_STORAGE_FILE) continue;
    qn::FileStatus entryFile;
    bool same;
    if (archiveExists && qn::StatusOfName(entryStorage->name.GetSafeName(), &entryFile) == 0) {
      same = entryFile.identity == archiveFile.identity;
    } else {
      same = qn::EqualNames(entryStorage->name.GetSafeName(), archiveName,
                            entryStorage->name.GetCasePolicy() == QN_MIXED);
    }
    if (same) entry->ClearMark();
  }
}

void QNArchive::UnmarkCreateDuplicates(QNEntryList& list) {
  list.UnmarkDuplicates(list, kCreateDuplicateMessage, StoredNameRule());
}

void QNArchive::StartJobFigures(QNEntryList& list, JobSize size) {
  QNMonitor* monitor = qn::JobMonitor(list);
  if (monitor == nullptr) return;
  monitor->jobSoFar = 0;
  if (monitor->monitorType != QN_MONITOR_JOB) return;
  monitor->jobSize =
      size == JobSize::kPlain ? CalculateJobSize(list) : CalculateCompressedJobSize(list);
}

// The common end of both Creates, once the entries' data is written.
int16_t QNArchive::FinishCreate(QNEntryList& list) {
  directoryOffset = storage->Tell();
  PostCreate();
  if (storage->status.GetStatusCode() < 0) {
    Report(list, QN_JOB_END, nullptr);
    return TakeStorageStatus();
  }
  Report(list, QN_WRITE_DIR_BEGIN, nullptr);
  WriteDirectoryRecords(list);
  Report(list, QN_WRITE_DIR_END, nullptr);
  Report(list, QN_JOB_END, nullptr);
  ScanStatus(list);
  if (status.GetStatusCode() < 0) return status.GetStatusCode();
  // One job's entries: at most kMostEntriesPerJob.
  return static_cast<int16_t>(entryCount);
}

int16_t QNArchive::Create(QNEntryList& list) {
  if (storage == nullptr) return status.GetStatusCode();
  // A list too long for one job is refused before the archive is created,
  // so that an existing file stays untouched.
  UnmarkCreateDuplicates(list);
  if (qn::CountMarkedEntries(list) > kMostEntriesPerJob) UnmarkArchiveFile(list);
  if (RefuseOversizedJob(list, "Create()") < 0) return status.GetStatusCode();
  // The file replaced is the archive's own as well: no entry reads it.
  if (qn::Replacement::Replaces(storage)) UnmarkArchiveFile(list);
  qn::Replacement replacement(storage);
  if (replacement.Begin() < 0) return TakeStorageStatus();
  return replacement.Finish(CreateEntries(list), status);
}

int16_t QNArchive::CreateEntries(QNEntryList& list) {
  QNOpenOutputFile guard(storage);
  Report(list, QN_JOB_BEGIN, nullptr);
  if (storage->status.GetStatusCode() < 0) return TakeStorageStatus();
  // A new disk file is written in large blocks (one that will be synced
  // hands them to the system's writeback as they go); its last blocks reach
  // the file when the directory is cut to length, where a failure counts.
  qn::TransferBlock blocks(storage, qn::kStreamingTransferBlock);
  // Now that the archive's file exists it can be recognised by its identity.
  UnmarkArchiveFile(list);
  PreCreate();
  StartJobFigures(list, JobSize::kPlain);
  entryCount = 0;
  if (CompressJobs(list) < 0) return status.GetStatusCode();
  return FinishCreate(list);
}

int16_t QNArchive::UsableProcessorCount() {
  return qn::UsableProcessorCount();
}

int16_t QNArchive::CompressJobs(QNEntryList& list) {
  compressing = 1;
  const int16_t result = workerCount > 1 ? CompressInParallel(list) : CompressEntries(list);
  compressing = 0;
  return result;
}

int16_t QNArchive::CompressEntries(QNEntryList& list) {
  QNMonitor* monitor = qn::JobMonitor(list);
  if (monitor != nullptr) monitor->objectStart = 0;
  for (QNEntry* entry = list.GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry()) {
    if (!entry->GetMark()) continue;
    if (CompressEntry(list, *entry) < 0) break;
  }
  return status.GetStatusCode();
}

int16_t QNArchive::CompressEntry(QNEntryList& list, QNEntry& entry) {
  QNMonitor* monitor = qn::JobMonitor(list);
  ++entryCount;
  entry.compressedPosition = storage->Tell();
  Report(list, QN_INSERT_BEGIN, &entry);
  if (monitor != nullptr) monitor->objectSize = -1;
  QNCompressor* compressor = entry.GetCompressor();
  QNStorage* input = entry.GetStorage();
  if (compressor == nullptr) {
    return status.SetError(QN_CANT_CREATE_ENGINE, "No compression engine for storage object");
  }
  if (input == nullptr) {
    return status.SetError(QN_CANT_CREATE_STORAGE_OBJECT,
                           "No storage object for compression engine");
  }
  InputFile file(*input, storeLinks);
  input->monitor = monitor;
  PreCompress(entry);
  compressor->Compress(*input, *storage);
  entry.crc32 = input->GetCrc32();
  file.Close();
  input->monitor = nullptr;
  if (compressor->status.GetStatusCode() < 0) {
    status = compressor->status;
    return status.GetStatusCode();
  }
  entry.compressedSize = storage->Tell() - entry.compressedPosition;
  PostCompress(entry);
  if (monitor != nullptr) monitor->jobSoFar = qn::AddJobBytes(monitor->jobSoFar, input->size);
  Report(list, QN_INSERT_END, &entry);
  return status.GetStatusCode();
}

// On a disk file the bytes from the directory offset to the end go into the
// journal first; a directory offset outside the data leaves nothing to save.
int16_t QNArchive::WriteDirectory(QNEntryList& list) {
  if (storage == nullptr) return status.GetStatusCode();
  if (RefuseOversizedDirectory(qn::CountMarkedEntries(list), "WriteDirectory()") < 0) {
    return status.GetStatusCode();
  }
  QNOpenInputFile guard(storage);
  if (storage->status.GetStatusCode() < 0) return TakeStorageStatus();
  qn::JobLock lock(storage);
  if (lock.Take(QNFile::kExclusiveLock) < 0) return TakeStorageStatus();
  if (qn::DiskFileOf(storage) == nullptr || directoryOffset < 0 ||
      directoryOffset > storage->size) {
    return WriteDirectoryRecords(list);
  }
  SavedDirectory saved("WriteDirectory()");
  qn::Journal journal(storage);
  if (SaveDirectory(saved) < 0 ||
      journal.Begin(saved.bytes, saved.offset, saved.length, status) < 0) {
    return status.GetStatusCode();
  }
  if (WriteDirectoryRecords(list) < 0) {
    if (RestoreDirectory(saved)) journal.Finish(status);
    return status.GetStatusCode();
  }
  journal.Finish(status);
  return status.GetStatusCode();
}

int16_t QNArchive::WriteDirectoryRecords(QNEntryList& list) {
  QNOpenInputFile guard(storage);
  if (storage->status.GetStatusCode() < 0) return TakeStorageStatus();
  entryCount = 0;
  storage->Seek(directoryOffset);
  PreWriteDir();
  for (QNEntry* entry = list.GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry()) {
    if (!entry->GetMark()) continue;
    ++entryCount;
    if (stripOnInsert && entry->GetStorage() != nullptr) entry->GetStorage()->name.StripPath();
    WriteDirEntry(*entry);
  }
  PostWriteDir();
  if (CutAfterDirectory() < 0) return TakeStorageStatus();
  return status.GetStatusCode();
}

// The last writes of a job are flushed before its result is taken (not when
// a guard closes the storage afterwards), and the archive ends with its end
// record: a directory shorter than the one it replaces would otherwise leave
// the old end record behind it, where the end record search finds it.
// Returns the storage's status code.
int16_t QNArchive::CutAfterDirectory() {
  storage->FlushBuffer();
  const int32_t end = storage->Tell();
  if (storage->status.GetStatusCode() >= 0 &&
      (storage->storageType == QN_STORAGE_FILE || storage->size > end)) {
    storage->Truncate(end);
  }
  return storage->status.GetStatusCode();
}

void QNArchive::ScanStatus(QNEntryList& list) {
  if (status.GetStatusCode() < 0) return;
  for (QNEntry* entry = list.GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry()) {
    const QNStorage* entryStorage = entry->GetStorage();
    if (entryStorage == nullptr || entryStorage->status.GetStatusCode() >= 0) continue;
    status.SetError(entryStorage->status.GetStatusCode(), "%s: %s",
                    entryStorage->name.GetSafeName(), entryStorage->status.GetStatusDetail());
    return;
  }
}

int32_t QNArchive::CalculateJobSize(QNEntryList& list) {
  int32_t total = 0;
  for (QNEntry* entry = list.GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry()) {
    if (!entry->GetMark()) continue;
    QNStorage* entryStorage = entry->GetStorage();
    if (entryStorage == nullptr) return -1;
    if (entryStorage->size == -1) {
      // Opening a disk file learns its size.
      entryStorage->Open();
      entryStorage->Close();
    }
    if (entryStorage->size == -1) return -1;
    total = qn::AddJobBytes(total, entryStorage->size);
  }
  return total;
}

int32_t QNArchive::CalculateCompressedJobSize(QNEntryList& list) {
  int32_t total = 0;
  for (QNEntry* entry = list.GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry()) {
    if (!entry->GetMark()) continue;
    if (entry->GetCompressedSize() == -1) return -1;
    total = qn::AddJobBytes(total, entry->GetCompressedSize());
  }
  return total;
}
