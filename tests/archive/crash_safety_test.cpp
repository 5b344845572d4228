// Crash safety of the jobs that change an archive on disk: a child process
// runs the job and is killed (SIGKILL) at its N-th change of a file, for
// every N until the job finishes; after each kill the archive, once opened,
// is byte for byte the old archive or the new one, and passes unzip -t.
// The same kills during an append under one name of the archive (a
// symbolic or a hard link, a name it is renamed from) and the open under
// another, on file systems with marks and without. Then the journal's
// refusal of journals that are not the archive's, files at the places of
// journals that block nothing, and the locks seen from a second process.
#include <dirent.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "archive/archive_helpers.h"
#include "archive/job_helpers.h"
#include "archive/journal.h"
#include "archive/kill_helpers.h"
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
const char kMarkKey[] = "user.quarnelite.journal";
const char kJournalEnd[] = ".qnjournal";

// The journal's place as the archive's mark records it; empty without one.
std::string MarkedJournal(const std::string& archive = kArchive) {
  char place[4096];
  const ssize_t length = getxattr(archive.c_str(), kMarkKey, place, sizeof place);
  return length > 0 ? std::string(place, static_cast<size_t>(length)) : std::string();
}

// The names of the journals in `directory`.
std::vector<std::string> JournalsIn(const std::string& directory) {
  std::vector<std::string> found;
  DIR* listing = opendir(directory.c_str());
  if (listing == nullptr) return found;
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name.size() > sizeof kJournalEnd &&
        name.compare(name.size() - (sizeof kJournalEnd - 1), std::string::npos, kJournalEnd) == 0) {
      found.push_back(directory + "/" + name);
    }
  }
  closedir(listing);
  return found;
}

// Journals in the directories the tests use.
int CountJournals() {
  return static_cast<int>(JournalsIn(".").size() + JournalsIn("sub").size() +
                          JournalsIn("renamed").size());
}

void RemoveJournals() {
  for (const char* directory : {".", "sub", "renamed"}) {
    for (const std::string& journal : JournalsIn(directory))
      unlink(journal.c_str());
  }
}

std::string OldArchive() {
  return jobtest::BuildArchive({{"one.txt", enginetest::Text(9000), 6},
                                {"two.bin", enginetest::RandomBytes(12000, 3), -1},
                                {"dir/three.txt", "the third entry", 9}},
                               "the old comment");
}

// The jobs, as a child process runs them on kArchive. Each returns true
// when it succeeded.
bool AppendThrough(const char* name) {
  QNPkArchive archive(name);
  QNEntryList list(nullptr, ReadingToolKit());
  AddSource(list, "new/four.bin", enginetest::RandomBytes(20000, 7), -1);
  AddSource(list, "five.txt", enginetest::Text(30000), 6);
  return archive.Append(list) == 2;
}

bool AppendJob() {
  return AppendThrough(kArchive);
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
  SCOPED_TRACE(c.name);
  return archivetest::KilledAtChange(change, c.job);
}

// Opens the archive as every job does: a journal left behind is applied.
void OpenArchive(const char* name = kArchive) {
  QNPkArchive archive(name);
  QNEntryList list(nullptr, ReadingToolKit());
  archive.ReadDirectory(list);
}

void RemoveLeftovers() {
  RemoveJournals();
  for (const char* name : {"archive.new", "archive.bak"})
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
      if (CountJournals() > 0) ++journals;
      OpenArchive();
      const std::string now = ReadFile(kArchive);
      EXPECT_TRUE(now == before || now == after) << now.size() << " bytes";
      if (now == before) ++olds;
      EXPECT_EQ(CountJournals(), 0) << "the open removes the journal";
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

// The ways an archive is reached under another name than the one an
// interrupted append used. `mapped` is done after the kill, before the open.
struct Route {
  const char* what;
  const char* appendedAs;
  const char* openedAs;
  std::function<void()> mapped;
  bool needsMarks;  // found only where the file system keeps marks
};

void NoChange() {}

// "sub", with the archive's names and the journal in it, renamed to
// "renamed" (cleared of an earlier run's names first).
void RenameSubdirectory() {
  for (const std::string& journal : JournalsIn("renamed"))
    unlink(journal.c_str());
  for (const char* name : {"renamed/link.zip", "renamed/hard.zip", "renamed/moved.zip"})
    unlink(name);
  rmdir("renamed");
  ASSERT_EQ(rename("sub", "renamed"), 0);
}

const Route kRoutes[] = {
    {"a symbolic link, then the real name", "link.zip", kArchive, NoChange, false},
    {"the real name, then a symbolic link", kArchive, "link.zip", NoChange, false},
    {"a symbolic link in another directory", "sub/link.zip", kArchive, NoChange, false},
    {"a hard link, then the first name", "hard.zip", kArchive, NoChange, false},
    {"the first name, then a hard link", kArchive, "hard.zip", NoChange, false},
    {"a hard link in another directory", "sub/hard.zip", kArchive, NoChange, true},
    {"renamed in its directory", kArchive, "moved.zip",
     [] { ASSERT_EQ(rename(kArchive, "moved.zip"), 0); }, false},
    {"moved to another directory", kArchive, "sub/moved.zip",
     [] { ASSERT_EQ(rename(kArchive, "sub/moved.zip"), 0); }, true},
    {"a hard link whose directory is renamed", "sub/hard.zip", "renamed/hard.zip",
     RenameSubdirectory, false},
};

// A fresh archive with every name the routes use.
void PlaceArchive(const std::string& bytes) {
  RemoveJournals();
  for (const char* name : {kArchive, "link.zip", "hard.zip", "moved.zip", "sub/link.zip",
                           "sub/hard.zip", "sub/moved.zip"}) {
    unlink(name);
  }
  mkdir("sub", 0755);
  WriteFile(kArchive, bytes);
  ASSERT_EQ(symlink(kArchive, "link.zip"), 0);
  ASSERT_EQ(symlink("../archive.zip", "sub/link.zip"), 0);
  ASSERT_EQ(link(kArchive, "hard.zip"), 0);
  ASSERT_EQ(link(kArchive, "sub/hard.zip"), 0);
}

// Kills an append along each route at every change it makes; the archive,
// opened under the route's other name, is the old one or the new one, and
// no journal is left.
void KillAlongRoutes(bool marks) {
  const bool haveUnzip = archivetest::HaveTool("unzip");
  const std::string before = OldArchive();
  for (const Route& route : kRoutes) {
    if (route.needsMarks && !marks) continue;
    SCOPED_TRACE(route.what);
    PlaceArchive(before);
    const char* appended = route.appendedAs;
    const JobCase job = {route.what, [appended] { return AppendThrough(appended); }};
    ASSERT_FALSE(KilledAt(job, 0));
    const std::string after = ReadFile(kArchive);
    int rolledBack = 0;
    for (int64_t change = 1;; ++change) {
      SCOPED_TRACE(testing::Message() << "killed at change " << change);
      PlaceArchive(before);
      if (!KilledAt(job, change)) break;
      const bool journalLeft = CountJournals() > 0;
      route.mapped();
      OpenArchive(route.openedAs);
      const std::string now = ReadFile(route.openedAs);
      EXPECT_TRUE(now == before || now == after) << now.size() << " bytes";
      EXPECT_EQ(CountJournals(), 0) << "the open removes the journal";
      if (journalLeft && now == before) ++rolledBack;
      if (haveUnzip) {
        EXPECT_EQ(archivetest::RunCommand(std::string("unzip -tqq ") + route.openedAs), 0);
      }
      ASSERT_LT(change, 500) << "the job never finished";
    }
    EXPECT_GT(rolledBack, 0) << "some kills tore the archive";
  }
}

TEST_F(CrashSafetyTest, AnAppendKilledUnderOneNameIsRolledBackUnderAnother) {
  KillAlongRoutes(true);
}

// An archive marked where it stood before a move gets the place beside its
// new name at its next change, before that change's journal is written: a
// kill at any change of it leaves a journal that the other names find.
TEST_F(CrashSafetyTest, AnAppendAfterAMoveMarksThePlaceBesideTheNewName) {
  const std::string before = OldArchive();
  const JobCase job = {"append", [] { return AppendThrough("sub/moved.zip"); }};
  const auto markAndMove = [&] {
    PlaceArchive(before);
    struct stat info;
    ASSERT_EQ(stat(kArchive, &info), 0);
    const std::string old = root_ + "/.archive.zip." + std::to_string(info.st_dev) + "-" +
                            std::to_string(info.st_ino) + kJournalEnd;
    ASSERT_EQ(setxattr(kArchive, kMarkKey, old.data(), old.size(), 0), 0);
    ASSERT_EQ(rename(kArchive, "sub/moved.zip"), 0);
  };
  markAndMove();
  ASSERT_FALSE(KilledAt(job, 0));
  const std::string after = ReadFile("sub/moved.zip");
  char sub[PATH_MAX];
  ASSERT_NE(realpath("sub", sub), nullptr);
  EXPECT_EQ(MarkedJournal("sub/moved.zip").rfind(std::string(sub) + "/.moved.zip.", 0), 0u)
      << MarkedJournal("sub/moved.zip");
  int rolledBack = 0;
  for (int64_t change = 1;; ++change) {
    SCOPED_TRACE(testing::Message() << "killed at change " << change);
    markAndMove();
    if (!KilledAt(job, change)) break;
    const bool journalLeft = CountJournals() > 0;
    OpenArchive("hard.zip");
    const std::string now = ReadFile("hard.zip");
    EXPECT_TRUE(now == before || now == after) << now.size() << " bytes";
    EXPECT_EQ(CountJournals(), 0);
    if (journalLeft && now == before) ++rolledBack;
    ASSERT_LT(change, 500);
  }
  EXPECT_GT(rolledBack, 0);
}

// The rollback itself killed at each of its changes, under a name other
// than the append's: the open after that still finds the journal and ends
// with the old archive.
TEST_F(CrashSafetyTest, ARollbackKilledUnderAnotherNameIsFinishedByTheNextOpen) {
  const std::string before = OldArchive();
  const JobCase append = {"append", [] { return AppendThrough("link.zip"); }};
  const JobCase open = {"open", [] {
                          OpenArchive("hard.zip");
                          return true;
                        }};
  // The last kill of the append that leaves the archive torn.
  int64_t torn = 0;
  for (int64_t change = 1;; ++change) {
    PlaceArchive(before);
    if (!KilledAt(append, change)) break;
    if (CountJournals() > 0) torn = change;
    ASSERT_LT(change, 500);
  }
  ASSERT_GT(torn, 0);
  int kills = 0;
  for (int64_t change = 1;; ++change) {
    SCOPED_TRACE(testing::Message() << "rollback killed at change " << change);
    PlaceArchive(before);
    ASSERT_TRUE(KilledAt(append, torn));
    ASSERT_NE(ReadFile(kArchive), before) << "the kill left the archive torn";
    if (!KilledAt(open, change)) break;
    ++kills;
    OpenArchive("sub/link.zip");
    EXPECT_TRUE(ReadFile(kArchive) == before);
    EXPECT_EQ(CountJournals(), 0);
    ASSERT_LT(change, 500);
  }
  EXPECT_GT(kills, 0);
}

// A file system without extended attributes (ramfs) keeps no marks: the
// journal beside the real path still serves links and renames in its
// directory.
class UnmarkedFileSystemTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ASSERT_EQ(mkdir("plain", 0755), 0);
    mountPoint_ = root_ + "/plain";
    if (mount("ramfs", mountPoint_.c_str(), "ramfs", 0, nullptr) != 0) {
      mountPoint_.clear();
      return;
    }
    ASSERT_EQ(chdir(mountPoint_.c_str()), 0);
  }
  void TearDown() override {
    if (mountPoint_.empty()) return;
    ASSERT_EQ(chdir(root_.c_str()), 0);
    umount(mountPoint_.c_str());
  }
  std::string mountPoint_;
};

TEST_F(UnmarkedFileSystemTest, AnAppendKilledUnderOneNameIsRolledBackUnderAnother) {
  if (mountPoint_.empty()) GTEST_SKIP() << "no ramfs can be mounted here";
  WriteFile(kArchive, "");
  ASSERT_NE(setxattr(kArchive, kMarkKey, "x", 1, 0), 0) << "this file system keeps marks";
  KillAlongRoutes(false);
}

// Without marks the journal has one place: a file there that is not the
// archive's journal stops changes, saying so, but never reads, and stays.
TEST_F(UnmarkedFileSystemTest, AFileAtTheJournalsPlaceStopsOnlyChanges) {
  if (mountPoint_.empty()) GTEST_SKIP() << "no ramfs can be mounted here";
  const std::string before = OldArchive();
  WriteFile(kArchive, before);
  struct stat info;
  ASSERT_EQ(stat(kArchive, &info), 0);
  const std::string place =
      "." + std::to_string(info.st_dev) + "-" + std::to_string(info.st_ino) + kJournalEnd;
  WriteFile(place, "someone's");
  QNPkArchive archive(kArchive);
  QNEntryList list(nullptr, ReadingToolKit());
  EXPECT_EQ(archive.ReadDirectory(list), QN_SUCCESS) << archive.status.GetStatusDetail();
  QNEntryList added(nullptr, ReadingToolKit());
  AddSource(added, "new.txt", "new");
  EXPECT_EQ(archive.Append(added), QN_WRITE_ERROR);
  EXPECT_NE(std::strstr(archive.status.GetStatusDetail(), "a file that is not its journal"),
            nullptr)
      << archive.status.GetStatusDetail();
  EXPECT_TRUE(ReadFile(kArchive) == before);
  EXPECT_EQ(ReadFile(place), "someone's");
}

// A journal of the archive, as Append would write it: the bytes from the
// directory offset on, after which the archive's tail is overwritten.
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
    place_ = MarkedJournal();
    ASSERT_FALSE(place_.empty()) << "the archive is marked with its journal's place";
    journal_ = ReadFile(place_);
    ASSERT_FALSE(journal_.empty());
    torn_ = before_.substr(0, static_cast<size_t>(offset_)) + std::string(100, 'x');
    WriteFile(kArchive, torn_);
  }
  std::string before_;
  std::string torn_;
  std::string journal_;
  std::string place_;
  int32_t offset_ = 0;
};

TEST_F(JournalTest, TheNextOpenRollsTheArchiveBack) {
  QNPkArchive archive(kArchive);
  QNEntryList list(nullptr, ReadingToolKit());
  EXPECT_EQ(archive.ReadDirectory(list), QN_SUCCESS) << archive.status.GetStatusDetail();
  EXPECT_STREQ(archive.GetComment(), "the old comment");
  EXPECT_TRUE(ReadFile(kArchive) == before_);
  EXPECT_NE(access(place_.c_str(), F_OK), 0);
  EXPECT_EQ(MarkedJournal(), place_) << "the mark stays for the next change";
}

// A caller that locks the file itself before ReadDirectory, as it must to
// change the archive next without another process in between, gets the
// archive rolled back too, and keeps its lock.
TEST_F(JournalTest, ALockTheCallerHoldsStillRollsTheArchiveBack) {
  for (QNFile::LockMode held : {QNFile::kSharedLock, QNFile::kExclusiveLock}) {
    SCOPED_TRACE(testing::Message() << "lock mode " << held);
    WriteFile(kArchive, torn_);
    WriteFile(place_, journal_);
    QNFile file(kArchive);
    ASSERT_GE(file.Open(), 0);
    ASSERT_EQ(file.Lock(held), QN_SUCCESS);
    QNPkArchive archive(file);
    QNEntryList list(nullptr, ReadingToolKit());
    EXPECT_EQ(archive.ReadDirectory(list), QN_SUCCESS) << archive.status.GetStatusDetail();
    EXPECT_EQ(file.GetLockMode(), held);
    file.Close();
    EXPECT_TRUE(ReadFile(kArchive) == before_);
    EXPECT_NE(access(place_.c_str(), F_OK), 0);
  }
}

// A journal that an earlier build left at "<archive>-journal" (same format)
// is still applied, so that upgrading after a crash leaves no archive torn.
TEST_F(JournalTest, AJournalAtTheEarlierNameIsStillApplied) {
  ASSERT_EQ(rename(place_.c_str(), "archive.zip-journal"), 0);
  ASSERT_EQ(removexattr(kArchive, kMarkKey), 0);
  OpenArchive();
  EXPECT_TRUE(ReadFile(kArchive) == before_);
  EXPECT_NE(access("archive.zip-journal", F_OK), 0);
}

// Create over a torn archive rolls it back before it replaces it, so that
// the journal is not left behind for a file no name leads to.
TEST_F(JournalTest, ACreateOverATornArchiveLeavesNoJournal) {
  QNPkArchive archive(kArchive);
  QNEntryList list(nullptr, ReadingToolKit());
  AddSource(list, "new.txt", "new");
  EXPECT_EQ(archive.Create(list), 1) << archive.status.GetStatusDetail();
  EXPECT_NE(access(place_.c_str(), F_OK), 0) << "no journal is left behind";
  QNPkArchive created(kArchive);
  QNEntryList read(nullptr, ReadingToolKit());
  ASSERT_EQ(created.ReadDirectory(read), QN_SUCCESS);
  EXPECT_EQ(read.GetFirstEntry()->GetNextEntry(), nullptr);
}

// A journal whose header names the archive but that does not fit it (torn
// by a kill before the change began, or left from content the file no
// longer has) is removed unapplied; a file that names another is left alone.
TEST_F(JournalTest, AJournalThatDoesNotFitTheArchiveIsNeverApplied) {
  struct Case {
    const char* what;
    std::function<void(std::string& journal, std::string& archive)> spoil;
    bool itsOwn;
  };
  const Case cases[] = {
      {"torn: cut short", [](std::string& j, std::string&) { j.resize(j.size() / 2); }, true},
      {"torn: the header only", [](std::string& j, std::string&) { j.resize(44); }, true},
      {"one byte longer", [](std::string& j, std::string&) { j += 'x'; }, true},
      {"a saved byte changed", [](std::string& j, std::string&) { j[50] ^= 1; }, true},
      {"the archive changed before the offset",
       [](std::string&, std::string& a) { a[a.size() - 101] ^= 1; }, true},
      {"another inode in the header", [](std::string& j, std::string&) { j[16] ^= 1; }, false},
      {"another device in the header", [](std::string& j, std::string&) { j[8] ^= 1; }, false},
      {"another magic", [](std::string& j, std::string&) { j[6] = '2'; }, false},
      {"not a journal", [](std::string& j, std::string&) { j = std::string(j.size(), 'j'); },
       false},
      {"empty", [](std::string& j, std::string&) { j.clear(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string journal = journal_;
    std::string archive = torn_;
    c.spoil(journal, archive);
    WriteFile(place_, journal);
    WriteFile(kArchive, archive);
    OpenArchive();
    EXPECT_TRUE(ReadFile(kArchive) == archive) << "the archive is left alone";
    if (c.itsOwn) {
      EXPECT_NE(access(place_.c_str(), F_OK), 0) << "the archive's own journal is removed";
    } else {
      EXPECT_TRUE(ReadFile(place_) == journal) << "a file that is not its own is left alone";
    }
  }
}

// The archive's bytes with its mark in another file (a copy that kept the
// extended attributes) lead to the first file's journal, which is not the
// copy's.
TEST_F(JournalTest, AMarkCopiedToAnotherFileLeadsToNoRollback) {
  WriteFile(place_, journal_);
  WriteFile("copy.zip", torn_);
  ASSERT_EQ(setxattr("copy.zip", kMarkKey, place_.data(), place_.size(), 0), 0);
  OpenArchive("copy.zip");
  EXPECT_TRUE(ReadFile("copy.zip") == torn_);
  EXPECT_TRUE(ReadFile(place_) == journal_);
  // A change of the copy (whole again) places a journal of its own.
  WriteFile("copy.zip", before_);
  QNPkArchive whole("copy.zip");
  QNEntryList added(nullptr, ReadingToolKit());
  AddSource(added, "new.txt", "new");
  EXPECT_EQ(whole.Append(added), 1) << whole.status.GetStatusDetail();
  EXPECT_NE(MarkedJournal("copy.zip"), place_);
  EXPECT_TRUE(ReadFile(place_) == journal_);
  // The archive itself still finds its own.
  OpenArchive();
  EXPECT_TRUE(ReadFile(kArchive) == before_);
}

// Files and directories that stand where a journal was once looked for, or
// where this one's goes, are never removed and hold nothing up.
TEST_F(JournalTest, FilesAtJournalNamesAreLeftAloneAndBlockNothing) {
  OpenArchive();
  ASSERT_TRUE(ReadFile(kArchive) == before_);
  struct Case {
    const char* what;
    std::string name;
    bool directory;
  };
  const Case cases[] = {
      {"a file under the archive's name with -journal", "archive.zip-journal", false},
      {"a directory under that name", "archive.zip-journal", true},
      {"a file at the journal's place", place_, false},
      {"a directory at the journal's place", place_, true},
  };
  int appended = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.directory) {
      ASSERT_EQ(mkdir(c.name.c_str(), 0755), 0);
    } else {
      WriteFile(c.name, "not a journal");
    }
    {
      QNPkArchive archive(kArchive);
      QNEntryList list(nullptr, ReadingToolKit());
      EXPECT_EQ(archive.ReadDirectory(list), QN_SUCCESS) << archive.status.GetStatusDetail();
      QNEntryList added(nullptr, ReadingToolKit());
      AddSource(added, ("new" + std::to_string(++appended) + ".txt").c_str(), "new");
      EXPECT_EQ(archive.Append(added), 1) << archive.status.GetStatusDetail();
      archive.SetComment(c.what);
      QNEntryList all(nullptr, ReadingToolKit());
      ASSERT_EQ(archive.ReadDirectory(all), QN_SUCCESS);
      EXPECT_EQ(archive.WriteDirectory(all), QN_SUCCESS) << archive.status.GetStatusDetail();
    }
    struct stat info;
    ASSERT_EQ(lstat(c.name.c_str(), &info), 0) << "it is still there";
    if (c.directory) {
      EXPECT_TRUE(S_ISDIR(info.st_mode));
      rmdir(c.name.c_str());
    } else {
      EXPECT_EQ(ReadFile(c.name), "not a journal");
      unlink(c.name.c_str());
    }
    if (archivetest::HaveTool("unzip")) {
      EXPECT_EQ(archivetest::RunCommand("unzip -tqq archive.zip"), 0);
    }
  }
}

// An archive whose name is as long as a name may be still gets a journal
// (its name is cut in the journal's) and is rolled back.
TEST_F(CrashSafetyTest, AnArchiveOfTheLongestNameIsRolledBack) {
  const std::string name = std::string(251, 'n') + ".zip";
  const std::string before = OldArchive();
  WriteFile(name, before);
  const JobCase job = {"long name", [&name] { return AppendThrough(name.c_str()); }};
  int rolledBack = 0;
  for (int64_t change = 1;; ++change) {
    SCOPED_TRACE(testing::Message() << "killed at change " << change);
    RemoveJournals();
    WriteFile(name, before);
    if (!KilledAt(job, change)) break;
    const bool journalLeft = CountJournals() > 0;
    OpenArchive(name.c_str());
    if (journalLeft && ReadFile(name) == before) ++rolledBack;
    EXPECT_EQ(CountJournals(), 0);
    ASSERT_LT(change, 500);
  }
  EXPECT_GT(rolledBack, 0);
  EXPECT_NE(ReadFile(name), before) << "the append went through";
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
