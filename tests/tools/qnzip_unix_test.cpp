// qnzip on Unix trees: modes and links through create -y and extract, what
// deflating cannot shrink stored, and an archive with data in front through
// every command; unzip, zipinfo and Python's zipfile as the peers.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scratch_tree.h"
#include "tool_runner.h"

namespace {

using tooltest::Outcome;
using tooltest::NoisyBytes;
using tooltest::ReadFile;
using tooltest::WriteFile;

// Builds a small tree of files and links, lets qnzip pack, list, test, change and unpack it, and
// checks the outcome against lstat, readlink and other zip tools. SetUp makes the tree before each
// test, in the scratch directory where the commands also run. One test follows modes, links and
// storage methods; the other edits an archive that starts with unrelated bytes. Later steps use
// what earlier ones left, so their order matters.
class QnzipUnixTest : public tooltest::ScratchTree {
 protected:
  void SetUp() override {
    for (const char* tool : {"unzip", "zipinfo", "python3"}) {
      if (tooltest::FindProgram(tool).empty()) GTEST_SKIP() << tool << " is needed";
    }
    WriteFile(Path("tree/private.txt"), "only mine\n");
    chmod(Path("tree/private.txt").c_str(), 0600);
    // These 220 bytes are mostly one repeated character, so deflating shrinks them and the rows
    // below expect defN.
    WriteFile(Path("tree/run.sh"), "#!/bin/sh\n" + std::string(200, '#') + "\necho run\n");
    chmod(Path("tree/run.sh").c_str(), 0755);
    WriteFile(Path("tree/empty"), "");
    WriteFile(Path("tree/noise.bin"), NoisyBytes(50000));
    WriteFile(Path("target.txt"), "outside\n");
    symlink("run.sh", Path("tree/inside").c_str());
    // This target is absolute and lies beside tree, not in it, which extraction is expected to
    // refuse unless -P is given.
    symlink(Path("target.txt").c_str(), Path("tree/outside").c_str());
  }

  // lstat looks at the link itself, so even a dangling link has a mode and 0 means lstat found
  // nothing there. The file type is included: 0100600 is a regular file, 0100000, with permissions
  // 0600.
  uint32_t ModeOf(const std::string& relative) {
    struct stat info;
    return lstat(Path(relative).c_str(), &info) == 0 ? static_cast<uint32_t>(info.st_mode) : 0;
  }
  std::string LinkTarget(const std::string& relative) {
    char target[PATH_MAX];
    const ssize_t length = readlink(Path(relative).c_str(), target, sizeof target);
    return length < 0 ? "" : std::string(target, static_cast<size_t>(length));
  }
};

TEST_F(QnzipUnixTest, CreateWithLinksAndExtractKeepWhatTheFilesAre) {
  const Outcome created = Qnzip({"create", "-r", "-y", "t.zip", "tree"});
  ASSERT_EQ(created.exitCode, 0) << created.err;
  EXPECT_EQ(Shell("unzip -tq t.zip").exitCode, 0);
  const Outcome info = Shell("zipinfo t.zip");
  struct Row {
    const char* name;
    const char* start;  // mode, version and host as zipinfo shows them
    const char* method;
  } const rows[] = {
      {"tree/private.txt", "-rw-------  2.0 unx", "stor"},
      {"tree/run.sh", "-rwxr-xr-x  2.0 unx", "defN"},
      {"tree/empty", "-rw-r--r--  2.0 unx", "stor"},
      {"tree/noise.bin", "-rw-r--r--  2.0 unx", "stor"},
      {"tree/inside", "lrwxrwxrwx  2.0 unx", "stor"},
      {"tree/outside", "lrwxrwxrwx  2.0 unx", "stor"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The space before and the newline after make the whole name match at the end of a line.
    const size_t at = info.out.find(std::string(" ") + row.name + "\n");
    ASSERT_NE(at, std::string::npos) << info.out;
    // On the first line rfind returns npos, and npos + 1 wraps to 0, the start of the text.
    const size_t start = info.out.rfind('\n', at) + 1;
    const std::string line = info.out.substr(start, at - start);
    EXPECT_EQ(line.rfind(row.start, 0), 0u) << line;
    EXPECT_NE(line.find(row.method), std::string::npos) << line;
  }
  const Outcome listed = Qnzip({"list", "-v", "t.zip", "tree/inside"});
  EXPECT_NE(listed.out.find("lw--a  tree/inside"), std::string::npos) << listed.out;

  // Links inside the directory are made, the absolute one refused alone.
  const Outcome safe = Qnzip({"extract", "-d", "safe", "t.zip"});
  EXPECT_EQ(safe.exitCode, 1);
  EXPECT_NE(safe.err.find("tree/outside: Link creation refused."), std::string::npos) << safe.err;
  EXPECT_EQ(LinkTarget("safe/tree/inside"), "run.sh");
  EXPECT_EQ(ModeOf("safe/tree/outside"), 0u);
  EXPECT_EQ(ModeOf("safe/tree/private.txt"), 0100600u);
  EXPECT_EQ(ModeOf("safe/tree/run.sh"), 0100755u);
  const Outcome unsafe = Qnzip({"extract", "-P", "-d", "unsafe", "t.zip"});
  EXPECT_EQ(unsafe.exitCode, 0) << unsafe.err;
  EXPECT_EQ(LinkTarget("unsafe/tree/outside"), Path("target.txt"));

  // Without -y a link is the file it points to.
  ASSERT_EQ(Qnzip({"create", "-r", "f.zip", "tree"}).exitCode, 0);
  ASSERT_EQ(Qnzip({"extract", "-d", "files", "f.zip"}).exitCode, 0);
  EXPECT_EQ(ModeOf("files/tree/inside"), 0100755u);
  EXPECT_EQ(ReadFile(Path("files/tree/outside")), "outside\n");
}

// 1,000 bytes in front: every command works, and append and delete keep the
// bytes and leave an archive unzip tests without a warning.
TEST_F(QnzipUnixTest, ArchiveWithDataInFrontThroughEveryCommand) {
  ASSERT_EQ(Qnzip({"create", "-r", "plain.zip", "tree"}).exitCode, 0);
  const std::string front = NoisyBytes(1000);
  // The offsets recorded in plain.zip are copied unchanged, so in front.zip each is 1,000 short of
  // the real position.
  WriteFile(Path("front.zip"), front + ReadFile(Path("plain.zip")));
  const Outcome listed = Qnzip({"list", "front.zip"});
  EXPECT_EQ(listed.exitCode, 0) << listed.err;
  // SetUp puts six names under tree; the directory itself is the seventh entry.
  EXPECT_NE(listed.out.find("7 entries"), std::string::npos) << listed.out;
  EXPECT_EQ(Qnzip({"test", "front.zip"}).exitCode, 0);
  ASSERT_EQ(Qnzip({"extract", "-d", "out", "front.zip"}).exitCode, 0);
  EXPECT_EQ(ReadFile(Path("out/tree/noise.bin")), NoisyBytes(50000));
  WriteFile(Path("new.txt"), "new\n");
  const Outcome appended = Qnzip({"append", "front.zip", "new.txt"});
  EXPECT_EQ(appended.exitCode, 0) << appended.err;
  // unzip exits with 1 even for a mere warning, such as extra bytes ahead of the archive, so 0
  // asks for more than readable data.
  EXPECT_EQ(Shell("unzip -tq front.zip").exitCode, 0);
  const Outcome deleted = Qnzip({"delete", "front.zip", "tree/noise.bin"});
  EXPECT_EQ(deleted.exitCode, 0) << deleted.err;
  EXPECT_EQ(Shell("unzip -tq front.zip").exitCode, 0);
  EXPECT_EQ(ReadFile(Path("front.zip")).substr(0, 1000), front);
  const Outcome names = Shell("unzip -Z1 front.zip");
  EXPECT_EQ(names.out.find("tree/noise.bin"), std::string::npos) << names.out;
  EXPECT_NE(names.out.find("new.txt"), std::string::npos) << names.out;
  // testzip returns None when every member reads back intact; the comparison is then False, which
  // sys.exit turns into 0.
  EXPECT_EQ(Shell("python3 -c \"import zipfile,sys; "
                  "sys.exit(zipfile.ZipFile('front.zip').testzip() is not None)\"")
                .exitCode,
            0);
}

}  // namespace
