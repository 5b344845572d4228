// Create over an archive on disk: the new archive is built beside the old
// one and renamed over it. A child process killed (SIGKILL) at its N-th
// change of a file, for every N until the job finishes, leaves the old
// archive or the new one, and a temporary name it left goes with the next
// job on the archive; a finished Create keeps the old permission bits, a
// failed one leaves the old archive and nothing beside it; names with no
// archive of their own are created as before.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "archive/archive_helpers.h"
#include "archive/job_helpers.h"
#include "archive/kill_helpers.h"
#include "engines/test_data.h"
#include "foundation/allocator.h"
#include "host/files.h"
#include "quarnelite/archive.h"
#include "quarnelite/file.h"
#include "quarnelite/pkarchive.h"

namespace {

using archivetest::AddSource;
using archivetest::ReadFile;
using archivetest::ReadingToolKit;
using archivetest::TempDirTest;
using archivetest::WriteFile;

const char kArchive[] = "archive.zip";
const char kSource[] = "source.zip";

std::string OldArchive() {
  return jobtest::BuildArchive(
      {{"one.txt", enginetest::Text(9000), 6}, {"two.bin", enginetest::RandomBytes(12000, 3), -1}},
      "the old comment");
}

std::string SourceArchive() {
  return jobtest::BuildArchive({{"copied.txt", enginetest::Text(20000), 9},
                                {"copied.bin", enginetest::RandomBytes(15000, 5), -1}});
}

// The names beside the archive that a replacement made for itself.
std::vector<std::string> Temporaries() {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(".archive.zip.qn-", 0) == 0) found.push_back(name);
  }
  return found;
}

uint64_t InodeOf(const char* name) {
  struct stat info;
  return stat(name, &info) == 0 ? static_cast<uint64_t>(info.st_ino) : 0;
}

int CountEntries(QNEntryList& list) {
  int count = 0;
  for (QNEntry* entry = list.GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry())
    ++count;
  return count;
}

// The Creates a child runs on kArchive; each returns its result.
int16_t CreateFromEntries(QNPkArchive& archive) {
  QNEntryList list(nullptr, ReadingToolKit());
  AddSource(list, "new/three.bin", enginetest::RandomBytes(30000, 7), -1);
  AddSource(list, "four.txt", enginetest::Text(40000), 6);
  return archive.Create(list);
}

int16_t CreateFromArchive(QNPkArchive& archive) {
  QNPkArchive source(kSource);
  QNEntryList list(nullptr, ReadingToolKit());
  if (source.ReadDirectory(list) < 0) return source.status.GetStatusCode();
  return archive.Create(source, list);
}

struct CreateCase {
  const char* name;
  std::function<int16_t(QNPkArchive&)> create;
};

const CreateCase kCreates[] = {{"Create(list)", CreateFromEntries},
                               {"Create(source, list)", CreateFromArchive}};

// Runs the Create in a child that the host layer kills at its `change`-th
// change of a file (never with 0). True when the child was killed.
bool KilledAt(const CreateCase& c, int64_t change) {
  SCOPED_TRACE(c.name);
  return archivetest::KilledAtChange(change, [&c] {
    QNPkArchive archive(kArchive);
    return c.create(archive) == 2;
  });
}

// Opens the archive as every job does.
int16_t ReadArchive() {
  QNPkArchive archive(kArchive);
  QNEntryList list(nullptr, ReadingToolKit());
  return archive.ReadDirectory(list);
}

void WriteOldArchive(const std::string& bytes, mode_t mode) {
  unlink(kArchive);
  WriteFile(kArchive, bytes);
  chmod(kArchive, mode);
}

class CreateReplacementTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    WriteFile(kSource, SourceArchive());
  }
};

TEST_F(CreateReplacementTest, AKillAtEveryChangeLeavesTheOldOrTheNewArchive) {
  const bool haveUnzip = archivetest::HaveTool("unzip");
  const std::string before = OldArchive();
  for (const CreateCase& c : kCreates) {
    SCOPED_TRACE(c.name);
    WriteOldArchive(before, 0640);
    ASSERT_FALSE(KilledAt(c, 0));
    const std::string after = ReadFile(kArchive);
    ASSERT_NE(after, before);

    int kills = 0;
    int olds = 0;
    int leftTemporaries = 0;
    for (int64_t change = 1;; ++change) {
      SCOPED_TRACE(testing::Message() << "killed at change " << change);
      WriteOldArchive(before, 0640);
      if (!KilledAt(c, change)) break;
      ++kills;
      leftTemporaries += Temporaries().empty() ? 0 : 1;
      const std::string now = ReadFile(kArchive);
      EXPECT_TRUE(now == before || now == after) << now.size() << " bytes";
      if (now == before) ++olds;
      EXPECT_EQ(ReadArchive(), QN_SUCCESS);
      EXPECT_TRUE(Temporaries().empty()) << "the next job removes what the kill left";
      if (haveUnzip) {
        EXPECT_EQ(archivetest::RunCommand("unzip -tqq archive.zip"), 0);
      }
      ASSERT_LT(change, 200) << "the job never finished";
    }
    EXPECT_GE(kills, 3);
    EXPECT_GT(olds, 0);
    EXPECT_LT(olds, kills) << "some kills came after the rename";
    EXPECT_GT(leftTemporaries, 0) << "a kill between naming and renaming left the new file";
    std::printf("[ %-20s ] %d kills, %d left the old archive, %d a temporary name\n", c.name, kills,
                olds, leftTemporaries);
  }
}

TEST_F(CreateReplacementTest, AFinishedCreateKeepsTheOldPermissionBits) {
  const mode_t modes[] = {0600, 0640, 0755, 0604};
  for (const CreateCase& c : kCreates) {
    for (const mode_t mode : modes) {
      SCOPED_TRACE(testing::Message() << c.name << " over mode " << std::oct << mode);
      WriteOldArchive(OldArchive(), mode);
      const uint64_t oldInode = InodeOf(kArchive);
      QNPkArchive archive(kArchive);
      ASSERT_EQ(c.create(archive), 2) << archive.status.GetStatusDetail();
      struct stat info;
      ASSERT_EQ(stat(kArchive, &info), 0);
      EXPECT_EQ(info.st_mode & 07777, mode);
      EXPECT_NE(static_cast<uint64_t>(info.st_ino), oldInode) << "built beside, not in place";
      EXPECT_TRUE(Temporaries().empty());
      // The archive's storage names the new file: it reads its own entries.
      EXPECT_STREQ(archive.GetStorage()->name.GetSafeName(), kArchive);
      QNEntryList list(nullptr, ReadingToolKit());
      EXPECT_EQ(archive.ReadDirectory(list), QN_SUCCESS);
      EXPECT_EQ(CountEntries(list), 2);
    }
  }
}

TEST_F(CreateReplacementTest, AFailedCreateLeavesTheOldArchiveAndNothingBesideIt) {
  struct Case {
    const char* what;
    int16_t code;
    std::function<int16_t(QNPkArchive&)> create;
  };
  const Case cases[] = {
      {"an entry whose file is missing", QN_CANT_OPEN_FILE,
       [](QNPkArchive& archive) {
         QNEntryList list(nullptr, ReadingToolKit());
         AddSource(list, "fine.txt", enginetest::Text(5000), 6);
         new QNEntry(list, new QNFile("no-such-file"), new QNPkCompressor(6, 15, 8), nullptr);
         return archive.Create(list);
       }},
      {"the archive locked by another job", QN_CANT_OPEN_FILE,
       [](QNPkArchive& archive) {
         QNFile holder(kArchive);
         holder.Open();
         holder.Lock(QNFile::kExclusiveLock);
         return CreateFromEntries(archive);
       }},
  };
  const std::string before = OldArchive();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteOldArchive(before, 0644);
    const uint64_t oldInode = InodeOf(kArchive);
    QNPkArchive archive(kArchive);
    EXPECT_EQ(c.create(archive), c.code) << archive.status.GetStatusDetail();
    EXPECT_EQ(ReadFile(kArchive), before);
    EXPECT_EQ(InodeOf(kArchive), oldInode);
    EXPECT_TRUE(Temporaries().empty());
    EXPECT_STREQ(archive.GetStorage()->name.GetSafeName(), kArchive);
  }
}

// Each of the job's first allocations failing in turn: the job fails and
// leaves the old archive as it was, or gets by and finishes; never anything
// beside it.
TEST_F(CreateReplacementTest, AllocationFailuresLeaveTheOldArchiveOrTheNewOne) {
  const std::string before = OldArchive();
  int failures = 0;
  for (int n = 1; n <= 80; ++n) {
    SCOPED_TRACE(testing::Message() << "allocation " << n << " fails");
    WriteOldArchive(before, 0644);
    const uint64_t oldInode = InodeOf(kArchive);
    QNEntryList list(nullptr, ReadingToolKit());
    AddSource(list, "new/three.bin", enginetest::RandomBytes(30000, 7), -1);
    AddSource(list, "four.txt", enginetest::Text(40000), 6);
    QNPkArchive archive(kArchive);
    qn::FailAllocationAfter(n);
    const int16_t result = archive.Create(list);
    qn::FailAllocationAfter(0);
    EXPECT_TRUE(result == 2 || result < 0) << result;
    if (result < 0) {
      ++failures;
      EXPECT_EQ(ReadFile(kArchive), before);
      EXPECT_EQ(InodeOf(kArchive), oldInode);
    } else {
      EXPECT_NE(InodeOf(kArchive), oldInode);
    }
    EXPECT_TRUE(Temporaries().empty());
    // A name given back in a failure may itself find no memory.
    const bool nameLost =
        result == QN_MEMORY_ALLOCATION_FAILURE && archive.GetStorage()->name.IsAbsent();
    if (!nameLost) {
      EXPECT_STREQ(archive.GetStorage()->name.GetSafeName(), kArchive);
    }
  }
  EXPECT_GT(failures, 0);
}

// No archive of its own stands under these names: Create makes or fills
// the file it names, as it always did (a link is written through).
TEST_F(CreateReplacementTest, NamesWithoutAnArchiveAreCreatedInPlace) {
  struct Case {
    const char* what;
    std::function<void()> prepare;
    const char* written;  // the file that holds the new archive afterwards
  };
  const Case cases[] = {
      {"no file", [] {}, kArchive},
      {"an empty file", [] { WriteFile(kArchive, ""); }, kArchive},
      {"a link to an archive",
       [] {
         WriteFile("real.zip", OldArchive());
         symlink("real.zip", kArchive);
       },
       "real.zip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    unlink(kArchive);
    unlink("real.zip");
    c.prepare();
    const uint64_t inode = InodeOf(kArchive);
    QNPkArchive archive(kArchive);
    ASSERT_EQ(CreateFromEntries(archive), 2) << archive.status.GetStatusDetail();
    if (inode != 0) {
      EXPECT_EQ(InodeOf(kArchive), inode);
    }
    EXPECT_EQ(ReadFile(c.written).compare(0, 4, "PK\x03\x04"), 0);
    EXPECT_TRUE(Temporaries().empty());
  }
  struct stat link;
  EXPECT_EQ(lstat(kArchive, &link), 0);
  EXPECT_TRUE(S_ISLNK(link.st_mode));
}

}  // namespace
