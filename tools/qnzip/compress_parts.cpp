// The compression jobs of create and append: a job runs again without the
// entries it could not read, and a list longer than one job takes goes into
// the archive in parts of kEntriesPerJob.
#include <string>

#include "create_append.h"
#include "jobs.h"
#include "output.h"
#include "quarnelite/entry.h"
#include "quarnelite/file.h"

namespace qnzip {

namespace {

// Opens and closes an entry's file as the job will: with -y a link is
// opened as the link, which a dangling one or one to a directory can be.
void ProbeOpen(QNStorage& storage, bool storeLinks) {
  QNFile* file = dynamic_cast<QNFile*>(&storage);
  const int16_t kept = file != nullptr ? file->keepLinks : 0;
  if (file != nullptr && storeLinks) file->keepLinks = 1;
  if (storage.Open() >= 0) storage.Close();
  if (file != nullptr) file->keepLinks = kept;
}

// A job that stopped at an entry it could not read (the library stops a
// compression job there): prints and removes every such entry, so that the
// job can run again without it. The first time, every other entry is tried
// too, so that a tree with many unreadable files costs one more run, not one
// per file. Returns the number removed.
int DropUnreadable(QNEntryList& list, JobMonitor& monitor, bool probeAll, bool storeLinks) {
  monitor.ClearLine();
  int dropped = 0;
  for (QNEntry* entry = list.GetFirstEntry(); entry != nullptr;) {
    QNEntry* next = entry->GetNextEntry();
    QNStorage* storage = entry->GetStorage();
    if (storage != nullptr && entry->GetMark() && storage->status.GetStatusCode() >= 0 &&
        probeAll) {
      ProbeOpen(*storage, storeLinks);
    }
    if (storage != nullptr && storage->status.GetStatusCode() < 0 &&
        storage->status.GetStatusCode() != QN_USER_ABORT &&
        storage->status.GetStatusCode() != QN_DUPLICATE_ENTRY) {
      PrintEntryStatus(NameOf(*entry), storage->status);
      delete entry;
      ++dropped;
    }
    entry = next;
  }
  return dropped;
}

// Clears the errors the last run left, before the job runs again.
void ClearErrors(QNArchive& archive, QNEntryList& list) {
  archive.status.SetError(QN_SUCCESS);
  archive.GetStorage()->status.SetError(QN_SUCCESS);
  for (QNEntry* entry = list.GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry()) {
    if (entry->GetStorage() != nullptr) entry->GetStorage()->status.SetError(QN_SUCCESS);
    if (entry->GetCompressor() != nullptr) entry->GetCompressor()->status.SetError(QN_SUCCESS);
  }
}

// Runs `job` until it completes, dropping entries that cannot be read.
template <typename Job>
JobEnd RunCompressJob(QNArchive& archive, QNEntryList& list, JobMonitor& monitor, int& failed,
                      bool storeLinks, Job job) {
  for (int run = 0;; ++run) {
    const int16_t result = job();
    // A job that finished has made its change: a signal after its last
    // check does not undo it.
    const bool finished = archive.GetStorage()->status.GetStatusCode() >= 0 &&
                          (result >= 0 || archive.status.GetStatusCode() == QN_DUPLICATE_ENTRY);
    if (!finished && Interruption() != 0) return JobEnd::kStopped;
    if (archive.GetStorage()->status.GetStatusCode() < 0) {
      monitor.ClearLine();
      PrintStatus(archive.GetStorage()->status);
      return JobEnd::kArchiveFailed;
    }
    if (result >= 0 || archive.status.GetStatusCode() == QN_DUPLICATE_ENTRY) {
      return JobEnd::kComplete;
    }
    const int dropped = DropUnreadable(list, monitor, run == 0, storeLinks);
    if (dropped == 0) {
      monitor.ClearLine();
      PrintStatus(archive.status);
      return JobEnd::kArchiveFailed;
    }
    failed += dropped;
    ClearErrors(archive, list);
  }
}

}  // namespace

void SetInsertOptions(QNArchive& archive, const Options& options) {
  archive.SetStripOnInsert(options.junkPaths ? 1 : 0);
  archive.SetStoreLinks(options.storeLinks ? 1 : 0);
  archive.SetStoreIfNotSmaller(1);
  archive.SetWorkerCount(WorkerCount(options));
}

int32_t CountAll(QNEntryList& list) {
  int32_t count = 0;
  for (QNEntry* entry = list.GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry())
    ++count;
  return count;
}

long CountStoredNames(QNEntryList& list, bool junkPaths) {
  JobNames names{junkPaths, {}};
  for (QNEntry* entry = list.GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry())
    names.Add(entry->GetStorage()->name.GetSafeName());
  return static_cast<long>(names.seen.size());
}

bool FitsOneDirectory(long entries, const std::string& archive) {
  if (entries <= QNArchive::kMostEntriesPerDirectory) return true;
  PrintTo(stderr,
          "qnzip: %s would hold %ld entries: a ZIP archive holds at most %ld; more would need "
          "ZIP64, which qnzip does not write\n",
          archive.c_str(), entries, (long)QNArchive::kMostEntriesPerDirectory);
  return false;
}

// Marks the part of the list that starts at `first` (a job's worth of
// entries) and no other entry; returns the entry after the part.
QNEntry* MarkPart(QNEntryList& list, QNEntry* first) {
  list.ClearMarks(nullptr);
  QNEntry* entry = first;
  for (int32_t marked = 0; entry != nullptr && marked < kEntriesPerJob; ++marked) {
    entry->SetMark();
    entry = entry->GetNextEntry();
  }
  return entry;
}

// After the parts: the entries that went in are marked again.
void MarkAdded(QNEntryList& list) {
  for (QNEntry* entry = list.GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry()) {
    const QNStorage* storage = entry->GetStorage();
    entry->SetMarkState(storage != nullptr && storage->status.GetStatusCode() >= 0 ? 1 : 0);
  }
}

JobEnd CompressInParts(QNArchive& archive, QNEntryList& list, JobMonitor& monitor, int& failed,
                       const Options& options, bool appending, int& partsDone) {
  partsDone = 0;
  for (QNEntry* part = list.GetFirstEntry(); part != nullptr || partsDone == 0;) {
    // The entry after the part is unmarked, so no dropping of unreadable
    // entries in this part deletes it.
    QNEntry* next = MarkPart(list, part);
    const bool creating = !appending && partsDone == 0;
    const JobEnd end = RunCompressJob(archive, list, monitor, failed, options.storeLinks, [&] {
      return creating ? archive.Create(list)
                      : RetryWhileBusy(archive, [&] { return archive.Append(list); });
    });
    if (end != JobEnd::kComplete) return end;
    ++partsDone;
    if (next != nullptr && Interruption() != 0) return JobEnd::kStopped;
    part = next;
    if (part == nullptr) break;
  }
  MarkAdded(list);
  return JobEnd::kComplete;
}

}  // namespace qnzip
