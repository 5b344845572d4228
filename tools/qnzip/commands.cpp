// The commands: each builds an entry list, runs one archive job on it and
// reports what failed, entry by entry.
#include "commands.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "output.h"
#include "progress.h"
#include "quarnelite/archive.h"
#include "quarnelite/deflate.h"
#include "quarnelite/engine.h"
#include "quarnelite/entry.h"
#include "quarnelite/entrylist.h"
#include "quarnelite/expander.h"
#include "quarnelite/monitor.h"
#include "quarnelite/pkarchive.h"
#include "quarnelite/toolkit.h"
#include "storage_objects.h"

namespace qnzip {

namespace {

// ---------------------------------------------------------------- messages

void PrintStatus(const QNStatus& status) {
  PrintTo(stderr, "qnzip: %s: %s\n", status.GetStatusString(), status.GetStatusDetail());
}

void PrintEntryStatus(const char* name, const QNStatus& status) {
  PrintTo(stderr, "qnzip: %s: %s: %s\n", status.GetStatusString(), name, status.GetStatusDetail());
}

void Warn(const char* format, const std::string& what) {
  PrintTo(stderr, "qnzip: ");
  PrintTo(stderr, format, what.c_str());
  std::fputc('\n', stderr);
}

const char* NameOf(const QNEntry& entry) {
  const QNStorage* storage = entry.GetStorage();
  return storage != nullptr ? storage->name.GetSafeName() : "";
}

// Prints the error of every entry whose storage object holds one (an abort
// is the interruption's, not the entry's) and returns how many did. With
// `filesKept` a CRC error says that the extracted file stays.
int ReportEntryErrors(QNEntryList& list, JobMonitor& monitor, bool filesKept = false) {
  monitor.ClearLine();
  int failed = 0;
  for (QNEntry* entry = list.GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry()) {
    const QNStorage* storage = entry->GetStorage();
    if (storage == nullptr || storage->status.GetStatusCode() >= 0) continue;
    if (storage->status.GetStatusCode() == QN_USER_ABORT) continue;
    if (filesKept && storage->status.GetStatusCode() == QN_CRC_ERROR) {
      PrintTo(stderr, "qnzip: %s: %s: %s (the file is kept)\n", storage->status.GetStatusString(),
              NameOf(*entry), storage->status.GetStatusDetail());
    } else {
      PrintEntryStatus(NameOf(*entry), storage->status);
    }
    ++failed;
  }
  return failed;
}

bool ShowBar(const Options& options) {
  return !options.quiet && isatty(STDERR_FILENO);
}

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

QNToolKit DecompressTools() {
  LargeBufferFile file("");
  QNPkDecompressor inflate;
  QNCopyDecompressor copy;
  QNToolKit tools(inflate);
  tools + copy + file;
  return tools;
}

// Storage objects only: listing and raw copying need no engines.
QNToolKit NameTools() {
  return QNToolKit(LargeBufferFile(""));
}

// ---------------------------------------------------------------- files

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string FinalComponent(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ---------------------------------------------------------------- temporary archives

// A new archive is built beside its target under ".TARGET.qnzip-PID.tmp"
// (TARGET the target's final name, cut to fit) and renamed over the target
// once complete. Made without a name where the file system allows, it has
// that name only for the moment before the rename (or, on file systems
// without unnamed files and for jobs of several parts, while it is built);
// a run killed then leaves it behind, and the next run for the same target
// removes it, and a journal beside it, once its process is gone.
constexpr size_t kLongestTargetPart = 200;
const char kTemporaryMark[] = ".qnzip-";
const char kTemporaryEnd[] = ".tmp";
const char kJournalEnd[] = ".tmp-journal";

std::string TemporaryPrefix(const std::string& target) {
  return "." + FinalComponent(target).substr(0, kLongestTargetPart) + kTemporaryMark;
}

std::string TemporaryNameFor(const std::string& target) {
  return DirectoryOf(target) + "/" + TemporaryPrefix(target) + std::to_string(getpid()) +
         kTemporaryEnd;
}

// The process that made a temporary file of `prefix` under `name`; 0 when
// the name is not one.
pid_t TemporaryOwner(const char* name, const std::string& prefix) {
  if (std::strncmp(name, prefix.c_str(), prefix.size()) != 0) return 0;
  const char* digits = name + prefix.size();
  char* end = nullptr;
  const long owner = std::strtol(digits, &end, 10);
  if (end == digits || owner <= 0 || digits[0] == '+' || digits[0] == '-') return 0;
  if (std::strcmp(end, kTemporaryEnd) != 0 && std::strcmp(end, kJournalEnd) != 0) return 0;
  return static_cast<pid_t>(owner);
}

// Removes what killed runs for `target` left beside it: temporary files
// whose process no longer exists.
void RemoveStaleTemporaries(const std::string& target) {
  DIR* listing = opendir(DirectoryOf(target).c_str());
  if (listing == nullptr) return;
  const std::string prefix = TemporaryPrefix(target);
  while (const dirent* found = readdir(listing)) {
    const pid_t owner = TemporaryOwner(found->d_name, prefix);
    if (owner == 0 || owner == getpid()) continue;
    if (kill(owner, 0) == 0 || errno != ESRCH) continue;  // its run may still be working
    unlinkat(dirfd(listing), found->d_name, 0);
  }
  closedir(listing);
}

mode_t NewFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// The temporary name of a new archive for `target`: what stands under it
// (and a journal beside it) is removed when dropped, unless it was moved.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::string& target) : path(TemporaryNameFor(target)) {
    RemoveStaleTemporaries(target);
  }
  ~TemporaryFile() {
    if (path.empty()) return;
    unlink(path.c_str());
    unlink((path + "-journal").c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  const std::string& Path() const { return path; }
  // Moves the file to `target` (atomically replacing it), synced to the disk
  // first and its directory after, so that a power loss leaves the old file
  // or the whole new one under the name. False on failure, with the reason
  // printed; the file is then still removed.
  bool MoveTo(const std::string& target) {
    if (!SyncPath(path, O_RDONLY)) {
      PrintTo(stderr, "qnzip: can't sync %s to the disk: %s\n", path.c_str(),
              std::strerror(errno));
      return false;
    }
    if (rename(path.c_str(), target.c_str()) != 0) {
      PrintTo(stderr, "qnzip: can't rename %s to %s: %s\n", path.c_str(), target.c_str(),
              std::strerror(errno));
      return false;
    }
    path.clear();
    SyncPath(DirectoryOf(target), O_RDONLY | O_DIRECTORY);
    return true;
  }

 private:
  static bool SyncPath(const std::string& name, int flags) {
    const int fd = open(name.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = fsync(fd) == 0 || errno == EINVAL;
    close(fd);
    return synced;
  }
  std::string path;
};

// ---------------------------------------------------------------- locks

// Another qnzip (or another program of the library) changing the archive
// holds its lock for a moment: jobs that find it taken try again for a few
// seconds before they give up.
constexpr auto kLockPatience = std::chrono::seconds(5);
constexpr auto kLockRetryPause = std::chrono::milliseconds(20);

bool IsBusy(const QNStatus& status) {
  return status.GetStatusCode() == QN_CANT_OPEN_FILE &&
         std::strstr(status.GetStatusDetail(), "is being changed by another process") != nullptr;
}

// Runs `job` on the archive again while it fails only for the lock.
template <typename Job>
int16_t RetryWhileBusy(QNArchive& archive, Job job) {
  const auto giveUp = std::chrono::steady_clock::now() + kLockPatience;
  for (;;) {
    const int16_t result = job();
    if (result >= 0 || !IsBusy(archive.status) || std::chrono::steady_clock::now() > giveUp) {
      return result;
    }
    archive.status.SetError(QN_SUCCESS);
    archive.GetStorage()->status.SetError(QN_SUCCESS);
    std::this_thread::sleep_for(kLockRetryPause);
  }
}

// Opens the archive's file and holds an exclusive lock on it, for a command
// that reads the archive and then replaces or rewrites it: nobody may change
// it in between. False, with the reason printed, when it cannot.
bool LockForChange(QNFile& file) {
  const auto giveUp = std::chrono::steady_clock::now() + kLockPatience;
  for (;;) {
    if (file.Open() >= 0 && file.Lock(QNFile::kExclusiveLock) >= 0) return true;
    const bool busy = IsBusy(file.status);
    if (!busy || std::chrono::steady_clock::now() > giveUp) {
      PrintTo(stderr, "qnzip: %s: %s\n", file.status.GetStatusString(),
              file.status.GetStatusDetail());
      return false;
    }
    // A file replaced under its name is opened afresh.
    file.Close();
    file.status.SetError(QN_SUCCESS);
    std::this_thread::sleep_for(kLockRetryPause);
  }
}

// ---------------------------------------------------------------- reading

// An archive read into a list: the file, the archive on it, the entries.
// Only an archive opened for writing may have its directory rewritten.
enum class Access { kRead, kWrite };

struct OpenedArchive {
  OpenedArchive(const std::string& name, QNMonitor* monitor, const QNToolKit& tools,
                Access access = Access::kRead)
      : file(access == Access::kRead ? new ArchiveReader(name.c_str())
                                     : new LargeBufferFile(name.c_str())),
        archive(new QNPkArchive(*file)),
        list(new QNEntryList(monitor, tools)) {}
  // The list before the archive, the archive before its file.
  ~OpenedArchive() {
    list.reset();
    archive.reset();
    file.reset();
  }
  std::unique_ptr<LargeBufferFile> file;
  std::unique_ptr<QNPkArchive> archive;
  std::unique_ptr<QNEntryList> list;
};

bool OutOfMemory() {
  PrintTo(stderr, "qnzip: out of memory\n");
  return false;
}

// Reads the directory; prints the failure and returns false when it cannot.
bool ReadArchive(OpenedArchive& opened) {
  if (!opened.file || !opened.archive || !opened.list) return OutOfMemory();
  QNEntryList& list = *opened.list;
  if (RetryWhileBusy(*opened.archive, [&] { return opened.archive->ReadDirectory(list); }) < 0) {
    PrintStatus(opened.archive->status);
    return false;
  }
  return true;
}

// Marks the entries the patterns select (all without patterns), then clears
// those the exclusions match. Warns about every pattern that matched no
// entry and returns how many did not.
int SelectEntries(QNEntryList& list, const std::vector<std::string>& patterns, size_t first,
                  const std::vector<std::string>& excluded) {
  int unmatched = 0;
  if (patterns.size() > first) {
    list.ClearMarks(nullptr);
    for (size_t index = first; index < patterns.size(); ++index) {
      if (list.SetMarks(patterns[index].c_str()) == 0) {
        Warn("no entry matches %s", patterns[index]);
        ++unmatched;
      }
    }
  }
  for (const std::string& pattern : excluded)
    list.ClearMarks(pattern.c_str());
  return unmatched;
}

// The library stops a whole extraction at an entry it has no decompressor
// for (a method other than store and deflate). Such entries fail alone
// instead: each keeps the reason on its storage object and loses its mark.
// Returns how many there were.
int RefuseUndecodable(const QNArchive& archive, QNEntryList& list) {
  int refused = 0;
  for (QNEntry* entry = list.GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry()) {
    if (!entry->GetMark() || entry->GetDecompressor() != nullptr) continue;
    if (entry->GetStorage() == nullptr) continue;
    if (entry->IsOversized()) continue;  // the library refuses it, saying why
    char reason[80];
    archive.DescribeMissingEngine(*entry, reason, sizeof reason);
    entry->GetStorage()->status.SetError(QN_CANT_CREATE_ENGINE, "no decompressor: %s", reason);
    entry->ClearMark();
    ++refused;
  }
  return refused;
}

int CountMarked(QNEntryList& list) {
  int count = 0;
  for (QNEntry* entry = list.GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry()) {
    if (entry->GetMark()) ++count;
  }
  return count;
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

// Names the entries the library left out as duplicates; returns how many.
int ReportDuplicates(QNEntryList& list, JobMonitor& monitor, const char* why) {
  monitor.ClearLine();
  int count = 0;
  for (QNEntry* entry = list.GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry()) {
    const QNStorage* storage = entry->GetStorage();
    if (storage == nullptr || storage->status.GetStatusCode() != QN_DUPLICATE_ENTRY) continue;
    PrintTo(stderr, "qnzip: %s: %s\n", NameOf(*entry), why);
    ++count;
  }
  return count;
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
}

// ---------------------------------------------------------------- jobs of many entries

// One job of the library takes at most this many marked entries; longer
// lists run in parts of this size.
constexpr int32_t kEntriesPerJob = QNArchive::kMostEntriesPerJob;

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

// Rewrites the directory of an archive with a new comment.
int SetArchiveComment(const std::string& name, const std::string& text) {
  OpenedArchive opened(name, nullptr, NameTools(), Access::kWrite);
  if (opened.file && !LockForChange(*opened.file)) return kExitArchiveFailed;
  if (!ReadArchive(opened)) return kExitArchiveFailed;
  opened.archive->SetComment(text.c_str());
  if (opened.archive->WriteDirectory(*opened.list) < 0) {
    PrintStatus(opened.archive->status);
    return kExitArchiveFailed;
  }
  NoteCommitted(name);
  return kExitSuccess;
}

// The number of entries in an archive; -1 when it cannot be read (the
// reason is printed).
long EntriesIn(const std::string& name) {
  OpenedArchive opened(name, nullptr, NameTools());
  if (!ReadArchive(opened)) return -1;
  return CountAll(*opened.list);
}

// ---------------------------------------------------------------- listing

std::string MethodName(const QNEntry& entry) {
  const int32_t method = entry.GetStoredMethod();
  if (method == 0) return "Stored";
  if (method == 8) {
    static const char* const kOptions[] = {"Defl:N", "Defl:X", "Defl:F", "Defl:S"};
    return kOptions[(entry.GetStoredFlags() >> 1) & 3];
  }
  char text[16];
  std::snprintf(text, sizeof text, "Unk:%03ld", (long)method);
  return text;
}

// A link (mode 0120000 of an entry made on Unix) shows as 'l'.
std::string AttributeText(const QNStorage& storage) {
  const QNFileAttributes& attributes = storage.attributes;
  std::string text;
  text += (storage.unixMode & 0170000) == 0120000 ? 'l' : attributes.directory ? 'd' : '-';
  text += attributes.readOnly ? 'r' : 'w';
  text += attributes.hidden ? 'h' : '-';
  text += attributes.system ? 's' : '-';
  text += attributes.archive ? 'a' : '-';
  return text;
}

// Compressed size's saving against the size, as unzip shows it.
int Saving(int64_t size, int64_t compressed) {
  if (size <= 0 || compressed < 0) return 0;
  const int64_t saved = (size - compressed) * 100 / size;
  return static_cast<int>(saved);
}

// The sizes as stored: those of an entry too large for the library's signed
// sizes come from its unsigned fields.
int64_t SizeOf(const QNEntry& entry) {
  const int32_t size = entry.GetStorage()->size;
  return size >= 0 || !entry.IsOversized() ? size : entry.GetStoredSize();
}

int64_t CompressedSizeOf(const QNEntry& entry) {
  const int32_t size = entry.GetCompressedSize();
  return size >= 0 || !entry.IsOversized() ? size : entry.GetStoredCompressedSize();
}

void ListEntries(QNPkArchive& archive, QNEntryList& list, bool verbose) {
  Print(" %10s %10s %4s  %-7s %-10s %-5s %-8s  %s%s\n", "Length", "Size", "Cmpr", "Method", "Date",
        "Time", "CRC-32", verbose ? "Attr   " : "", "Name");
  Print(" %10s %10s %4s  %-7s %-10s %-5s %-8s  %s%s\n", "----------", "----------", "----",
        "-------", "----------", "-----", "--------", verbose ? "-----  " : "", "----");
  int64_t totalSize = 0;
  int64_t totalCompressed = 0;
  long count = 0;
  for (QNEntry* entry = list.GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry()) {
    if (!entry->GetMark()) continue;
    const QNStorage& storage = *entry->GetStorage();
    const QNTimeDate& stamp = storage.timeDate;
    const int64_t size = SizeOf(*entry);
    const int64_t compressed = CompressedSizeOf(*entry);
    Print(" %10lld %10lld %3d%%  %-7s %04d-%02d-%02d %02d:%02d %08lx  ", (long long)size,
          (long long)compressed, Saving(size, compressed), MethodName(*entry).c_str(), stamp.year,
          stamp.month, stamp.day, stamp.hour, stamp.minute,
          (unsigned long)(~entry->GetCrc32() & 0xFFFFFFFFu));
    if (verbose) Print("%s  ", AttributeText(storage).c_str());
    Print("%s\n", storage.name.GetSafeName());
    if (verbose && entry->GetComment() != nullptr && entry->GetComment()[0] != '\0') {
      Print("%*s%s\n", 71, "", entry->GetComment());
    }
    totalSize += size;
    totalCompressed += compressed;
    ++count;
  }
  Print(" %10s %10s %4s  %35s  %s\n", "----------", "----------", "----", "",
        verbose ? "-------------" : "------");
  Print(" %10lld %10lld %3d%%  %35s  %s%ld %s\n", (long long)totalSize, (long long)totalCompressed,
        Saving(totalSize, totalCompressed), "", verbose ? "       " : "", count,
        count == 1 ? "entry" : "entries");
  const char* comment = archive.GetComment();
  if (comment[0] != '\0') Print("%s\n", comment);
}

// ---------------------------------------------------------------- extracting

bool IsSeparator(char c) {
  return c == '/' || c == '\\';
}

bool NamesDirectory(const QNStorage& storage) {
  const char* name = storage.name.GetSafeName();
  const size_t length = std::strlen(name);
  return storage.attributes.directory || (length > 0 && IsSeparator(name[length - 1]));
}

// True when the failure came once the entry's file had been made: a file
// that could not be created, or was never tried, is not the entry's. A CRC
// error keeps the file, every byte of which was written, as unzip does.
bool FailedWhileWriting(const LargeBufferFile& file) {
  const int16_t code = file.status.GetStatusCode();
  return file.WasCreated() && code < 0 && code != QN_CRC_ERROR && code != QN_CANT_OPEN_FILE &&
         code != QN_CANT_ALLOCATE_BUFFER;
}

// An entry that failed while its file was being written (a full disk, a
// size limit, data that cannot be decoded, an interruption) leaves no
// partial file. The removal reaches the file beneath the current directory
// as its creation did, so a link planted on the path meanwhile is refused,
// not followed. The entry keeps its own failure for the report.
void RemovePartialOutput(QNEntry& entry) {
  LargeBufferFile* file = dynamic_cast<LargeBufferFile*>(entry.GetStorage());
  if (file == nullptr || NamesDirectory(*file) || !FailedWhileWriting(*file)) return;
  const QNStatus failure = file->status;
  const int16_t confined = file->confineToCurrentDirectory;
  file->confineToCurrentDirectory = 1;
  file->status.SetError(QN_SUCCESS);
  file->Delete();
  file->confineToCurrentDirectory = confined;
  file->status = failure;
}

std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) return path;
  std::string result = real;
  std::free(real);
  return result;
}

bool MakeDirectories(const std::string& path) {
  std::string partial;
  for (size_t index = 0; index <= path.size(); ++index) {
    if (index == path.size() || path[index] == '/') {
      if (!partial.empty() && mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
    if (index < path.size()) partial += path[index];
  }
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::vector<QNEntry*> MarkedEntries(QNEntryList& list) {
  std::vector<QNEntry*> marked;
  for (QNEntry* entry = list.GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry()) {
    if (entry->GetMark()) marked.push_back(entry);
  }
  return marked;
}

// Extracts the marked entries in jobs of at most kEntriesPerJob, one part of
// them marked at a time; stops when the archive itself fails or at an
// interruption. The marks are as before at the end, and the archive status
// as the first failing job left it. Returns that job's result, else the
// last one's.
int16_t ExtractInParts(QNArchive& archive, QNEntryList& list) {
  const std::vector<QNEntry*> chosen = MarkedEntries(list);
  int16_t result = QN_SUCCESS;
  QNStatus failure;
  for (size_t first = 0; first < chosen.size(); first += kEntriesPerJob) {
    const size_t end = std::min(chosen.size(), first + kEntriesPerJob);
    list.ClearMarks(nullptr);
    for (size_t index = first; index < end; ++index)
      chosen[index]->SetMark();
    archive.status.SetError(QN_SUCCESS);
    const int16_t done = archive.Extract(list);
    if (done < 0 && result >= 0) failure = archive.status;
    if (result >= 0) result = done;
    if (archive.GetStorage()->status.GetStatusCode() < 0 || Interruption() != 0) break;
  }
  for (QNEntry* entry : chosen)
    entry->SetMark();
  if (result < 0) archive.status = failure;
  return result;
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

int RunList(const Options& options) {
  static char output[1 << 16];
  std::setvbuf(stdout, output, _IOFBF, sizeof output);
  OpenedArchive opened(options.operands[0], nullptr, NameTools());
  if (!ReadArchive(opened)) return kExitArchiveFailed;
  const int unmatched = SelectEntries(*opened.list, options.operands, 1, options.excluded);
  ListEntries(*opened.archive, *opened.list, options.verbose);
  return unmatched > 0 ? kExitEntriesFailed : kExitSuccess;
}

int RunExtract(const Options& options) {
  JobMonitor monitor(ShowBar(options));
  OpenedArchive opened(AbsolutePath(options.operands[0]), &monitor, DecompressTools());
  if (!ReadArchive(opened)) return kExitArchiveFailed;
  QNEntryList& list = *opened.list;
  int failed = SelectEntries(list, options.operands, 1, options.excluded);
  RefuseUndecodable(*opened.archive, list);  // reported with the other entry errors

  if (!options.directory.empty()) {
    if (!MakeDirectories(options.directory) || chdir(options.directory.c_str()) != 0) {
      PrintTo(stderr, "qnzip: can't extract into %s: %s\n", options.directory.c_str(),
              std::strerror(errno));
      return kExitArchiveFailed;
    }
  }

  for (QNEntry* entry = list.GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry()) {
    if (!entry->GetMark()) continue;
    QNStorage& storage = *entry->GetStorage();
    if (options.junkPaths) {
      if (NamesDirectory(storage)) {
        entry->ClearMark();
        continue;
      }
      storage.name.StripPath();
    }
  }
  monitor.onExtractEnd = RemovePartialOutput;

  opened.archive->SetExtractLinks(options.unsafeLinks ? 2 : 1);
  ExtractInParts(*opened.archive, list);
  if (Interruption() != 0) return kExitArchiveFailed;
  const int entryErrors = ReportEntryErrors(list, monitor, true);
  failed += entryErrors;
  const QNStatus& archiveStatus = opened.file->status;
  if (archiveStatus.GetStatusCode() < 0) {
    PrintStatus(archiveStatus);
    return kExitArchiveFailed;
  }
  // A job failure that no entry accounts for is the archive's (a pattern
  // that matched nothing does not account for it).
  const int16_t code = opened.archive->status.GetStatusCode();
  if (code < 0 && code != QN_CRC_ERROR && entryErrors == 0) {
    PrintStatus(opened.archive->status);
    return kExitArchiveFailed;
  }
  if (options.verbose) {
    for (QNEntry* entry = list.GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry()) {
      if (entry->GetMark() && entry->GetStorage()->status.GetStatusCode() >= 0) {
        Print("  extracted: %s\n", NameOf(*entry));
      }
    }
  }
  return failed > 0 ? kExitEntriesFailed : kExitSuccess;
}

int RunTest(const Options& options) {
  JobMonitor monitor(ShowBar(options));
  OpenedArchive opened(options.operands[0], &monitor, DecompressTools());
  if (!ReadArchive(opened)) return kExitArchiveFailed;
  QNEntryList& list = *opened.list;
  int failed = SelectEntries(list, options.operands, 1, options.excluded);
  const int undecodable = RefuseUndecodable(*opened.archive, list);
  if (undecodable > 0) ReportEntryErrors(list, monitor);

  // Every marked entry decompresses into a sink of its own name.
  std::unordered_map<QNEntry*, int32_t> expectedSizes;
  for (QNEntry* entry = list.GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry()) {
    if (!entry->GetMark()) continue;
    QNStorage* original = entry->GetStorage();
    CheckSink* sink = new CheckSink(original->name.GetSafeName());
    if (sink == nullptr) {
      OutOfMemory();
      return kExitArchiveFailed;
    }
    expectedSizes[entry] = original->size;
    sink->size = original->size;  // the library holds the data to it
    entry->SetStorage(sink);
    delete original;
  }

  const int16_t result = ExtractInParts(*opened.archive, list);
  if (Interruption() != 0) return kExitArchiveFailed;
  monitor.ClearLine();
  int tested = undecodable;
  int bad = undecodable;
  for (QNEntry* entry = list.GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry()) {
    if (!entry->GetMark()) continue;
    ++tested;
    CheckSink& sink = *static_cast<CheckSink*>(entry->GetStorage());
    const int32_t expected = expectedSizes[entry];
    if (sink.status.GetStatusCode() >= 0 && expected >= 0 && sink.BytesReceived() != expected) {
      sink.status.SetError(QN_READ_ERROR, "size was supposed to be %ld, was %lld", (long)expected,
                           (long long)sink.BytesReceived());
    }
    if (sink.status.GetStatusCode() < 0) {
      PrintEntryStatus(sink.name.GetSafeName(), sink.status);
      ++bad;
    } else if (options.verbose) {
      Print("    testing: %-50s OK\n", sink.name.GetSafeName());
    }
  }
  if (opened.file->status.GetStatusCode() < 0 ||
      (result < 0 && bad == 0 && opened.archive->status.GetStatusCode() != QN_SUCCESS)) {
    PrintStatus(opened.file->status.GetStatusCode() < 0 ? opened.file->status
                                                        : opened.archive->status);
    return kExitArchiveFailed;
  }
  failed += bad;
  if (!options.quiet) {
    if (bad == 0) {
      Print("No errors detected in %d %s of %s.\n", tested, tested == 1 ? "entry" : "entries",
            options.operands[0].c_str());
    } else {
      Print("%d of %d %s of %s failed the test.\n", bad, tested, tested == 1 ? "entry" : "entries",
            options.operands[0].c_str());
    }
  }
  return failed > 0 ? kExitEntriesFailed : kExitSuccess;
}

namespace {

// Builds `target` from the marked entries of `source` by raw copy, beside
// the target, and moves it into place when complete.
int CopyMarked(OpenedArchive& source, const std::string& target, JobMonitor& monitor, mode_t mode) {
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
  if (!temporary.MoveTo(target)) return kExitArchiveFailed;
  NoteCommitted(target);
  return kExitSuccess;
}

void ListMarked(QNEntryList& list, const char* verb) {
  for (QNEntry* entry = list.GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry()) {
    if (entry->GetMark()) Print("  %s: %s\n", verb, NameOf(*entry));
  }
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
  const int code = CopyMarked(opened, name, monitor, mode);
  if (code != kExitSuccess) return code;
  return unmatched > 0 ? kExitEntriesFailed : kExitSuccess;
}

int RunCopy(const Options& options) {
  JobMonitor monitor(ShowBar(options));
  OpenedArchive opened(options.operands[0], &monitor, NameTools());
  if (!ReadArchive(opened)) return kExitArchiveFailed;
  const int unmatched = SelectEntries(*opened.list, options.operands, 2, {});
  if (CountMarked(*opened.list) == 0) {
    Warn("nothing to copy from %s", options.operands[0]);
    return kExitEntriesFailed;
  }
  if (options.verbose) ListMarked(*opened.list, "copying");
  const int code = CopyMarked(opened, options.operands[1], monitor, NewFileMode());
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
