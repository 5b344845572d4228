// Extract never leaves its directory through a link: symbolic links on an
// output's path are refused (planted before the job or during it), links
// standing under an output's name are replaced, and the host walk that does
// it keeps its contract. Real files in scratch directories throughout.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/archive_helpers.h"
#include "archive/job_helpers.h"
#include "host/files.h"
#include "quarnelite/pkarchive.h"

namespace {

namespace fs = std::filesystem;
using archivetest::ArchiveStorage;
using archivetest::ReadFile;
using archivetest::ReadingToolKit;
using archivetest::TempDirTest;
using archivetest::WriteFile;
using jobtest::BuildArchive;

const char kOutsideData[] = "outside, keep me";

bool IsRegularFile(const std::string& name) {
  struct stat info;
  return lstat(name.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::vector<std::string> Listing(const std::string& directory) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(directory))
    names.push_back(fs::relative(entry.path(), directory).string());
  std::sort(names.begin(), names.end());
  return names;
}

// Replaces the real directory 'dir' by a link to the outside directory when
// the entry `trigger` is about to be extracted.
class PlantingMonitor : public QNMonitor {
 public:
  PlantingMonitor(const char* trigger, std::string target)
      : QNMonitor(QN_MONITOR_OBJECT), trigger_(trigger), target_(std::move(target)) {}
  bool planted = false;

 protected:
  void ArchiveOperation(QNArchiveOperation operation, QNArchive*, QNEntry* entry) override {
    if (operation != QN_EXTRACT_BEGIN || planted) return;
    if (std::strcmp(entry->GetStorage()->name.GetSafeName(), trigger_) != 0) return;
    fs::remove_all("dir");
    fs::create_directory_symlink(target_, "dir");
    planted = true;
  }

 private:
  const char* trigger_;
  std::string target_;
};

// The current directory extracts; `outside` holds a file the links aim at.
class LinkSafetyTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ASSERT_FALSE(outside_.path().empty());
    WriteFile(Outside("file"), kOutsideData);
  }
  std::string Outside(const std::string& name) const { return outside_.Path(name); }

  // Everything outside is as it was: the one file, unchanged, with no
  // second name.
  void ExpectOutsideUntouched() {
    EXPECT_EQ(Listing(outside_.path()), std::vector<std::string>{"file"});
    EXPECT_EQ(ReadFile(Outside("file")), kOutsideData);
    struct stat info;
    ASSERT_EQ(stat(Outside("file").c_str(), &info), 0);
    EXPECT_EQ(info.st_nlink, 1u);
  }

  ScratchDirectory outside_{ScratchDirectory::kStayHere};
};

enum class Plant { kVictimSymlink, kVictimHardLink, kDirSymlink, kDirSymlinkDuringJob };

struct LinkCase {
  const char* title;
  Plant plant;
  const char* innerName;  // the second entry's stored name
  bool innerRefused;
};

TEST_F(LinkSafetyTest, LinksInTheExtractionDirectoryLeadNothingOutside) {
  const LinkCase cases[] = {
      {"'victim' a symbolic link to a file outside", Plant::kVictimSymlink, "dir/inner", false},
      {"'victim' a hard link to a file outside", Plant::kVictimHardLink, "dir/inner", false},
      {"'dir' a symbolic link to a directory outside", Plant::kDirSymlink, "dir/inner", true},
      {"the same link reached by a name with '\\'", Plant::kDirSymlink, "dir\\inner", true},
      {"'dir' replaced by a link during the job", Plant::kDirSymlinkDuringJob, "dir/inner", true},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.title);
    fs::remove_all("victim");
    fs::remove_all("dir");
    switch (c.plant) {
      case Plant::kVictimSymlink:
        fs::create_symlink(Outside("file"), "victim");
        break;
      case Plant::kVictimHardLink:
        fs::create_hard_link(Outside("file"), "victim");
        break;
      case Plant::kDirSymlink:
        fs::create_directory_symlink(outside_.path(), "dir");
        break;
      case Plant::kDirSymlinkDuringJob:
        fs::create_directory("dir");  // sound when the job starts
        break;
    }
    ArchiveStorage storage(
        BuildArchive({{"victim", "victim data", 6}, {c.innerName, "inner data", -1}}));
    QNPkArchive archive(storage);
    PlantingMonitor monitor(c.innerName, outside_.path());
    QNEntryList list(c.plant == Plant::kDirSymlinkDuringJob ? &monitor : nullptr, ReadingToolKit());
    ASSERT_EQ(archive.ReadDirectory(list), QN_SUCCESS) << archive.status.GetStatusDetail();
    QNStorage& inner = *list.GetFirstEntry()->GetNextEntry()->GetStorage();

    const int16_t result = archive.Extract(list);
    EXPECT_EQ(monitor.planted, c.plant == Plant::kDirSymlinkDuringJob);
    ExpectOutsideUntouched();
    EXPECT_TRUE(IsRegularFile("victim"));
    EXPECT_EQ(ReadFile("victim"), "victim data");
    if (c.innerRefused) {
      EXPECT_EQ(result, QN_CANT_OPEN_FILE);
      EXPECT_EQ(inner.status.GetStatusCode(), QN_CANT_OPEN_FILE);
      EXPECT_NE(std::strstr(inner.status.GetStatusDetail(), "refused: a symbolic link on its path"),
                nullptr)
          << inner.status.GetStatusDetail();
      EXPECT_TRUE(fs::is_symlink("dir"));
    } else {
      EXPECT_EQ(result, 2) << archive.status.GetStatusDetail();
      EXPECT_EQ(ReadFile("dir/inner"), "inner data");
    }
  }
}

// Directory entries walk the same way: one under a link is refused, and
// nothing is made or stamped where the link leads.
TEST_F(LinkSafetyTest, DirectoryEntriesBehindALinkAreRefused) {
  fs::create_directory_symlink(outside_.path(), "dir");
  const auto outsideStamp = fs::last_write_time(outside_.path());
  QNEntryList sources(nullptr, QNToolKit());
  archivetest::AddSource(sources, "dir/", "", -1);
  archivetest::AddSource(sources, "dir/sub/", "", -1);
  QNEntry* flagged = archivetest::AddSource(sources, "dir", "", -1);
  flagged->GetStorage()->attributes.SetFromPackedAttributes(0x4000);  // directory
  ArchiveStorage storage;
  QNPkArchive writer(storage);
  ASSERT_EQ(writer.Create(sources), 3);

  QNPkArchive archive(storage);
  QNEntryList list(nullptr, ReadingToolKit());
  ASSERT_EQ(archive.ReadDirectory(list), QN_SUCCESS) << archive.status.GetStatusDetail();
  EXPECT_EQ(archive.Extract(list), QN_CANT_OPEN_FILE);
  for (QNEntry* entry = list.GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry()) {
    SCOPED_TRACE(entry->GetStorage()->name.GetSafeName());
    EXPECT_EQ(entry->GetStorage()->status.GetStatusCode(), QN_CANT_OPEN_FILE);
  }
  ExpectOutsideUntouched();
  EXPECT_EQ(fs::last_write_time(outside_.path()), outsideStamp);
}

// A caller who names an output absolutely keeps it, even through a link of
// their own; the object is back to creating by name after the job.
TEST_F(LinkSafetyTest, AnAbsoluteOutputNameIsHonoured) {
  fs::create_directory_symlink(outside_.path(), "dir");
  ArchiveStorage storage(BuildArchive({{"dir/inner", "inner data", 6}}));
  QNPkArchive archive(storage);
  QNEntryList list(nullptr, ReadingToolKit());
  ASSERT_EQ(archive.ReadDirectory(list), QN_SUCCESS) << archive.status.GetStatusDetail();
  QNFile& output = *static_cast<QNFile*>(list.GetFirstEntry()->GetStorage());
  const std::string absolute = root_ + "/dir/inner";
  output.name = absolute.c_str();

  EXPECT_EQ(archive.Extract(list), 1) << output.status.GetStatusDetail();
  EXPECT_EQ(ReadFile(Outside("inner")), "inner data");
  EXPECT_EQ(output.confineToCurrentDirectory, 0);
}

// The host walk by itself: what it refuses and with which cause, and that a
// refusal makes nothing.
TEST_F(LinkSafetyTest, CreationBeneathTheCurrentDirectoryKeepsItsContract) {
  fs::create_directory_symlink(outside_.path(), "link");
  fs::create_directories("real/sub");
  WriteFile("plain", "a file");
  struct Case {
    const char* name;
    bool directory;  // MakeDirectoriesBeneath, else CreateFileBeneath
    int expected;    // 0: succeeds
  } const cases[] = {
      {"link/new", false, -ELOOP},
      {"real/../link/new", false, -EINVAL},
      {"link", true, -ELOOP},
      {"real\\link2\\..\\x", false, -EINVAL},
      {"plain/new", false, -ENOTDIR},
      {"real/sub", false, -EISDIR},
      {"real/new/", false, -EISDIR},
      {"/tmp/absolute", false, -EINVAL},
      {"real//./made\\deeper/file", false, 0},
      {"real/sub/", true, 0},
      {"made/a\\b", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int result =
        c.directory ? qn::MakeDirectoriesBeneath(c.name) : qn::CreateFileBeneath(c.name);
    if (c.expected == 0) {
      EXPECT_GE(result, 0);
      if (!c.directory && result >= 0) {
        EXPECT_EQ(qn::CloseFile(result), 0);
      }
    } else if (c.expected == -EISDIR) {
      // unlinkat answers a directory with EISDIR on Linux, EPERM by POSIX.
      EXPECT_TRUE(result == -EISDIR || result == -EPERM) << result;
    } else {
      EXPECT_EQ(result, c.expected);
    }
  }
  EXPECT_TRUE(IsRegularFile("real/made/deeper/file"));
  EXPECT_TRUE(fs::is_directory("made/a/b"));
  EXPECT_TRUE(fs::is_directory("real/sub"));
  EXPECT_FALSE(fs::exists("real/link2"));
  EXPECT_EQ(ReadFile("plain"), "a file");
  ExpectOutsideUntouched();
}

// Creation keeps the directories it walked for the next file; a kept
// directory moved away, swapped for a link or left by a change of the
// current directory must not receive the files meant for its old name.
TEST_F(LinkSafetyTest, KeptDirectoriesAnswerOnlyWhileTheNameStillReachesThem) {
  const auto create = [](const char* name) {
    const int fd = qn::CreateFileBeneath(name);
    if (fd >= 0) {
      EXPECT_EQ(qn::CloseFile(fd), 0);
    }
    return fd;
  };
  ASSERT_GE(create("dir/sub/one"), 0);
  fs::rename("dir/sub", "moved");
  ASSERT_GE(create("dir/sub/two"), 0);
  EXPECT_TRUE(IsRegularFile("dir/sub/two"));
  EXPECT_EQ(Listing("moved"), std::vector<std::string>{"one"});

  fs::rename("dir", "aside");
  fs::create_directory_symlink("aside", "dir");
  EXPECT_EQ(create("dir/sub/three"), -ELOOP);
  EXPECT_EQ(Listing("aside"), (std::vector<std::string>{"sub", "sub/two"}));

  fs::remove("dir");
  fs::create_directory_symlink(outside_.path(), "dir");
  EXPECT_EQ(create("dir/four"), -ELOOP);
  ExpectOutsideUntouched();

  ASSERT_GE(create("aside/sub/six"), 0);
  fs::create_directories("other/aside/sub");
  const fs::path here = fs::current_path();
  fs::current_path("other");
  ASSERT_GE(create("aside/sub/five"), 0);
  fs::current_path(here);
  EXPECT_TRUE(IsRegularFile("other/aside/sub/five"));
  EXPECT_FALSE(fs::exists("aside/sub/five"));
  qn::ForgetWalkedDirectories();
}

// The directories kept while a job creates its files are closed with it.
TEST_F(LinkSafetyTest, AnExtractionLeavesNoDirectoryOpen) {
  const auto openDescriptors = [] {
    return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
  };
  ArchiveStorage storage(
      BuildArchive({{"deep/er/one", "one", 6}, {"deep/er/two", "two", -1}, {"top", "top", 6}}));
  QNPkArchive archive(storage);
  QNEntryList list(nullptr, ReadingToolKit());
  ASSERT_EQ(archive.ReadDirectory(list), QN_SUCCESS) << archive.status.GetStatusDetail();
  qn::ForgetWalkedDirectories();  // what an earlier test on this thread left
  const auto before = openDescriptors();
  EXPECT_EQ(archive.Extract(list), 3) << archive.status.GetStatusDetail();
  EXPECT_EQ(openDescriptors(), before);
  EXPECT_EQ(ReadFile("deep/er/two"), "two");
}

}  // namespace
