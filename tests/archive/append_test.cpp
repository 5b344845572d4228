// Append: new entries after the old ones, duplicates, stripped names, the
// archive's end, and above all the protection of the old archive: a job that
// stops anywhere after it began to write leaves the archive byte for byte as
// it was.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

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

using archivetest::AddSource;
using archivetest::ArchiveStorage;
using archivetest::EndRecordAt;
using archivetest::Field;
using archivetest::FullDiskTest;
using archivetest::ReadFile;
using archivetest::RecordingMonitor;
using archivetest::TempDirTest;
using archivetest::WriteFile;
using jobtest::BuildArchive;
using jobtest::DirectoryNames;

// The tests build a small archive of three entries, run Append on it with a list of new ones, and
// then compare the raw bytes or read the archive back. The archive lies in turn on a byte string,
// on a disk file and on a small mounted file system. Failures are set up before Append starts: as
// a countdown in a storage, as a source that cannot be read, or as a disk that is nearly full.
// Append returns the number of entries added or an error code, and the write-failure loops tell a
// finished job from a stopped one by the sign of that result.
const std::vector<jobtest::Item> kOldEntries = {
    {"one.txt", "the first old entry", 6},
    {"two.bin", enginetest::RandomBytes(5000, 2), -1},
    {"old/dir/three.txt", enginetest::Text(7000), 9},
};

std::string OldArchive() {
  return BuildArchive(kOldEntries, "the archive's comment");
}

// The old entries extract from `bytes` exactly as they were stored.
void ExpectOldEntriesIntact(const std::string& bytes) {
  jobtest::Extracted extracted = jobtest::ExtractToMemory(bytes);
  // The count has to be right before the loop indexes the extracted vectors. A failed ASSERT
  // returns from this helper only, so the calling test goes on after it.
  ASSERT_EQ(extracted.result, 3);
  for (size_t i = 0; i < kOldEntries.size(); ++i) {
    EXPECT_EQ(extracted.names[i], kOldEntries[i].name);
    EXPECT_TRUE(extracted.data[i] == kOldEntries[i].data) << kOldEntries[i].name;
  }
}

TEST(AppendTest, AddsTheNewEntriesAfterTheOldOnes) {
  RecordingMonitor monitor;
  ArchiveStorage storage(OldArchive());
  QNPkArchive archive(storage);
  QNEntryList list(&monitor, PkCompressFileTools(6, 15, 8));
  AddSource(list, "four.txt", "the first new entry");
  AddSource(list, "five.txt", enginetest::MixedRuns(20000, 4), 1);
  EXPECT_EQ(archive.Append(list), 2) << archive.status.GetStatusDetail();
  // Append reads the old directory itself, which is why the READ_DIR pair comes before JOB_BEGIN.
  // The three old entries raise no events of their own; only the new ones are inserted.
  EXPECT_EQ(monitor.events,
            (std::vector<std::string>{"READ_DIR_BEGIN", "READ_DIR_END", "JOB_BEGIN",
                                      "INSERT_BEGIN four.txt", "INSERT_END four.txt",
                                      "INSERT_BEGIN five.txt", "INSERT_END five.txt",
                                      "WRITE_DIR_BEGIN", "WRITE_DIR_END", "JOB_END"}));
  jobtest::Extracted extracted = jobtest::ExtractToMemory(storage.data);
  ASSERT_EQ(extracted.result, 5);
  EXPECT_EQ(extracted.names, (std::vector<std::string>{"one.txt", "two.bin", "old/dir/three.txt",
                                                       "four.txt", "five.txt"}));
  EXPECT_TRUE(extracted.data[4] == enginetest::MixedRuns(20000, 4));
  // Nobody read the directory or set a comment on this object before Append, so the text can only
  // have come from the old archive.
  EXPECT_STREQ(archive.GetComment(), "the archive's comment");
}

TEST(AppendTest, JobMonitorGetsTheSizeOfTheNewEntries) {
  RecordingMonitor monitor(QN_MONITOR_JOB);
  ArchiveStorage storage(OldArchive());
  QNPkArchive archive(storage);
  QNEntryList list(&monitor, PkCompressFileTools(6, 15, 8));
  AddSource(list, "four.txt", std::string(1000, '4'));
  AddSource(list, "five.txt", std::string(3000, '5'));
  EXPECT_EQ(archive.Append(list), 2);
  // The job size counts uncompressed bytes of the new entries: 1000 + 3000 = 4000, although runs
  // of one character compress to far less. The 12019 bytes of data in the old entries are not part
  // of it.
  EXPECT_EQ(monitor.jobSize, 4000);
  EXPECT_EQ(monitor.jobSoFar, 4000);
}

TEST(AppendTest, AnEntryAlreadyInTheArchiveIsNotAdded) {
  const std::string before = OldArchive();
  ArchiveStorage storage(before);
  QNPkArchive archive(storage);
  QNEntryList list(nullptr, PkCompressFileTools(6, 15, 8));
  QNEntry* entry = AddSource(list, "two.bin", "a second two.bin");
  EXPECT_EQ(archive.Append(list), QN_DUPLICATE_ENTRY);
  // The error is set on the storage of the refused entry, and the archive repeats it with the
  // entry's name in front.
  EXPECT_EQ(entry->GetStorage()->status.GetStatusCode(), QN_DUPLICATE_ENTRY);
  EXPECT_STREQ(entry->GetStorage()->status.GetStatusDetail(),
               "Duplicate entry in list passed to Append()");
  EXPECT_STREQ(archive.status.GetStatusDetail(),
               "two.bin: Duplicate entry in list passed to Append()");
  EXPECT_TRUE(storage.data == before) << "the directory is rewritten unchanged";
}

TEST(AppendTest, StripOnInsertStripsTheNewNamesOnly) {
  ArchiveStorage storage(OldArchive());
  QNPkArchive archive(storage);
  archive.SetStripOnInsert(1);
  QNEntryList list(nullptr, PkCompressFileTools(6, 15, 8));
  AddSource(list, "some/path/new.txt", "new");
  EXPECT_EQ(archive.Append(list), 1) << archive.status.GetStatusDetail();
  // Only the inserted name loses its path; old/dir/three.txt was in the archive before and keeps
  // its own.
  EXPECT_EQ(DirectoryNames(storage.data),
            (std::vector<std::string>{"one.txt", "two.bin", "old/dir/three.txt", "new.txt"}));
  // Entry data and local headers precede the central directory, so the first hit is the name in
  // the local header. The fixed part of that header is 30 bytes long, hence its signature lies 30
  // bytes before the name.
  const size_t local = storage.data.find("new.txt");
  EXPECT_EQ(Field(storage.data, local - 30, 4), 0x04034b50u) << "the entry's own header";
  // The name length is at offset 26 of the local header, 4 bytes before the name. It must be 7 for
  // new.txt; a length taken before stripping would be 17.
  EXPECT_EQ(Field(storage.data, local - 4, 2), 7u);
  EXPECT_EQ(storage.data.find("some/path"), std::string::npos);
}

TEST(AppendTest, TheArchiveEndsWithTheNewEndRecord) {
  // Bytes after the old end record (a comment's tail cut off by another tool,
  // a download's padding) are not kept behind the new one.
  ArchiveStorage storage(OldArchive() + std::string(300, '\0'));
  QNPkArchive archive(storage);
  QNEntryList list(nullptr, PkCompressFileTools(6, 15, 8));
  AddSource(list, "new.txt", "new");
  EXPECT_EQ(archive.Append(list), 1) << archive.status.GetStatusDetail();
  const size_t end = EndRecordAt(storage.data);
  // The end record is 22 bytes plus the comment, whose length is the 2-byte field at offset 20.
  // With the 21 characters of the old comment the archive has to end at end + 43; any of the 300
  // zero bytes left behind would make it longer.
  EXPECT_EQ(storage.data.size(), end + 22 + Field(storage.data, end + 20, 2));
}

TEST(AppendTest, EveryFailedWriteLeavesTheArchiveAsItWas) {
  const std::string before = OldArchive();
  int failures = 0;
  // Each round starts from a fresh copy and lets a later flush fail, so the failure point moves
  // through the whole job. The loop ends at the first round in which Append finishes before its
  // countdown runs out; 100 is only an upper bound.
  for (int flush = 1; flush < 100; ++flush) {
    SCOPED_TRACE(testing::Message() << "flush " << flush << " fails");
    ArchiveStorage storage(before);
    QNPkArchive archive(storage);
    QNEntryList list(nullptr, PkCompressFileTools(6, 15, 8));
    AddSource(list, "big.bin", enginetest::RandomBytes(30000, 5), -1);
    AddSource(list, "small.txt", "small");
    // The countdown starts after the archive and the list are set up, directly before the job.
    storage.failFlushAfter = flush;
    int16_t result = archive.Append(list);
    if (result >= 0) {
      EXPECT_EQ(result, 2);
      break;
    }
    ++failures;
    EXPECT_EQ(result, QN_WRITE_ERROR);
    EXPECT_EQ(archive.status.GetStatusCode(), QN_WRITE_ERROR);
    EXPECT_TRUE(storage.data == before);
    ExpectOldEntriesIntact(storage.data);
  }
  // Without a minimum the test would also pass if the first round succeeded and no failure had
  // been tried at all.
  EXPECT_GE(failures, 8) << "data, directory and the last flush each failed once";
}

TEST(AppendTest, AFailingCompressorLeavesTheArchiveAsItWas) {
  const std::string before = OldArchive();
  ArchiveStorage storage(before);
  QNPkArchive archive(storage);
  QNEntryList list(nullptr, PkCompressFileTools(6, 15, 8));
  AddSource(list, "fine.bin", enginetest::RandomBytes(10000, 3), -1);
  QNEntry* failing = AddSource(list, "failing.bin", enginetest::RandomBytes(20000, 4), 6);
  // AddSource puts a TestStorage under each entry, which makes the cast valid. The third load
  // fails, so part of this entry has been read by then, and fine.bin before it has already been
  // added.
  static_cast<enginetest::TestStorage*>(failing->GetStorage())->failLoadAfter = 3;
  EXPECT_EQ(archive.Append(list), QN_READ_ERROR);
  EXPECT_TRUE(storage.data == before);
  // The archive object must go back as well as the bytes: its directory offset has to equal the
  // one in the old end record, the 4-byte field at offset 16.
  EXPECT_EQ(archive.GetDirectoryOffset(),
            static_cast<int32_t>(Field(before, EndRecordAt(before) + 16, 4)));
}

// A disk file that fails its N-th flush of pending bytes.
class FailingFile : public QNFile {
 public:
  explicit FailingFile(const char* name) : QNFile(name) {}
  int16_t FlushBuffer() override {
    // Only flushes with pending bytes and no earlier error count. With failFlushAfter = 2 the
    // first such flush lowers it to 1 and is written, the second lowers it to 0 and fails. At 0,
    // the default, every flush goes to QNFile.
    if (writeIndex > 0 && status.GetStatusCode() >= 0 && failFlushAfter > 0 &&
        --failFlushAfter == 0) {
      return status.SetError(QN_WRITE_ERROR, "Injected write failure on %s", name.GetSafeName());
    }
    return QNFile::FlushBuffer();
  }
  int failFlushAfter = 0;
};

class AppendFileTest : public TempDirTest {};

TEST_F(AppendFileTest, AnEntryWhoseFileCannotBeReadLeavesTheArchiveAsItWas) {
  const std::string before = OldArchive();
  WriteFile("archive.zip", before);
  WriteFile("first.bin", enginetest::RandomBytes(9000, 6));
  QNPkArchive archive("archive.zip");
  QNEntryList list(nullptr, PkCompressFileTools(6, 15, 8));
  ASSERT_EQ(list.AddWildCardFiles("first.bin", 0), 1);
  // The file behind this entry does not exist, which comes to light only when Append opens it,
  // after first.bin has been taken in.
  new QNEntry(list, new QNFile("missing.bin"), new QNPkCompressor(6, 15, 8), nullptr);
  EXPECT_EQ(archive.Append(list), QN_CANT_OPEN_FILE);
  EXPECT_NE(std::strstr(archive.status.GetStatusDetail(), "missing.bin"), nullptr);
  EXPECT_TRUE(ReadFile("archive.zip") == before);
}

TEST_F(AppendFileTest, AWriteErrorOnDiskLeavesTheArchiveAsItWas) {
  const std::string before = OldArchive();
  int failures = 0;
  for (int flush = 1; flush < 100; ++flush) {
    SCOPED_TRACE(testing::Message() << "flush " << flush << " fails");
    WriteFile("archive.zip", before);
    FailingFile file("archive.zip");
    file.failFlushAfter = flush;
    QNPkArchive archive(file);
    QNEntryList list(nullptr, PkCompressFileTools(6, 15, 8));
    AddSource(list, "big.bin", enginetest::RandomBytes(30000, 5), -1);
    int16_t result = archive.Append(list);
    if (result >= 0) break;
    ++failures;
    EXPECT_EQ(result, QN_WRITE_ERROR);
    // The old bytes have to be back on disk although the storage is still in its error state, as
    // the next check shows.
    EXPECT_TRUE(ReadFile("archive.zip") == before);
    EXPECT_EQ(file.status.GetStatusCode(), QN_WRITE_ERROR) << "the storage keeps its error";
  }
  EXPECT_GE(failures, 8);
}

// A file system of 256 KB, mounted for the test where the test may mount.
TEST_F(FullDiskTest, AFullDiskLeavesTheArchiveAsItWas) {
  // The fixture leaves mountPoint_ empty when the mount fails, and GTEST_SKIP returns from the
  // test before anything is written.
  if (mountPoint_.empty()) GTEST_SKIP() << "no permission to mount a small file system";
  const std::string before = OldArchive();
  const std::string path = mountPoint_ + "/archive.zip";
  WriteFile(path, before);
  // Leave about 48 KB free: the new entry does not fit.
  const size_t filler = (256 * 1024 - 48 * 1024 - before.size()) / 4096;
  ASSERT_EQ(archivetest::RunCommand("dd if=/dev/zero of='" + mountPoint_ +
                                    "/filler' bs=4096 count=" + std::to_string(filler)),
            0);
  QNPkArchive archive(path.c_str());
  QNEntryList list(nullptr, PkCompressFileTools(6, 15, 8));
  AddSource(list, "big.bin", enginetest::RandomBytes(120000, 9), -1);
  EXPECT_EQ(archive.Append(list), QN_WRITE_ERROR) << archive.status.GetStatusDetail();
  EXPECT_NE(std::strstr(archive.status.GetStatusDetail(), "archive.zip"), nullptr);
  EXPECT_TRUE(ReadFile(path) == before);
  ExpectOldEntriesIntact(ReadFile(path));
}

TEST_F(AppendFileTest, AnArchiveThatCannotBeOpenedIsNotCreated) {
  QNPkArchive archive("missing.zip");
  QNEntryList list(nullptr, PkCompressFileTools(6, 15, 8));
  AddSource(list, "new.txt", "new");
  EXPECT_EQ(archive.Append(list), QN_CANT_OPEN_FILE);
  struct stat info;
  // A stat that fails shows that Append left no empty file behind under the name.
  EXPECT_NE(stat("missing.zip", &info), 0);
}

}  // namespace
