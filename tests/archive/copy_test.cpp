// Create from another archive and Delete: stored bytes copied unchanged, the
// positions the entries take in the new archive, sources that end early or
// claim too much, and the file exchange of Delete with every way it can fail.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "archive/archive_helpers.h"
#include "archive/job_helpers.h"
#include "engines/test_data.h"
#include "quarnelite/archive.h"
#include "quarnelite/file.h"
#include "quarnelite/pkarchive.h"

namespace {

using archivetest::ArchiveStorage;
using archivetest::EndRecordAt;
using archivetest::Field;
using archivetest::Patch;
using archivetest::ReadFile;
using archivetest::RecordingMonitor;
using archivetest::TempDirTest;
using archivetest::WriteFile;
using jobtest::BuildArchive;
using jobtest::DataOffset;
using jobtest::DirectoryNames;

// Archives built in memory are read into a list, and Create or Delete then carries the chosen
// entries to a new archive without unpacking them. Marks do the choosing, in opposite senses:
// Create takes the marked entries, Delete keeps the unmarked ones. Both update the positions in
// the caller's list, so the tests compare that list with a second one read from the result. The
// directory has to be read first, and most faults are put in after that, so that they meet the
// copy and not the reader. The Delete tests work on a.zip and also check which files remain beside
// it.
const std::vector<jobtest::Item> kEntries = {
    {"one.txt", enginetest::Text(3000), 6},
    {"two.bin", enginetest::RandomBytes(6000, 1), -1},
    {"three.txt", enginetest::MixedRuns(9000, 2), 9},
};

// Only storage objects: entries read with it have no engines.
QNToolKit FilesOnly() {
  return QNToolKit(QNFile(""));
}

// Offset of the central header of the entry named `name`.
size_t CentralHeaderOf(const std::string& bytes, const std::string& name) {
  // The signature may also turn up inside stored data, so a hit counts only if the name follows
  // the 46 fixed bytes of a central header. Only name.size() characters are compared: give the
  // whole name, since a mere beginning would match too. The result is npos if no header fits.
  size_t at = bytes.find("PK\x01\x02");
  while (at != std::string::npos && bytes.compare(at + 46, name.size(), name) != 0)
    at = bytes.find("PK\x01\x02", at + 1);
  return at;
}

QNEntry* EntryAt(QNEntryList& list, int index) {
  // The index counts from 0 in list order; past the end the result is null.
  QNEntry* entry = list.GetFirstEntry();
  while (entry != nullptr && index-- > 0)
    entry = entry->GetNextEntry();
  return entry;
}

TEST(CopyTest, CopiesStoredBytesUnchangedAndWithoutEngines) {
  std::string bytes = BuildArchive(kEntries);
  // A damaged entry is copied as it is: its CRC is carried, not checked.
  const size_t twoHeader = bytes.find("two.bin") - 30;
  // DataOffset leads past the local header to the data, so the flipped bit is in the eleventh
  // stored byte of two.bin and the headers stay intact.
  bytes[DataOffset(bytes, twoHeader) + 10] ^= 1;
  RecordingMonitor monitor;
  ArchiveStorage sourceStorage(bytes);
  QNPkArchive source(sourceStorage);
  QNEntryList list(&monitor, FilesOnly());
  ASSERT_EQ(source.ReadDirectory(list), QN_SUCCESS);
  EXPECT_EQ(EntryAt(list, 1)->GetDecompressor(), nullptr);
  // Entries come marked from ReadDirectory, so clearing one mark is enough to leave one.txt out.
  EntryAt(list, 0)->ClearMark();
  // Reading the directory has already recorded events; only those of the copy are compared below.
  monitor.events.clear();

  ArchiveStorage storage;
  QNPkArchive destination(storage);
  EXPECT_EQ(destination.Create(source, list), 2) << destination.status.GetStatusDetail();
  EXPECT_EQ(monitor.events,
            (std::vector<std::string>{"JOB_BEGIN", "COPY_BEGIN two.bin", "COPY_END two.bin",
                                      "COPY_BEGIN three.txt", "COPY_END three.txt",
                                      "WRITE_DIR_BEGIN", "WRITE_DIR_END", "JOB_END"}));

  // The entries now describe their places in the new archive.
  ArchiveStorage copyStorage(storage.data);
  QNPkArchive copy(copyStorage);
  QNEntryList copied(nullptr, archivetest::ReadingToolKit());
  ASSERT_EQ(copy.ReadDirectory(copied), QN_SUCCESS);
  for (int i = 0; i < 2; ++i) {
    // With one.txt left out, entry i of the new archive is entry i + 1 of the caller's list.
    QNEntry* original = EntryAt(list, i + 1);
    QNEntry* entry = EntryAt(copied, i);
    SCOPED_TRACE(entry->GetStorage()->name.GetSafeName());
    // The caller's entry had its place in the source here before; Create has replaced it by the
    // place in the destination.
    EXPECT_EQ(original->GetCompressedPosition(), entry->GetCompressedPosition());
    EXPECT_EQ(entry->GetCompressedSize(), original->GetCompressedSize());
    EXPECT_EQ(entry->GetCrc32(), original->GetCrc32());
  }
  // two.bin now comes first, so its local header starts the archive.
  EXPECT_EQ(EntryAt(copied, 0)->GetCompressedPosition(), 0);
  const size_t at = static_cast<size_t>(EntryAt(list, 1)->GetCompressedPosition());
  // The stored data has its full 6000 bytes, so this comparison includes the damaged byte.
  EXPECT_EQ(storage.data.substr(DataOffset(storage.data, at), 6000),
            bytes.substr(DataOffset(bytes, twoHeader), 6000));

  jobtest::Extracted extracted = jobtest::ExtractToMemory(storage.data);
  // The damage surfaces only now, when the data is unpacked and its CRC computed. Extraction goes
  // on after the bad entry, which is why three.txt is still complete.
  EXPECT_EQ(extracted.result, QN_CRC_ERROR);
  EXPECT_TRUE(extracted.data[1] == kEntries[2].data);
}

TEST(CopyTest, ASourceThatEndsInsideAnEntryStopsTheCopy) {
  const std::string bytes = BuildArchive(kEntries);
  ArchiveStorage sourceStorage(bytes);
  QNPkArchive source(sourceStorage);
  QNEntryList list(nullptr, FilesOnly());
  ASSERT_EQ(source.ReadDirectory(list), QN_SUCCESS);
  // The file is cut after the directory was read: in the middle of two.bin.
  sourceStorage.data.resize(DataOffset(bytes, bytes.find("two.bin") - 30) + 2000);

  ArchiveStorage storage;
  QNPkArchive destination(storage);
  EXPECT_EQ(destination.Create(source, list), QN_READ_ERROR);
  EXPECT_NE(std::strstr(destination.status.GetStatusDetail(), "two.bin"), nullptr)
      << destination.status.GetStatusDetail();
  EXPECT_EQ(EndRecordAt(storage.data), std::string::npos) << "no directory after a failed copy";
  // An end-of-data result of -1 written as a byte gives 0xFF. A copy that ignored the end would
  // fill the missing 4000 bytes with such values, and a run of four would reveal it.
  EXPECT_EQ(storage.data.find(std::string(1, '\xff') + std::string(1, '\xff') +
                              std::string(1, '\xff') + std::string(1, '\xff')),
            std::string::npos)
      << "the end of the data is not written out as bytes";
}

TEST(CopyTest, AReadErrorOfTheSourceIsTheJobsError) {
  ArchiveStorage sourceStorage(BuildArchive(kEntries));
  QNPkArchive source(sourceStorage);
  QNEntryList list(nullptr, FilesOnly());
  ASSERT_EQ(source.ReadDirectory(list), QN_SUCCESS);
  // The copy reads the source block after block: the second load is inside
  // the entries.
  sourceStorage.failLoadAfter = 2;
  ArchiveStorage storage;
  QNPkArchive destination(storage);
  EXPECT_EQ(destination.Create(source, list), QN_READ_ERROR);
  // The text is the one the source storage set, passed on without an entry name in front.
  EXPECT_STREQ(destination.status.GetStatusDetail(), "Test read failure on ARCHIVE.ZIP");
  EXPECT_EQ(EndRecordAt(storage.data), std::string::npos);
}

// Such an entry never reaches the copy: the directory read refuses it.
TEST(CopyTest, AnEntryReachingPastTheEntryDataIsRefusedBeforeCopying) {
  // The entries hold 18000 bytes before compression, so 20000 reaches past all entry data.
  // 0x7FFFFFF0 is 15 below the largest signed 32-bit value, so adding the header position would
  // overflow. 0x90000000 is negative when read as signed.
  const uint32_t sizes[] = {20000, 0x7FFFFFF0u, 0x90000000u};
  for (uint32_t size : sizes) {
    SCOPED_TRACE(testing::Message() << "compressed size " << size);
    std::string bytes = BuildArchive(kEntries);
    // The compressed size is the 4-byte field at offset 20 of the central header; the local header
    // keeps the true value.
    Patch(bytes, CentralHeaderOf(bytes, "two.bin") + 20, 4, size);
    ArchiveStorage sourceStorage(bytes);
    QNPkArchive source(sourceStorage);
    QNEntryList list(nullptr, FilesOnly());
    EXPECT_EQ(source.ReadDirectory(list), QN_INVALID_ARCHIVE);
    EXPECT_NE(std::strstr(source.status.GetStatusDetail(), "two.bin overlaps"), nullptr)
        << source.status.GetStatusDetail();
  }
}

TEST(CopyTest, DuplicateNamesAreCopiedOnce) {
  ArchiveStorage sourceStorage(BuildArchive(kEntries));
  QNPkArchive source(sourceStorage);
  QNEntryList list(nullptr, FilesOnly());
  ASSERT_EQ(source.ReadDirectory(list), QN_SUCCESS);
  // The name is changed in the list only, so the source's directory is still good and the clash
  // arises in Create.
  EntryAt(list, 0)->GetStorage()->name = "three.txt";
  ArchiveStorage storage;
  QNPkArchive destination(storage);
  EXPECT_EQ(destination.Create(source, list), QN_DUPLICATE_ENTRY);
  EXPECT_STREQ(destination.status.GetStatusDetail(),
               "three.txt: Duplicate entry in list passed to Create()");
  // The order tells which of the two was kept: three.txt comes after two.bin, so the renamed first
  // entry was dropped and the later one copied. The directory is written in spite of the error
  // code.
  EXPECT_EQ(DirectoryNames(storage.data), (std::vector<std::string>{"two.bin", "three.txt"}));
}

class CopyFileTest : public TempDirTest {};

TEST_F(CopyFileTest, ADestinationOnTheSourcesFileIsRefused) {
  const std::string bytes = BuildArchive(kEntries);
  WriteFile("a.zip", bytes);
  // The second spelling names the same file by another path, so comparing the names as text would
  // not detect it.
  for (const char* name : {"a.zip", "./a.zip"}) {
    SCOPED_TRACE(name);
    QNPkArchive source("a.zip");
    QNEntryList list(nullptr, FilesOnly());
    ASSERT_EQ(source.ReadDirectory(list), QN_SUCCESS);
    QNPkArchive destination(name);
    EXPECT_EQ(destination.Create(source, list), QN_ILLEGAL_PARAMETER);
    // The refusal has to come before the destination is opened for writing, or the source would
    // already be cut.
    EXPECT_TRUE(ReadFile("a.zip") == bytes);
  }
}

// Delete on a disk archive, with the new archive on a temporary file.
class DeleteTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    original_ = BuildArchive(kEntries, "kept comment");
    WriteFile("a.zip", original_);
  }
  // The names in the current directory, one a line.
  void ExpectOnlyFiles(const std::string& expected) {
    // Written to a pipe, ls prints one sorted name per line, and -A includes names that begin with
    // a dot, so a forgotten temporary file makes the comparison fail.
    std::string listing;
    archivetest::RunCommand("ls -A", &listing);
    EXPECT_EQ(listing, expected);
  }
  std::string original_;
};

TEST_F(DeleteTest, KeepsTheUnmarkedEntriesAndTheOldFileAsBackup) {
  struct Case {
    const char* label;
    std::vector<int16_t> marks;
    std::vector<std::string> kept;
  } const cases[] = {
      {"nothing marked", {0, 0, 0}, {"one.txt", "two.bin", "three.txt"}},
      {"the middle one", {0, 1, 0}, {"one.txt", "three.txt"}},
      {"everything", {1, 1, 1}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // From the second round on a.bak is already there, so the backup must be able to replace an
    // older one.
    WriteFile("a.zip", original_);
    QNPkArchive archive("a.zip");
    QNEntryList list(nullptr, FilesOnly());
    ASSERT_EQ(archive.ReadDirectory(list), QN_SUCCESS);
    for (size_t i = 0; i < c.marks.size(); ++i)
      EntryAt(list, static_cast<int>(i))->SetMarkState(c.marks[i]);
    QNPkArchive temporary("");
    // The result counts the deleted entries: with the middle one marked, two are kept and 3 - 2 =
    // 1 is returned.
    EXPECT_EQ(archive.Delete(list, temporary), static_cast<int16_t>(3 - c.kept.size()))
        << archive.status.GetStatusDetail();
    const std::string now = ReadFile("a.zip");
    EXPECT_EQ(DirectoryNames(now), c.kept);
    EXPECT_TRUE(ReadFile("a.bak") == original_);
    std::string output;
    // unzip exits with 1, a warning, for an archive that has no entries.
    EXPECT_EQ(archivetest::RunCommand("unzip -t -q a.zip", &output), c.kept.empty() ? 1 : 0)
        << output;
    ExpectOnlyFiles("a.bak\na.zip\n");
    // The entries kept now describe their places in the new archive.
    ArchiveStorage copyStorage(now);
    QNPkArchive copy(copyStorage);
    QNEntryList copied(nullptr, FilesOnly());
    ASSERT_EQ(copy.ReadDirectory(copied), QN_SUCCESS);
    EXPECT_STREQ(copy.GetComment(), "kept comment");
    QNEntry* entry = copied.GetFirstEntry();
    for (QNEntry* old = list.GetFirstEntry(); old != nullptr; old = old->GetNextEntry()) {
      // Deleted entries have no counterpart in the new archive, so only the kept ones move the
      // second list forward.
      if (old->GetMark()) continue;
      ASSERT_NE(entry, nullptr);
      EXPECT_EQ(old->GetCompressedPosition(), entry->GetCompressedPosition());
      entry = entry->GetNextEntry();
    }
  }
}

TEST_F(DeleteTest, TheCallersMarksComeBackExactly) {
  QNPkArchive archive("a.zip");
  QNEntryList list(nullptr, FilesOnly());
  ASSERT_EQ(archive.ReadDirectory(list), QN_SUCCESS);
  // Any value other than 0 marks an entry, so 2 and -1 are both deleted. Marks restored as plain 0
  // and 1 would fail the check below.
  const int16_t marks[] = {2, 0, -1};
  for (int i = 0; i < 3; ++i)
    EntryAt(list, i)->SetMarkState(marks[i]);
  QNPkArchive temporary("");
  EXPECT_EQ(archive.Delete(list, temporary), 2);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(EntryAt(list, i)->GetMark(), marks[i]);
  EXPECT_EQ(DirectoryNames(ReadFile("a.zip")), (std::vector<std::string>{"two.bin"}));
}

TEST_F(DeleteTest, AFailedCopyRenamesNothing) {
  struct Case {
    const char* label;
    int16_t code;
    bool damagedEntry;    // a kept entry has lost its local header
    bool duplicateNames;  // two kept entries carry one name
  } const cases[] = {
      {"an entry without its local header", QN_INVALID_ARCHIVE, true, false},
      {"two kept entries of one name", QN_DUPLICATE_ENTRY, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string bytes = original_;
    if (c.damagedEntry) {
      // Offset 42 of the central header holds the position of the local header. Changing the
      // signature there leaves the directory readable, so the fault appears only when the entry is
      // copied.
      const size_t local = Field(bytes, CentralHeaderOf(bytes, "three.txt") + 42, 4);
      Patch(bytes, local, 4, 0x04034b51);
    }
    WriteFile("a.zip", bytes);
    QNPkArchive archive("a.zip");
    QNEntryList list(nullptr, FilesOnly());
    ASSERT_EQ(archive.ReadDirectory(list), QN_SUCCESS);
    if (c.duplicateNames) EntryAt(list, 0)->GetStorage()->name = "two.bin";
    // A copy that fails halfway may already have given earlier entries new positions; these saved
    // ones show that they are put back.
    std::vector<int32_t> positions;
    for (int i = 0; i < 3; ++i) {
      // With no marks left every entry is kept, so the copy is sure to meet the faulty one.
      EntryAt(list, i)->ClearMark();
      positions.push_back(EntryAt(list, i)->GetCompressedPosition());
    }
    QNPkArchive temporary("");
    EXPECT_EQ(archive.Delete(list, temporary), c.code);
    EXPECT_EQ(archive.status.GetStatusCode(), c.code);
    // The whole copy has to succeed before the first rename, so a.zip is untouched and no a.bak
    // exists.
    EXPECT_TRUE(ReadFile("a.zip") == bytes);
    ExpectOnlyFiles("a.zip\n");
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(EntryAt(list, i)->GetMark(), 0) << "also where the copy unmarked a duplicate";
      EXPECT_EQ(EntryAt(list, i)->GetCompressedPosition(), positions[static_cast<size_t>(i)]);
    }
  }
}

// A disk file that refuses to take a new name.
class UnrenamableFile : public QNFile {
 public:
  UnrenamableFile() : QNFile("") {}
  int16_t Rename(const char* newName, int16_t deleteFlag) override {
    // A call without a name goes on to QNFile; only an attempt to take a real name fails.
    if (newName == nullptr) return QNFile::Rename(newName, deleteFlag);
    return status.SetError(QN_RENAME_ERROR, "Injected rename failure of %s", name.GetSafeName());
  }
};

TEST_F(DeleteTest, WhenTheNewArchiveCannotTakeTheNameTheOldOneComesBack) {
  QNPkArchive archive("a.zip");
  QNEntryList list(nullptr, FilesOnly());
  ASSERT_EQ(archive.ReadDirectory(list), QN_SUCCESS);
  // All entries are marked after reading, so without this line the job would delete all three.
  list.ClearMarks(nullptr);
  list.SetMarks("two.bin");
  // The file is declared before the archive that uses it and therefore outlives it.
  UnrenamableFile file;
  QNPkArchive temporary(file);
  EXPECT_EQ(archive.Delete(list, temporary), QN_RENAME_ERROR);
  EXPECT_EQ(archive.status.GetStatusCode(), QN_RENAME_ERROR);
  // By this time the old archive has been renamed to the backup name and back, and its storage
  // object must carry the original name again.
  EXPECT_STREQ(archive.GetStorage()->name.GetSafeName(), "a.zip");
  EXPECT_TRUE(ReadFile("a.zip") == original_);
  ExpectOnlyFiles("a.zip\n");
}

TEST_F(DeleteTest, WhenTheBackupNameIsTakenNothingMoves) {
  // A directory with a file in it can be neither replaced by renaming a file over it nor removed
  // as an empty one, so the first rename of the exchange fails.
  ASSERT_EQ(mkdir("a.bak", 0755), 0);
  WriteFile("a.bak/inside", "a directory in the way of the backup");
  QNPkArchive archive("a.zip");
  QNEntryList list(nullptr, FilesOnly());
  ASSERT_EQ(archive.ReadDirectory(list), QN_SUCCESS);
  QNPkArchive temporary("");
  EXPECT_EQ(archive.Delete(list, temporary), QN_RENAME_ERROR);
  EXPECT_TRUE(ReadFile("a.zip") == original_);
  ExpectOnlyFiles("a.bak\na.zip\n");
}

}  // namespace
