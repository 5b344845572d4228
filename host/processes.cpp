// Processes on POSIX: getpid, and kill with signal 0 to ask for existence.
#include "host/processes.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace qn {

int64_t CurrentProcessId() {
  return static_cast<int64_t>(getpid());
}

bool ProcessIsGone(int64_t id) {
  if (id <= 0 || static_cast<int64_t>(static_cast<pid_t>(id)) != id) return false;
  return kill(static_cast<pid_t>(id), 0) != 0 && errno == ESRCH;
}

}  // namespace qn
