// create and append: the files the operands name become entries, compressed
// in jobs of at most kEntriesPerJob; a new archive is built beside its
// target and moved into place.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <memory>
#include <string>
#include <unordered_map>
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
#include "tree_walk.h"

namespace qnzip {

namespace {

// ---------------------------------------------------------------- toolkits

// Deflate at the chosen level, or plain copies for level 0; large-buffer
// disk files for the entries.
// With several workers a large file is deflated on all of them; its stream
// then differs from the single one, but any inflater reads it. Smaller
// files are each deflated whole on one of the archive's workers, which
// already keep every processor busy: only a file the archive leaves to the
// calling thread (larger than kLargestParallelEntry) gets workers of its own.
QNToolKit CompressTools(int level, int16_t workers) {
  LargeBufferFile file("");
  QNCopyCompressor copy;
  if (level == 0) return QNToolKit(copy) + file;
  const int16_t deflateLevel = static_cast<int16_t>(level);
  QNPkCompressor single(deflateLevel, 15, 8);
  QNPkParallelCompressor parallel(deflateLevel, 15, 8, workers,
                                  QNArchive::kLargestParallelEntry + 1);
  QNToolKit tools = workers > 1 ? QNToolKit(parallel) : QNToolKit(single);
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

// What the files of a job were besides their entries: the directories
// walked (which -m removes when they are left empty) and the files found
// up to date in the archive.
struct Found {
  std::vector<std::string> directories;
  std::vector<std::string> upToDate;
};

// Adds the entry of one file (or, with `directory`, of a directory by
// itself) under its name as found, never expanded. False when memory ran out.
bool AddEntry(QNEntryList& list, const std::string& name, bool directory, QNCompressionType type,
              JobNames& names) {
  const std::string stored = CleanName(name);
  names.Add(stored);
  QNStorage* storage = directory ? new DirectoryEntrySource(stored.c_str())
                                 : list.toolkit.CreateStorageObject(stored.c_str(), QN_STORAGE_ANY);
  QNCompressor* compressor = list.toolkit.CreateCompressor(type);
  QNEntry* entry = storage != nullptr && compressor != nullptr
                       ? new QNEntry(list, storage, compressor, nullptr)
                       : nullptr;
  if (entry != nullptr) return true;
  delete storage;
  delete compressor;
  return OutOfMemory();
}

// A file named by itself that cannot become an entry (a FIFO would block
// the job, a dangling link has nothing to read): the reason, or "".
std::string RefusedFile(const std::string& name, bool storeLinks) {
  struct stat info;
  if (lstat(name.c_str(), &info) != 0) return "";
  // The library reads '\' in a file name as '/', so it would open another file.
  if (name.find('\\') != std::string::npos) return "a name holding '\\', which qnzip reads as '/'";
  if (S_ISLNK(info.st_mode) && storeLinks) return "";
  if (stat(name.c_str(), &info) != 0) return "a link to nothing";
  if (S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)) return "";
  return S_ISFIFO(info.st_mode) ? "a FIFO" : S_ISSOCK(info.st_mode) ? "a socket" : "a device";
}

// Adds the entries of one specification: a file or (with -r) a directory
// tree of that very name, else the files its wildcards match; names that
// exclusions match are left out. Stops when there are too many for one
// archive. Returns the number of problems: 1 when the specification named
// nothing or memory ran out, else the files the walk had to skip.
int AddSpecification(QNEntryList& list, const std::string& given, const Options& options,
                     JobNames& names, Found& found) {
  const QNCompressionType type = CompressionTypeFor(options.level);
  struct stat info;
  const bool exists = lstat(given.c_str(), &info) == 0;
  // With -y a link to a directory is a link like any other.
  const bool keptLink = exists && options.storeLinks && S_ISLNK(info.st_mode);
  if (exists && !keptLink && stat(given.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    if (!options.recurse) {
      Warn("%s is a directory (-r adds its files)", given);
      return 1;
    }
    bool memory = true;
    TreeWalk walk;
    walk.storeLinks = options.storeLinks;
    walk.excluded = &options.excluded;
    walk.add = [&](const std::string& name, bool directory) {
      if (directory && options.junkPaths) return true;  // no paths, no directories
      memory = AddEntry(list, name, directory, type, names);
      return memory && !names.TooMany();
    };
    WalkTree(given, walk);
    found.directories.insert(found.directories.end(), walk.visited.begin(), walk.visited.end());
    return walk.skipped + (memory ? 0 : 1);
  }
  if (exists) {
    if (IsExcluded(options.excluded, CleanName(given))) return 0;
    const std::string refused = RefusedFile(given, options.storeLinks);
    if (!refused.empty()) {
      Warn(("%s: " + refused + "; skipped").c_str(), given);
      return 1;
    }
    return AddEntry(list, given, false, type, names) ? 0 : 1;
  }
  if (!HasWildCard(given)) {
    Warn("%s: no such file", given);
    return 1;
  }
  // One specification per word: names may hold spaces and commas.
  QNWildCardExpander* expander =
      new QNWildCardExpander(given.c_str(), "", options.recurse ? 1 : 0, QN_MIXED);
  if (expander == nullptr) return OutOfMemory() ? 0 : 1;
  int matched = 0;
  bool memory = true;
  while (memory && !names.TooMany()) {
    const char* name = expander->GetNextFile();
    if (name == nullptr) break;
    ++matched;
    if (!IsExcluded(options.excluded, CleanName(name))) {
      memory = AddEntry(list, name, false, type, names);
    }
  }
  delete expander;
  if (matched == 0) Warn("no file matches %s", given);
  return matched == 0 || !memory ? 1 : 0;
}

// The specifications: the operands after the archive, then with -@ the
// lines of standard input (empty lines left out).
std::vector<std::string> Specifications(const Options& options) {
  std::vector<std::string> specifications(options.operands.begin() + 1, options.operands.end());
  if (!options.namesFromInput) return specifications;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) specifications.push_back(line);
  }
  return specifications;
}

const int kNothingToAdd = -1;
const int kTooManyFiles = -2;

// Builds the list of new entries; drops the archive's own file (the one
// being replaced or appended to). Returns the number of specifications that
// named nothing (or ran out of memory), kNothingToAdd when there is no file
// at all to add, or kTooManyFiles as soon as the files are more than one
// archive holds (the reason is printed).
int AddFiles(QNEntryList& list, const Options& options, const std::string& archiveName,
             Found& found) {
  int missing = 0;
  JobNames names{options.junkPaths, {}};
  for (const std::string& specification : Specifications(options)) {
    missing += AddSpecification(list, specification, options, names, found);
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
  // An archive written to standard output is the file output goes to.
  struct stat archiveInfo;
  const bool toOutput = archiveName == "-";
  if (toOutput ? fstat(STDOUT_FILENO, &archiveInfo) == 0 && S_ISREG(archiveInfo.st_mode)
               : stat(archiveName.c_str(), &archiveInfo) == 0) {
    const std::string archiveFinal = FinalComponent(archiveName);
    for (QNEntry* entry = list.GetFirstEntry(); entry != nullptr;) {
      QNEntry* next = entry->GetNextEntry();
      struct stat info;
      if ((toOutput || FinalComponent(NameOf(*entry)) == archiveFinal) &&
          stat(NameOf(*entry), &info) == 0 &&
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

// ---------------------------------------------------------------- finishing

// An archive for standard output is built in the temporary directory.
std::string OutputScratchTarget() {
  const char* directory = std::getenv("TMPDIR");
  return std::string(directory != nullptr && directory[0] == '/' ? directory : "/tmp") +
         "/qnzip-output.zip";
}

// Copies the finished archive to standard output; false, with the reason
// printed, when it cannot.
bool CopyToOutput(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    PrintTo(stderr, "qnzip: can't read %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  std::unique_ptr<char[]> block(new char[kLargeBufferSize]);
  bool copied = true;
  for (;;) {
    const ssize_t got = read(fd, block.get(), kLargeBufferSize);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      copied = got == 0;
      break;
    }
    for (ssize_t done = 0; copied && done < got;) {
      const ssize_t put = write(STDOUT_FILENO, block.get() + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      copied = put > 0;
      if (copied) done += put;
    }
    if (!copied) break;
  }
  if (!copied) {
    PrintTo(stderr, "qnzip: can't write the archive to standard output: %s\n",
            std::strerror(errno));
  }
  close(fd);
  return copied;
}

// Tests every entry of the new archive as the test command does.
bool TestsWell(const std::string& path) {
  Options test;
  test.command = "test";
  test.quiet = true;
  test.operands.push_back(path);
  return RunTest(test) == kExitSuccess;
}

// Removes the files that are now in the archive (-m): the entries that went
// in, the files up to date, then the directories walked that are left empty,
// deepest first. Returns the number that could not be removed.
int RemoveMoved(QNEntryList& list, const Found& found) {
  int kept = 0;
  auto remove = [&](const char* name) {
    const size_t length = std::strlen(name);
    if (length == 0 || name[length - 1] == '/') return;  // directories go last
    if (unlink(name) != 0 && errno != ENOENT) {
      PrintTo(stderr, "qnzip: can't remove %s: %s\n", name, std::strerror(errno));
      ++kept;
    }
  };
  for (QNEntry* entry = list.GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry()) {
    if (entry->GetMark()) remove(NameOf(*entry));
  }
  for (const std::string& name : found.upToDate)
    remove(name.c_str());
  for (auto directory = found.directories.rbegin(); directory != found.directories.rend();
       ++directory) {
    rmdir(directory->c_str());  // one that still holds files stays
  }
  return kept;
}

// Gives a finished new archive its place: tested first with -T, then moved
// over the target, or copied to standard output for '-'; then -m removes
// the files (`synced`: the new archive is on the disk already). Returns the
// exit code, `failed` counting the entries that failed.
int Commit(const Options& options, TemporaryFile& temporary, bool synced,
           const std::string& target, QNEntryList& list, const Found& found, int failed) {
  const bool toOutput = target == "-";
  if (options.testAfter && !TestsWell(temporary.Path())) {
    PrintTo(stderr, "qnzip: the test of the new archive failed; %s\n",
            toOutput ? "nothing was written to standard output"
                     : (target + " is left as it was").c_str());
    return kExitArchiveFailed;
  }
  if (Interruption() != 0) return kExitArchiveFailed;  // nothing has taken the name yet
  if (toOutput ? !CopyToOutput(temporary.Path()) : !temporary.MoveTo(target, synced)) {
    return kExitArchiveFailed;
  }
  NoteCommitted(toOutput ? "standard output" : target);
  if (options.verbose) ListAdded(list);
  if (options.move) failed += RemoveMoved(list, found);
  return failed > 0 ? kExitEntriesFailed : kExitSuccess;
}

int WriteNewArchive(const Options& options, const std::string& target) {
  const bool toOutput = target == "-";
  if (toOutput && isatty(STDOUT_FILENO)) {
    PrintTo(stderr, "qnzip: won't write an archive to a terminal; redirect standard output\n");
    return kExitUsage;
  }
  if (!toOutput && !ArchiveCanBeWritten(target, false)) return kExitArchiveFailed;
  JobMonitor monitor(ShowBar(options));
  QNEntryList list(&monitor, CompressTools(options.level, WorkerCount(options)));
  Found found;
  int failed = AddFiles(list, options, target, found);
  if (failed < 0) return ExitOfAddFiles(failed);
  if (!FitsOneDirectory(CountStoredNames(list, options.junkPaths), target)) {
    return kExitArchiveFailed;
  }

  struct stat old;
  const mode_t mode = !toOutput && stat(target.c_str(), &old) == 0 ? (old.st_mode & 07777)
                                                                   : NewFileMode();
  TemporaryFile temporary(toOutput ? OutputScratchTarget() : target);
  NewArchiveFile file(temporary.Path().c_str(), mode);
  QNPkArchive archive(file);
  SetInsertOptions(archive, options);
  if (options.commentGiven) archive.SetComment(options.comment.c_str());

  int parts = 0;
  const JobEnd end = CompressInParts(archive, list, monitor, failed, options, false, parts);
  if (end != JobEnd::kComplete) return kExitArchiveFailed;
  // Every file failed: no empty archive takes the name (nor an old one's place).
  if (list.GetFirstEntry() == nullptr) {
    Warn("nothing to add to %s", target);
    return kExitEntriesFailed;
  }
  failed += ReportDuplicates(list, monitor, "a second file of this name in the archive; left out");
  return Commit(options, temporary, file.SyncedWhenNamed(), target, list, found, failed);
}

// The number of entries in an archive; -1 when it cannot be read (the
// reason is printed).
long EntriesIn(const std::string& name) {
  OpenedArchive opened(name, nullptr, NameTools());
  if (!ReadArchive(opened)) return -1;
  return CountAll(*opened.list);
}

// ---------------------------------------------------------------- appending

// The name an entry gets in the archive: its path goes with -j.
std::string StoredNameOf(const QNEntry& entry, bool junkPaths) {
  JobNames names{junkPaths, {}};
  names.Add(NameOf(entry));
  return *names.seen.begin();
}

// The time an old entry keeps of its file, in seconds since 1970, and how
// far off it may be (a DOS time stamp keeps even seconds only).
time_t ArchivedTime(const QNStorage& storage, time_t& slack) {
  slack = 0;
  if (storage.HasExactTime()) return static_cast<time_t>(storage.exactTime);
  slack = 2;
  struct tm calendar;
  storage.timeDate.GetTimeDate(&calendar);
  calendar.tm_isdst = -1;
  return mktime(&calendar);
}

// True when the file of a new entry differs from the old entry of its
// name: newer than the entry's time, or of another size. A directory entry
// never does.
bool ChangedSince(const QNEntry& entry, const QNStorage& archived, bool storeLinks) {
  const char* name = NameOf(entry);
  const size_t length = std::strlen(name);
  if (length > 0 && name[length - 1] == '/') return false;
  struct stat info;
  if ((storeLinks ? lstat(name, &info) : stat(name, &info)) != 0) return true;
  time_t slack = 0;
  const time_t when = ArchivedTime(archived, slack);
  return info.st_mtime > when + slack || static_cast<int64_t>(info.st_size) != archived.size;
}

// What append makes of the new files against the old entries: unchanged
// files are up to date and dropped; changed ones replace their entries
// (their old entries are unmarked) with -u and -f, else are reported and
// dropped; new names are dropped with -f. Returns the number reported;
// `replaced` counts the entries replaced.
int Compare(QNEntryList& list, QNEntryList& old, const Options& options, Found& found,
            int& replaced) {
  std::unordered_map<std::string, std::vector<QNEntry*>> archived;
  for (QNEntry* entry = old.GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry())
    archived[NameOf(*entry)].push_back(entry);
  int reported = 0;
  replaced = 0;
  for (QNEntry* entry = list.GetFirstEntry(); entry != nullptr;) {
    QNEntry* next = entry->GetNextEntry();
    const auto same = archived.find(StoredNameOf(*entry, options.junkPaths));
    bool keep = same == archived.end() ? !options.freshen : false;
    if (same != archived.end()) {
      const QNStorage& last = *same->second.back()->GetStorage();
      if (!ChangedSince(*entry, last, options.storeLinks)) {
        found.upToDate.push_back(NameOf(*entry));
        if (options.verbose) Print("  up to date: %s\n", NameOf(*entry));
      } else if (options.update || options.freshen) {
        for (QNEntry* replacedEntry : same->second)
          replacedEntry->ClearMark();
        ++replaced;
        keep = true;
      } else {
        Warn("%s: changed since it was archived; not replaced (-u replaces it)", NameOf(*entry));
        ++reported;
      }
    }
    if (!keep) delete entry;
    entry = next;
  }
  return reported;
}

// Adds the list to the archive where it stands: the library's own append,
// which keeps the archive as it was when it stops.
int AppendInPlace(const Options& options, const std::string& target, QNEntryList& list,
                  JobMonitor& monitor, const Found& found, int failed) {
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
  const JobEnd end = CompressInParts(archive, list, monitor, failed, options, true, parts);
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
  if (options.move) failed += RemoveMoved(list, found);
  return failed > 0 ? kExitEntriesFailed : kExitSuccess;
}

// Builds the changed archive beside the old one, which stays locked: the
// old entries that stay are copied unchanged, the new files compressed
// after them; the result is tested with -T and takes the archive's name
// only when complete.
int Rebuild(const Options& options, const std::string& target, OpenedArchive& old,
            QNEntryList& list, JobMonitor& monitor, const Found& found, int failed) {
  int32_t kept = 0;
  for (QNEntry* entry = old.list->GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry())
    kept += entry->GetMark() ? 1 : 0;
  if (kept > kEntriesPerJob) {
    PrintTo(stderr, "qnzip: %s holds more than %ld entries: qnzip replaces entries and tests "
            "archives before they change only up to that many\n", target.c_str(),
            (long)kEntriesPerJob);
    return kExitArchiveFailed;
  }
  if (!FitsOneDirectory(kept + CountAll(list), target)) return kExitArchiveFailed;
  struct stat info;
  const mode_t mode = stat(target.c_str(), &info) == 0 ? (info.st_mode & 07777) : NewFileMode();
  TemporaryFile temporary(target);
  NewArchiveFile file(temporary.Path().c_str(), mode);
  QNPkArchive archive(file);
  SetInsertOptions(archive, options);
  archive.SetComment(options.commentGiven ? options.comment.c_str() : old.archive->GetComment());
  if (archive.Create(*old.archive, *old.list) < 0) {
    monitor.ClearLine();
    PrintStatus(archive.status);
    return kExitArchiveFailed;
  }
  if (list.GetFirstEntry() != nullptr) {
    int parts = 0;
    const JobEnd end = CompressInParts(archive, list, monitor, failed, options, true, parts);
    if (end != JobEnd::kComplete) return kExitArchiveFailed;
  }
  failed += ReportDuplicates(list, monitor, "already in the archive; not added");
  return Commit(options, temporary, file.SyncedWhenNamed(), target, list, found, failed);
}

}  // namespace

// ---------------------------------------------------------------- commands

int RunCreate(const Options& options) {
  return WriteNewArchive(options, options.operands[0]);
}

int RunAppend(const Options& options) {
  const std::string& target = options.operands[0];
  struct stat info;
  if (stat(target.c_str(), &info) != 0 && errno == ENOENT) {
    if (!options.freshen) return WriteNewArchive(options, target);
    Warn("%s: no such archive; nothing to freshen", target);
    return kExitArchiveFailed;
  }

  if (!ArchiveCanBeWritten(target, true)) return kExitArchiveFailed;
  JobMonitor monitor(ShowBar(options));
  QNEntryList list(&monitor, CompressTools(options.level, WorkerCount(options)));
  Found found;
  int failed = AddFiles(list, options, target, found);
  if (failed < 0) return ExitOfAddFiles(failed);

  // The old entries are compared and, when some are replaced, copied under
  // the lock, so that nobody changes them in between.
  auto old = std::make_unique<OpenedArchive>(target, nullptr, NameTools(), Access::kWrite);
  if (old->file && !LockForChange(*old->file)) return kExitArchiveFailed;
  if (!ReadArchive(*old)) return kExitArchiveFailed;
  int replaced = 0;
  const int changed = Compare(list, *old->list, options, found, replaced);
  failed += changed;
  if (list.GetFirstEntry() == nullptr && !options.commentGiven) {
    if (!options.quiet && changed == 0) Print("%s is up to date\n", target.c_str());
    if (options.move) failed += RemoveMoved(list, found);
    return failed > 0 ? kExitEntriesFailed : kExitSuccess;
  }
  if (replaced > 0 || options.testAfter) {
    return Rebuild(options, target, *old, list, monitor, found, failed);
  }
  old.reset();  // the library's append takes the lock itself
  if (list.GetFirstEntry() == nullptr) {
    if (SetArchiveComment(target, options.comment) != kExitSuccess) return kExitArchiveFailed;
    return failed > 0 ? kExitEntriesFailed : kExitSuccess;
  }
  return AppendInPlace(options, target, list, monitor, found, failed);
}

}  // namespace qnzip
