// The host file layer on POSIX: descriptors, positioned transfers, file
// status, renames and the directory search.
//
// Every function answers the negated errno of its failure, so that the cause
// survives whatever the caller does before it looks at it. Names pass through
// HostName, which turns '\' into '/' on the stack (no allocation), so that
// callers' allocation counts stay what their own code makes them.
#include "host/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "foundation/allocator.h"
#include "foundation/path.h"
#include "host/threads.h"
#include "quarnelite/base.h"

namespace qn {

namespace {

const int32_t kLargestPosition = INT32_MAX;
const int kOpenFlags = O_CLOEXEC | O_NOCTTY;
const mode_t kNewFileMode = 0666;
const mode_t kNewDirectoryMode = 0777;
const mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

// A name in the form the operating system takes: '\' turned into '/'.
class HostName {
 public:
  explicit HostName(const char* name) : text_(name), error_(0) {
    if (!name) {
      error_ = -EINVAL;
      return;
    }
    if (!std::strchr(name, '\\')) return;
    const size_t length = std::strlen(name);
    if (length >= sizeof buffer_) {
      error_ = -ENAMETOOLONG;
      return;
    }
    for (size_t i = 0; i <= length; ++i)
      buffer_[i] = name[i] == '\\' ? '/' : name[i];
    text_ = buffer_;
  }
  HostName(const HostName&) = delete;
  HostName& operator=(const HostName&) = delete;

  int error() const { return error_; }
  const char* text() const { return text_; }

 private:
  const char* text_;
  int error_;
  char buffer_[PATH_MAX];
};

int Failure() {
  return -errno;
}

// The crash tests' countdown: changes left before the kill; 0 when off.
// Atomic, since jobs on several threads may count changes at once.
std::atomic<int64_t> changesBeforeKill{0};

// Counts one change; true when it is the one the crash test kills at.
bool KillsHere() {
  int64_t left = changesBeforeKill.load(std::memory_order_relaxed);
  while (left > 0) {
    if (changesBeforeKill.compare_exchange_weak(left, left - 1)) return left == 1;
  }
  return false;
}

[[noreturn]] void Die() {
  kill(getpid(), SIGKILL);
  for (;;)
    pause();
}

void CountChange() {
  if (KillsHere()) Die();
}

int OpenRetrying(const char* name, int flags) {
  HostName host(name);
  if (host.error()) return host.error();
  for (;;) {
    const int fd = open(host.text(), flags | kOpenFlags, kNewFileMode);
    if (fd >= 0) return fd;
    if (errno != EINTR) return Failure();
  }
}

bool IsDotOrDotDot(const char* name, size_t length) {
  return (length == 1 && name[0] == '.') || (length == 2 && name[0] == '.' && name[1] == '.');
}

// Hidden: the last component of the name (trailing separators aside) begins
// with '.', and is not '.' or '..'.
bool NameIsHidden(const char* name) {
  if (!name) return false;
  size_t end = std::strlen(name);
  while (end > 0 && IsSeparator(name[end - 1]))
    --end;
  size_t start = end;
  while (start > 0 && !IsSeparator(name[start - 1]))
    --start;
  const size_t length = end - start;
  return length > 0 && name[start] == '.' && !IsDotOrDotDot(name + start, length);
}

uint8_t AttributesOf(const struct stat& info, const char* name) {
  uint8_t attributes = 0;
  if (!(info.st_mode & S_IWUSR)) attributes |= kAttributeReadOnly;
  if (S_ISDIR(info.st_mode)) {
    attributes |= kAttributeDirectory;
  } else if (S_ISREG(info.st_mode)) {
    attributes |= kAttributeArchive;
  } else {
    attributes |= kAttributeSystem;
  }
  if (NameIsHidden(name)) attributes |= kAttributeHidden;
  return attributes;
}

int FillStatus(const struct stat& info, const char* name, FileStatus* status) {
  if (!status) return -EINVAL;
  struct tm modified;
  const time_t when = info.st_mtime;
  if (!localtime_r(&when, &modified)) return -EOVERFLOW;
  status->size = static_cast<int64_t>(info.st_size);
  status->modified = modified;
  status->attributes = AttributesOf(info, name);
  status->mode = static_cast<uint32_t>(info.st_mode);
  status->identity.device = static_cast<uint64_t>(info.st_dev);
  status->identity.inode = static_cast<uint64_t>(info.st_ino);
  status->mode = static_cast<uint32_t>(info.st_mode);
  status->modifiedSeconds = static_cast<int64_t>(info.st_mtime);
  return 0;
}

int StatName(const char* name, struct stat* info) {
  HostName host(name);
  if (host.error()) return host.error();
  return stat(host.text(), info) == 0 ? 0 : Failure();
}

}  // namespace

int OpenForUpdate(const char* name) {
  const int fd = OpenRetrying(name, O_RDWR);
  if (fd == -EACCES || fd == -EROFS || fd == -ETXTBSY) return OpenRetrying(name, O_RDONLY);
  return fd;
}

int OpenForReading(const char* name) {
  return OpenRetrying(name, O_RDONLY);
}

int CreateNewFile(const char* name) {
  CountChange();
  return OpenRetrying(name, O_RDWR | O_CREAT | O_EXCL);
}

int CreateOrTruncateFile(const char* name) {
  CountChange();
  return OpenRetrying(name, O_RDWR | O_CREAT | O_TRUNC);
}

int32_t ReadAt(int fd, void* buffer, int32_t count, int32_t offset) {
  if (!buffer || count < 0 || offset < 0) return -EINVAL;
  // Nothing beyond the largest position can belong to a file this library takes.
  count = std::min(count, kLargestPosition - offset);
  char* into = static_cast<char*>(buffer);
  int32_t done = 0;
  while (done < count) {
    const ssize_t n = pread(fd, into + done, static_cast<size_t>(count - done),
                            static_cast<off_t>(offset) + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Hand out what arrived; the failure shows again at the next read.
      return done > 0 ? done : Failure();
    }
    if (n == 0) break;
    done += static_cast<int32_t>(n);
  }
  return done;
}

int32_t WriteAt(int fd, const void* data, int32_t count, int32_t offset, int32_t* written) {
  if (written) *written = 0;
  if (!data || count < 0 || offset < 0) return -EINVAL;
  if (static_cast<int64_t>(offset) + count > kLargestPosition) return -EFBIG;
  const char* from = static_cast<const char*>(data);
  if (KillsHere()) {
    if (pwrite(fd, from, static_cast<size_t>(count / 2), static_cast<off_t>(offset)) < 0) Die();
    Die();
  }
  int32_t done = 0;
  int result = 0;
  while (done < count) {
    const ssize_t n = pwrite(fd, from + done, static_cast<size_t>(count - done),
                             static_cast<off_t>(offset) + done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result = Failure();
      break;
    }
    if (n == 0) {  // no progress and no cause: the device is full
      result = -ENOSPC;
      break;
    }
    done += static_cast<int32_t>(n);
  }
  if (written) *written = done;
  return result < 0 ? result : done;
}

int SeekFile(int fd, int32_t offset) {
  if (offset < 0) return -EINVAL;
  return lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0 ? Failure() : 0;
}

int TruncateFile(int fd, int32_t length) {
  if (length < 0) return -EINVAL;
  CountChange();
  for (;;) {
    if (ftruncate(fd, static_cast<off_t>(length)) == 0) return 0;
    if (errno != EINTR) return Failure();
  }
}

int CloseFile(int fd) {
  // Never retried: Linux releases the descriptor even when close fails, and
  // a retry could close a descriptor that another open has just received.
  return close(fd) == 0 ? 0 : Failure();
}

int64_t FileLength(int fd) {
  struct stat info;
  if (fstat(fd, &info) != 0) return Failure();
  return static_cast<int64_t>(info.st_size);
}

int StatusOfOpenFile(int fd, const char* name, FileStatus* status) {
  struct stat info;
  if (fstat(fd, &info) != 0) return Failure();
  return FillStatus(info, name, status);
}

int StatusOfName(const char* name, FileStatus* status) {
  struct stat info;
  const int result = StatName(name, &info);
  if (result < 0) return result;
  return FillStatus(info, name, status);
}

int StatusOfLink(const char* name, FileStatus* status) {
  HostName host(name);
  if (host.error()) return host.error();
  struct stat info;
  if (lstat(host.text(), &info) != 0) return Failure();
  return FillStatus(info, name, status);
}

int ReadLinkTarget(const char* name, char* target, int32_t size) {
  HostName host(name);
  if (host.error()) return host.error();
  if (!target || size <= 0) return -EINVAL;
  const ssize_t length = readlink(host.text(), target, static_cast<size_t>(size));
  if (length < 0) return Failure();
  if (length >= size) return -ENAMETOOLONG;
  target[length] = '\0';
  return static_cast<int>(length);
}

int LocalCalendarOf(int64_t seconds, struct tm* calendar) {
  if (!calendar) return -EINVAL;
  const time_t when = static_cast<time_t>(seconds);
  if (static_cast<int64_t>(when) != seconds || !localtime_r(&when, calendar)) return -EOVERFLOW;
  return 0;
}

int GetAttributeByte(const char* name) {
  struct stat info;
  const int result = StatName(name, &info);
  if (result < 0) return result;
  return AttributesOf(info, name);
}

int SetAttributeByte(int fd, uint8_t attributes) {
  struct stat info;
  if (fstat(fd, &info) != 0) return Failure();
  const mode_t mode = info.st_mode & 07777;
  mode_t wanted = mode;
  if (attributes & kAttributeReadOnly) {
    wanted = mode & ~kWriteBits;
  } else if (!(mode & S_IWUSR)) {
    wanted = mode | S_IWUSR;
  }
  if (wanted == mode) return 0;
  return fchmod(fd, wanted) == 0 ? 0 : Failure();
}

int CopyPermissionBits(int fd, const char* model) {
  struct stat info;
  const int result = StatName(model, &info);
  if (result < 0) return result;
  const mode_t permissions = S_IRWXU | S_IRWXG | S_IRWXO;
  return fchmod(fd, info.st_mode & permissions) == 0 ? 0 : Failure();
}

int SetModificationTime(int fd, uint16_t dosDate, uint16_t dosTime) {
  struct tm local = {};
  local.tm_sec = (dosTime & 0x1F) * 2;
  local.tm_min = (dosTime >> 5) & 0x3F;
  local.tm_hour = (dosTime >> 11) & 0x1F;
  local.tm_mday = dosDate & 0x1F;
  local.tm_mon = ((dosDate >> 5) & 0x0F) - 1;
  local.tm_year = ((dosDate >> 9) & 0x7F) + 80;
  local.tm_isdst = -1;  // let the host's rules say whether summer time applies
  const time_t when = mktime(&local);
  if (when == static_cast<time_t>(-1)) return -EINVAL;  // no DOS time is 1969
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;  // access time stays
  times[1].tv_sec = when;
  times[1].tv_nsec = 0;
  return futimens(fd, times) == 0 ? 0 : Failure();
}

int SetModificationSeconds(int fd, int64_t seconds) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;  // access time stays
  times[1].tv_sec = static_cast<time_t>(seconds);
  times[1].tv_nsec = 0;
  if (static_cast<int64_t>(times[1].tv_sec) != seconds) return -EOVERFLOW;
  return futimens(fd, times) == 0 ? 0 : Failure();
}

int SetPermissionBits(int fd, uint32_t mode, bool special) {
  const uint32_t bits = mode & (special ? kModePermissions | kModeSpecialBits : kModePermissions);
  return fchmod(fd, static_cast<mode_t>(bits)) == 0 ? 0 : Failure();
}

int RenameFile(const char* source, const char* target) {
  HostName from(source);
  HostName to(target);
  if (from.error()) return from.error();
  if (to.error()) return to.error();
  CountChange();
  return rename(from.text(), to.text()) == 0 ? 0 : Failure();
}

int RenameFileNoReplace(const char* source, const char* target) {
  HostName from(source);
  HostName to(target);
  if (from.error()) return from.error();
  if (to.error()) return to.error();
  CountChange();
  if (renameat2(AT_FDCWD, from.text(), AT_FDCWD, to.text(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return Failure();
  // The file system cannot rename atomically without replacing: test first.
  struct stat info;
  if (lstat(to.text(), &info) == 0) return -EEXIST;
  if (errno != ENOENT) return Failure();
  return rename(from.text(), to.text()) == 0 ? 0 : Failure();
}

int RemoveFile(const char* name) {
  HostName host(name);
  if (host.error()) return host.error();
  CountChange();
  return unlink(host.text()) == 0 ? 0 : Failure();
}

int SyncFile(int fd) {
  CountChange();
  for (;;) {
    if (fsync(fd) == 0) return 0;
    if (errno != EINTR) return Failure();
  }
}

int StartWriteback(int fd, int32_t offset, int32_t count) {
  if (offset < 0 || count <= 0) return 0;
  for (;;) {
    if (sync_file_range(fd, offset, count, SYNC_FILE_RANGE_WRITE) == 0) return 0;
    if (errno != EINTR) return 0;  // advisory: a failure shows at the sync
  }
}

struct BackgroundWriteback : public QNHeapObject {
  int fd = -1;
  HostThread thread{};
  std::mutex lock;
  std::condition_variable wake;
  int64_t start = 0;  // the waiting range; empty when end == start
  int64_t end = 0;
  bool stop = false;
};

namespace {

void RunWriteback(void* argument) {
  BackgroundWriteback& writeback = *static_cast<BackgroundWriteback*>(argument);
  std::unique_lock<std::mutex> held(writeback.lock);
  for (;;) {
    writeback.wake.wait(held, [&] { return writeback.stop || writeback.end > writeback.start; });
    if (writeback.stop) return;
    const int64_t start = writeback.start;
    const int64_t count = writeback.end - start;
    writeback.start = writeback.end = 0;
    held.unlock();
    StartWriteback(writeback.fd, static_cast<int32_t>(start), static_cast<int32_t>(count));
    held.lock();
  }
}

}  // namespace

BackgroundWriteback* StartBackgroundWriteback(int fd) {
  BackgroundWriteback* writeback = new BackgroundWriteback();
  if (writeback == nullptr) return nullptr;
  writeback->fd = fd;
  if (StartThread(&writeback->thread, RunWriteback, writeback) != 0) {
    delete writeback;
    return nullptr;
  }
  return writeback;
}

void QueueWriteback(BackgroundWriteback* writeback, int32_t offset, int32_t count) {
  if (offset < 0 || count <= 0) return;
  {
    std::lock_guard<std::mutex> held(writeback->lock);
    const int64_t end = int64_t{offset} + count;
    if (writeback->end > writeback->start) {
      writeback->start = std::min<int64_t>(writeback->start, offset);
      writeback->end = std::max(writeback->end, end);
    } else {
      writeback->start = offset;
      writeback->end = end;
    }
  }
  writeback->wake.notify_one();
}

void StopBackgroundWriteback(BackgroundWriteback* writeback) {
  if (writeback == nullptr) return;
  {
    std::lock_guard<std::mutex> held(writeback->lock);
    writeback->stop = true;
  }
  writeback->wake.notify_one();
  JoinThread(&writeback->thread);
  delete writeback;
}

namespace {

// The directory that holds the host name `text`: its part before the last
// '/' ("/" for a name at the root, "." for one without a directory).
// Returns 0, or -ENAMETOOLONG.
int DirectoryHolding(const char* text, char (&directory)[PATH_MAX]) {
  const char* slash = std::strrchr(text, '/');
  if (!slash) {
    std::strcpy(directory, ".");
    return 0;
  }
  const size_t length = slash == text ? 1 : static_cast<size_t>(slash - text);
  if (length >= sizeof directory) return -ENAMETOOLONG;
  std::memcpy(directory, text, length);
  directory[length] = '\0';
  return 0;
}

}  // namespace

int SyncNamedFile(const char* name) {
  const int fd = OpenForReading(name);
  if (fd < 0) return fd;
  const int result = SyncFile(fd);
  CloseFile(fd);
  return result;
}

int SyncDirectoryOf(const char* name) {
  HostName host(name);
  if (host.error()) return host.error();
  const char* text = host.text();
  char directory[PATH_MAX];
  if (int error = DirectoryHolding(text, directory)) return error;
  const int fd = OpenRetrying(directory, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return fd;
  int result = SyncFile(fd);
  CloseFile(fd);
  // Some file systems keep no directory data of their own to sync.
  if (result == -EINVAL || result == -ENOTSUP) result = 0;
  return result;
}

int SetFileLock(int fd, FileLock lock) {
  struct flock range = {};
  range.l_type = lock == FileLock::kNone ? F_UNLCK
                 : lock == FileLock::kShared ? F_RDLCK
                                             : F_WRLCK;
  range.l_whence = SEEK_SET;
  range.l_start = 0;
  range.l_len = 0;  // the whole file, however long it grows
  for (;;) {
    if (fcntl(fd, F_OFD_SETLK, &range) == 0) return 0;
    if (errno == EACCES) return -EAGAIN;  // the other answer for a lock held elsewhere
    if (errno != EINTR) return Failure();
  }
}

int WriteDurableFile(const char* name, const void* data, int32_t count) {
  const int fd = CreateOrTruncateFile(name);
  if (fd < 0) return fd;
  int result = WriteAt(fd, data, count, 0);
  if (result >= 0) result = SyncFile(fd);
  const int closed = CloseFile(fd);
  if (result >= 0) result = closed;
  if (result >= 0) result = SyncDirectoryOf(name);
  if (result < 0) RemoveFile(name);
  return result < 0 ? result : 0;
}

int RemoveFileDurably(const char* name) {
  const int result = RemoveFile(name);
  if (result < 0 && result != -ENOENT) return result;
  return SyncDirectoryOf(name);
}

int LinkFile(const char* existing, const char* link) {
  HostName from(existing);
  HostName to(link);
  if (from.error()) return from.error();
  if (to.error()) return to.error();
  CountChange();
  return ::link(from.text(), to.text()) == 0 ? 0 : Failure();
}

int CheckWritable(const char* name) {
  HostName host(name);
  if (host.error()) return host.error();
  // An open for writing is the one test that sees every refusal (access()
  // misses a running executable); it neither creates nor truncates.
  const int fd = open(host.text(), O_WRONLY | O_NONBLOCK | kOpenFlags);
  if (fd < 0) return Failure();
  close(fd);
  return 0;
}

const char* ErrorText(int error) {
  return std::strerror(error < 0 ? -error : error);
}

int CreateUnnamedFile(const char* name) {
  HostName host(name);
  if (host.error()) return host.error();
  const char* text = host.text();
  char directory[PATH_MAX];
  if (int error = DirectoryHolding(text, directory)) return error;
  CountChange();
  for (;;) {
    const int fd = open(directory, O_TMPFILE | O_RDWR | kOpenFlags, kNewFileMode);
    if (fd >= 0) return fd;
    if (errno == EISDIR || errno == ENOENT || errno == EOPNOTSUPP) return -EOPNOTSUPP;
    if (errno != EINTR) return Failure();
  }
}

namespace {

// A link of the descriptor itself needs CAP_DAC_READ_SEARCH; without it the
// link goes through the descriptor's entry in /proc, which needs none.
int LinkDescriptor(int fd, int directory, const char* name) {
  if (linkat(fd, "", directory, name, AT_EMPTY_PATH) == 0) return 0;
  if (errno != EPERM && errno != ENOENT) return Failure();
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  return linkat(AT_FDCWD, path, directory, name, AT_SYMLINK_FOLLOW) == 0 ? 0 : Failure();
}

}  // namespace

int LinkUnnamedFile(int fd, const char* name) {
  HostName host(name);
  if (host.error()) return host.error();
  CountChange();
  int result = LinkDescriptor(fd, AT_FDCWD, host.text());
  if (result == -EEXIST) {
    if (unlink(host.text()) != 0 && errno != ENOENT) return Failure();
    result = LinkDescriptor(fd, AT_FDCWD, host.text());
  }
  return result;
}

void KillAtChangeForTesting(int64_t count) {
  changesBeforeKill.store(count > 0 ? count : 0);
}

int CreateDirectory(const char* name) {
  HostName host(name);
  if (host.error()) return host.error();
  return mkdir(host.text(), kNewDirectoryMode) == 0 ? 0 : Failure();
}

// ---- Creation confined to the current directory --------------------------

namespace {

// A name is replaced by unlinking and creating anew; another process may
// put something under it in between, and is outlasted a few times.
const int kReplaceAttempts = 4;

typedef char Component[NAME_MAX + 1];

// Copies the next non-empty component of `*rest` into `component` and moves
// `*rest` past it and its separators. Returns 1 with a component, 0 at the
// end of the name, -ENAMETOOLONG for a component no directory can hold.
int NextComponent(const char** rest, Component component) {
  const char* start = *rest;
  while (*start == '/')
    ++start;
  const char* end = start;
  while (*end != '\0' && *end != '/')
    ++end;
  const size_t length = static_cast<size_t>(end - start);
  if (length > NAME_MAX) return -ENAMETOOLONG;
  std::memcpy(component, start, length);
  component[length] = '\0';
  while (*end == '/')
    ++end;
  *rest = end;
  return length > 0 ? 1 : 0;
}

// Checked before the walk, so that a refused name makes no directory.
bool ClimbsOut(const char* name) {
  for (const char* start = name; *start != '\0';) {
    const char* end = std::strchr(start, '/');
    if (!end) end = start + std::strlen(start);
    if (end - start == 2 && start[0] == '.' && start[1] == '.') return true;
    start = *end == '/' ? end + 1 : end;
  }
  return false;
}

bool IsLinkAt(int directory, const char* component) {
  struct stat info;
  return fstatat(directory, component, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

// What a walk does at a directory that is missing: makes it, fails with
// -ENOENT, or stops and answers the one before it.
enum class Missing { kMake, kFail, kStop };

// Opens the directory `component` of `parent` without following a link,
// making it first where it is missing (when `make` is set). Returns an
// O_PATH descriptor.
int OpenDirectoryStep(int parent, const char* component, bool make) {
  const int flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = openat(parent, component, flags);
  if (fd < 0 && errno == ENOENT && make) {
    if (mkdirat(parent, component, kNewDirectoryMode) != 0 && errno != EEXIST) return Failure();
    fd = openat(parent, component, flags);
  }
  if (fd >= 0) return fd;
  // O_NOFOLLOW with O_DIRECTORY answers a link with ENOTDIR, as for a file.
  if (errno == ENOTDIR && IsLinkAt(parent, component)) return -ELOOP;
  return Failure();
}

// Walks the directories of `name` (host form) from the current directory and
// returns a descriptor of the last one reached. With `last` the final
// component is left out of the walk and copied there ("" for an empty name;
// left as it is when the walk stops at a missing directory).
int WalkBeneath(const char* name, Component last, Missing missing = Missing::kMake) {
  if (name[0] == '/' || ClimbsOut(name)) return -EINVAL;
  int directory = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) return Failure();
  Component component;
  const char* rest = name;
  int found = NextComponent(&rest, component);
  while (found > 0) {
    if (last && *rest == '\0') break;
    const int next = OpenDirectoryStep(directory, component, missing == Missing::kMake);
    if (next == -ENOENT && missing == Missing::kStop) return directory;
    close(directory);
    if (next < 0) return next;
    directory = next;
    found = NextComponent(&rest, component);
  }
  if (found < 0) {
    close(directory);
    return found;
  }
  if (last) std::memcpy(last, component, sizeof(Component));
  return directory;
}

// The directories walked for the last file created beneath the current
// directory on this thread, one descriptor per level with the identity it
// had when opened. A level is taken again only when its parent still holds,
// under the same component and not as a link, that very directory: one
// fstatat per level instead of an openat and a close, and what a name
// reaches is what a fresh walk would reach at that moment (a directory
// renamed away, or swapped for a link, is passed over and walked anew).
class WalkedDirectories {
 public:
  ~WalkedDirectories() { Forget(0); }

  void Forget(int level) {
    while (count > level)
      close(fds[--count]);
  }

  // The descriptor of the directory at `level` below `parent` named
  // `component`, opened (and made, with `make`) where the one kept is gone.
  // The descriptor stays the cache's.
  int Step(int level, int parent, const char* component, bool make) {
    if (level < count && std::strcmp(names[level], component) == 0 && StillAt(level, parent)) {
      return fds[level];
    }
    Forget(level);
    const int fd = OpenDirectoryStep(parent, component, make);
    if (fd < 0) return fd;
    struct stat info;
    if (fstat(fd, &info) != 0) {
      const int error = Failure();
      close(fd);
      return error;
    }
    std::memcpy(names[level], component, sizeof(Component));
    fds[level] = fd;
    devices[level] = info.st_dev;
    inodes[level] = info.st_ino;
    count = level + 1;
    return fd;
  }

  static const int kLevels = 8;

 private:
  bool StillAt(int level, int parent) const {
    struct stat info;
    return fstatat(parent, names[level], &info, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISDIR(info.st_mode) && info.st_dev == devices[level] && info.st_ino == inodes[level];
  }

  int count = 0;
  Component names[kLevels];
  int fds[kLevels];
  dev_t devices[kLevels];
  ino_t inodes[kLevels];
};

thread_local WalkedDirectories walked;

// WalkBeneath with a final component, through the directories kept for
// this thread: sets `*directory` to the one reached (AT_FDCWD for a name
// without a directory part), and `*owned` when it is the caller's to close
// (a name deeper than the levels kept). Returns 0.
int WalkBeneathKept(const char* name, Component last, int* directory, bool* owned,
                    Missing missing = Missing::kMake) {
  *owned = false;
  if (name[0] == '/' || ClimbsOut(name)) return -EINVAL;
  int reached = AT_FDCWD;
  int level = 0;
  Component component;
  const char* rest = name;
  int found = NextComponent(&rest, component);
  while (found > 0 && *rest != '\0') {
    if (level == WalkedDirectories::kLevels) {
      reached = WalkBeneath(name, last, missing);
      if (reached < 0) return reached;
      *directory = reached;
      *owned = true;
      return 0;
    }
    const int next = walked.Step(level++, reached, component, missing == Missing::kMake);
    if (next == -ENOENT && missing == Missing::kStop) break;
    if (next < 0) return next;
    reached = next;
    found = NextComponent(&rest, component);
  }
  if (found < 0) return found;
  std::memcpy(last, component, sizeof(Component));
  *directory = reached;
  return 0;
}

// Creation is tried first: only a name already taken costs the removal.
int ReplaceFileAt(int directory, const char* component) {
  if (component[0] == '\0') return -ENOENT;
  if (IsDotOrDotDot(component, std::strlen(component))) return -EISDIR;
  const int flags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | kOpenFlags;
  for (int attempt = 0; attempt < kReplaceAttempts; ++attempt) {
    const int fd = openat(directory, component, flags, kNewFileMode);
    if (fd >= 0) return fd;
    if (errno == EINTR) continue;
    if (errno != EEXIST) return Failure();
    if (unlinkat(directory, component, 0) != 0 && errno != ENOENT) return Failure();
  }
  return -EEXIST;
}

}  // namespace

void ForgetWalkedDirectories() {
  walked.Forget(0);
}

namespace {

// Runs `act(directory, last)` on the file a relative name names, its
// directories walked beneath the current one (made where missing, never
// followed through links); a name ending in '/' names no file.
template <class Act>
int AtFileBeneath(const char* name, Act act) {
  HostName host(name);
  if (host.error()) return host.error();
  const size_t length = std::strlen(host.text());
  if (length > 0 && host.text()[length - 1] == '/') return -EISDIR;
  Component last;
  int directory = AT_FDCWD;
  bool owned = false;
  const int walk = WalkBeneathKept(host.text(), last, &directory, &owned);
  if (walk < 0) return walk;
  const int result = act(directory, last);
  if (owned) close(directory);
  return result;
}

}  // namespace

int CreateFileBeneath(const char* name) {
  return AtFileBeneath(name, [](int directory, const char* last) {
    return ReplaceFileAt(directory, last);
  });
}

namespace {

// The last component of a host name as a file's name: "" for an empty name
// and -EISDIR for one that names a directory ("a/", ".", "..").
int CheckFileComponent(const char* text) {
  const char* slash = std::strrchr(text, '/');
  const char* last = slash ? slash + 1 : text;
  if (slash && last[0] == '\0') return -EISDIR;
  if (text[0] == '\0') return -ENOENT;
  return IsDotOrDotDot(last, std::strlen(last)) ? -EISDIR : 0;
}

// True when `component` of `directory`, links followed, is the file `kept`
// names.
bool StandsFor(int directory, const char* component, const char* kept) {
  struct stat standing;
  struct stat keptInfo;
  return fstatat(directory, component, &standing, 0) == 0 && StatName(kept, &keptInfo) == 0 &&
         standing.st_dev == keptInfo.st_dev && standing.st_ino == keptInfo.st_ino;
}

// Names the unnamed file of `fd` `component` in `directory`; whatever file
// or link stood there is removed first, never written through, unless it
// is `kept`'s file (returns 1). A new name costs the link alone.
int ReplaceWithDescriptorAt(int fd, int directory, const char* component, const char* kept,
                            int* replaced) {
  if (component[0] == '\0') return -ENOENT;
  if (IsDotOrDotDot(component, std::strlen(component))) return -EISDIR;
  CountChange();
  for (int attempt = 0; attempt < kReplaceAttempts; ++attempt) {
    const int result = LinkDescriptor(fd, directory, component);
    if (result != -EEXIST) return result;
    if (kept != nullptr && StandsFor(directory, component, kept)) return 1;
    if (replaced != nullptr && *replaced == -1) {
      *replaced = openat(directory, component, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    }
    if (unlinkat(directory, component, 0) != 0 && errno != ENOENT) return Failure();
  }
  return -EEXIST;
}

}  // namespace

int CreateUnnamedFileBeneath(const char* name) {
  HostName host(name);
  if (host.error()) return host.error();
  if (int refused = CheckFileComponent(host.text())) return refused;
  Component last;
  int directory = AT_FDCWD;
  bool owned = false;
  const int walk = WalkBeneathKept(host.text(), last, &directory, &owned, Missing::kStop);
  if (walk < 0) return walk;
  int fd;
  do {
    fd = openat(directory, ".", O_TMPFILE | O_RDWR | kOpenFlags, kNewFileMode);
  } while (fd < 0 && errno == EINTR);
  // EISDIR and EINVAL: a kernel or file system that knows no O_TMPFILE.
  if (fd < 0) {
    fd = errno == EISDIR || errno == EINVAL || errno == EOPNOTSUPP ? -EOPNOTSUPP : Failure();
  }
  if (owned) close(directory);
  return fd;
}

int LinkUnnamedFileBeneath(int fd, const char* name, const char* kept, int* replaced) {
  return AtFileBeneath(name, [&](int directory, const char* last) {
    return ReplaceWithDescriptorAt(fd, directory, last, kept, replaced);
  });
}

int OpenDescriptorLimit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > INT_MAX) return INT_MAX;
  return static_cast<int>(limit.rlim_cur);
}

namespace {

// Replaces whatever file or link stands under `component` of `directory`
// with a symbolic link to `target`.
int ReplaceLinkAt(int directory, const char* component, const char* target) {
  if (component[0] == '\0') return -ENOENT;
  if (IsDotOrDotDot(component, std::strlen(component))) return -EISDIR;
  for (int attempt = 0; attempt < kReplaceAttempts; ++attempt) {
    if (unlinkat(directory, component, 0) != 0 && errno != ENOENT) return Failure();
    if (symlinkat(target, directory, component) == 0) return 0;
    if (errno != EEXIST) return Failure();
  }
  return -EEXIST;
}

}  // namespace

int CreateLinkBeneath(const char* name, const char* target) {
  HostName host(name);
  if (host.error()) return host.error();
  if (!target || target[0] == '\0') return -EINVAL;
  const size_t length = std::strlen(host.text());
  if (length > 0 && host.text()[length - 1] == '/') return -EISDIR;
  if (host.text()[0] == '/') {
    char parent[PATH_MAX];
    if (int error = DirectoryHolding(host.text(), parent)) return error;
    const int directory = open(parent, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) return Failure();
    const int result = ReplaceLinkAt(directory, std::strrchr(host.text(), '/') + 1, target);
    close(directory);
    return result;
  }
  Component last;
  const int directory = WalkBeneath(host.text(), last);
  if (directory < 0) return directory;
  const int result = ReplaceLinkAt(directory, last, target);
  close(directory);
  return result;
}

int RemoveFileBeneath(const char* name) {
  HostName host(name);
  if (host.error()) return host.error();
  Component last;
  const int directory = WalkBeneath(host.text(), last, Missing::kFail);
  if (directory < 0) return directory;
  int result = last[0] == '\0' ? -EISDIR : 0;
  if (result == 0) {
    CountChange();
    if (unlinkat(directory, last, 0) != 0) result = Failure();
  }
  close(directory);
  return result;
}

int SetDirectoryModeBeneath(const char* name, uint32_t mode, bool special, int64_t seconds) {
  HostName host(name);
  if (host.error()) return host.error();
  Component last;
  const int parent = WalkBeneath(host.text(), last);
  if (parent < 0) return parent;
  const int fd = last[0] == '\0'
                     ? dup(parent)
                     : openat(parent, last, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  const int opened = fd < 0 ? Failure() : 0;
  close(parent);
  if (opened < 0) return opened;
  int result = SetPermissionBits(fd, mode, special);
  if (result == 0 && seconds != kNoSeconds) result = SetModificationSeconds(fd, seconds);
  close(fd);
  return result;
}

int MakeDirectoriesBeneath(const char* name) {
  HostName host(name);
  if (host.error()) return host.error();
  const int directory = WalkBeneath(host.text(), nullptr);
  if (directory < 0) return directory;
  close(directory);
  return 0;
}

int SameFile(const char* first, const char* second) {
  struct stat one;
  struct stat two;
  int result = StatName(first, &one);
  if (result < 0) return result;
  result = StatName(second, &two);
  if (result < 0) return result;
  return one.st_dev == two.st_dev && one.st_ino == two.st_ino ? 1 : 0;
}

// ---- Directory search ----------------------------------------------------

// The names of one directory that match the file-name pattern, sorted; the
// kinds of entries (which need a stat each) are judged one by one as
// FindNext reaches them.
struct FindSearch {
  char* directory;  // host form, ending in '/', or "" for the current directory
  size_t directoryLength;
  char* names;  // the matching names, each with its terminator
  size_t namesSize;
  size_t namesCapacity;
  size_t* starts;  // offsets of the names in `names`, in byte order after sorting
  size_t count;
  size_t capacity;
  size_t next;
  uint8_t mask;
  bool showHidden;
};

namespace {

// '*' any run, '?' any one character, everything else itself; `pattern` ends
// at `patternEnd`. One backtracking point is enough for '*': a later star
// supersedes an earlier one.
bool WildMatch(const char* pattern, const char* patternEnd, const char* name) {
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*name) {
    if (pattern < patternEnd && *pattern == '*') {
      star = pattern++;
      resume = name;
    } else if (pattern < patternEnd && (*pattern == '?' || *pattern == *name)) {
      ++pattern;
      ++name;
    } else if (star) {
      pattern = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (pattern < patternEnd && *pattern == '*')
    ++pattern;
  return pattern == patternEnd;
}

// The DOS rule on top: a name without a dot has an empty extension, which a
// trailing ".*" matches ('*.*' matches every name, 'README.*' matches 'README').
bool DosMatch(const char* pattern, const char* name) {
  const size_t length = std::strlen(pattern);
  if (WildMatch(pattern, pattern + length, name)) return true;
  return length >= 2 && pattern[length - 2] == '.' && pattern[length - 1] == '*' &&
         !std::strchr(name, '.') && WildMatch(pattern, pattern + length - 2, name);
}

void EndSearch(FindRecord* record) {
  FindSearch* search = record->search;
  record->search = nullptr;
  record->name = "";
  record->attributes = 0;
  if (!search) return;
  Free(search->directory);
  Free(search->names);
  Free(search->starts);
  Free(search);
}

bool AddName(FindSearch* search, const char* name) {
  const size_t size = std::strlen(name) + 1;
  if (search->namesSize + size > search->namesCapacity) {
    const size_t capacity = std::max(search->namesCapacity * 2, search->namesSize + size + 256);
    char* grown = static_cast<char*>(Reallocate(search->names, capacity));
    if (!grown) return false;
    search->names = grown;
    search->namesCapacity = capacity;
  }
  if (search->count == search->capacity) {
    const size_t capacity = std::max<size_t>(search->capacity * 2, 32);
    size_t* grown = static_cast<size_t*>(Reallocate(search->starts, capacity * sizeof(size_t)));
    if (!grown) return false;
    search->starts = grown;
    search->capacity = capacity;
  }
  std::memcpy(search->names + search->namesSize, name, size);
  search->starts[search->count++] = search->namesSize;
  search->namesSize += size;
  return true;
}

// Reads the matching names of the directory into the search.
int CollectNames(FindSearch* search, const char* filePattern) {
  DIR* directory = opendir(search->directoryLength ? search->directory : ".");
  if (!directory) return Failure();
  int result = 0;
  for (;;) {
    errno = 0;
    const struct dirent* entry = readdir(directory);
    if (!entry) {
      if (errno != 0) result = Failure();
      break;
    }
    if (DosMatch(filePattern, entry->d_name) && !AddName(search, entry->d_name)) {
      result = -ENOMEM;
      break;
    }
  }
  closedir(directory);
  if (result < 0) return result;
  const char* names = search->names;
  std::sort(search->starts, search->starts + search->count, [names](size_t a, size_t b) {
    return std::strcmp(names + a, names + b) < 0;  // strcmp compares bytes as unsigned
  });
  return 0;
}

// The attribute byte of a found entry. A link to a directory counts as
// system, so that no search reports it as a directory; a dangling link too.
// Returns 0, or the negated errno of a name that cannot be looked up.
int FoundAttributes(const FindSearch* search, const char* name, uint8_t* attributes) {
  char path[PATH_MAX];
  const size_t length = std::strlen(name);
  if (search->directoryLength + length >= sizeof path) return -ENAMETOOLONG;
  std::memcpy(path, search->directory, search->directoryLength);
  std::memcpy(path + search->directoryLength, name, length + 1);
  struct stat info;
  if (lstat(path, &info) != 0) return Failure();
  if (S_ISLNK(info.st_mode)) {
    struct stat target;
    if (stat(path, &target) != 0 || S_ISDIR(target.st_mode)) {
      *attributes =
          static_cast<uint8_t>(kAttributeSystem | (NameIsHidden(name) ? kAttributeHidden : 0));
      return 0;
    }
    info = target;
  }
  *attributes = AttributesOf(info, name);
  return 0;
}

bool Wanted(const FindSearch* search, uint8_t attributes) {
  uint8_t kinds = attributes & (kAttributeHidden | kAttributeSystem | kAttributeDirectory);
  if (search->showHidden) kinds &= static_cast<uint8_t>(~kAttributeHidden);
  return (kinds & ~search->mask) == 0;
}

std::atomic<bool> scanForced(false);

// Only '*' and '?' are wildcards here ('[' is an ordinary character), so a
// pattern without them matches no name but the one it spells.
bool IsLiteral(const char* filePattern) {
  return filePattern[0] != '\0' && !std::strpbrk(filePattern, "*?") && !scanForced.load();
}

// A literal pattern is answered by looking up its one name instead of reading
// the directory: the cost of a search then no longer grows with the size of
// the directory. The name is kept in the search, as a scan would keep it.
int FindLiteral(FindRecord* record, const char* name) {
  FindSearch* search = record->search;
  if (!AddName(search, name)) return -ENOMEM;
  search->next = search->count;
  uint8_t attributes = 0;
  const int found = FoundAttributes(search, search->names, &attributes);
  // A component too long for any directory is a name no directory holds.
  if (found == -ENAMETOOLONG) return -ENOENT;
  if (found < 0) return found;
  if (!Wanted(search, attributes)) return -ENOENT;
  record->attributes = attributes;
  record->name = search->names;
  return 0;
}

}  // namespace

FindRecord* NewFindRecord() {
  FindRecord* record = static_cast<FindRecord*>(Allocate(sizeof(FindRecord)));
  if (!record) return nullptr;
  record->attributes = 0;
  record->name = "";
  record->search = nullptr;
  return record;
}

void DeleteFindRecord(FindRecord* record) {
  if (!record) return;
  EndSearch(record);
  Free(record);
}

int FindFirst(const char* pattern, uint8_t mask, FindRecord* record) {
  if (!record) return -EINVAL;
  EndSearch(record);
  HostName host(pattern);
  if (host.error()) return host.error();
  const char* text = host.text();
  const char* lastSeparator = std::strrchr(text, '/');
  const size_t directoryLength = lastSeparator ? static_cast<size_t>(lastSeparator - text) + 1 : 0;

  FindSearch* search = static_cast<FindSearch*>(Allocate(sizeof(FindSearch)));
  if (!search) return -ENOMEM;
  std::memset(search, 0, sizeof *search);
  record->search = search;
  search->directory = DuplicateText(text, directoryLength + 1);
  if (!search->directory) {
    EndSearch(record);
    return -ENOMEM;
  }
  search->directory[directoryLength] = '\0';
  search->directoryLength = directoryLength;
  search->mask = mask;
  const char* filePattern = text + directoryLength;
  search->showHidden = filePattern[0] == '.';

  const bool literal = IsLiteral(filePattern);
  const int result = literal ? FindLiteral(record, filePattern) : CollectNames(search, filePattern);
  if (result < 0) {
    EndSearch(record);
    return result;
  }
  return literal ? 0 : FindNext(record);
}

void ForceDirectoryScan(bool force) {
  scanForced.store(force);
}

int FindNext(FindRecord* record) {
  if (!record || !record->search) return -ENOENT;
  FindSearch* search = record->search;
  while (search->next < search->count) {
    const char* name = search->names + search->starts[search->next++];
    uint8_t attributes = 0;
    // A name that cannot be looked up has gone since the directory was read.
    if (FoundAttributes(search, name, &attributes) < 0 || !Wanted(search, attributes)) continue;
    record->attributes = attributes;
    record->name = name;
    return 0;
  }
  record->name = "";
  record->attributes = 0;
  return -ENOENT;
}

}  // namespace qn
