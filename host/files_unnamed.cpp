// Unnamed files on POSIX (O_TMPFILE) and the links that give files their
// names: a file made without a name takes one only when it is complete, so
// that no name ever shows it half written.
#include "host/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

#include "host/files_internal.h"

namespace qn {

int LinkFile(const char* existing, const char* link) {
  HostName from(existing);
  HostName to(link);
  if (from.error()) return from.error();
  if (to.error()) return to.error();
  CountChange();
  return ::link(from.text(), to.text()) == 0 ? 0 : Failure();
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

// A link of the descriptor itself needs CAP_DAC_READ_SEARCH; without it the
// link goes through the descriptor's entry in /proc, which needs none.
int LinkDescriptor(int fd, int directory, const char* name) {
  if (linkat(fd, "", directory, name, AT_EMPTY_PATH) == 0) return 0;
  if (errno != EPERM && errno != ENOENT) return Failure();
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  return linkat(AT_FDCWD, path, directory, name, AT_SYMLINK_FOLLOW) == 0 ? 0 : Failure();
}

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

int WriteNewDurableFile(const char* name, const void* data, int32_t count) {
  HostName host(name);
  if (host.error()) return host.error();
  int fd = CreateUnnamedFile(name);
  bool named = false;
  if (fd == -EOPNOTSUPP) {
    fd = CreateNewFile(name);
    named = true;
  }
  if (fd < 0) return fd;
  int result = WriteAt(fd, data, count, 0);
  if (result >= 0) result = SyncFile(fd);
  if (result >= 0 && !named) {
    CountChange();
    result = LinkDescriptor(fd, AT_FDCWD, host.text());
    named = result == 0;
  }
  const int closed = CloseFile(fd);
  if (result >= 0) result = closed;
  if (result >= 0) result = SyncDirectoryOf(name);
  // Only a name this call gave is taken back.
  if (result < 0 && named) RemoveFile(name);
  return result < 0 ? result : 0;
}

}  // namespace qn
