// create and append: the files the operands name become entries, compressed
// in jobs of at most kEntriesPerJob; a new archive is built beside its
// target and moved into place.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <unordered_set>

#include "commands.h"
#include "jobs.h"
#include "output.h"
#include "progress.h"
#include "quarnelite/deflate.h"
#include "quarnelite/engine.h"
#include "quarnelite/entry.h"
#include "quarnelite/expander.h"
#include "storage_objects.h"

namespace qnzip {

namespace {

// ---------------------------------------------------------------- toolkits

// Deflate at the chosen level, or plain copies for level 0; large-buffer
// disk files for the entries.
QNToolKit CompressTools(int level) {
  LargeBufferFile file("");
  QNCopyCompressor copy;
  if (level == 0) return QNToolKit(copy) + file;
  QNPkCompressor deflate(static_cast<int16_t>(level), 15, 8);
  QNToolKit tools(deflate);
  tools + copy + file;
  return tools;
}

// The engine a level asks for: the headers name fast and maximum deflation.
QNCompressionType CompressionTypeFor(int level) {
  if (level == 0) return QN_COMPRESSION_COPY;
  if (level == 1) return QN_COMPRESSION_DEFLATE_FAST;
  if (level == 9) return QN_COMPRESSION_DEFLATE_MAXIMUM;
  return QN_COMPRESSION_DEFLATE;
}

// ---------------------------------------------------------------- files

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// ---------------------------------------------------------------- adding

// The name as stored: '/' between directories, no leading "./".
std::string CleanName(const char* found) {
  std::string name = found;
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  while (name.compare(0, 2, "./") == 0) {
    name.erase(0, 2);
    while (!name.empty() && name[0] == '/')
      name.erase(0, 1);
  }
  return name;
}

bool HasWildCard(const std::string& text) {
  return text.find_first_of("*?[") != std::string::npos;
}

// The names a job tells apart: each name as stored, without its path under
// -j, as the library judges names repeated.
struct JobNames {
  bool junkPaths;
  std::unordered_set<std::string> seen;
  // More than one archive holds even after the archive's own file is left
  // out: the job would be refused, so the walk need not go on.
  bool TooMany() const { return seen.size() > QNArchive::kMostEntriesPerDirectory + 1u; }
  void Add(const std::string& stored) {
    const size_t cut = stored.find_last_of(stored.find('/') != std::string::npos ? "/" : ":");
    seen.insert(junkPaths && cut != std::string::npos ? stored.substr(cut + 1) : stored);
  }
};

// Adds one entry per file that the specification names, until there are
// too many for one archive. A directory stands for its files when
// subdirectories are searched. Returns false when the specification named
// nothing (the reason is printed).
bool AddSpecification(QNEntryList& list, const std::string& given, bool recurse,
                      QNCompressionType type, JobNames& names) {
  std::string specification = given;
  struct stat info;
  if (!HasWildCard(given) && stat(given.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    if (!recurse) {
      Warn("%s is a directory (-r adds its files)", given);
      return false;
    }
    while (specification.size() > 1 && specification.back() == '/')
      specification.pop_back();
    specification += specification == "/" ? "*" : "/*";
  }
  // One specification per word: names may hold spaces and commas.
  QNWildCardExpander* expander =
      new QNWildCardExpander(specification.c_str(), "", recurse ? 1 : 0, QN_MIXED);
  if (expander == nullptr) return OutOfMemory();
  int found = 0;
  while (!names.TooMany()) {
    const char* name = expander->GetNextFile();
    if (name == nullptr) break;
    ++found;
    const std::string stored = CleanName(name);
    names.Add(stored);
    QNStorage* storage = list.toolkit.CreateStorageObject(stored.c_str(), QN_STORAGE_ANY);
    QNCompressor* compressor = list.toolkit.CreateCompressor(type);
    QNEntry* entry = storage != nullptr && compressor != nullptr
                         ? new QNEntry(list, storage, compressor, nullptr)
                         : nullptr;
    if (entry == nullptr) {
      delete storage;
      delete compressor;
      delete expander;
      return OutOfMemory();
    }
  }
  delete expander;
  if (found == 0) {
    Warn(HasWildCard(given) ? "no file matches %s" : "%s: no such file", given);
    return false;
  }
  return true;
}

const int kNothingToAdd = -1;
const int kTooManyFiles = -2;

// Builds the list of new entries; drops the archive's own file (the one
// being replaced or appended to). Returns the number of specifications that
// named nothing (or ran out of memory), kNothingToAdd when there is no file
// at all to add, or kTooManyFiles as soon as the files are more than one
// archive holds (the reason is printed).
int AddFiles(QNEntryList& list, const Options& options, const std::string& archiveName) {
  int missing = 0;
  JobNames names{options.junkPaths, {}};
  for (size_t index = 1; index < options.operands.size(); ++index) {
    if (!AddSpecification(list, options.operands[index], options.recurse,
                          CompressionTypeFor(options.level), names)) {
      ++missing;
    }
    if (names.TooMany()) {
      PrintTo(stderr,
              "qnzip: more than %ld files for %s: a ZIP archive holds at most that many; more "
              "would need ZIP64, which qnzip does not write\n",
              (long)QNArchive::kMostEntriesPerDirectory, archiveName.c_str());
      return kTooManyFiles;
    }
  }
  // Only a file of the archive's own final name can be the archive itself
  // (a hard link under another name is not looked for).
  struct stat archiveInfo;
  if (stat(archiveName.c_str(), &archiveInfo) == 0) {
    const std::string archiveFinal = FinalComponent(archiveName);
    for (QNEntry* entry = list.GetFirstEntry(); entry != nullptr;) {
      QNEntry* next = entry->GetNextEntry();
      struct stat info;
      if (FinalComponent(NameOf(*entry)) == archiveFinal && stat(NameOf(*entry), &info) == 0 &&
          SameFile(info, archiveInfo)) {
        delete entry;
      }
      entry = next;
    }
  }
  if (list.GetFirstEntry() == nullptr) {
    Warn("nothing to add to %s", archiveName);
    return kNothingToAdd;
  }
  return missing;
}

int ExitOfAddFiles(int result) {
  return result == kTooManyFiles ? kExitArchiveFailed : kExitEntriesFailed;
}

// What can be known of the archive before any file is looked for: its
// directory takes new files (the archive is written beside it and moved into
// place) and no directory stands under its name; an existing archive that is
// appended to may be written.
bool ArchiveCanBeWritten(const std::string& target, bool appending) {
  struct stat info;
  const bool exists = stat(target.c_str(), &info) == 0;
  int error = 0;
  if (exists && S_ISDIR(info.st_mode)) {
    error = EISDIR;
  } else if (access(appending ? target.c_str() : DirectoryOf(target).c_str(),
                    appending ? W_OK : W_OK | X_OK) != 0) {
    error = errno;
  }
  if (error == 0) return true;
  PrintTo(stderr, "qnzip: can't write %s: %s\n", target.c_str(), std::strerror(error));
  return false;
}

// A job that stopped at an entry it could not read (the library stops a
// compression job there): prints and removes every such entry, so that the
// job can run again without it. The first time, every other entry is tried
// too, so that a tree with many unreadable files costs one more run, not one
// per file. Returns the number removed.
int DropUnreadable(QNEntryList& list, JobMonitor& monitor, bool probeAll) {
  monitor.ClearLine();
  int dropped = 0;
  for (QNEntry* entry = list.GetFirstEntry(); entry != nullptr;) {
    QNEntry* next = entry->GetNextEntry();
    QNStorage* storage = entry->GetStorage();
    if (storage != nullptr && entry->GetMark() && storage->status.GetStatusCode() >= 0 &&
        probeAll) {
      if (storage->Open() >= 0) storage->Close();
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

void ListAdded(QNEntryList& list) {
  for (QNEntry* entry = list.GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry()) {
    if (!entry->GetMark()) continue;
    const int16_t ratio = entry->CompressionRatio();
    Print("  adding: %s (%s %d%%)\n", NameOf(*entry),
          entry->GetCompressor() != nullptr &&
                  entry->GetCompressor()->GetCompressionType() == QN_COMPRESSION_DEFLATE
              ? "deflated"
              : "stored",
          ratio < 0 ? 0 : 100 - ratio);
  }
}

enum class JobEnd { kComplete, kStopped, kArchiveFailed };

// Runs `job` until it completes, dropping entries that cannot be read.
template <typename Job>
JobEnd RunCompressJob(QNArchive& archive, QNEntryList& list, JobMonitor& monitor, int& failed,
                      Job job) {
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
    const int dropped = DropUnreadable(list, monitor, run == 0);
    if (dropped == 0) {
      monitor.ClearLine();
      PrintStatus(archive.status);
      return JobEnd::kArchiveFailed;
    }
    failed += dropped;
    ClearErrors(archive, list);
  }
}

// Entries keep what their files are: links as links with -y, and data that
// deflating would not make smaller stored.
void SetInsertOptions(QNArchive& archive, const Options& options) {
  archive.SetStripOnInsert(options.junkPaths ? 1 : 0);
  archive.SetStoreLinks(options.storeLinks ? 1 : 0);
  archive.SetStoreIfNotSmaller(1);
  archive.SetWorkerCount(WorkerCount(options));
}

// ---------------------------------------------------------------- jobs of many entries

int32_t CountAll(QNEntryList& list) {
  int32_t count = 0;
  for (QNEntry* entry = list.GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry())
    ++count;
  return count;
}

// The entries an archive of the list would hold: each stored name once, as
// the jobs keep only one entry of a name.
long CountStoredNames(QNEntryList& list, bool junkPaths) {
  JobNames names{junkPaths, {}};
  for (QNEntry* entry = list.GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry())
    names.Add(entry->GetStorage()->name.GetSafeName());
  return static_cast<long>(names.seen.size());
}

// Without ZIP64 a directory counts its entries in 16 bits.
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

// Compresses the list into the archive in parts: the first part creates it
// (unless `appending`), the others are appended. `partsDone` counts the
// parts that are in. An interruption stops before the next part.
JobEnd CompressInParts(QNArchive& archive, QNEntryList& list, JobMonitor& monitor, int& failed,
                       bool appending, int& partsDone) {
  partsDone = 0;
  for (QNEntry* part = list.GetFirstEntry(); part != nullptr || partsDone == 0;) {
    // The entry after the part is unmarked, so no dropping of unreadable
    // entries in this part deletes it.
    QNEntry* next = MarkPart(list, part);
    const bool creating = !appending && partsDone == 0;
    const JobEnd end = RunCompressJob(archive, list, monitor, failed, [&] {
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

int WriteNewArchive(const Options& options, const std::string& target) {
  if (!ArchiveCanBeWritten(target, false)) return kExitArchiveFailed;
  JobMonitor monitor(ShowBar(options));
  QNEntryList list(&monitor, CompressTools(options.level));
  int failed = AddFiles(list, options, target);
  if (failed < 0) return ExitOfAddFiles(failed);
  if (!FitsOneDirectory(CountStoredNames(list, options.junkPaths), target)) {
    return kExitArchiveFailed;
  }

  struct stat old;
  const mode_t mode = stat(target.c_str(), &old) == 0 ? (old.st_mode & 07777) : NewFileMode();
  TemporaryFile temporary(target);
  NewArchiveFile file(temporary.Path().c_str(), mode);
  QNPkArchive archive(file);
  SetInsertOptions(archive, options);
  if (options.commentGiven) archive.SetComment(options.comment.c_str());

  int parts = 0;
  const JobEnd end = CompressInParts(archive, list, monitor, failed, false, parts);
  if (end != JobEnd::kComplete) return kExitArchiveFailed;
  failed += ReportDuplicates(list, monitor, "a second file of this name in the archive; left out");
  if (Interruption() != 0) return kExitArchiveFailed;  // nothing has taken the name yet
  if (!temporary.MoveTo(target)) return kExitArchiveFailed;
  NoteCommitted(target);
  if (options.verbose) ListAdded(list);
  return failed > 0 ? kExitEntriesFailed : kExitSuccess;
}

// The number of entries in an archive; -1 when it cannot be read (the
// reason is printed).
long EntriesIn(const std::string& name) {
  OpenedArchive opened(name, nullptr, NameTools());
  if (!ReadArchive(opened)) return -1;
  return CountAll(*opened.list);
}

}  // namespace

// ---------------------------------------------------------------- commands

int RunCreate(const Options& options) {
  return WriteNewArchive(options, options.operands[0]);
}

int RunAppend(const Options& options) {
  const std::string& target = options.operands[0];
  struct stat info;
  if (stat(target.c_str(), &info) != 0 && errno == ENOENT) return WriteNewArchive(options, target);

  if (!ArchiveCanBeWritten(target, true)) return kExitArchiveFailed;
  JobMonitor monitor(ShowBar(options));
  QNEntryList list(&monitor, CompressTools(options.level));
  int failed = AddFiles(list, options, target);
  if (failed < 0) return ExitOfAddFiles(failed);
  // One job refuses a directory that would grow too large by itself; parts
  // are checked before the first of them goes in.
  const int32_t adding = CountAll(list);
  if (adding > kEntriesPerJob) {
    const long present = EntriesIn(target);
    if (present < 0) return kExitArchiveFailed;
    if (!FitsOneDirectory(present + adding, target)) return kExitArchiveFailed;
  }
  LargeBufferFile file(target.c_str());
  QNPkArchive archive(file);
  SetInsertOptions(archive, options);
  int parts = 0;
  const JobEnd end = CompressInParts(archive, list, monitor, failed, true, parts);
  if (end != JobEnd::kComplete) {
    if (parts > 0) {
      PrintTo(stderr, "qnzip: part of the entries were added to %s before the job stopped\n",
              target.c_str());
    }
    return kExitArchiveFailed;
  }
  NoteCommitted(target);
  failed += ReportDuplicates(list, monitor, "already in the archive; not added");
  if (options.verbose) ListAdded(list);
  if (options.commentGiven && SetArchiveComment(target, options.comment) != kExitSuccess) {
    PrintTo(stderr, "qnzip: the entries were added to %s, but its comment could not be written\n",
            target.c_str());
    return kExitEntriesFailed;
  }
  return failed > 0 ? kExitEntriesFailed : kExitSuccess;
}

}  // namespace qnzip
