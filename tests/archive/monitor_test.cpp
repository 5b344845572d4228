// The monitor base: the percentage rule, object and job progress, and the
// library's default monitor.
#include "quarnelite/monitor.h"

#include <gtest/gtest.h>

#include "archive/default_monitor.h"
#include "quarnelite/memory.h"

namespace {

TEST(PercentageTest, FollowsTheRuleOnBothSidesOfTheSwitch) {
  struct Case {
    int32_t count;
    int32_t base;
    int16_t percent;
  } cases[] = {
      {0, 0, -1},
      {5, 0, -1},
      {50, 200, 25},
      {999999, 999999, 100},  // count * 100 / base
      {999999, 1000000, 99},  // count / (base / 100)
      {1500000, 2000000, 75},
      {-50, 200, -25},  // truncates toward zero
      {1, 3, 33},
      {30000000, 999999, 3000},  // count * 100 passes 32 bits: computed exactly
      {2000000000, 999999, static_cast<int16_t>(200000)},  // kept in 16 bits
      {INT32_MAX, INT32_MAX, 100},
      // A base below 0 (a job monitor whose size is -1) answers -1 instead of
      // an overflowed product.
      {21474837, -1, -1},
      {INT32_MAX, INT32_MIN, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " of " << c.base);
    EXPECT_EQ(QNMonitor::Percentage(c.count, c.base), c.percent);
  }
}

// Exposes Progress and ArchiveOperation, as a storage object and an archive
// reach them.
class OpenMonitor : public QNMonitor {
 public:
  explicit OpenMonitor(QNMonitorType type) : QNMonitor(type) {}
  using QNMonitor::ArchiveOperation;
  using QNMonitor::Progress;
};

TEST(MonitorTest, StartsWithTheObjectFiguresSet) {
  OpenMonitor monitor(QN_MONITOR_JOB);
  EXPECT_EQ(monitor.monitorType, QN_MONITOR_JOB);
  EXPECT_EQ(monitor.objectStart, 0);
  EXPECT_EQ(monitor.objectSize, -1);
}

TEST(MonitorTest, JobMonitorAddsTheFinishedObjects) {
  QNMemory storage("job.dat");
  OpenMonitor monitor(QN_MONITOR_JOB);
  monitor.jobSize = 2000000;
  monitor.jobSoFar = 1000000;
  monitor.objectStart = 0;
  monitor.Progress(500000, storage);
  EXPECT_EQ(monitor.bytesSoFar, 1500000);
  EXPECT_EQ(monitor.percentDone, 75);

  monitor.jobSize = 0;
  monitor.Progress(10, storage);
  EXPECT_EQ(monitor.percentDone, -1);
}

// A directory can claim sizes near 2 GB for entries that hold a few bytes:
// the finished objects' sum then stands at the largest figure, and the next
// object's bytes must not overflow past it into a negative count.
TEST(MonitorTest, JobFiguresNearTheLargestValueDoNotOverflow) {
  QNMemory storage("job.dat");
  OpenMonitor monitor(QN_MONITOR_JOB);
  monitor.jobSize = INT32_MAX;
  monitor.jobSoFar = INT32_MAX - 10;
  monitor.objectStart = 0;
  monitor.Progress(4096, storage);
  EXPECT_EQ(monitor.bytesSoFar, INT32_MAX);
  EXPECT_EQ(monitor.percentDone, 100);

  monitor.jobSoFar = 0;
  monitor.objectStart = INT32_MIN + 5;
  monitor.Progress(INT32_MAX, storage);
  EXPECT_EQ(monitor.bytesSoFar, INT32_MAX);
}

TEST(MonitorTest, ObjectMonitorTakesTheStorageSizeOnceAndCountsFromTheStart) {
  QNMemory storage("object.dat");
  storage.size = 1000;
  OpenMonitor monitor(QN_MONITOR_OBJECT);
  monitor.objectStart = 200;
  monitor.Progress(450, storage);
  EXPECT_EQ(monitor.objectSize, 1000);
  EXPECT_EQ(monitor.bytesSoFar, 250);
  EXPECT_EQ(monitor.percentDone, 25);
  storage.size = 4000;  // kept for the later calls of the same object
  monitor.Progress(700, storage);
  EXPECT_EQ(monitor.objectSize, 1000);
  EXPECT_EQ(monitor.percentDone, 50);
}

TEST(MonitorTest, EveryTypeButJobMeasuresTheObject) {
  QNMemory storage("object.dat");
  OpenMonitor monitor(static_cast<QNMonitorType>(7));
  monitor.objectSize = 400;
  monitor.jobSoFar = 1000;
  monitor.jobSize = 100000;
  monitor.Progress(100, storage);
  EXPECT_EQ(monitor.bytesSoFar, 100);
  EXPECT_EQ(monitor.percentDone, 25);
}

TEST(MonitorTest, BaseIgnoresEveryArchiveOperation) {
  OpenMonitor monitor(QN_MONITOR_JOB);
  monitor.jobSize = 11;
  monitor.percentDone = 42;
  for (int code = QN_JOB_BEGIN; code <= QN_NAME_MADE_SAFE; ++code) {
    monitor.ArchiveOperation(static_cast<QNArchiveOperation>(code), nullptr, nullptr);
  }
  EXPECT_EQ(monitor.jobSize, 11);
  EXPECT_EQ(monitor.percentDone, 42);
}

TEST(DefaultMonitorTest, IsOneObjectMonitorForTheLibrarysLifetime) {
  QNMonitor* monitor = qn::DefaultMonitor();
  ASSERT_NE(monitor, nullptr);
  EXPECT_EQ(monitor, qn::DefaultMonitor());
  EXPECT_EQ(monitor->monitorType, QN_MONITOR_OBJECT);
}

}  // namespace
