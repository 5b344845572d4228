// The abortable monitor in real jobs on disk files: a nonzero answer of the
// function stops Create, Append, Extract and Delete with QN_USER_ABORT, the
// function is not asked again, and the archive is left as it was.
#include "quarnelite/abortablemonitor.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "archive/archive_helpers.h"
#include "quarnelite/deflate.h"
#include "quarnelite/entry.h"
#include "quarnelite/entrylist.h"
#include "quarnelite/file.h"
#include "quarnelite/pkarchive.h"
#include "quarnelite/toolkit.h"

namespace {

using archivetest::ReadFile;
using archivetest::WriteFile;

// The function has no context argument: it counts here and stops at a call.
int callsHeard = 0;
int stopAtCall = 0;

// Answers 1 at the chosen call alone. Later calls would get 0 again, so a monitor that kept asking
// would push callsHeard past stopAtCall, which the test detects.
int16_t StopAtCall(const char*, int16_t, int16_t) {
  return ++callsHeard == stopAtCall ? 1 : 0;
}

const char* const kNames[] = {"one.txt", "two.txt", "three.txt"};

// Letters that do not compress much, so every entry spans several buffers.
std::string Letters(size_t size, unsigned seed) {
  std::string data(size, '\0');
  for (char& letter : data) {
    // The fixed formula yields the same text for the same seed on every run; unsigned arithmetic
    // wraps without undefined behaviour.
    seed = seed * 1103515245u + 12345u;
    letter = static_cast<char>('a' + (seed >> 16) % 26);
  }
  return data;
}

bool Exists(const char* name) {
  return access(name, F_OK) == 0;
}

class AbortableMonitorTest : public archivetest::TempDirTest {
 protected:
  // Writes files of 20000, 21000 and 22000 letters and packs the first two into old.zip, leaving
  // three.txt for the append job. No monitor is attached, and callsHeard is reset because it is
  // global.
  void SetUp() override {
    TempDirTest::SetUp();
    for (int i = 0; i < 3; ++i)
      WriteFile(kNames[i], Letters(20000 + 1000 * i, i + 1));
    QNEntryList list(nullptr, QNToolKit());
    for (int i = 0; i < 2; ++i)
      new QNEntry(list, new QNFile(kNames[i]), new QNPkCompressor(6, 15, 8), nullptr);
    QNPkArchive archive("old.zip");
    ASSERT_EQ(archive.Create(list), 2);
    original_ = ReadFile("old.zip");
    callsHeard = 0;
  }
  std::string original_;
};

enum class Job { kCreate, kAppend, kExtract, kDelete };

// Returns what the archive call returns: a negative status or, as the tests expect of Create and
// Append, the number of entries. Create writes to new.zip; the other jobs work on old.zip.
int16_t RunJob(Job job, QNMonitor& monitor) {
  QNPkArchive archive(job == Job::kCreate ? "new.zip" : "old.zip");
  if (job == Job::kCreate || job == Job::kAppend) {
    QNEntryList list(&monitor, PkCompressFileTools(6, 15, 8));
    new QNEntry(list, new QNFile("three.txt"), new QNPkCompressor(6, 15, 8), nullptr);
    if (job == Job::kCreate)
      new QNEntry(list, new QNFile("one.txt"), new QNCopyCompressor, nullptr);
    return job == Job::kCreate ? archive.Create(list) : archive.Append(list);
  }
  QNEntryList list(&monitor, PkDecompressFileTools());
  EXPECT_EQ(archive.ReadDirectory(list), QN_SUCCESS);
  if (job == Job::kExtract) {
    // The new names keep extraction from overwriting the source files and let the test look for
    // out-two.txt.
    archive.SetStripOnExtract(1);
    for (QNEntry* entry = list.GetFirstEntry(); entry; entry = entry->GetNextEntry())
      entry->GetStorage()->name =
          ("out-" + std::string(entry->GetStorage()->name.GetSafeName())).c_str();
    return archive.Extract(list);
  }
  // Marks are cleared first so that two.txt is the one entry chosen for deletion.
  list.ClearMarks(nullptr);
  list.SetMarks("two.txt");
  QNFile file("");
  QNPkArchive destination(file);
  return archive.Delete(list, destination);
}

TEST_F(AbortableMonitorTest, ANonzeroAnswerStopsEveryJobAndIsNotAskedAgain) {
  struct Case {
    const char* label;
    Job job;
    int stopAt;  // 1: at the first entry's start; 2: in its byte progress
  } const cases[] = {
      {"create at the start", Job::kCreate, 1},   {"create in the data", Job::kCreate, 2},
      {"append at the start", Job::kAppend, 1},   {"append in the data", Job::kAppend, 2},
      {"extract at the start", Job::kExtract, 1}, {"extract in the data", Job::kExtract, 2},
      {"delete at the start", Job::kDelete, 1},   {"delete in the data", Job::kDelete, 2},
  };
  // The cases share one old.zip, which works because each must leave it unchanged. The counter and
  // the monitor start afresh every time, since a stopped monitor stays stopped.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    callsHeard = 0;
    stopAtCall = c.stopAt;
    QNAbortableMonitor monitor(StopAtCall);
    EXPECT_EQ(RunJob(c.job, monitor), QN_USER_ABORT);
    EXPECT_EQ(monitor.Stopped(), 1);
    // Equality checks both sides: the job got as far as the chosen call, and no call followed it.
    EXPECT_EQ(callsHeard, c.stopAt) << "asked again after the stop";
    EXPECT_TRUE(ReadFile("old.zip") == original_) << "the archive changed";
    EXPECT_FALSE(Exists("out-two.txt")) << "extraction went on";
  }
}

TEST_F(AbortableMonitorTest, ZeroAnswersLetTheJobRun) {
  // The counter rises from 0, so it never equals -1 and every answer is 0.
  stopAtCall = -1;
  QNAbortableMonitor monitor(StopAtCall);
  EXPECT_EQ(RunJob(Job::kAppend, monitor), 1);
  EXPECT_EQ(monitor.Stopped(), 0);
  // More than two calls shows that a full job goes beyond both stopping points used in the test
  // above.
  EXPECT_GT(callsHeard, 2);
  if (archivetest::HaveTool("unzip")) {
    EXPECT_EQ(archivetest::RunCommand("unzip -tq old.zip"), 0);
  }
}

}  // namespace
