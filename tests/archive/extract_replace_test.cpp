// Extract over files that exist, with and without workers: the new file
// takes the name by a rename once it is whole, so a file standing there is
// never written through (a hard link to it keeps the old data, a symbolic
// link is replaced, not followed), data that cannot be decoded leave it as
// it was, and a kill at any change leaves the old file or the new one.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/archive_helpers.h"
#include "archive/job_helpers.h"
#include "archive/kill_helpers.h"
#include "engines/test_data.h"
#include "host/files.h"
#include "quarnelite/deflate.h"
#include "quarnelite/file.h"
#include "quarnelite/pkarchive.h"

namespace {

using archivetest::ReadFile;
using archivetest::TempDirTest;
using archivetest::WriteFile;

const char kArchive[] = "archive.zip";
const char kArchiveWithLink[] = "links.zip";
const char kLink[] = "out/link";
const char kOldLink[] = "the old file under the link's name";
// Enough data for the job to go to workers.
const int kFiles = 8;
const int16_t kWorkerCounts[] = {1, 4};

std::string OutputName(int index) {
  return "out/f" + std::to_string(index) + ".bin";
}

std::string NewData(int index) {
  return enginetest::RandomBytes(70000 + 100 * static_cast<size_t>(index),
                                 static_cast<uint32_t>(10 + index));
}

std::string OldData(int index) {
  return "old data of " + std::to_string(index);
}

std::string BuildArchive() {
  std::vector<std::string> names;
  std::vector<jobtest::Item> items;
  for (int i = 0; i < kFiles; ++i)
    names.push_back(OutputName(i));
  for (int i = 0; i < kFiles; ++i)
    items.push_back({names[static_cast<size_t>(i)].c_str(), NewData(i), 1});
  return jobtest::BuildArchive(items);
}

QNToolKit DiskTools() {
  QNToolKit toolkit(QNFile(""));
  toolkit + QNPkCompressor(1, 15, 8) + QNCopyCompressor() + QNPkDecompressor() +
      QNCopyDecompressor();
  return toolkit;
}

// Extracts every entry of the archive into the current directory. Returns
// the job's result; `errors` gets each failed entry's name and code.
int16_t ExtractAll(int16_t workers, std::vector<std::string>* errors = nullptr,
                   const char* archiveName = kArchive) {
  QNPkArchive archive(archiveName);
  QNEntryList list(nullptr, DiskTools());
  if (archive.ReadDirectory(list) < 0) return archive.status.GetStatusCode();
  archive.SetWorkerCount(workers);
  archive.SetExtractLinks(1);
  const int16_t result = archive.Extract(list);
  for (QNEntry* entry = list.GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry()) {
    const QNStatus& status = entry->GetStorage()->status;
    if (errors != nullptr && status.GetStatusCode() < 0) {
      errors->push_back(std::string(entry->GetStorage()->name.GetSafeName()) + ": " +
                        std::to_string(status.GetStatusCode()));
    }
  }
  return result;
}

void WriteOldFiles() {
  mkdir("out", 0755);
  for (int i = 0; i < kFiles; ++i)
    WriteFile(OutputName(i), OldData(i));
}

// Names in "out" other than the outputs'.
std::vector<std::string> Strays() {
  std::vector<std::string> strays;
  std::string listing;
  archivetest::RunCommand("ls -A out", &listing);
  size_t start = 0;
  for (size_t end; (end = listing.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string name = "out/" + listing.substr(start, end - start);
    bool output = name == kLink;
    for (int i = 0; i < kFiles; ++i)
      output = output || name == OutputName(i);
    if (!output) strays.push_back(name);
  }
  return strays;
}

bool IsLink(const std::string& name) {
  struct stat info;
  return lstat(name.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

class ExtractReplaceTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    WriteFile(kArchive, BuildArchive());
  }
};

TEST_F(ExtractReplaceTest, ReplacesFilesAndLinksWithoutWritingThroughThem) {
  for (int16_t workers : kWorkerCounts) {
    SCOPED_TRACE(testing::Message() << workers << " workers");
    archivetest::RunCommand("rm -rf out victim second");
    WriteOldFiles();
    ASSERT_EQ(link(OutputName(0).c_str(), "second"), 0);
    WriteFile("victim", "the link's target");
    ASSERT_EQ(unlink(OutputName(1).c_str()), 0);
    ASSERT_EQ(symlink("../victim", OutputName(1).c_str()), 0);
    ASSERT_EQ(unlink(OutputName(2).c_str()), 0);  // a new name

    std::vector<std::string> errors;
    EXPECT_EQ(ExtractAll(workers, &errors), kFiles);
    EXPECT_TRUE(errors.empty()) << errors.front();
    for (int i = 0; i < kFiles; ++i)
      EXPECT_EQ(ReadFile(OutputName(i)), NewData(i)) << OutputName(i);
    EXPECT_EQ(ReadFile("second"), OldData(0)) << "the old file was written in place";
    EXPECT_FALSE(IsLink(OutputName(1)));
    EXPECT_EQ(ReadFile("victim"), "the link's target");
    EXPECT_TRUE(Strays().empty());
  }
}

// A deflated entry whose stream is cut off (its first block claims a
// reserved type) fails to decode; one whose CRC fields lie decodes whole.
TEST_F(ExtractReplaceTest, UndecodableDataLeaveTheOldFileAndACrcErrorReplacesIt) {
  std::string bytes = jobtest::BuildArchive({{"out/f0.bin", NewData(0), 1},
                                             {"out/f1.bin", NewData(1), 1},
                                             {"out/bad.txt", enginetest::Text(20000), 6},
                                             {"out/crc.txt", enginetest::Text(30000), 6},
                                             {"out/f2.bin", NewData(2), 1},
                                             {"out/f3.bin", NewData(3), 1},
                                             {"out/f4.bin", NewData(4), 1},
                                             {"out/f5.bin", NewData(5), 1},
                                             {"out/f6.bin", NewData(6), 1},
                                             {"out/f7.bin", NewData(7), 1}});
  const size_t badLocal = bytes.find("out/bad.txt") - 30;
  bytes[jobtest::DataOffset(bytes, badLocal)] = 0x07;  // final block of the reserved type 3
  const size_t crcLocal = bytes.find("out/crc.txt") - 30;
  const uint32_t wrongCrc = archivetest::Field(bytes, crcLocal + 14, 4) ^ 0x5a5a5a5au;
  archivetest::Patch(bytes, crcLocal + 14, 4, wrongCrc);
  for (size_t central : archivetest::CentralHeaders(bytes)) {
    if (bytes.compare(central + 46, 11, "out/crc.txt") == 0) {
      archivetest::Patch(bytes, central + 16, 4, wrongCrc);
    }
  }
  WriteFile(kArchive, bytes);
  for (int16_t workers : kWorkerCounts) {
    SCOPED_TRACE(testing::Message() << workers << " workers");
    archivetest::RunCommand("rm -rf out");
    mkdir("out", 0755);
    WriteFile("out/bad.txt", "the old bad.txt");
    WriteFile("out/crc.txt", "the old crc.txt");
    std::vector<std::string> errors;
    ExtractAll(workers, &errors);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].rfind("out/bad.txt: ", 0), 0u) << errors[0];
    EXPECT_EQ(errors[1], "out/crc.txt: " + std::to_string(QN_CRC_ERROR));
    EXPECT_EQ(ReadFile("out/bad.txt"), "the old bad.txt");
    EXPECT_EQ(ReadFile("out/crc.txt"), enginetest::Text(30000)) << "kept, as unzip keeps it";
    EXPECT_EQ(ReadFile("out/f7.bin"), NewData(7));
  }
}

// The archive's files and a link entry kLink to f0.bin, stored from the
// disk as the library stores links.
void BuildArchiveWithLink() {
  ASSERT_EQ(mkdir("src", 0755), 0);
  ASSERT_EQ(chdir("src"), 0);
  ASSERT_EQ(mkdir("out", 0755), 0);
  for (int i = 0; i < kFiles; ++i)
    WriteFile(OutputName(i), NewData(i));
  ASSERT_EQ(symlink("f0.bin", kLink), 0);
  {
    QNEntryList list(nullptr, DiskTools());
    ASSERT_EQ(list.AddWildCardFiles("out/*", 1), kFiles + 1);
    QNPkArchive archive((std::string("../") + kArchiveWithLink).c_str());
    archive.SetStoreLinks(1);
    ASSERT_EQ(archive.Create(list), kFiles + 1) << archive.status.GetStatusDetail();
  }
  ASSERT_EQ(chdir(".."), 0);
}

std::string LinkTarget(const char* name) {
  char target[256];
  const ssize_t length = readlink(name, target, sizeof target);
  return length < 0 ? std::string() : std::string(target, static_cast<size_t>(length));
}

// Runs the extraction of kArchiveWithLink in a child that the host layer
// kills at its `change`-th change of a file. True when the child was
// killed.
bool KilledAt(int16_t workers, int64_t change) {
  return archivetest::KilledAtChange(
      change, [workers] { return ExtractAll(workers, nullptr, kArchiveWithLink) == kFiles + 1; });
}

TEST_F(ExtractReplaceTest, AKillAtEveryChangeLeavesEachFileOldOrNew) {
  BuildArchiveWithLink();
  for (int16_t workers : kWorkerCounts) {
    int kills = 0;
    int leftovers = 0;
    for (int64_t change = 1;; ++change) {
      SCOPED_TRACE(testing::Message() << workers << " workers, killed at change " << change);
      unlink(kLink);
      WriteOldFiles();
      WriteFile(kLink, kOldLink);
      const bool killed = KilledAt(workers, change);
      int fresh = 0;
      for (int i = 0; i < kFiles; ++i) {
        const std::string now = ReadFile(OutputName(i));
        EXPECT_TRUE(now == OldData(i) || now == NewData(i)) << OutputName(i) << ": " << now.size();
        if (now == NewData(i)) ++fresh;
      }
      const bool linked = LinkTarget(kLink) == "f0.bin";
      EXPECT_TRUE(linked || ReadFile(kLink) == kOldLink) << "the link entry's name";
      if (linked) ++fresh;
      if (!killed) {
        EXPECT_EQ(fresh, kFiles + 1);
        break;
      }
      ++kills;
      const std::vector<std::string> strays = Strays();
      for (const std::string& stray : strays)
        EXPECT_NE(stray.find("/.qn-replace-"), std::string::npos) << stray;
      if (!strays.empty()) {
        // The next extraction into the directory removes what the kill left.
        ++leftovers;
        EXPECT_EQ(ExtractAll(workers, nullptr, kArchiveWithLink), kFiles + 1);
        EXPECT_TRUE(Strays().empty());
      }
      ASSERT_LT(change, 2000);
    }
    EXPECT_GE(kills, kFiles) << workers << " workers";
    EXPECT_GE(leftovers, 1) << workers << " workers: a kill between the link and the rename";
  }
}

// A process that has ended.
pid_t DeadProcess() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  int status = 0;
  waitpid(child, &status, 0);
  return child;
}

// What a kill between a replacement's link and its rename leaves (a file,
// or a link for an entry made as one) goes with the next job that makes a
// name in the directory, here new files only; nothing else goes.
TEST_F(ExtractReplaceTest, ANewJobRemovesOnlyTheTemporaryNamesOfEndedProcesses) {
  const std::string dead = std::to_string(DeadProcess());
  const std::string alive = std::to_string(getpid());
  struct Leftover {
    std::string name;
    bool link;
    bool removed;
  };
  const Leftover leftovers[] = {{"out/.qn-replace-" + dead + "-0", false, true},
                                {"out/.qn-replace-" + alive + "-0", false, false},
                                {"out/.qn-replace-" + dead + "-1", true, true},
                                {"out/.qn-replace-x", false, false},
                                {"out/.qn-replace-" + dead, false, false},
                                {"out/other.txt", false, false}};
  for (int16_t workers : kWorkerCounts) {
    SCOPED_TRACE(testing::Message() << workers << " workers");
    archivetest::RunCommand("rm -rf out");
    mkdir("out", 0755);
    for (const Leftover& leftover : leftovers) {
      if (leftover.link) {
        ASSERT_EQ(symlink("other.txt", leftover.name.c_str()), 0);
      } else {
        WriteFile(leftover.name, "left");
      }
    }
    EXPECT_EQ(ExtractAll(workers), kFiles);
    for (const Leftover& leftover : leftovers) {
      struct stat info;
      EXPECT_EQ(lstat(leftover.name.c_str(), &info) != 0, leftover.removed) << leftover.name;
    }
    EXPECT_EQ(ReadFile("out/other.txt"), "left") << "a link is removed, not followed";
  }
}

class ExtractFullDiskTest : public archivetest::FullDiskTest {};

TEST_F(ExtractFullDiskTest, AFileThatCannotBeWrittenLeavesTheOldOne) {
  if (mountPoint_.empty()) GTEST_SKIP() << "no tmpfs can be mounted here (needs root)";
  WriteFile(kArchive, BuildArchive());
  ASSERT_EQ(chdir("small"), 0);
  for (int16_t workers : kWorkerCounts) {
    SCOPED_TRACE(testing::Message() << workers << " workers");
    WriteOldFiles();
    std::vector<std::string> errors;
    ExtractAll(workers, &errors, "../archive.zip");
    EXPECT_FALSE(errors.empty()) << "the disk holds a few of the files only";
    int fresh = 0;
    for (int i = 0; i < kFiles; ++i) {
      const std::string now = ReadFile(OutputName(i));
      EXPECT_TRUE(now == OldData(i) || now == NewData(i)) << OutputName(i) << ": " << now.size();
      if (now == NewData(i)) ++fresh;
    }
    EXPECT_EQ(fresh + static_cast<int>(errors.size()), kFiles);
    EXPECT_TRUE(Strays().empty());
  }
  ASSERT_EQ(chdir(".."), 0);
}

}  // namespace
