// Kills a job at a chosen change of a file, in a child process, so that
// tests can check what every moment of a job leaves behind.
#ifndef QUARNELITE_TESTS_ARCHIVE_KILL_HELPERS_H_
#define QUARNELITE_TESTS_ARCHIVE_KILL_HELPERS_H_

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "host/files.h"

namespace archivetest {

// Runs `job` in a child that the host layer kills at its `change`-th change
// of a file (never with 0). True when the child was killed; a child that
// ran to its end must have had `job` succeed.
inline bool KilledAtChange(int64_t change, const std::function<bool()>& job) {
  const pid_t child = fork();
  if (child == 0) {
    qn::KillAtChangeForTesting(change);
    _exit(job() ? 0 : 1);
  }
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, 0), child);
  if (WIFSIGNALED(status)) {
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    return true;
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the job failed unkilled";
  return false;
}

}  // namespace archivetest

#endif  // QUARNELITE_TESTS_ARCHIVE_KILL_HELPERS_H_
