// The host file layer on POSIX: descriptors, positioned transfers, file
// status and attributes, renames and removals, locks, and the helpers the
// other host file sources share (files_internal.h). Syncs and durable
// writes (files_sync.cpp), unnamed files (files_unnamed.cpp), the walk
// beneath the current directory (files_beneath.cpp) and the directory
// search (files_search.cpp) have files of their own.
//
// Every function answers the negated errno of its failure, so that the cause
// survives whatever the caller does before it looks at it. Names pass through
// HostName, which turns '\' into '/' on the stack (no allocation), so that
// callers' allocation counts stay what their own code makes them.
#include "host/files.h"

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
#include <cstdio>
#include <cstring>

#include "foundation/path.h"
#include "host/files_internal.h"

namespace qn {

namespace {

const int32_t kLargestPosition = INT32_MAX;
const mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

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

}  // namespace

int Failure() {
  return -errno;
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

int StatName(const char* name, struct stat* info) {
  HostName host(name);
  if (host.error()) return host.error();
  return stat(host.text(), info) == 0 ? 0 : Failure();
}

namespace {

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
  status->modifiedNanoseconds = static_cast<int32_t>(info.st_mtim.tv_nsec);
  return 0;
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

int64_t SecondsOfDosTime(uint16_t dosDate, uint16_t dosTime) {
  struct tm local = {};
  local.tm_sec = (dosTime & 0x1F) * 2;
  local.tm_min = (dosTime >> 5) & 0x3F;
  local.tm_hour = (dosTime >> 11) & 0x1F;
  local.tm_mday = dosDate & 0x1F;
  local.tm_mon = ((dosDate >> 5) & 0x0F) - 1;
  local.tm_year = ((dosDate >> 9) & 0x7F) + 80;
  local.tm_isdst = -1;  // let the host's rules say whether summer time applies
  const time_t when = mktime(&local);
  if (when == static_cast<time_t>(-1)) return kNoSeconds;  // no DOS time is 1969
  return static_cast<int64_t>(when);
}

int SetModificationTime(int fd, uint16_t dosDate, uint16_t dosTime) {
  const int64_t seconds = SecondsOfDosTime(dosDate, dosTime);
  if (seconds == kNoSeconds) return -EINVAL;
  return SetModificationSeconds(fd, seconds);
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

void KillAtChangeForTesting(int64_t count) {
  changesBeforeKill.store(count > 0 ? count : 0);
}

int CreateDirectory(const char* name) {
  HostName host(name);
  if (host.error()) return host.error();
  return mkdir(host.text(), kNewDirectoryMode) == 0 ? 0 : Failure();
}

int OpenDescriptorLimit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > INT_MAX) return INT_MAX;
  return static_cast<int>(limit.rlim_cur);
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

}  // namespace qn
