// The helpers the commands share: messages, temporary archives, the lock,
// reading an archive and choosing its entries.
#include "jobs.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "output.h"
#include "quarnelite/entry.h"
#include "quarnelite/file.h"

namespace qnzip {

namespace {

constexpr size_t kLongestTargetPart = 200;
const char kTemporaryMark[] = ".qn-";
const char kTemporaryEnd[] = ".tmp";
// The library names the journal of a temporary archive beside it
// ".NAME.qn-PID.tmp.DEVICE-INODE[.N].qnjournal".
const char kJournalEnd[] = ".qnjournal";

std::string TemporaryPrefix(const std::string& target) {
  return "." + FinalComponent(target).substr(0, kLongestTargetPart) + kTemporaryMark;
}

// The temporary stands in the target's own directory because rename works only within one file
// system. Process 4242 writing "out/a.zip" gets "out/.a.zip.qnzip-4242.tmp".
std::string TemporaryNameFor(const std::string& target) {
  return DirectoryOf(target) + "/" + TemporaryPrefix(target) + std::to_string(getpid()) +
         kTemporaryEnd;
}

// True when `end`, what follows the process number in a name, is that of
// a temporary's journal: ".tmp.", its identity, ".qnjournal".
bool IsJournalEnd(const char* end) {
  const size_t length = std::strlen(end);
  const size_t tail = sizeof kJournalEnd - 1;
  return std::strncmp(end, kTemporaryEnd, sizeof kTemporaryEnd - 1) == 0 &&
         end[sizeof kTemporaryEnd - 1] == '.' && length > sizeof kTemporaryEnd + tail &&
         std::strcmp(end + length - tail, kJournalEnd) == 0;
}

// The process that made a temporary file of `prefix` under `name`, or the
// journal of one; 0 when the name is neither.
pid_t TemporaryOwner(const char* name, const std::string& prefix) {
  if (std::strncmp(name, prefix.c_str(), prefix.size()) != 0) return 0;
  const char* digits = name + prefix.size();
  char* end = nullptr;
  const long owner = std::strtol(digits, &end, 10);
  if (end == digits || owner <= 0 || digits[0] == '+' || digits[0] == '-') return 0;
  if (std::strcmp(end, kTemporaryEnd) != 0 && !IsJournalEnd(end)) return 0;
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
    // Signal 0 delivers nothing and only tests whether the process exists. EPERM means it exists
    // under another user, so ESRCH alone proves it gone.
    if (kill(owner, 0) == 0 || errno != ESRCH) continue;  // its run may still be working
    unlinkat(dirfd(listing), found->d_name, 0);
  }
  closedir(listing);
}

}  // namespace

// ---------------------------------------------------------------- messages

// A detail is one line: a newline in it comes from a name.
void PrintStatus(const QNStatus& status) {
  PrintTo(stderr, "qnzip: %s: %s\n", status.GetStatusString(),
          Escaped(status.GetStatusDetail()).c_str());
}

void PrintEntryStatus(const char* name, const QNStatus& status) {
  PrintTo(stderr, "qnzip: %s: %s: %s\n", status.GetStatusString(), Escaped(name).c_str(),
          Escaped(status.GetStatusDetail()).c_str());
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

int ReportDuplicates(QNEntryList& list, JobMonitor& monitor, const char* why) {
  // The progress line is cleared first so that the messages don't run into it.
  monitor.ClearLine();
  int count = 0;
  for (QNEntry* entry = list.GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry()) {
    const QNStorage* storage = entry->GetStorage();
    if (storage == nullptr || storage->status.GetStatusCode() != QN_DUPLICATE_ENTRY) continue;
    PrintTo(stderr, "qnzip: %s: %s\n", Escaped(NameOf(*entry)).c_str(), why);
    ++count;
  }
  return count;
}

bool ShowBar(const Options& options) {
  return !options.quiet && isatty(STDERR_FILENO);
}

bool OutOfMemory() {
  PrintTo(stderr, "qnzip: out of memory\n");
  return false;
}

// ---------------------------------------------------------------- toolkits

QNToolKit NameTools() {
  return QNToolKit(LargeBufferFile(""));
}

// ---------------------------------------------------------------- files

std::string DirectoryOf(const std::string& path) {
  // "a.zip" gives ".", "/a.zip" gives "/" and "x/y/a.zip" gives "x/y". Without the root case
  // "/a.zip" would yield an empty name.
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string FinalComponent(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

mode_t NewFileMode() {
  // The mask can be read only by setting it, so the old value is put back at once. A mask of 022
  // gives mode 0644.
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// ---------------------------------------------------------------- temporary archives

TemporaryFile::TemporaryFile(const std::string& target) : path(TemporaryNameFor(target)) {
  RemoveStaleTemporaries(target);
}

TemporaryFile::~TemporaryFile() {
  if (path.empty()) return;
  unlink(path.c_str());
}

bool TemporaryFile::MoveTo(const std::string& target, bool synced) {
  if (!Synced(synced)) return false;
  if (rename(path.c_str(), target.c_str()) != 0) {
    PrintTo(stderr, "qnzip: can't rename %s to %s: %s\n", path.c_str(), target.c_str(),
            std::strerror(errno));
    return false;
  }
  Moved(target);
  return true;
}

// A file system without renameat2's RENAME_NOREPLACE gets a second name and
// loses the first: link, like the rename, fails where the name is taken.
TemporaryFile::Placed TemporaryFile::MoveToFreeName(const std::string& target, bool synced) {
  if (!Synced(synced)) return Placed::kFailed;
  int result = renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
  if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
    result = link(path.c_str(), target.c_str());
    if (result == 0) unlink(path.c_str());
  }
  if (result != 0 && errno == EEXIST) return Placed::kTaken;
  if (result != 0) {
    PrintTo(stderr, "qnzip: can't rename %s to %s: %s\n", path.c_str(), target.c_str(),
            std::strerror(errno));
    return Placed::kFailed;
  }
  Moved(target);
  return Placed::kPlaced;
}

bool PlaceNewArchive(TemporaryFile& temporary, bool synced, const std::string& target,
                     const QNFile* old) {
  if (old != nullptr) return temporary.MoveTo(target, synced);
  const TemporaryFile::Placed placed = temporary.MoveToFreeName(target, synced);
  if (placed != TemporaryFile::Placed::kTaken) return placed == TemporaryFile::Placed::kPlaced;
  LargeBufferFile made(target.c_str());
  return LockForReplacement(made) && temporary.MoveTo(target, true);
}

bool TemporaryFile::Synced(bool synced) {
  if (synced || SyncPath(path, O_RDONLY)) return true;
  PrintTo(stderr, "qnzip: can't sync %s to the disk: %s\n", path.c_str(), std::strerror(errno));
  return false;
}

void TemporaryFile::Moved(const std::string& target) {
  path.clear();
  SyncPath(DirectoryOf(target), O_RDONLY | O_DIRECTORY);
}

bool TemporaryFile::SyncPath(const std::string& name, int flags) {
  const int fd = open(name.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return false;
  // EINVAL says that this kind of file can't be synced at all, which is not counted as a failure.
  const bool synced = fsync(fd) == 0 || errno == EINVAL;
  close(fd);
  return synced;
}

// ---------------------------------------------------------------- locks

bool IsBusy(const QNStatus& status) {
  // The status code alone doesn't settle it, so the wording of the detail decides. The retries
  // depend on this text matching the library's message exactly.
  return status.GetStatusCode() == QN_CANT_OPEN_FILE &&
         std::strstr(status.GetStatusDetail(), "is being changed by another process") != nullptr;
}

namespace {

bool LockWithPatience(QNFile& file, QNFile::LockMode mode) {
  const auto giveUp = std::chrono::steady_clock::now() + kLockPatience;
  for (;;) {
    if (file.Open() >= 0 && file.Lock(mode) >= 0) return true;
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

}  // namespace

bool LockForChange(QNFile& file) {
  return LockWithPatience(file, QNFile::kExclusiveLock);
}

bool LockForReading(QNFile& file) {
  return LockWithPatience(file, QNFile::kSharedLock);
}

bool LockForReplacement(QNFile& file) {
  if (access(file.name.GetSafeName(), W_OK) != 0 && errno != ENOENT) return true;
  return LockForChange(file);
}

// ---------------------------------------------------------------- reading

bool ReadArchive(OpenedArchive& opened) {
  if (!opened.file || !opened.archive || !opened.list) return OutOfMemory();
  QNEntryList& list = *opened.list;
  if (RetryWhileBusy(*opened.archive, [&] { return opened.archive->ReadDirectory(list); }) < 0) {
    PrintStatus(opened.archive->status);
    return false;
  }
  // A read that succeeds may still say what was odd about the archive.
  const QNStatus& read = opened.archive->status;
  if (read.GetStatusCode() == QN_SUCCESS && read.detail != nullptr) {
    Warn("warning: %s", Escaped(read.GetStatusDetail()));
    ++opened.warnings;
  }
  return true;
}

int SelectEntries(QNEntryList& list, const std::vector<std::string>& patterns, size_t first,
                  const std::vector<std::string>& excluded) {
  int unmatched = 0;
  // Patterns before `first` are passed over: with `first` 1 and only one word, nothing is selected
  // here and the list keeps the marks it already has.
  if (patterns.size() > first) {
    list.ClearMarks(nullptr);
    for (size_t index = first; index < patterns.size(); ++index) {
      if (list.SetMarks(patterns[index].c_str()) == 0) {
        Warn("no entry matches %s", patterns[index]);
        ++unmatched;
      }
    }
  }
  // Exclusions come last so that they win over the patterns. One that matches nothing brings no
  // warning and isn't counted.
  for (const std::string& pattern : excluded)
    list.ClearMarks(pattern.c_str());
  return unmatched;
}

int SetArchiveComment(const std::string& name, const std::string& text) {
  OpenedArchive opened(name, nullptr, NameTools(), Access::kWrite);
  // The lock is taken before the directory is read, so that the directory written back below can't
  // undo another process's change.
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

// ---------------------------------------------------------------- archive on standard input

namespace {

// The library opens no archive of 2 GiB or more.
constexpr int64_t kLargestArchive = INT32_MAX;

// The directory for the copy: $TMPDIR, else /tmp, made absolute.
std::string SpoolDirectory() {
  const char* directory = std::getenv("TMPDIR");
  std::string chosen = directory != nullptr && directory[0] != '\0' ? directory : "/tmp";
  if (chosen[0] != '/') {
    char* here = getcwd(nullptr, 0);
    if (here != nullptr) chosen = std::string(here) + "/" + chosen;
    std::free(here);
  }
  return chosen;
}

// A file in `directory` that has no name, so that nothing is left behind
// however the process ends. A file system without unnamed files gets a
// named one that is removed at once. -1 with errno on failure.
int OpenUnnamedFile(const std::string& directory) {
  const int fd = open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR)) return fd;
  std::string pattern = directory + "/qnzip-stdin-XXXXXX";
  const int named = mkostemp(pattern.data(), O_CLOEXEC);
  if (named >= 0) unlink(pattern.c_str());
  return named;
}

// Writes all `count` bytes of `bytes` to `fd`; false with errno on failure.
bool WriteAll(int fd, const char* bytes, size_t count) {
  for (size_t done = 0; done < count;) {
    const ssize_t put = write(fd, bytes + done, count - done);
    if (put < 0 && errno != EINTR) return false;
    if (put > 0) done += static_cast<size_t>(put);
  }
  return true;
}

}  // namespace

ArchiveSource::ArchiveSource(const std::string& operand) : path(operand) {
  if (operand != "-") return;
  // Set before the copy starts, so the destructor also removes a partial copy. For a named archive
  // it stays false and the user's file is never unlinked.
  copied = true;
  ready = CopyStandardInput();
}

ArchiveSource::~ArchiveSource() {
  if (spool >= 0) close(spool);
}

// The copy is opened again through /proc under its descriptor, the only
// name an unnamed file has. The copy stops at the largest archive the
// library can open, rather than filling the disk with a stream that can
// never be read.
bool ArchiveSource::CopyStandardInput() {
  const std::string directory = SpoolDirectory();
  spool = OpenUnnamedFile(directory);
  if (spool < 0) {
    PrintTo(stderr, "qnzip: can't make a temporary file in %s: %s\n", directory.c_str(),
            std::strerror(errno));
    path.clear();
    return false;
  }
  path = "/proc/self/fd/" + std::to_string(spool);
  std::vector<char> block(1 << 16);
  int64_t total = 0;
  while (Interruption() == 0) {
    const ssize_t got = read(STDIN_FILENO, block.data(), block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got == 0) return true;
    if (got < 0) return Failed("can't read standard input");
    total += got;
    if (total > kLargestArchive) {
      PrintTo(stderr, "qnzip: standard input holds more than %lld bytes, the largest archive\n",
              static_cast<long long>(kLargestArchive));
      return false;
    }
    if (!WriteAll(spool, block.data(), static_cast<size_t>(got))) {
      return Failed("can't write the copy of standard input in " + directory);
    }
  }
  return false;
}

bool ArchiveSource::Failed(const std::string& what) {
  PrintTo(stderr, "qnzip: %s: %s\n", what.c_str(), std::strerror(errno));
  return false;
}

}  // namespace qnzip
