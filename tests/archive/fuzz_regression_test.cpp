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

// Compressed sizes that a damaged directory claims could add up beyond 32
// bits and overflow the job's byte figures; such sizes run into the central
// directory, and the directory read refuses them.
TEST(FuzzRegressionTest, ClaimedSizesBeyondThirtyTwoBitsDoNotOverflowTheJobFigures) {
  std::string bytes = jobtest::BuildArchive({{"a.txt", "first", -1}, {"b.txt", "second", -1}});
  for (size_t header : CentralHeaders(bytes))
    Patch(bytes, header + 20, 4, 0x60000000u);
  ArchiveStorage storage(bytes);
  QNPkArchive archive(storage);
  QNEntryList list(nullptr, archivetest::ReadingToolKit());
  EXPECT_EQ(archive.ReadDirectory(list), QN_INVALID_ARCHIVE);
  EXPECT_NE(std::string(archive.status.GetStatusDetail()).find("overlaps"), std::string::npos);
}

// A compressed size of 0x80000000 or more once read as a negative 32-bit
// figure and shrank the job size; it is refused by the directory read now.
TEST(FuzzRegressionTest, NegativeClaimedSizesAddNothingToTheJobSize) {
  std::string bytes = jobtest::BuildArchive({{"a.txt", "first", -1}, {"b.txt", "second", -1}});
  const std::vector<size_t> headers = CentralHeaders(bytes);
  ASSERT_EQ(headers.size(), 2u);
  Patch(bytes, headers[1] + 20, 4, 0xFFFFFF00u);
  ArchiveStorage storage(bytes);
  QNPkArchive archive(storage);
  QNEntryList list(nullptr, archivetest::ReadingToolKit());
  EXPECT_EQ(archive.ReadDirectory(list), QN_INVALID_ARCHIVE);
  EXPECT_NE(std::string(archive.status.GetStatusDetail()).find("b.txt overlaps"),
            std::string::npos);
}

}  // namespace
