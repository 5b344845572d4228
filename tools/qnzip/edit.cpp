// delete, copy and comment: delete and copy build a new archive from the
// chosen entries by raw copy, beside its target; comment shows the archive's
// comment or rewrites its directory with a new one.
#include <sys/stat.h>

#include <string>

#include "commands.h"
#include "jobs.h"
#include "output.h"
#include "progress.h"
#include "quarnelite/entry.h"
#include "storage_objects.h"

namespace qnzip {

namespace {

int CountMarked(QNEntryList& list) {
  int count = 0;
  for (QNEntry* entry = list.GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry()) {
    if (entry->GetMark()) ++count;
  }
  return count;
}

// Builds `target` from the marked entries of `source` by raw copy, beside
// the target, and moves it into place when complete (PlaceNewArchive: `old`
// is the target, locked, or null where none stood).
int CopyMarked(OpenedArchive& source, const std::string& target, const QNFile* old,
               JobMonitor& monitor, mode_t mode) {
  TemporaryFile temporary(target);
  NewArchiveFile file(temporary.Path().c_str(), mode);
  QNPkArchive destination(file);
  destination.SetComment(source.archive->GetComment());
  const int16_t result = destination.Create(*source.archive, *source.list);
  if (Interruption() != 0) return kExitArchiveFailed;
  monitor.ClearLine();
  if (result < 0) {
    // Duplicate names would lose an entry: the archive stays as it was.
    if (ReportDuplicates(*source.list, monitor, "a second entry of this name; archive unchanged") >
        0) {
      return kExitEntriesFailed;
    }
    PrintStatus(destination.status);
    return kExitArchiveFailed;
  }
  if (!PlaceNewArchive(temporary, file.SyncedWhenNamed(), target, old)) return kExitArchiveFailed;
  NoteCommitted(target);
  return kExitSuccess;
}

void ListMarked(QNEntryList& list, const char* verb) {
  for (QNEntry* entry = list.GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry()) {
    if (entry->GetMark()) Print("  %s: %s\n", verb, NameOf(*entry));
  }
}

// True when `one` and `other` name the same file.
bool SameFile(const std::string& one, const std::string& other) {
  struct stat first, second;
  return stat(one.c_str(), &first) == 0 && stat(other.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

}  // namespace

int RunDelete(const Options& options) {
  const std::string& name = options.operands[0];
  JobMonitor monitor(ShowBar(options));
  OpenedArchive opened(name, &monitor, NameTools());
  // Locked until the new archive has replaced it.
  if (opened.file && !LockForChange(*opened.file)) return kExitArchiveFailed;
  if (!ReadArchive(opened)) return kExitArchiveFailed;
  QNEntryList& list = *opened.list;
  const int unmatched = SelectEntries(list, options.operands, 1, {});
  if (CountMarked(list) == 0) {
    Warn("nothing to delete from %s", name);
    return kExitEntriesFailed;
  }
  if (options.verbose) ListMarked(list, "deleting");
  list.ToggleMarks();
  struct stat info;
  const mode_t mode = stat(name.c_str(), &info) == 0 ? (info.st_mode & 07777) : NewFileMode();
  const int code = CopyMarked(opened, name, opened.file.get(), monitor, mode);
  if (code != kExitSuccess) return code;
  return unmatched > 0 ? kExitEntriesFailed : kExitSuccess;
}

int RunCopy(const Options& options) {
  const std::string& source = options.operands[0];
  const std::string& target = options.operands[1];
  JobMonitor monitor(ShowBar(options));
  OpenedArchive opened(source, &monitor, NameTools());
  // The source is locked for the whole copy, so that the directory read and
  // the copy see one archive; a copy onto itself locks it as delete does,
  // since it replaces it. A destination that stands is locked until it is
  // replaced, as every change of an archive locks it: an append that waited
  // then adds to the copy.
  const bool ontoItself = SameFile(source, target);
  if (opened.file && !(ontoItself ? LockForChange(*opened.file) : LockForReading(*opened.file))) {
    return kExitArchiveFailed;
  }
  if (!ReadArchive(opened)) return kExitArchiveFailed;
  const int unmatched = SelectEntries(*opened.list, options.operands, 2, {});
  if (CountMarked(*opened.list) == 0) {
    Warn("nothing to copy from %s", source);
    return kExitEntriesFailed;
  }
  if (options.verbose) ListMarked(*opened.list, "copying");
  struct stat info;
  const bool replacing = stat(target.c_str(), &info) == 0;
  std::unique_ptr<LargeBufferFile> other(
      replacing && !ontoItself ? new LargeBufferFile(target.c_str()) : nullptr);
  if (other && !LockForReplacement(*other)) return kExitArchiveFailed;
  const QNFile* old = ontoItself ? opened.file.get() : other.get();
  const mode_t mode = replacing ? (info.st_mode & 07777) : NewFileMode();
  const int code = CopyMarked(opened, target, old, monitor, mode);
  if (code != kExitSuccess) return code;
  return unmatched > 0 ? kExitEntriesFailed : kExitSuccess;
}

int RunComment(const Options& options) {
  if (options.operands.size() == 2)
    return SetArchiveComment(options.operands[0], options.operands[1]);
  OpenedArchive opened(options.operands[0], nullptr, NameTools());
  if (!ReadArchive(opened)) return kExitArchiveFailed;
  const char* comment = opened.archive->GetComment();
  if (comment[0] != '\0') Print("%s\n", comment);
  return kExitSuccess;
}

}  // namespace qnzip
