// qnzip under stress: two appends to one archive at the same moment, and
// create, delete and append killed (SIGKILL, through strace's fault
// injection) at every call of each kind that changes a file; appends killed
// under one name of the archive and recovered under another; files named
// like journals that qnzip leaves alone.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "scratch_tree.h"
#include "tool_runner.h"

namespace {

using tooltest::Outcome;
using tooltest::NoisyBytes;
using tooltest::ReadFile;
using tooltest::WriteFile;

class QnzipSafetyTest : public tooltest::ScratchTree {
 protected:
  // The journals (".NAME.DEVICE-INODE.qnjournal") in the tree's top and
  // "sub" directories.
  std::vector<std::string> Journals() const {
    std::vector<std::string> found;
    for (const std::string& directory : {root, Path("sub")}) {
      if (!std::filesystem::is_directory(directory)) continue;
      for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 10 && name.compare(name.size() - 10, 10, ".qnjournal") == 0) {
          found.push_back(entry.path().string());
        }
      }
    }
    return found;
  }
  void RemoveJournals() const {
    for (const std::string& journal : Journals())
      std::filesystem::remove(journal);
  }
  // `arguments` run by qnzip under strace, killed at the `n`-th `call`.
  Outcome KilledAt(const char* call, int n, const std::vector<std::string>& arguments) {
    // A leak checker cannot run under a tracer.
    std::vector<std::string> command = {
        tooltest::FindProgram("env"),
        "ASAN_OPTIONS=detect_leaks=0",
        tooltest::FindProgram("strace"),
        "-qq",
        "-o",
        "/dev/null",
        "-e",
        std::string("trace=") + call,
        "-e",
        std::string("inject=") + call + ":signal=KILL:when=" + std::to_string(n),
        QNZIP_PATH};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return tooltest::Run(command, root);
  }

  void SetUp() override {
    WriteFile(Path("old/a.txt"), std::string(30000, 'a'));
    WriteFile(Path("old/b.bin"), NoisyBytes(40000, 1));
    WriteFile(Path("old/c.txt"), "the third file\n");
    WriteFile(Path("new/d.bin"), NoisyBytes(50000, 2));
    WriteFile(Path("new/e.txt"), std::string(20000, 'e'));
  }
};

TEST_F(QnzipSafetyTest, ConcurrentAppendsKeepEveryEntry) {
  ASSERT_EQ(Qnzip({"create", "-r", "t.zip", "old"}).exitCode, 0);
  int waited = 0;
  // The archive is kept between rounds and gains up to two entries in each, so later rounds also
  // check that earlier entries are still intact.
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    const std::string first = "r" + std::to_string(round) + "a.bin";
    const std::string second = "r" + std::to_string(round) + "b.bin";
    WriteFile(Path(first), NoisyBytes(400000, 10 + round));
    WriteFile(Path(second), NoisyBytes(400000, 50 + round));
    Outcome one;
    Outcome two;
    // Each thread fills its own Outcome and both are read after the joins, so the test needs no
    // lock.
    std::thread a([&] { one = Qnzip({"append", "t.zip", first}); });
    std::thread b([&] { two = Qnzip({"append", "t.zip", second}); });
    a.join();
    b.join();
    // Both end complete: each waits for the other's lock, or reports it.
    for (const Outcome* outcome : {&one, &two}) {
      EXPECT_TRUE(outcome->exitCode == 0 ||
                  outcome->err.find("being changed by another process") != std::string::npos)
          << outcome->err;
    }
    const Outcome listed = Qnzip({"list", "t.zip"});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    // An append that reported the lock may be absent from the listing, but one that exited with 0
    // must be there.
    EXPECT_TRUE(one.exitCode != 0 || listed.out.find(first) != std::string::npos);
    EXPECT_TRUE(two.exitCode != 0 || listed.out.find(second) != std::string::npos);
    EXPECT_EQ(Qnzip({"test", "-q", "t.zip"}).exitCode, 0);
    if (Have("unzip")) {
      EXPECT_EQ(tooltest::Run({tooltest::FindProgram("unzip"), "-tqq", "t.zip"}, root).exitCode, 0);
    }
    if (one.exitCode == 0 && two.exitCode == 0) ++waited;
  }
  // Lock reports alone would satisfy the checks above, so at least one round must have ended with
  // both appends done.
  EXPECT_GT(waited, 0) << "the second append waits for the first";
}

// Calls that change files; strace counts each kind on its own, so every
// kind is injected in turn.
const char* const kChangingCalls[] = {"write",  "pwrite64", "ftruncate", "fsync",    "rename",
                                      "unlink", "link",     "linkat",    "fsetxattr"};

struct KillCase {
  const char* what;
  std::vector<std::string> arguments;
};

TEST_F(QnzipSafetyTest, AKillAtEveryChangeLeavesTheOldOrTheNewArchive) {
  const std::string strace = tooltest::FindProgram("strace");
  if (!tooltest::CanTrace(strace, root)) GTEST_SKIP() << "strace cannot trace here";
  const KillCase cases[] = {{"create", {"create", "-r", "t.zip", "new"}},
                            {"delete", {"delete", "t.zip", "old/b.bin"}},
                            {"append", {"append", "-r", "t.zip", "new"}}};
  ASSERT_EQ(Qnzip({"create", "-r", "t.zip", "old"}).exitCode, 0);
  const std::string before = ReadFile(Path("t.zip"));
  int totalKills = 0;
  for (const KillCase& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(Path("t.zip"), before);
    ASSERT_EQ(Qnzip(c.arguments).exitCode, 0);
    const std::string after = ReadFile(Path("t.zip"));
    ASSERT_NE(after, before);
    int kills = 0;
    for (const char* call : kChangingCalls) {
      for (int n = 1;; ++n) {
        SCOPED_TRACE(testing::Message() << "killed at " << call << " " << n);
        RemoveJournals();
        std::filesystem::remove(Path("t.bak"));
        WriteFile(Path("t.zip"), before);
        // A leak checker cannot run under a tracer.
        std::vector<std::string> command = {tooltest::FindProgram("env"),
                                            "ASAN_OPTIONS=detect_leaks=0",
                                            strace, "-qq", "-o", "/dev/null", "-e",
                                            std::string("trace=") + call, "-e",
                                            std::string("inject=") + call +
                                                ":signal=KILL:when=" + std::to_string(n),
                                            QNZIP_PATH};
        command.insert(command.end(), c.arguments.begin(), c.arguments.end());
        const Outcome run = tooltest::Run(command, root);
        if (run.signal != SIGKILL) {
          EXPECT_EQ(run.exitCode, 0) << run.err;
          break;
        }
        ++kills;
        // Testing opens the archive, which rolls back what the kill left.
        EXPECT_EQ(Qnzip({"test", "-q", "t.zip"}).exitCode, 0);
        const std::string now = ReadFile(Path("t.zip"));
        EXPECT_TRUE(now == before || now == after) << now.size() << " bytes";
        ASSERT_LT(n, 400);
      }
    }
    EXPECT_GE(kills, 5);
    totalKills += kills;
  }
  RecordProperty("kills", totalKills);
}

// An append killed while it reached the archive by one name; after `moved`
// (a shell command, or nothing), a read-only list by another name finds the
// journal and rolls the archive back.
struct NameRoute {
  const char* what;
  const char* appendedAs;
  const char* listedAs;
  const char* moved;
};

TEST_F(QnzipSafetyTest, AnAppendKilledUnderOneNameIsRolledBackByAListUnderAnother) {
  if (!tooltest::CanTrace(tooltest::FindProgram("strace"), root)) {
    GTEST_SKIP() << "strace cannot trace here";
  }
  const NameRoute routes[] = {
      {"a symbolic link, then the real name", "l.zip", "t.zip", ""},
      {"the real name, then a symbolic link", "t.zip", "l.zip", ""},
      {"a hard link, then the first name", "h.zip", "t.zip", ""},
      {"renamed in its directory", "t.zip", "m.zip", "mv t.zip m.zip"},
      {"moved to another directory", "t.zip", "sub/m.zip", "mv t.zip sub/m.zip"},
  };
  ASSERT_EQ(Qnzip({"create", "-r", "t.zip", "old"}).exitCode, 0);
  const std::string before = ReadFile(Path("t.zip"));
  const auto placeArchive = [&] {
    RemoveJournals();
    for (const char* name : {"t.zip", "l.zip", "h.zip", "m.zip", "sub/m.zip"})
      std::filesystem::remove(Path(name));
    std::filesystem::create_directories(Path("sub"));
    WriteFile(Path("t.zip"), before);
    std::filesystem::create_symlink("t.zip", Path("l.zip"));
    std::filesystem::create_hard_link(Path("t.zip"), Path("h.zip"));
  };
  for (const NameRoute& route : routes) {
    SCOPED_TRACE(route.what);
    placeArchive();
    ASSERT_EQ(Qnzip({"append", "-r", route.appendedAs, "new"}).exitCode, 0);
    const std::string after = ReadFile(Path("t.zip"));
    int rolledBack = 0;
    for (int n = 1;; ++n) {
      SCOPED_TRACE(testing::Message() << "killed at pwrite64 " << n);
      placeArchive();
      const Outcome run = KilledAt("pwrite64", n, {"append", "-r", route.appendedAs, "new"});
      if (run.signal != SIGKILL) {
        EXPECT_EQ(run.exitCode, 0) << run.err;
        break;
      }
      const bool journalLeft = !Journals().empty();
      if (*route.moved != '\0') {
        ASSERT_EQ(Shell(route.moved).exitCode, 0);
      }
      const Outcome listed = Qnzip({"list", route.listedAs});
      EXPECT_EQ(listed.exitCode, 0) << listed.err;
      const std::string now = ReadFile(Path(route.listedAs));
      EXPECT_TRUE(now == before || now == after) << now.size() << " bytes";
      if (journalLeft && now == before) ++rolledBack;
      EXPECT_TRUE(Journals().empty()) << "the list removes the journal";
      if (Have("unzip")) {
        const std::string unzip = tooltest::FindProgram("unzip");
        EXPECT_EQ(tooltest::Run({unzip, "-tqq", route.listedAs}, root).exitCode, 0);
      }
      ASSERT_LT(n, 100);
    }
    EXPECT_GT(rolledBack, 0) << "some kills tore the archive";
  }
}

// What stands under the names journals had ("ARCHIVE-journal") belongs to
// someone else now: no command removes it or fails because of it.
TEST_F(QnzipSafetyTest, FilesNamedLikeJournalsAreLeftAloneAndBlockNothing) {
  struct Case {
    const char* what;
    bool directory;
  };
  const Case cases[] = {{"a file", false}, {"a directory", true}};
  const std::vector<std::vector<std::string>> commands = {
      {"list", "t.zip"},
      {"test", "-q", "t.zip"},
      {"append", "t.zip", "new/e.txt"},
      {"comment", "t.zip", "a comment"},
      {"delete", "t.zip", "old/c.txt"},
      {"extract", "-d", "out", "t.zip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(Path("out"));
    std::filesystem::remove(Path("t.zip"));
    ASSERT_EQ(Qnzip({"create", "-r", "t.zip", "old"}).exitCode, 0);
    if (c.directory) {
      std::filesystem::create_directory(Path("t.zip-journal"));
      WriteFile(Path("t.zip-journal/inside"), "kept");
    } else {
      WriteFile(Path("t.zip-journal"), "not a journal");
    }
    for (const std::vector<std::string>& command : commands) {
      SCOPED_TRACE(command[0]);
      const Outcome run = Qnzip(command);
      EXPECT_EQ(run.exitCode, 0) << run.err;
    }
    if (c.directory) {
      EXPECT_EQ(ReadFile(Path("t.zip-journal/inside")), "kept");
      std::filesystem::remove_all(Path("t.zip-journal"));
    } else {
      EXPECT_EQ(ReadFile(Path("t.zip-journal")), "not a journal");
      std::filesystem::remove(Path("t.zip-journal"));
    }
  }
}

// A run killed while it built a temporary archive in parts may leave the
// temporary's journal beside it; the next run that builds an archive for the
// same target, and every command that opens the archive, remove it once its
// process is gone, and nothing else.
TEST_F(QnzipSafetyTest, JournalsOfStaleTemporariesGoWithTheNextRun) {
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  const std::string dead = ".t.zip.qn-" + std::to_string(gone);
  const std::string alive = ".t.zip.qn-" + std::to_string(getpid());
  struct Case {
    std::string name;
    bool removed;
  };
  const Case cases[] = {
      {dead + ".tmp.2049-12345.qnjournal", true},
      {dead + ".tmp.2049-12345.3.qnjournal", true},
      {alive + ".tmp.2049-12345.qnjournal", false},
      {dead + ".tmp.2049-12345.qnjournal.kept", false},
      {dead + ".tmpx.2049-12345.qnjournal", false},
      {dead + ".tmp..qnjournal", false},
      {dead + ".tmp-journal", false},
      {".u.zip.qn-" + std::to_string(gone) + ".tmp.2049-12345.qnjournal", false},
      {".t.zip.2049-12345.qnjournal", false},
  };
  const std::vector<std::vector<std::string>> commands = {{"create", "-r", "t.zip", "old"},
                                                          {"list", "t.zip"}};
  for (const std::vector<std::string>& command : commands) {
    SCOPED_TRACE(command[0]);
    for (const Case& c : cases)
      WriteFile(Path(c.name), "left");
    ASSERT_EQ(Qnzip(command).exitCode, 0);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(std::filesystem::exists(Path(c.name)), !c.removed);
    }
  }
}

// One traced call: its name and the path of the descriptor it works on
// (strace -y), empty for calls that take names.
struct TracedCall {
  std::string name;
  std::string path;
};

// Returns the calls in the order they were logged. A line such as 4711 fsync(5</tmp/x/t.zip>) = 0
// gives the name fsync and the path /tmp/x/t.zip; the process number that -f puts in front is
// dropped.
std::vector<TracedCall> ReadTrace(const std::string& text) {
  std::vector<TracedCall> calls;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    const size_t open = line.find('(');
    // Exit notes have no parenthesis. A resumed line is the second half of a call whose first half
    // was already recorded, so counting it would double the call.
    if (open == std::string::npos || line.find("resumed>") != std::string::npos) continue;
    size_t first = line.find_last_of(' ', open);
    first = first == std::string::npos ? 0 : first + 1;
    TracedCall call{line.substr(first, open - first), ""};
    const size_t pathStart = line.find('<', open);
    const size_t pathEnd = line.find('>', pathStart);
    // The path must stand before the first comma, in the first argument; a '<' in written data
    // comes later. With no comma, as in fsync, find gives npos, which is larger than any position.
    if (pathStart != std::string::npos && pathEnd != std::string::npos &&
        line.find(',', open) > pathStart) {
      call.path = line.substr(pathStart + 1, pathEnd - pathStart - 1);
    }
    calls.push_back(call);
  }
  return calls;
}

// A new archive is synced after its last write and before the rename that
// gives it its name, and the directory is synced after the rename.
TEST_F(QnzipSafetyTest, TheNewArchiveIsSyncedBeforeItsRenameAndTheDirectoryAfter) {
  const std::string strace = tooltest::FindProgram("strace");
  if (!tooltest::CanTrace(strace, root)) GTEST_SKIP() << "strace cannot trace here";
  const KillCase cases[] = {{"create", {"create", "-r", "t.zip", "new"}},
                            {"delete", {"delete", "t.zip", "old/b.bin"}},
                            {"copy", {"copy", "t.zip", "u.zip", "old/a.txt"}}};
  // strace prints resolved paths, so a root reached through a symbolic link would match none of
  // them.
  const std::string directory = std::filesystem::canonical(root).string();
  for (const KillCase& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Qnzip({"create", "-r", "t.zip", "old"}).exitCode, 0);
    std::vector<std::string> command = {tooltest::FindProgram("env"), "ASAN_OPTIONS=detect_leaks=0",
                                        strace, "-qq", "-f", "-y", "-o", Path("trace.txt"), "-e",
                                        "trace=write,pwrite64,ftruncate,fsync,fdatasync,rename,"
                                        "renameat,renameat2",
                                        QNZIP_PATH};
    command.insert(command.end(), c.arguments.begin(), c.arguments.end());
    const Outcome run = tooltest::Run(command, root);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<TracedCall> calls = ReadTrace(ReadFile(Path("trace.txt")));
    // The size of the list stands for "not found"; otherwise the last rename wins.
    size_t rename = calls.size();
    for (size_t i = 0; i < calls.size(); ++i) {
      if (calls[i].name.compare(0, 6, "rename") == 0) rename = i;
    }
    ASSERT_LT(rename, calls.size()) << "no rename";
    // The last change of a file in the directory before the rename is a sync.
    const TracedCall* last = nullptr;
    for (size_t i = 0; i < rename; ++i) {
      // The slash is part of the comparison, so /tmp/x matches neither /tmp/xy/file nor the
      // directory itself.
      const bool inDirectory = calls[i].path.compare(0, directory.size() + 1, directory + "/") == 0;
      if (inDirectory) last = &calls[i];
    }
    ASSERT_NE(last, nullptr);
    EXPECT_TRUE(last->name == "fsync" || last->name == "fdatasync") << last->name << " " << last->path;
    bool directorySynced = false;
    for (size_t i = rename + 1; i < calls.size(); ++i) {
      if (calls[i].name == "fsync" && calls[i].path == directory) directorySynced = true;
    }
    EXPECT_TRUE(directorySynced);
    std::filesystem::remove(Path("trace.txt"));
  }
}

}  // namespace
