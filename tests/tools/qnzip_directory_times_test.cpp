// qnzip extract gives directories the times of their entries, also where
// the time lives only in the DOS field (Python's zipfile, jar, zip -X,
// Windows tools), on one thread and on workers; unzip is the oracle.
#include <sys/stat.h>

#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scratch_tree.h"
#include "tool_runner.h"

namespace {

using tooltest::Outcome;

// Writes the tree through Python's zipfile: directory entries with only
// their DOS time (`made_by` 3 with a Unix mode, 0 with the DOS directory
// bit alone, as jar and Windows tools write), a file per directory, and a
// stored file large enough for extract to hand the job to workers.
const char kPythonWriter[] = R"(
import sys, zipfile
made_by = int(sys.argv[2])
def directory(name, when):
    info = zipfile.ZipInfo(name, when)
    info.create_system = made_by
    info.external_attr = (0o40750 << 16 | 0x10) if made_by == 3 else 0x10
    return info
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr(directory("d/", (2001, 2, 3, 4, 5, 6)), b"")
    z.writestr(directory("d/sub/", (2002, 3, 4, 5, 6, 8)), b"")
    z.writestr(zipfile.ZipInfo("d/a.txt", (2003, 1, 1, 0, 0, 0)), b"a\n")
    z.writestr(zipfile.ZipInfo("d/sub/big.bin", (2003, 1, 1, 0, 0, 0)), bytes(range(256)) * 2400)
)";

class QnzipDirectoryTimesTest : public tooltest::ScratchTree {
 protected:
  void SetUp() override {
    for (const char* tool : {"unzip", "python3"}) {
      if (!Have(tool)) GTEST_SKIP() << tool << " is needed";
    }
  }
  time_t TimeOf(const std::string& relative) {
    struct stat info;
    return stat(Path(relative).c_str(), &info) == 0 ? info.st_mtime : 0;
  }
  // Extracts `archive` with unzip into "peer" and with qnzip on each
  // thread count into "out<N>", and compares the directories' times.
  void ExpectTimesAsUnzipRestoresThem(const std::string& archive) {
    ASSERT_EQ(Shell("unzip -q -d peer " + archive).exitCode, 0);
    const time_t now = time(nullptr);
    for (const char* directory : {"d", "d/sub"}) {
      // Else unzip kept the time of extraction, and the comparison proves nothing.
      EXPECT_LT(TimeOf("peer/" + std::string(directory)), now - 86400) << directory;
    }
    for (const char* threads : {"1", "4"}) {
      SCOPED_TRACE(std::string("threads ") + threads);
      const std::string out = std::string("out") + threads;
      const Outcome extracted = Qnzip({"extract", "--threads", threads, "-d", out, archive});
      ASSERT_EQ(extracted.exitCode, 0) << extracted.err;
      for (const char* directory : {"d", "d/sub"}) {
        EXPECT_EQ(TimeOf(out + "/" + directory), TimeOf("peer/" + std::string(directory)))
            << directory;
      }
    }
  }
};

TEST_F(QnzipDirectoryTimesTest, DosTimesOfPythonZipfileEntries) {
  tooltest::WriteFile(Path("writer.py"), kPythonWriter);
  struct Case {
    const char* what;
    const char* madeBy;
  };
  const Case cases[] = {
      {"made on Unix, with a directory mode", "3"},
      {"made on DOS, with the directory bit alone", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string archive = std::string("py") + c.madeBy + ".zip";
    ASSERT_EQ(Shell("python3 writer.py " + archive + " " + c.madeBy).exitCode, 0);
    ExpectTimesAsUnzipRestoresThem(archive);
    Shell("rm -rf peer out1 out4");
  }
}

TEST_F(QnzipDirectoryTimesTest, DosTimesOfZipWithoutExtraFields) {
  if (!Have("zip")) GTEST_SKIP() << "zip is needed";
  tooltest::WriteFile(Path("d/a.txt"), "a\n");
  tooltest::WriteFile(Path("d/sub/big.bin"), tooltest::NoisyBytes(600 * 1024));
  ASSERT_EQ(Shell("touch -d '2002-03-04 05:06:08' d/sub && touch -d '2001-02-03 04:05:06' d && "
                  "zip -X -r -q x.zip d && rm -rf d")
                .exitCode,
            0);
  ExpectTimesAsUnzipRestoresThem("x.zip");
}

}  // namespace
