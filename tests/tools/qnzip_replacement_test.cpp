// qnzip replacing and first making archives next to other runs: the
// temporary file a kill at the final rename leaves, create over an archive
// that appends are changing, and first appends to an archive that does not
// exist yet, all with real processes.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "scratch_tree.h"
#include "tool_runner.h"

namespace {

using tooltest::Contains;
using tooltest::NoisyBytes;
using tooltest::Outcome;
using tooltest::ReadFile;
using tooltest::WriteFile;

class QnzipReplacementTest : public tooltest::ScratchTree {
 protected:
  void SetUp() override {
    WriteFile(Path("old/a.txt"), std::string(30000, 'a'));
    WriteFile(Path("old/b.bin"), NoisyBytes(40000, 1));
    WriteFile(Path("new/c.bin"), NoisyBytes(50000, 2));
  }

  // The names beside the archive that a run of qnzip made for itself.
  std::vector<std::string> Temporaries() const {
    std::vector<std::string> found;
    for (const std::string& name : tooltest::FilesUnder(root)) {
      if (Contains(name, ".qn-")) found.push_back(name);
    }
    return found;
  }

  // qnzip under strace, with `injection` (an -e inject= value) on `call`.
  Outcome Traced(const std::string& call, const std::string& injection,
                 const std::vector<std::string>& arguments) {
    // A leak checker cannot run under a tracer.
    std::vector<std::string> command = {tooltest::FindProgram("env"),
                                        "ASAN_OPTIONS=detect_leaks=0",
                                        tooltest::FindProgram("strace"),
                                        "-qq",
                                        "-o",
                                        "/dev/null",
                                        "-e",
                                        "trace=" + call,
                                        "-e",
                                        "inject=" + call + ":" + injection,
                                        QNZIP_PATH};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return tooltest::Run(command, root);
  }

  void ExpectSoundArchive(const std::string& name) {
    EXPECT_EQ(Qnzip({"test", "-q", name}).exitCode, 0);
    if (Have("unzip")) {
      EXPECT_EQ(tooltest::Run({tooltest::FindProgram("unzip"), "-tqq", name}, root).exitCode, 0);
    }
  }
};

// A create killed at its rename has named its new archive beside the old
// one; whichever command opens the archive next removes that file.
TEST_F(QnzipReplacementTest, TheNextCommandRemovesTheTemporaryAKillAtTheRenameLeft) {
  if (!tooltest::CanTrace(tooltest::FindProgram("strace"), root)) GTEST_SKIP() << "no strace";
  const std::vector<std::vector<std::string>> nextCommands = {
      {"list", "t.zip"},
      {"test", "-q", "t.zip"},
      {"append", "-q", "t.zip", "new/c.bin"},
      {"extract", "-q", "-d", "out", "t.zip"}};
  for (const std::vector<std::string>& next : nextCommands) {
    SCOPED_TRACE(next[0]);
    std::filesystem::remove(Path("t.zip"));
    ASSERT_EQ(Qnzip({"create", "-q", "-r", "t.zip", "old"}).exitCode, 0);
    const std::string before = ReadFile(Path("t.zip"));
    const Outcome killed =
        Traced("rename", "signal=KILL:when=1", {"create", "-q", "-r", "t.zip", "new"});
    ASSERT_EQ(killed.signal, SIGKILL) << killed.err;
    ASSERT_EQ(Temporaries().size(), 1u) << "the kill left the new archive named beside";
    EXPECT_EQ(ReadFile(Path("t.zip")), before);

    const Outcome run = Qnzip(next);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(Temporaries().empty());
    ExpectSoundArchive("t.zip");
  }
}

// True when another process holds a lock on the file of `name` (probed with
// an open file description lock of its own, released at once).
bool LockedByAnother(const std::string& name) {
  const int fd = open(name.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  const bool locked = fcntl(fd, F_OFD_SETLK, &lock) != 0;
  close(fd);
  return locked;
}

// Appends that start while create or copy builds the archive that replaces
// theirs wait for its lock and then add to the new archive: every entry an
// append reports as added is in the final one. The replacement is held for
// a moment before its rename (a delay strace injects at its sync), long
// enough for the appends to overlap it.
TEST_F(QnzipReplacementTest, AppendsOverlappingAReplacementKeepEveryEntryTheyReport) {
  if (!tooltest::CanTrace(tooltest::FindProgram("strace"), root)) GTEST_SKIP() << "no strace";
  const int kAppends = 4;
  for (int index = 0; index < kAppends; ++index) {
    WriteFile(Path("add" + std::to_string(index) + ".bin"), NoisyBytes(20000, 40 + index));
  }
  ASSERT_EQ(Qnzip({"create", "-q", "-r", "source.zip", "new"}).exitCode, 0);
  const std::vector<std::string> replacements[] = {
      {"create", "-q", "-r", "t.zip", "new"},
      {"copy", "-q", "source.zip", "t.zip", "*"},
  };
  for (const std::vector<std::string>& replacement : replacements) {
    SCOPED_TRACE(replacement[0]);
    ASSERT_EQ(Qnzip({"create", "-q", "-r", "t.zip", "old"}).exitCode, 0);
    std::vector<std::string> command = {tooltest::FindProgram("env"),
                                        "ASAN_OPTIONS=detect_leaks=0",
                                        tooltest::FindProgram("strace"),
                                        "-qq",
                                        "-o",
                                        "/dev/null",
                                        "-e",
                                        "trace=fsync",
                                        "-e",
                                        "inject=fsync:delay_enter=3000000:when=1",
                                        QNZIP_PATH};
    command.insert(command.end(), replacement.begin(), replacement.end());
    const pid_t replacing = tooltest::Start(command, root);
    // Until the replacement holds the archive's lock (one that takes no lock
    // is given a second, then the appends overlap its delay all the same).
    for (int probe = 0; probe < 100 && !LockedByAnother(Path("t.zip")); ++probe)
      usleep(10000);

    std::vector<pid_t> appends;
    for (int index = 0; index < kAppends; ++index) {
      appends.push_back(tooltest::Start(
          {QNZIP_PATH, "append", "-q", "t.zip", "add" + std::to_string(index) + ".bin"}, root));
    }
    std::vector<Outcome> appended;
    for (pid_t append : appends)
      appended.push_back(tooltest::Wait(append));
    ASSERT_EQ(tooltest::Wait(replacing).exitCode, 0);

    const Outcome listed = Qnzip({"list", "t.zip"});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_TRUE(Contains(listed.out, "new/c.bin"));
    EXPECT_FALSE(Contains(listed.out, "old/a.txt")) << "the old archive was replaced";
    int added = 0;
    for (int index = 0; index < kAppends; ++index) {
      SCOPED_TRACE(testing::Message() << "append " << index);
      if (appended[index].exitCode != 0) continue;  // gave up waiting: reported, not lost
      ++added;
      EXPECT_TRUE(Contains(listed.out, "add" + std::to_string(index) + ".bin"));
    }
    EXPECT_GT(added, 0);
    ExpectSoundArchive("t.zip");
  }
}

// Appends to an archive that does not exist yet all start by making it: the
// first one's archive takes the name, and each of the others appends to it.
TEST_F(QnzipReplacementTest, FirstAppendsRacingForANewArchiveKeepEveryFile) {
  const int kAppends = 8;
  for (int index = 0; index < kAppends; ++index) {
    WriteFile(Path("f" + std::to_string(index) + ".bin"), NoisyBytes(100000, 70 + index));
  }
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    std::filesystem::remove(Path("n.zip"));
    std::vector<pid_t> appends;
    for (int index = 0; index < kAppends; ++index) {
      appends.push_back(tooltest::Start(
          {QNZIP_PATH, "append", "-q", "n.zip", "f" + std::to_string(index) + ".bin"}, root));
    }
    std::vector<Outcome> appended;
    for (pid_t append : appends)
      appended.push_back(tooltest::Wait(append));
    const Outcome listed = Qnzip({"list", "n.zip"});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    for (int index = 0; index < kAppends; ++index) {
      SCOPED_TRACE(testing::Message() << "append " << index);
      EXPECT_EQ(appended[index].exitCode, 0);
      EXPECT_TRUE(Contains(listed.out, "f" + std::to_string(index) + ".bin"));
    }
    ExpectSoundArchive("n.zip");
    EXPECT_TRUE(Temporaries().empty());
  }
}

// Every command that builds a new archive over an existing one gives it the
// old one's permission bits, so that a private archive stays private.
TEST_F(QnzipReplacementTest, ReplacingAnArchiveKeepsItsPermissions) {
  ASSERT_EQ(Qnzip({"create", "-q", "-r", "source.zip", "new"}).exitCode, 0);
  const std::vector<std::string> replacements[] = {
      {"create", "-q", "-r", "t.zip", "new"},
      {"append", "-q", "-u", "-r", "t.zip", "old"},
      {"delete", "-q", "t.zip", "old/a.txt"},
      {"copy", "-q", "source.zip", "t.zip", "*"},
  };
  for (const std::vector<std::string>& replacement : replacements) {
    SCOPED_TRACE(replacement[0]);
    ASSERT_EQ(Qnzip({"create", "-q", "-r", "t.zip", "old"}).exitCode, 0);
    ASSERT_EQ(chmod(Path("t.zip").c_str(), 0640), 0);
    if (replacement[0] == "append") WriteFile(Path("old/a.txt"), std::string(30001, 'a'));
    const Outcome replaced = Qnzip(replacement);
    ASSERT_EQ(replaced.exitCode, 0) << replaced.err;
    struct stat info;
    ASSERT_EQ(stat(Path("t.zip").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    ExpectSoundArchive("t.zip");
  }
}

// copy holds its source's lock from the directory read to the end, so it
// waits out the appends that are changing the source instead of failing at
// its second look; a copy onto itself replaces the archive as delete does.
TEST_F(QnzipReplacementTest, CopyWaitsForItsSourceAndCopiesOntoItself) {
  const int kAppends = 30;
  for (int index = 0; index < kAppends; ++index) {
    WriteFile(Path("add" + std::to_string(index) + ".txt"), std::string(3000, 'a' + index % 26));
  }
  ASSERT_EQ(Qnzip({"create", "-q", "-r", "t.zip", "old"}).exitCode, 0);
  std::string appends;
  for (int index = 0; index < kAppends; ++index) {
    appends += std::string(QNZIP_PATH) + " append -q t.zip add" + std::to_string(index) + ".txt; ";
  }
  const pid_t appending = tooltest::Start({tooltest::FindProgram("sh"), "-c", appends}, root);
  for (int copy = 0; copy < 5; ++copy) {
    SCOPED_TRACE(testing::Message() << "copy " << copy);
    const Outcome copied = Qnzip({"copy", "-q", "t.zip", "out.zip", "*"});
    EXPECT_EQ(copied.exitCode, 0) << copied.err;
  }
  ASSERT_EQ(tooltest::Wait(appending).exitCode, 0);

  const Outcome itself = Qnzip({"copy", "-q", "t.zip", "t.zip", "old/*"});
  ASSERT_EQ(itself.exitCode, 0) << itself.err;
  const Outcome listed = Qnzip({"list", "t.zip"});
  EXPECT_TRUE(Contains(listed.out, "old/a.txt"));
  EXPECT_FALSE(Contains(listed.out, "new/c.bin"));
  ExpectSoundArchive("t.zip");
}

}  // namespace
