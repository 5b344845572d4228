// What the host file sources (host/files*.cpp) share: the name form the
// operating system takes, the flags and modes of new files, the crash tests'
// change counter and a few name and status helpers. Private to host/.
#ifndef QUARNELITE_HOST_FILES_INTERNAL_H_
#define QUARNELITE_HOST_FILES_INTERNAL_H_

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qn {

const int kOpenFlags = O_CLOEXEC | O_NOCTTY;
const mode_t kNewFileMode = 0666;
const mode_t kNewDirectoryMode = 0777;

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

// The negated errno of the call that just failed.
int Failure();

// Counts one change to a file for the crash tests' countdown
// (KillAtChangeForTesting), and dies at the one it kills at.
void CountChange();

// Opens a name with `flags` and kOpenFlags (mode kNewFileMode for a new
// file), retrying after signals. Returns the descriptor.
int OpenRetrying(const char* name, int flags);

// The component of `length` bytes at `name` is '.' or '..'.
bool IsDotOrDotDot(const char* name, size_t length);

// Hidden: the last component of the name (trailing separators aside) begins
// with '.', and is not '.' or '..'.
bool NameIsHidden(const char* name);

// The DOS attribute byte of a file's status; `name` supplies the hidden bit.
uint8_t AttributesOf(const struct stat& info, const char* name);

// The status of the file a name leads to (links followed). Returns 0.
int StatName(const char* name, struct stat* info);

// The directory that holds the host name `text`: its part before the last
// '/' ("/" for a name at the root, "." for one without a directory).
// Returns 0, or -ENAMETOOLONG.
int DirectoryHolding(const char* text, char (&directory)[PATH_MAX]);

// Gives the file of the descriptor `fd` the name `name` in `directory`
// (AT_FDCWD for the current one). Returns 0; -EEXIST where the name is taken.
int LinkDescriptor(int fd, int directory, const char* name);

}  // namespace qn

#endif  // QUARNELITE_HOST_FILES_INTERNAL_H_
