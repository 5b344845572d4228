// Crash safety of the jobs that change an archive on disk: a child process
// runs the job and is killed (SIGKILL) at its N-th change of a file, for
// every N until the job finishes; after each kill the archive, once opened,
// is byte for byte the old archive or the new one, and passes unzip -t.
// Then the journal's refusal of journals that are not the archive's, and
// the locks seen from a second process.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "archive/archive_helpers.h"
#include "archive/job_helpers.h"
#include "archive/journal.h"
#include "engines/test_data.h"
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
const char kJournal[] = "archive.zip-journal";

std::string OldArchive() {
  return jobtest::BuildArchive({{"one.txt", enginetest::Text(9000), 6},
                                {"two.bin", enginetest::RandomBytes(12000, 3), -1},
                                {"dir/three.txt", "the third entry", 9}},
                               "the old comment");
}

// The jobs, as a child process runs them on kArchive. Each returns true
// when it succeeded.
bool AppendJob() {
  QNPkArchive archive(kArchive);
  QNEntryList list(nullptr, ReadingToolKit());
  AddSource(list, "new/four.bin", enginetest::RandomBytes(20000, 7), -1);
  AddSource(list, "five.txt", enginetest::Text(30000), 6);
  return archive.Append(list) == 2;
}

bool CommentJob() {
  QNPkArchive archive(kArchive);
  QNEntryList list(nullptr, ReadingToolKit());
  if (archive.ReadDirectory(list) < 0) return false;
  archive.SetComment(std::string(9000, 'c').c_str());
  return archive.WriteDirectory(list) >= 0;
}

bool DeleteJob() {
  QNPkArchive archive(kArchive);
  QNEntryList list(nullptr, ReadingToolKit());
  if (archive.ReadDirectory(list) < 0) return false;
  list.ClearMarks(nullptr);
  list.SetMarks("two.bin");
  QNPkArchive temporary("archive.new");
  return archive.Delete(list, temporary) == 1;
}

struct JobCase {
  const char* name;
  std::function<bool()> job;
};

// Runs the job in a child that the host layer kills at its `change`-th
// change of a file (never with 0). True when the child was killed.
bool KilledAt(const JobCase& c, int64_t change) {
  const pid_t child = fork();
  if (child == 0) {
    qn::KillAtChangeForTesting(change);
    _exit(c.job() ? 0 : 1);
  }
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, 0), child);
  if (WIFSIGNALED(status)) {
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    return true;
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name << " failed unkilled";
  return false;
}

// Opens the archive as every job does: a journal left behind is applied.
void OpenArchive() {
  QNPkArchive archive(kArchive);
  QNEntryList list(nullptr, ReadingToolKit());
  archive.ReadDirectory(list);
}

void RemoveLeftovers() {
  for (const char* name : {kJournal, "archive.new", "archive.bak"})
    unlink(name);
}

class CrashSafetyTest : public TempDirTest {};

TEST_F(CrashSafetyTest, AKillAtEveryChangeLeavesTheOldOrTheNewArchive) {
  const bool haveUnzip = archivetest::HaveTool("unzip");
  const std::string before = OldArchive();
  const JobCase cases[] = {{"append", AppendJob}, {"comment", CommentJob}, {"delete", DeleteJob}};
  for (const JobCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The new archive, as a run that is not killed makes it.
    RemoveLeftovers();
    WriteFile(kArchive, before);
    ASSERT_FALSE(KilledAt(c, 0));
    const std::string after = ReadFile(kArchive);
    ASSERT_NE(after, before);

    int kills = 0;
    int olds = 0;
    int journals = 0;
    for (int64_t change = 1;; ++change) {
      SCOPED_TRACE(testing::Message() << "killed at change " << change);
      RemoveLeftovers();
      WriteFile(kArchive, before);
      if (!KilledAt(c, change)) break;
      ++kills;
      if (access(kJournal, F_OK) == 0) ++journals;
      OpenArchive();
      const std::string now = ReadFile(kArchive);
      EXPECT_TRUE(now == before || now == after) << now.size() << " bytes";
      if (now == before) ++olds;
      EXPECT_NE(access(kJournal, F_OK), 0) << "the open removes the journal";
      if (haveUnzip) {
        EXPECT_EQ(archivetest::RunCommand("unzip -tqq archive.zip"), 0);
      }
      ASSERT_LT(change, 500) << "the job never finished";
    }
    // Every phase was hit: kills before, during and after the change.
    EXPECT_GE(kills, 8);
    EXPECT_GT(olds, 0);
    EXPECT_LT(olds, kills) << "some kills came after the new archive was complete";
    if (std::strcmp(c.name, "delete") != 0) {
      EXPECT_GT(journals, 0);
    }
    std::printf("[ %-7s ] %d kills, %d left the old archive, %d a journal\n", c.name, kills, olds,
                journals);
  }
}

// A journal beside the archive, as Append would write it: the bytes from
// the directory offset on, after which the archive's tail is overwritten.
class JournalTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    before_ = OldArchive();
    WriteFile(kArchive, before_);
    offset_ = static_cast<int32_t>(
        archivetest::Field(before_, archivetest::EndRecordAt(before_) + 16, 4));
    QNFile file(kArchive);
    ASSERT_EQ(file.Open(), QN_SUCCESS);
    qn::Journal journal(&file);
    QNStatus status;
    ASSERT_EQ(journal.Begin(reinterpret_cast<const uint8_t*>(before_.data()) + offset_, offset_,
                            static_cast<int32_t>(before_.size()) - offset_, status),
              QN_SUCCESS);
    file.Close();
    journal_ = ReadFile(kJournal);
    torn_ = before_.substr(0, static_cast<size_t>(offset_)) + std::string(100, 'x');
    WriteFile(kArchive, torn_);
  }
  std::string before_;
  std::string torn_;
  std::string journal_;
  int32_t offset_ = 0;
};

TEST_F(JournalTest, TheNextOpenRollsTheArchiveBack) {
  QNPkArchive archive(kArchive);
  QNEntryList list(nullptr, ReadingToolKit());
  EXPECT_EQ(archive.ReadDirectory(list), QN_SUCCESS) << archive.status.GetStatusDetail();
  EXPECT_STREQ(archive.GetComment(), "the old comment");
  EXPECT_TRUE(ReadFile(kArchive) == before_);
  EXPECT_NE(access(kJournal, F_OK), 0);
}

TEST_F(JournalTest, AJournalThatIsNotTheArchivesIsNeverApplied) {
  struct Case {
    const char* what;
    std::function<void(std::string& journal, std::string& archive)> spoil;
  };
  const Case cases[] = {
      {"torn: cut short", [](std::string& j, std::string&) { j.resize(j.size() / 2); }},
      {"one byte longer", [](std::string& j, std::string&) { j += 'x'; }},
      {"a saved byte changed", [](std::string& j, std::string&) { j[50] ^= 1; }},
      {"not a journal", [](std::string& j, std::string&) { j = std::string(j.size(), 'j'); }},
      {"the archive changed before the offset",
       [](std::string&, std::string& a) { a[a.size() - 101] ^= 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string journal = journal_;
    std::string archive = torn_;
    c.spoil(journal, archive);
    WriteFile(kJournal, journal);
    WriteFile(kArchive, archive);
    OpenArchive();
    EXPECT_TRUE(ReadFile(kArchive) == archive) << "the archive is left alone";
    EXPECT_NE(access(kJournal, F_OK), 0) << "the journal is removed";
  }
  // A whole journal beside another file of the same bytes (another inode)
  // is not that file's either.
  WriteFile(kJournal, journal_);
  WriteFile("other.zip", torn_);
  ASSERT_EQ(rename("other.zip", kArchive), 0);
  OpenArchive();
  EXPECT_TRUE(ReadFile(kArchive) == torn_);
}

// A second process holds the archive's lock while this one tries its jobs.
class LockTest : public TempDirTest {
 protected:
  // Starts a child that opens the archive, takes `mode` and holds it until
  // told to let go.
  void HoldInChild(QNFile::LockMode mode) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release_), 0);
    child_ = fork();
    if (child_ == 0) {
      QNFile file(kArchive);
      const bool locked = file.Open() == QN_SUCCESS && file.Lock(mode) == QN_SUCCESS;
      char byte = locked ? 'y' : 'n';
      if (write(ready[1], &byte, 1) != 1) _exit(2);
      if (read(release_[0], &byte, 1) < 0) _exit(2);
      _exit(0);
    }
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'y');
    close(ready[0]);
    close(ready[1]);
  }
  void Release() {
    const char byte = 'x';
    ASSERT_EQ(write(release_[1], &byte, 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child_, &status, 0), child_);
    close(release_[0]);
    close(release_[1]);
  }
  int release_[2] = {-1, -1};
  pid_t child_ = -1;
};

bool Busy(const QNArchive& archive) {
  return archive.status.GetStatusCode() == QN_CANT_OPEN_FILE &&
         std::strstr(archive.status.GetStatusDetail(), "is being changed by another process") !=
             nullptr;
}

TEST_F(LockTest, AJobFindingTheLockTakenFailsAtOnceAndChangesNothing) {
  const std::string before = OldArchive();
  WriteFile(kArchive, before);
  struct Case {
    const char* what;
    QNFile::LockMode held;
    bool readerRefused;
  };
  const Case cases[] = {{"exclusive", QNFile::kExclusiveLock, true},
                        {"shared", QNFile::kSharedLock, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HoldInChild(c.held);
    {
      QNPkArchive archive(kArchive);
      QNEntryList list(nullptr, ReadingToolKit());
      AddSource(list, "new.txt", "new");
      EXPECT_EQ(archive.Append(list), QN_CANT_OPEN_FILE);
      EXPECT_TRUE(Busy(archive)) << archive.status.GetStatusDetail();
    }
    {
      QNPkArchive archive(kArchive);
      QNEntryList list(nullptr, ReadingToolKit());
      const int16_t read = archive.ReadDirectory(list);
      EXPECT_EQ(read < 0, c.readerRefused) << archive.status.GetStatusDetail();
      if (c.readerRefused) {
        EXPECT_TRUE(Busy(archive));
      } else {
        archive.SetComment("changed");
        EXPECT_EQ(archive.WriteDirectory(list), QN_CANT_OPEN_FILE);
        EXPECT_TRUE(Busy(archive));
      }
    }
    EXPECT_TRUE(ReadFile(kArchive) == before);
    Release();
  }
  QNPkArchive archive(kArchive);
  QNEntryList list(nullptr, ReadingToolKit());
  AddSource(list, "new.txt", "new");
  EXPECT_EQ(archive.Append(list), 1) << archive.status.GetStatusDetail();
}

TEST_F(LockTest, AFileReplacedUnderItsNameCannotBeLockedForAChange) {
  WriteFile(kArchive, OldArchive());
  QNFile file(kArchive);
  ASSERT_EQ(file.Open(), QN_SUCCESS);
  WriteFile("replacement.zip", OldArchive());
  ASSERT_EQ(rename("replacement.zip", kArchive), 0);
  EXPECT_EQ(file.Lock(QNFile::kSharedLock), QN_SUCCESS) << "reading the old file is harmless";
  EXPECT_EQ(file.Lock(QNFile::kExclusiveLock), QN_CANT_OPEN_FILE);
  EXPECT_EQ(file.GetLockMode(), QNFile::kSharedLock);
}

}  // namespace
