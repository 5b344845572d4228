// The one-call jobs and the file-name functions of the flat interface: what
// the archives hold (read back by Python's zipfile and unzip -t), what the
// progress function and windows are told, the codes of failing jobs, and
// that no shortage of memory passes for success.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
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

// The stored names as the library reads them back (no peer process, so a
// loop can afford it).
std::vector<std::string> StoredNames(const char* path) {
  std::vector<std::string> names;
  QNPkArchive archive(path);
  QNEntryList list(nullptr, archivetest::ReadingToolKit());
  if (archive.ReadDirectory(list) < 0) return {"unreadable"};
  for (QNEntry* entry = list.GetFirstEntry(); entry; entry = entry->GetNextEntry())
    names.push_back(entry->GetStorage()->name.GetSafeName());
  return names;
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

// A name already in the archive is left out with QN_DUPLICATE_ENTRY, which
// the job returns; the new file is appended all the same.
TEST_F(FlatJobTest, AppendAddsTheNewFileAndReportsTheDuplicate) {
  ASSERT_EQ(QNCreate("ARCHIVE.ZIP", "A.TXT", 0, nullptr), QN_SUCCESS);
  WriteFile("A.TXT", "changed after it was archived");

  EXPECT_EQ(QNAppend("ARCHIVE.ZIP", "A.TXT B.TXT", 0, RecordProgress), QN_DUPLICATE_ENTRY);
  const Listing listing = ListArchive("ARCHIVE.ZIP");
  EXPECT_EQ(listing.entries, (std::vector<std::string>{"A.TXT 8", "B.TXT 8"}));
  EXPECT_TRUE(listing.sound);
  EXPECT_TRUE(UnzipTestPasses("ARCHIVE.ZIP"));
  EXPECT_EQ(AnnouncedNames(), std::vector<std::string>{"B.TXT"});
  std::string stored;
  ASSERT_EQ(RunCommand("unzip -p ARCHIVE.ZIP A.TXT", &stored), 0);
  EXPECT_EQ(stored, Text('a', 20000));
}

// A file the specification names twice is stored once, where its last
// mention puts it, and the job does not count it as a duplicate error.
TEST_F(FlatJobTest, CreateStoresARepeatedNameOnce) {
  ASSERT_EQ(QNCreate("ARCHIVE.ZIP", "*.TXT A.TXT", 0, RecordProgress), QN_SUCCESS);
  EXPECT_EQ(ListArchive("ARCHIVE.ZIP").entries,
            (std::vector<std::string>{"B.TXT 8", "A.TXT 8"}));
  EXPECT_EQ(AnnouncedNames(), (std::vector<std::string>{"B.TXT", "A.TXT"}));
}

// With the strip flag, files of different directories may store the same
// name: only the last is kept, and the job still succeeds.
TEST_F(FlatJobTest, StrippedNamesThatMeetAreStoredOnce) {
  ASSERT_EQ(mkdir("SUB", 0777), 0);
  WriteFile("SUB/A.TXT", "in a subdirectory");
  ASSERT_EQ(QNCreate("ARCHIVE.ZIP", "A.TXT SUB/A.TXT", 1, nullptr), QN_SUCCESS);
  EXPECT_EQ(ListArchive("ARCHIVE.ZIP").entries, std::vector<std::string>{"A.TXT 8"});
  std::string stored;
  ASSERT_EQ(RunCommand("unzip -p ARCHIVE.ZIP A.TXT", &stored), 0);
  EXPECT_EQ(stored, "in a subdirectory");
}

TEST_F(FlatJobTest, FailingJobsReturnTheirCode) {
  WriteFile("FILE", "a regular file, not a directory");
  const struct {
    bool append;
    const char* archive;
    const char* specification;
    int16_t result;
  } cases[] = {
      {false, "FILE/ARCHIVE.ZIP", "*.TXT", QN_CANT_OPEN_FILE},
      {false, nullptr, "*.TXT", QN_CANT_OPEN_FILE},
      {false, "", "*.TXT", QN_CANT_OPEN_FILE},
      {true, "MISSING.ZIP", "*.TXT", QN_CANT_OPEN_FILE},
      {true, "C.DAT", "*.TXT", QN_INVALID_ARCHIVE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.append ? "append " : "create ") + (c.archive ? c.archive : "null"));
    calls.clear();
    const int16_t result = c.append ? QNAppend(c.archive, c.specification, 0, RecordProgress)
                                    : QNCreate(c.archive, c.specification, 0, RecordProgress);
    EXPECT_EQ(result, c.result);
    EXPECT_TRUE(AnnouncedNames().empty());
  }
  EXPECT_EQ(ReadFile("C.DAT"), "not matched");
  EXPECT_EQ(access("MISSING.ZIP", F_OK), -1);
  EXPECT_EQ(access("~qn~000.tmp", F_OK), -1) << "an archive without a name was written";
}

// An empty specification, or one that matches nothing, still makes a
// complete archive: an empty directory.
TEST_F(FlatJobTest, CreateFromNoFilesWritesAnEmptyArchive) {
  for (const char* specification : {"*.NONE", "", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(specification ? specification : "null");
    std::remove("EMPTY.ZIP");
    ASSERT_EQ(QNCreate("EMPTY.ZIP", specification, 1, RecordProgress), QN_SUCCESS);
    const std::string bytes = ReadFile("EMPTY.ZIP");
    EXPECT_EQ(bytes.size(), 22u);
    EXPECT_EQ(bytes.compare(0, 4, "PK\x05\x06"), 0);
    const Listing listing = ListArchive("EMPTY.ZIP");
    EXPECT_TRUE(listing.entries.empty());
    EXPECT_TRUE(listing.sound);
  }
  EXPECT_TRUE(calls.empty());
}

// Every allocation of a job fails once in turn: the job fails, or it
// succeeds with a sound archive. A file for which no entry could be made
// fails the job; a name the wildcard search itself loses for want of
// memory cannot be told from a file that is not there, so a success may
// hold fewer files, never others, and never out of order.
TEST_F(FlatJobTest, ShortageOfMemoryFailsTheJobOrLeavesASoundArchive) {
  const std::vector<std::string> files = {"A.TXT", "B.TXT"};
  int successesInARow = 0;
  int memoryFailures = 0;
  for (int countdown = 1; countdown < 2000 && successesInARow < 30; ++countdown) {
    SCOPED_TRACE(countdown);
    std::remove("ARCHIVE.ZIP");
    qn::FailAllocationAfter(countdown);
    const int16_t result = QNCreate("ARCHIVE.ZIP", "A.TXT B.TXT", 0, nullptr);
    qn::FailAllocationAfter(0);
    memoryFailures += result == QN_MEMORY_ALLOCATION_FAILURE;
    if (result < 0) {
      successesInARow = 0;
      continue;
    }
    ASSERT_EQ(result, QN_SUCCESS);
    const std::vector<std::string> names = StoredNames("ARCHIVE.ZIP");
    successesInARow = names == files ? successesInARow + 1 : 0;
    auto next = files.begin();
    for (const std::string& name : names) {
      next = std::find(next, files.end(), name);
      ASSERT_NE(next, files.end()) << name;
      ++next;
    }
  }
  EXPECT_EQ(successesInARow, 30);
  EXPECT_GT(memoryFailures, 0);
}

// Plain text windows of a class of the test's own.
class FlatJobWindowTest : public FlatJobTest {
 protected:
  void SetUp() override {
    FlatJobTest::SetUp();
    if (IsSkipped()) return;
    qnhost::WNDCLASS c = {};
    c.lpfnWndProc = qnhost::DefWindowProc;
    c.hInstance = &instance_;
    c.lpszClassName = "FlatJobText";
    ASSERT_NE(qnhost::RegisterClass(&c), 0);
    for (qnhost::HWND& window : windows_) {
      window = qnhost::CreateWindow("FlatJobText", "untouched", 0, 60, 12, nullptr, &instance_,
                                    nullptr);
      ASSERT_NE(window, nullptr);
    }
  }
  void TearDown() override {
    for (qnhost::HWND window : windows_) {
      if (window) qnhost::DestroyWindow(window);
    }
    qnhost::UnregisterClass("FlatJobText", &instance_);
  }
  static std::string TextOf(qnhost::HWND window) {
    char text[64];
    qnhost::GetWindowText(window, text, sizeof text);
    return text;
  }
  int instance_ = 0;
  qnhost::HWND windows_[3] = {};
};

TEST_F(FlatJobWindowTest, VBJobsShowTheLastEntryAndItsPercentages) {
  qnhost::HWND name = windows_[0], object = windows_[1], job = windows_[2];
  ASSERT_EQ(QNCreateVB("ARCHIVE.ZIP", "B.TXT A.TXT", 0, name, object, job), QN_SUCCESS);
  EXPECT_EQ(TextOf(name), "A.TXT");
  EXPECT_EQ(TextOf(object), "100");
  EXPECT_EQ(TextOf(job), "100");

  // The object window is left out: it keeps what the first job showed.
  WriteFile("C.TXT", Text('c', 5000));
  qnhost::SetWindowText(object, "skipped");
  qnhost::SetWindowText(job, "");
  ASSERT_EQ(QNAppendVB("ARCHIVE.ZIP", "C.TXT", 1, name, nullptr, job), QN_SUCCESS);
  EXPECT_EQ(TextOf(name), "C.TXT");
  EXPECT_EQ(TextOf(object), "skipped");
  EXPECT_EQ(TextOf(job), "100");
  EXPECT_EQ(ListArchive("ARCHIVE.ZIP").entries,
            (std::vector<std::string>{"B.TXT 8", "A.TXT 8", "C.TXT 8"}));
  EXPECT_TRUE(UnzipTestPasses("ARCHIVE.ZIP"));
}

TEST(FlatNameTest, StripPathAndStripFileName) {
  const struct {
    const char* text;
    const char* path_stripped;
    const char* file_stripped;
  } cases[] = {
      {"D:\\DIR\\FILE.TXT", "FILE.TXT", "D:\\DIR\\"},
      {"FILE.TXT", "FILE.TXT", ""},
      {"DIR\\A.B", "A.B", "DIR\\"},
      {"Dir\\Sub\\Mixed.Case", "Mixed.Case", "Dir\\Sub\\"},
      // StripFileName of QNName ends a directory part at a backslash or ':' only.
      {"dir/sub/file.txt", "file.txt", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string buffer = c.text;
    EXPECT_EQ(StripPath(&buffer[0]), &buffer[0]);
    EXPECT_STREQ(buffer.c_str(), c.path_stripped);
    buffer = c.text;
    EXPECT_EQ(StripFileName(&buffer[0]), &buffer[0]);
    EXPECT_STREQ(buffer.c_str(), c.file_stripped);

    const std::string argument = c.text;
    QNHostString path = StripPathVB(argument.c_str());
    QNHostString file = StripFileNameVB(argument.c_str());
    EXPECT_EQ(argument, c.text);
    EXPECT_STREQ(QNHostStringText(path), c.path_stripped);
    EXPECT_EQ(QNHostStringLength(path), std::strlen(c.path_stripped));
    EXPECT_STREQ(QNHostStringText(file), c.file_stripped);
    EXPECT_EQ(QNHostStringLength(file), std::strlen(c.file_stripped));
    QNFreeHostString(path);
    QNFreeHostString(file);
  }
}

TEST(FlatNameTest, NullTexts) {
  EXPECT_EQ(StripPath(nullptr), nullptr);
  EXPECT_EQ(StripFileName(nullptr), nullptr);
  for (QNHostString string : {StripPathVB(nullptr), StripFileNameVB(nullptr)}) {
    ASSERT_NE(string, nullptr);
    EXPECT_STREQ(QNHostStringText(string), "");
    EXPECT_EQ(QNHostStringLength(string), 0);
    QNFreeHostString(string);
  }
}

}  // namespace
