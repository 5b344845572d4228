// Marks on files (user extended attributes) and the real path of a name: what
// lets a job find what belongs to a file whatever name it was opened by.
#include "host/files.h"

#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "host/files_internal.h"

namespace qn {

namespace {

// File systems answer "no such attributes here" in either word.
int MarkFailure() {
  const int error = Failure();
  return error == -EOPNOTSUPP ? -ENOTSUP : error;
}

}  // namespace

int ReadFileMark(int fd, const char* key, char* value, int32_t size) {
  if (key == nullptr || value == nullptr || size <= 0) return -EINVAL;
  const ssize_t length = fgetxattr(fd, key, value, static_cast<size_t>(size - 1));
  if (length < 0) return MarkFailure();
  value[length] = '\0';
  return static_cast<int>(length);
}

int WriteFileMark(int fd, const char* key, const char* value) {
  if (key == nullptr || value == nullptr) return -EINVAL;
  CountChange();
  if (fsetxattr(fd, key, value, std::strlen(value), 0) == 0) return 0;
  return MarkFailure();
}

int RealPathOf(const char* name, char (&path)[PATH_MAX]) {
  HostName host(name);
  if (host.error()) return host.error();
  return realpath(host.text(), path) != nullptr ? 0 : Failure();
}

}  // namespace qn
