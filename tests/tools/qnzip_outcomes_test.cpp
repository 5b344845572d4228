// What qnzip leaves behind and says when things go wrong: no partial files
// after failed writes, the system's own words for its errors, exit codes
// that follow what happened to the archive, no temporary archives after a
// kill, and archives of more entries than one library job takes.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "scratch_tree.h"
#include "tool_runner.h"

namespace {

using tooltest::Outcome;
using tooltest::NoisyBytes;
using tooltest::Contains;
using tooltest::ReadFile;
using tooltest::WriteFile;

class QnzipOutcomeTest : public tooltest::ScratchTree {
 protected:
  std::vector<std::string> Temporaries() {
    std::vector<std::string> found;
    for (const std::string& name : tooltest::FilesUnder(root)) {
      if (Contains(name, ".qn-")) found.push_back(name);
    }
    return found;
  }
};

// An entry that fails while its file is written leaves nothing under its
// name, says why in the system's words, and the other entries are extracted.
TEST_F(QnzipOutcomeTest, AnEntryThatFailsWhileWrittenLeavesNoPartialFile) {
  WriteFile(Path("in/a-small.txt"), "small\n");
  WriteFile(Path("in/big.bin"), NoisyBytes(600000, 3));
  ASSERT_EQ(Qnzip({"create", "-0", "-j", "t.zip", "in/a-small.txt", "in/big.bin"}).exitCode, 0);
  const bool canMount = MountSmall("256k");
  struct Case {
    const char* what;
    std::string command;
    const char* says;
    bool needsMount;
  };
  const std::string qnzip = QNZIP_PATH;
  const Case cases[] = {
      {"full disk", "'" + qnzip + "' extract -d small/out t.zip", "No space left on device", true},
      // 100 blocks of 512 bytes: a size limit the big entry passes.
      {"size limit", "ulimit -f 100 && '" + qnzip + "' extract -d limited t.zip", "File too large",
       false},
  };
  std::string skipped;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsMount && !canMount) {
      skipped += std::string(skipped.empty() ? "" : ", ") + c.what;
      continue;
    }
    const std::string out = c.needsMount ? "small/out" : "limited";
    const Outcome outcome = Shell(c.command);
    EXPECT_EQ(outcome.exitCode, 1) << outcome.err;
    EXPECT_TRUE(Contains(outcome.err, c.says)) << outcome.err;
    EXPECT_FALSE(Contains(outcome.err, "errno")) << outcome.err;
    EXPECT_FALSE(std::filesystem::exists(Path(out + "/big.bin")));
    EXPECT_EQ(ReadFile(Path(out + "/a-small.txt")), "small\n");
  }
  if (!skipped.empty()) {
    GTEST_SKIP() << skipped << ": no permission to mount a small file system (the other cases ran)";
  }
}

// A CRC error keeps the file, as unzip does, and says so.
TEST_F(QnzipOutcomeTest, ACrcErrorKeepsTheFileAndSaysSo) {
  WriteFile(Path("in/c.txt"), "checked data\n");
  ASSERT_EQ(Qnzip({"create", "-0", "-j", "t.zip", "in/c.txt"}).exitCode, 0);
  std::string bytes = ReadFile(Path("t.zip"));
  // The data follow the local header, its name and its extra field.
  const auto field = [&](size_t at) {
    return static_cast<size_t>(static_cast<uint8_t>(bytes[at])) |
           static_cast<size_t>(static_cast<uint8_t>(bytes[at + 1])) << 8;
  };
  const size_t data = 30 + field(26) + field(28);
  ASSERT_EQ(bytes[data], 'c');
  bytes[data] = 'C';
  WriteFile(Path("t.zip"), bytes);
  const Outcome outcome = Qnzip({"extract", "-d", "out", "t.zip"});
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_TRUE(Contains(outcome.err, "CRC")) << outcome.err;
  EXPECT_TRUE(Contains(outcome.err, "the file is kept")) << outcome.err;
  EXPECT_EQ(ReadFile(Path("out/c.txt")), "Checked data\n");
}

// An archive that may only be read, given to a job that writes it.
TEST_F(QnzipOutcomeTest, AnArchiveThatCannotBeWrittenSaysWhy) {
  WriteFile(Path("in/a.txt"), "alpha\n");
  std::string says = "Permission denied";
  std::string archive = "t.zip";
  if (geteuid() == 0) {
    // Root writes any file it may read: a file system mounted read-only.
    if (!MountSmall("256k")) GTEST_SKIP() << "no permission to mount a small file system";
    archive = "small/t.zip";
    says = "Read-only file system";
  }
  ASSERT_EQ(Qnzip({"create", archive, "in/a.txt"}).exitCode, 0);
  if (geteuid() == 0) {
    ASSERT_EQ(mount(nullptr, Path("small").c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  } else {
    chmod(Path(archive).c_str(), 0444);
  }
  WriteFile(Path("in/b.txt"), "bravo\n");
  const std::vector<std::string> jobs[] = {{"comment", archive, "new comment"},
                                           {"append", archive, "in/b.txt"}};
  for (const std::vector<std::string>& job : jobs) {
    SCOPED_TRACE(job[0]);
    const Outcome outcome = Qnzip(job);
    EXPECT_EQ(outcome.exitCode, 3);
    EXPECT_TRUE(Contains(outcome.err, says)) << outcome.err;
    EXPECT_FALSE(Contains(outcome.err, "errno")) << outcome.err;
  }
}

// The entries went in, the comment could not: the run says exactly that.
TEST_F(QnzipOutcomeTest, AppendWhoseCommentFailsSaysTheEntriesWereAdded) {
  WriteFile(Path("in/a.txt"), "alpha\n");
  WriteFile(Path("in/b.txt"), "bravo\n");
  ASSERT_EQ(Qnzip({"create", "t.zip", "in/a.txt"}).exitCode, 0);
  const std::string tooLong(70000, 'z');  // a ZIP comment holds at most 65,535 bytes
  const Outcome outcome = Qnzip({"append", "-z", tooLong, "t.zip", "in/b.txt"});
  EXPECT_EQ(outcome.exitCode, 1) << outcome.err;
  EXPECT_TRUE(Contains(outcome.err, "the entries were added to t.zip, but its comment could not "
                                    "be written"))
      << outcome.err;
  const Outcome listed = Qnzip({"list", "t.zip"});
  EXPECT_TRUE(Contains(listed.out, "in/b.txt")) << listed.out;
  EXPECT_EQ(Qnzip({"test", "-q", "t.zip"}).exitCode, 0);
}

std::vector<std::string> Traced(const std::string& strace, const std::string& call,
                                const std::string& action, int when,
                                const std::vector<std::string>& arguments) {
  std::vector<std::string> command = {tooltest::FindProgram("env"),
                                      "ASAN_OPTIONS=detect_leaks=0",
                                      strace,
                                      "-qq",
                                      "-o",
                                      "/dev/null",
                                      "-e",
                                      "trace=" + call,
                                      "-e",
                                      "inject=" + call + ":" + action + ":when=" + std::to_string(when),
                                      QNZIP_PATH};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return command;
}

bool MakesUnnamedFiles(const std::string& directory) {
  const int fd = open(directory.c_str(), O_TMPFILE | O_RDWR, 0600);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// A create killed (SIGKILL) anywhere leaves the old archive or the new one.
// While the data is written, where unnamed files exist, no temporary
// archive is seen; a name left in the moment between its link and the
// rename is removed by the next run of the same command.
TEST_F(QnzipOutcomeTest, AKilledCreateLeavesNoTemporaryArchive) {
  const std::string strace = tooltest::FindProgram("strace");
  if (!tooltest::CanTrace(strace, root)) GTEST_SKIP() << "strace cannot trace here";
  for (int index = 0; index < 8; ++index)
    WriteFile(Path("in/f" + std::to_string(index)), NoisyBytes(60000, index));
  const std::vector<std::string> create = {"create", "-r", "t.zip", "in"};
  ASSERT_EQ(Qnzip(create).exitCode, 0);
  const std::string old = ReadFile(Path("t.zip"));
  WriteFile(Path("in/f0"), NoisyBytes(60000, 100));  // the new archive differs
  ASSERT_EQ(Qnzip(create).exitCode, 0);
  const std::string made = ReadFile(Path("t.zip"));
  const bool unnamed = MakesUnnamedFiles(root);
  int kills = 0;
  for (const char* call : {"pwrite64", "fsync", "linkat", "rename"}) {
    for (int n = 1; n < 40; ++n) {
      SCOPED_TRACE(testing::Message() << "killed at " << call << " " << n);
      WriteFile(Path("t.zip"), old);
      const Outcome run = tooltest::Run(Traced(strace, call, "signal=KILL", n, create), root);
      if (run.signal != SIGKILL) break;
      ++kills;
      const std::string now = ReadFile(Path("t.zip"));
      EXPECT_TRUE(now == old || now == made) << now.size() << " bytes";
      if (unnamed && std::string(call) == "pwrite64") {
        EXPECT_TRUE(Temporaries().empty());
      }
      const Outcome again = Qnzip(create);
      EXPECT_EQ(again.exitCode, 0) << again.err;
      EXPECT_TRUE(Temporaries().empty());
    }
  }
  EXPECT_GE(kills, 6);
}

// An interruption that arrives once the new archive has its name ends the
// run with success and says so; one that arrives before leaves the old one.
TEST_F(QnzipOutcomeTest, AnInterruptionAfterTheCommitSaysSoAndSucceeds) {
  const std::string strace = tooltest::FindProgram("strace");
  if (!tooltest::CanTrace(strace, root)) GTEST_SKIP() << "strace cannot trace here";
  WriteFile(Path("in/a.txt"), "alpha\n");
  ASSERT_EQ(Qnzip({"create", "t.zip", "in/a.txt"}).exitCode, 0);
  const std::string old = ReadFile(Path("t.zip"));
  WriteFile(Path("in/b.txt"), "bravo\n");
  const std::vector<std::string> create = {"create", "-r", "t.zip", "in"};
  struct Case {
    const char* call;
    bool committed;
  };
  for (const Case& c : {Case{"fsync", false}, Case{"rename", true}}) {
    SCOPED_TRACE(c.call);
    WriteFile(Path("t.zip"), old);
    const Outcome run = tooltest::Run(Traced(strace, c.call, "signal=INT", 1, create), root);
    if (c.committed) {
      EXPECT_EQ(run.exitCode, 0) << run.err;
      EXPECT_TRUE(Contains(run.err, "interrupted after the change of t.zip was complete"))
          << run.err;
      EXPECT_TRUE(Contains(Qnzip({"list", "t.zip"}).out, "in/b.txt"));
    } else {
      EXPECT_EQ(run.signal, SIGINT) << run.err;
      EXPECT_TRUE(ReadFile(Path("t.zip")) == old);
    }
    EXPECT_TRUE(Temporaries().empty());
  }
}

void MakeEmptyFiles(const std::string& directory, int from, int count) {
  std::filesystem::create_directories(directory);
  for (int index = from; index < from + count; ++index) {
    const std::string name = directory + "/" + std::to_string(index);
    const int fd = open(name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << name;
    close(fd);
  }
}

// More entries than one library job takes: tested, extracted and built in
// parts; beyond 65,535 entries the refusal names ZIP64.
TEST_F(QnzipOutcomeTest, ArchivesOfMoreEntriesThanOneJobTakes) {
  const std::string python = tooltest::FindProgram("python3");
  if (python.empty()) GTEST_SKIP() << "python3 is not installed";
  const Outcome made = tooltest::Run(
      {python, "-c",
       "import zipfile\n"
       "with zipfile.ZipFile('big.zip', 'w') as z:\n"
       "    for i in range(40000): z.writestr('e/%05d' % i, b'x' if i % 7 == 0 else b'')\n"},
      root);
  ASSERT_EQ(made.exitCode, 0) << made.err;

  const Outcome tested = Qnzip({"test", "big.zip"});
  EXPECT_EQ(tested.exitCode, 0) << tested.err.substr(0, 400);
  EXPECT_TRUE(Contains(tested.out, "No errors detected in 40000 entries")) << tested.out;
  const Outcome extracted = Qnzip({"extract", "-d", "out", "big.zip"});
  EXPECT_EQ(extracted.exitCode, 0) << extracted.err.substr(0, 400);
  EXPECT_EQ(tooltest::FilesUnder(Path("out")).size(), 40000u);
  EXPECT_EQ(ReadFile(Path("out/e/00007")), "x");

  // Built again from the files: a create of two parts.
  const Outcome created = Qnzip({"create", "-r", "again.zip", "out"});
  ASSERT_EQ(created.exitCode, 0) << created.err.substr(0, 400);
  const Outcome peer = tooltest::Run(
      {python, "-c",
       "import zipfile\n"
       "z = zipfile.ZipFile('again.zip')\n"
       "files = [n for n in z.namelist() if not n.endswith('/')]\n"
       "assert len(files) == 40000, len(files)\n"
       "assert z.testzip() is None\n"},
      root);
  EXPECT_EQ(peer.exitCode, 0) << peer.err;
  WriteFile(Path("one/more.txt"), "one more\n");
  EXPECT_EQ(Qnzip({"append", "again.zip", "one/more.txt"}).exitCode, 0);

  // 65,536 entries need ZIP64: refused, by create and by append alike.
  MakeEmptyFiles(Path("rest"), 0, 65536 - 40000);
  const std::string before = ReadFile(Path("again.zip"));
  const std::vector<std::string> refused[] = {{"create", "-r", "huge.zip", "out", "rest"},
                                              {"append", "-r", "again.zip", "rest"}};
  for (const std::vector<std::string>& command : refused) {
    SCOPED_TRACE(command[0]);
    const Outcome outcome = Qnzip(command);
    EXPECT_EQ(outcome.exitCode, 3);
    EXPECT_TRUE(Contains(outcome.err, "ZIP64")) << outcome.err.substr(0, 400);
  }
  EXPECT_FALSE(std::filesystem::exists(Path("huge.zip")));
  EXPECT_EQ(ReadFile(Path("again.zip")), before);
  EXPECT_TRUE(Temporaries().empty());
}

// The end record's counts must describe the directory: one that declares 1
// entry where the directory holds 2 is refused by every command that reads
// it, as unzip refuses it. Past 65,535 entries a count cut to 16 bits, as
// writers without ZIP64 leave it, is read with a warning and exit 1.
TEST_F(QnzipOutcomeTest, EndRecordCountsThatDisagreeAreRefusedOrWarned) {
  const std::string python = tooltest::FindProgram("python3");
  if (python.empty()) GTEST_SKIP() << "python3 is not installed";
  const Outcome made = tooltest::Run(
      {python, "-c",
       "import struct, zipfile\n"
       "with zipfile.ZipFile('two.zip', 'w') as z:\n"
       "    z.writestr('a.txt', b'alpha'); z.writestr('b.txt', b'beta')\n"
       "b = bytearray(open('two.zip', 'rb').read())\n"
       "end = b.rfind(b'PK\\x05\\x06')\n"
       "b[end + 8:end + 12] = struct.pack('<HH', 1, 1)\n"
       "open('one.zip', 'wb').write(b)\n"
       "data, directory = bytearray(), bytearray()\n"
       "for i in range(70000):\n"
       "    name = b'e%05d' % i\n"
       "    offset = len(data)\n"
       "    data += struct.pack('<IHHHHHIIIHH', 0x04034B50, 10, 0, 0, 0, 0x21, 0, 0, 0,\n"
       "                        len(name), 0) + name\n"
       "    directory += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014B50, 10, 10, 0, 0, 0,\n"
       "                             0x21, 0, 0, 0, len(name), 0, 0, 0, 0, 0, offset) + name\n"
       "end = struct.pack('<IHHHHIIH', 0x06054B50, 0, 0, 70000 % 65536, 70000 % 65536,\n"
       "                  len(directory), len(data), 0)\n"
       "open('cut.zip', 'wb').write(data + directory + end)\n"
       "assert len(zipfile.ZipFile('cut.zip').namelist()) == 70000\n"},
      root);
  ASSERT_EQ(made.exitCode, 0) << made.err;
  if (Have("unzip")) {
    EXPECT_NE(Shell("unzip -tq one.zip").exitCode, 0);
  }

  for (const std::vector<std::string>& command : {std::vector<std::string>{"list", "one.zip"},
                                                  {"test", "one.zip"},
                                                  {"extract", "-d", "out", "one.zip"}}) {
    SCOPED_TRACE(command[0]);
    const Outcome refused = Qnzip(command);
    EXPECT_EQ(refused.exitCode, 3);
    EXPECT_TRUE(Contains(refused.err, "declares 1 entry on this disk; its directory holds 2"))
        << refused.err;
  }
  EXPECT_FALSE(std::filesystem::exists(Path("out")));

  const Outcome listed = Qnzip({"list", "cut.zip"});
  EXPECT_EQ(listed.exitCode, 1) << listed.err;
  EXPECT_TRUE(Contains(listed.err, "qnzip: warning: ")) << listed.err;
  EXPECT_TRUE(Contains(listed.err, "declares its 70000 entries modulo 65,536")) << listed.err;
  EXPECT_TRUE(Contains(listed.out, "70000 entries")) << listed.out.substr(listed.out.size() - 200);
  const Outcome tested = Qnzip({"test", "cut.zip"});
  EXPECT_EQ(tested.exitCode, 1) << tested.err;
  EXPECT_TRUE(Contains(tested.out, "No errors detected in 70000 entries")) << tested.out;
}

}  // namespace
