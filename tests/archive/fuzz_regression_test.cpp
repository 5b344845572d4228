// Inputs that the fuzz target (fuzz/extract_fuzzer.cpp) found to break the
// jobs, rebuilt from good archives by changing the fields that mattered.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "archive/archive_helpers.h"
#include "archive/job_helpers.h"
#include "quarnelite/archive.h"
#include "quarnelite/pkarchive.h"

namespace {

using archivetest::ArchiveStorage;
using archivetest::CentralHeaders;
using archivetest::Patch;
using archivetest::RecordingMonitor;

// Compressed sizes that a damaged directory claims can add up beyond 32
// bits: the job's byte figure stops at the largest value instead of
// overflowing.
TEST(FuzzRegressionTest, ClaimedSizesBeyondThirtyTwoBitsDoNotOverflowTheJobFigures) {
  std::string bytes = jobtest::BuildArchive({{"a.txt", "first", -1}, {"b.txt", "second", -1}});
  for (size_t header : CentralHeaders(bytes))
    Patch(bytes, header + 20, 4, 0x60000000u);
  for (QNMonitorType type : {QN_MONITOR_OBJECT, QN_MONITOR_JOB}) {
    SCOPED_TRACE(type);
    RecordingMonitor monitor(type);
    ArchiveStorage storage(bytes);
    QNPkArchive archive(storage);
    QNEntryList list(&monitor, archivetest::ReadingToolKit());
    ASSERT_EQ(archive.ReadDirectory(list), QN_SUCCESS);
    jobtest::UseMemoryOutputs(list);
    EXPECT_EQ(archive.Extract(list), QN_CRC_ERROR);
    EXPECT_EQ(monitor.jobSoFar, INT32_MAX);

    ArchiveStorage copyStorage;
    QNPkArchive copy(copyStorage);
    EXPECT_EQ(copy.Create(archive, list), QN_INVALID_ARCHIVE) << "the sizes pass the directory";
  }
}

// A compressed size of 0x80000000 or more reads as a negative 32-bit figure.
// It must not shrink the job size below what the other entries hold (nor
// pass it as the "unknown" size -1 unless it is exactly that).
TEST(FuzzRegressionTest, NegativeClaimedSizesAddNothingToTheJobSize) {
  std::string bytes = jobtest::BuildArchive({{"a.txt", "first", -1}, {"b.txt", "second", -1}});
  const std::vector<size_t> headers = CentralHeaders(bytes);
  ASSERT_EQ(headers.size(), 2u);
  const int32_t firstSize = static_cast<int32_t>(archivetest::Field(bytes, headers[0] + 20, 4));
  Patch(bytes, headers[1] + 20, 4, 0xFFFFFF00u);
  RecordingMonitor monitor(QN_MONITOR_JOB);
  ArchiveStorage storage(bytes);
  QNPkArchive archive(storage);
  QNEntryList list(&monitor, archivetest::ReadingToolKit());
  ASSERT_EQ(archive.ReadDirectory(list), QN_SUCCESS);
  jobtest::UseMemoryOutputs(list);
  archive.Extract(list);
  EXPECT_EQ(monitor.jobSize, firstSize);
}

}  // namespace
