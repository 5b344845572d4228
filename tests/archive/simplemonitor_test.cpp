// The simple monitor in real Create jobs: the calls a progress function
// receives, and the windows it keeps up to date (a missing one skipped).
#include "quarnelite/simplemonitor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/archive_helpers.h"
#include "quarnelite/deflate.h"
#include "quarnelite/entry.h"
#include "quarnelite/entrylist.h"
#include "quarnelite/file.h"
#include "quarnelite/memory.h"
#include "quarnelite/pkarchive.h"
#include "quarnelite/toolkit.h"
#include "quarnelite/window.h"

namespace {

struct Call {
  std::string name;  // "(null)" for byte progress
  int16_t objectPercent;
  int16_t jobPercent;
};

// The progress function has no context argument: it records here.
std::vector<Call>* calls = nullptr;

void Record(const char* name, int16_t objectPercent, int16_t jobPercent) {
  calls->push_back({name ? name : "(null)", objectPercent, jobPercent});
}

// Entries of a few KB: more than one 4096-byte buffer each, of unequal sizes.
struct Source {
  const char* name;
  size_t size;
};
const Source kSources[] = {{"one.txt", 10000}, {"two.txt", 5000}, {"three.txt", 9000}};

std::string Content(size_t size, unsigned seed) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    seed = seed * 1103515245u + 12345u;
    data[i] = static_cast<char>('a' + (seed >> 16) % 26);
  }
  return data;
}

class SimpleMonitorTest : public archivetest::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    unsigned seed = 1;
    for (const Source& source : kSources)
      archivetest::WriteFile(source.name, Content(source.size, seed++));
  }

  // Creates an archive file of the sources with `monitor` on the list.
  static void RunCreate(QNMonitor& monitor) {
    QNEntryList list(&monitor, QNToolKit());
    for (const Source& source : kSources)
      new QNEntry(list, new QNFile(source.name), new QNPkCompressor(6, 15, 8), nullptr);
    QNPkArchive archive("out.zip");
    EXPECT_EQ(archive.Create(list), 3) << archive.status.GetStatusDetail();
  }
};

TEST_F(SimpleMonitorTest, FunctionHearsEachEntryAndItsRisingPercentages) {
  std::vector<Call> heard;
  calls = &heard;
  QNSimpleMonitor monitor(Record);
  RunCreate(monitor);
  calls = nullptr;

  // Split the calls at the entry starts, which carry the name and -1, -1.
  std::vector<std::string> names;
  std::vector<std::vector<Call>> progress;
  for (const Call& call : heard) {
    if (call.name != "(null)") {
      EXPECT_EQ(call.objectPercent, -1);
      EXPECT_EQ(call.jobPercent, -1);
      names.push_back(call.name);
      progress.emplace_back();
    } else {
      ASSERT_FALSE(progress.empty()) << "byte progress before the first entry";
      progress.back().push_back(call);
    }
  }
  ASSERT_EQ(names, (std::vector<std::string>{"one.txt", "two.txt", "three.txt"}));

  int16_t lastJob = -1;
  for (size_t i = 0; i < progress.size(); ++i) {
    SCOPED_TRACE(names[i]);
    ASSERT_GE(progress[i].size(), 2u);  // every entry spans two buffers or more
    int16_t lastObject = -1;
    for (const Call& call : progress[i]) {
      EXPECT_GT(call.objectPercent, lastObject);
      EXPECT_GE(call.jobPercent, lastJob);
      lastObject = call.objectPercent;
      lastJob = call.jobPercent;
    }
    EXPECT_EQ(lastObject, 100);
  }
  EXPECT_EQ(lastJob, 100);
}

// Plain text windows of a class of the test's own, each starting with the
// text "untouched".
class SimpleMonitorWindowTest : public SimpleMonitorTest {
 protected:
  void SetUp() override {
    SimpleMonitorTest::SetUp();
    qnhost::WNDCLASS plain = {};
    plain.lpfnWndProc = qnhost::DefWindowProc;
    plain.hInstance = &instance_;
    plain.lpszClassName = "MonitorText";
    ASSERT_NE(qnhost::RegisterClass(&plain), 0);
    for (qnhost::HWND& window : windows_) {
      window =
          qnhost::CreateWindow("MonitorText", "untouched", 0, 40, 10, nullptr, &instance_, nullptr);
      ASSERT_NE(window, nullptr);
    }
  }

  void TearDown() override {
    for (qnhost::HWND window : windows_)
      qnhost::DestroyWindow(window);
    EXPECT_TRUE(qnhost::UnregisterClass("MonitorText", &instance_));
  }

  static std::string Text(qnhost::HWND window) {
    char text[64] = {};
    qnhost::GetWindowText(window, text, sizeof text);
    return text;
  }

  int instance_ = 0;
  // Name, object percent and job percent window.
  qnhost::HWND windows_[3] = {};
};

TEST_F(SimpleMonitorWindowTest, WindowsShowTheLastFiguresAndAMissingOneIsSkipped) {
  const char* const finalTexts[] = {"three.txt", "100", "100"};
  for (int missing = 0; missing < 3; ++missing) {
    SCOPED_TRACE(missing);
    for (qnhost::HWND window : windows_)
      qnhost::SetWindowText(window, "untouched");
    qnhost::HWND given[3] = {windows_[0], windows_[1], windows_[2]};
    given[missing] = nullptr;
    QNSimpleMonitor monitor(given[0], given[1], given[2]);
    RunCreate(monitor);
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(Text(windows_[i]), i == missing ? "untouched" : finalTexts[i]) << i;
  }
}

// Reaches Progress as a storage object does.
class OpenSimpleMonitor : public QNSimpleMonitor {
 public:
  using QNSimpleMonitor::Progress;
  using QNSimpleMonitor::QNSimpleMonitor;
};

TEST_F(SimpleMonitorWindowTest, JobWindowWaitsForAJobSize) {
  QNMemory storage("object.dat");
  storage.size = 200;
  OpenSimpleMonitor monitor(windows_[0], windows_[1], windows_[2]);
  monitor.jobSize = 0;
  monitor.Progress(50, storage);
  EXPECT_EQ(monitor.percentDone, -1);
  EXPECT_EQ(Text(windows_[1]), "25");
  EXPECT_EQ(Text(windows_[2]), "untouched");

  monitor.jobSize = 400;
  monitor.Progress(100, storage);
  EXPECT_EQ(Text(windows_[1]), "50");
  EXPECT_EQ(Text(windows_[2]), "25");
  EXPECT_EQ(Text(windows_[0]), "untouched");  // names come only with entries
}

TEST(SimpleMonitorFunctionTest, FunctionStillHearsAPercentageOfMinusOne) {
  std::vector<Call> heard;
  calls = &heard;
  QNMemory storage("object.dat");
  storage.size = 0;  // an empty object has no percentage either
  OpenSimpleMonitor monitor(Record);
  monitor.jobSize = 0;
  monitor.Progress(0, storage);
  calls = nullptr;
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].name, "(null)");
  EXPECT_EQ(heard[0].objectPercent, -1);
  EXPECT_EQ(heard[0].jobPercent, -1);
}

}  // namespace
