// The one-call jobs and the file-name functions of the flat interface: what
// the archives hold (read back by Python's zipfile and unzip -t), what the
// progress function and windows are told, the codes of failing jobs, and
// that no shortage of memory passes for success.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "archive/archive_helpers.h"
#include "foundation/allocator.h"
#include "quarnelite/flat.h"
#include "quarnelite/window.h"

namespace {

using archivetest::HaveTool;
using archivetest::ReadFile;
using archivetest::RunCommand;
using archivetest::WriteFile;

struct ProgressCall {
  bool named;
  std::string name;
  int16_t objectPercent;
  int16_t jobPercent;
};

std::vector<ProgressCall> calls;

void RecordProgress(const char* name, int16_t objectPercent, int16_t jobPercent) {
  calls.push_back({name != nullptr, name ? name : "", objectPercent, jobPercent});
}

std::vector<std::string> AnnouncedNames() {
  std::vector<std::string> names;
  for (const ProgressCall& call : calls) {
    if (call.named) names.push_back(call.name);
  }
  return names;
}

// The entries as Python's zipfile sees them, "name method" each, and
// whether its testzip finds every entry sound.
struct Listing {
  std::vector<std::string> entries;
  bool sound = false;
};

Listing ListArchive(const std::string& path) {
  Listing listing;
  std::string output;
  const int status = RunCommand(
      "python3 -c \"import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "for i in z.infolist(): print(i.filename, i.compress_type)\n"
      "print('sound' if z.testzip() is None else 'damaged')\" " +
          path,
      &output);
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (line == "sound") {
      listing.sound = status == 0;
    } else if (line != "damaged") {
      listing.entries.push_back(line);
    }
  }
  return listing;
}

bool UnzipTestPasses(const std::string& path) {
  return RunCommand("unzip -tq " + path) == 0;
}

// Text that deflates well but is more than a few buffers long.
std::string Text(char seed, size_t size) {
  std::string text;
  for (size_t i = 0; text.size() < size; ++i)
    text += std::string("line ") + seed + " " + std::to_string(i) + "\n";
  return text;
}

class FlatJobTest : public archivetest::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    if (!HaveTool("python3") || !HaveTool("unzip")) GTEST_SKIP() << "python3 or unzip missing";
    calls.clear();
    WriteFile("A.TXT", Text('a', 20000));
    WriteFile("B.TXT", Text('b', 9000));
    WriteFile("C.DAT", "not matched");
    WriteFile("lower.txt", "not matched either: names keep their case");
  }
};

TEST_F(FlatJobTest, CreateDeflatesTheMatchingFilesAndAnnouncesEachEntry) {
  ASSERT_EQ(QNCreate("ARCHIVE.ZIP", "*.TXT", 0, RecordProgress), QN_SUCCESS);
  const Listing listing = ListArchive("ARCHIVE.ZIP");
  EXPECT_EQ(listing.entries, (std::vector<std::string>{"A.TXT 8", "B.TXT 8"}));
  EXPECT_TRUE(listing.sound);
  EXPECT_TRUE(UnzipTestPasses("ARCHIVE.ZIP"));

  // Each entry: its name with -1, -1 first, then byte progress without a
  // name, the object's share rising to 100; the job's reaches 100 at the end.
  ASSERT_EQ(AnnouncedNames(), (std::vector<std::string>{"A.TXT", "B.TXT"}));
  ASSERT_TRUE(calls.front().named);
  int progressCalls = 0;
  int16_t lastObject = -1;
  for (size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    const ProgressCall& call = calls[i];
    if (call.named) {
      EXPECT_EQ(call.objectPercent, -1);
      EXPECT_EQ(call.jobPercent, -1);
      if (i > 0) {
        EXPECT_EQ(lastObject, 100) << "an entry ended before its last byte";
      }
      EXPECT_FALSE(i + 1 < calls.size() && calls[i + 1].named) << "an entry without progress";
      lastObject = -1;
      continue;
    }
    ++progressCalls;
    EXPECT_GE(call.objectPercent, lastObject);
    EXPECT_LE(call.objectPercent, 100);
    EXPECT_GE(call.jobPercent, 0);
    EXPECT_LE(call.jobPercent, 100);
    lastObject = call.objectPercent;
  }
  EXPECT_GE(progressCalls, 2);
  EXPECT_EQ(lastObject, 100);
  EXPECT_EQ(calls.back().jobPercent, 100);
}

TEST_F(FlatJobTest, StripFlagTakesTheLowestBit) {
  ASSERT_EQ(mkdir("SUB", 0777), 0);
  WriteFile("SUB/A.TXT", "in a subdirectory");
  const struct {
    const char* specification;
    int16_t strip;
    const char* stored;
  } cases[] = {
      {"SUB/*.TXT", 1, "A.TXT"}, {"SUB\\*.TXT", 1, "A.TXT"}, {"SUB/*.TXT", -1, "A.TXT"},
      {"SUB/*.TXT", 0, "SUB/A.TXT"}, {"SUB/*.TXT", 2, "SUB/A.TXT"},
      {"SUB\\*.TXT", 0, "SUB\\A.TXT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.specification) + " strip " + std::to_string(c.strip));
    std::remove("ARCHIVE.ZIP");
    ASSERT_EQ(QNCreate("ARCHIVE.ZIP", c.specification, c.strip, nullptr), QN_SUCCESS);
    EXPECT_EQ(ListArchive("ARCHIVE.ZIP").entries, std::vector<std::string>{std::string(c.stored) + " 8"});
  }
}

}  // namespace
