// Create: the job frame, its events, duplicates, the archive's own file and
// the limits and failures of a job.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/archive_helpers.h"
#include "engines/test_data.h"
#include "foundation/allocator.h"
#include "quarnelite/memory.h"

namespace {

using archivetest::AddSource;
using archivetest::ArchiveStorage;
using archivetest::FullDiskTest;
using archivetest::RecordingMonitor;

// One run of Create: the names to add and the whole list of events the monitor must have recorded.
// The lists are compared for equality, so a missing, extra or swapped event fails.
struct EventCase {
  const char* label;
  std::vector<const char*> names;
  std::vector<std::string> events;
};

TEST(CreateTest, SendsJobEventsInOrder) {
  const EventCase cases[] = {
      {"no entries", {}, {"JOB_BEGIN", "WRITE_DIR_BEGIN", "WRITE_DIR_END", "JOB_END"}},
      {"one entry",
       {"a.txt"},
       {"JOB_BEGIN", "INSERT_BEGIN a.txt", "INSERT_END a.txt", "WRITE_DIR_BEGIN", "WRITE_DIR_END",
        "JOB_END"}},
      {"two entries",
       {"a.txt", "b.txt"},
       {"JOB_BEGIN", "INSERT_BEGIN a.txt", "INSERT_END a.txt", "INSERT_BEGIN b.txt",
        "INSERT_END b.txt", "WRITE_DIR_BEGIN", "WRITE_DIR_END", "JOB_END"}},
  };
  for (const EventCase& c : cases) {
    SCOPED_TRACE(c.label);
    RecordingMonitor monitor;
    QNEntryList list(&monitor, QNToolKit());
    for (const char* name : c.names)
      AddSource(list, name, "some data for the entry");
    ArchiveStorage storage;
    QNPkArchive archive(storage);
    // Create returns the number of entries written, so the empty list expects 0, which is not an
    // error.
    EXPECT_EQ(archive.Create(list), static_cast<int16_t>(c.names.size()))
        << archive.status.GetStatusDetail();
    EXPECT_EQ(monitor.events, c.events);
  }
}

TEST(CreateTest, EmptyListGivesTheEndRecordAlone) {
  QNEntryList list(nullptr, QNToolKit());
  ArchiveStorage storage;
  QNPkArchive archive(storage);
  archive.SetComment("note");
  EXPECT_EQ(archive.Create(list), 0);
  // The length 26 has to be given, because a string built from the literal alone would end at the
  // first zero byte. It is the 22-byte end record, whose last two bytes hold the comment length 4,
  // plus the four letters of the comment.
  EXPECT_EQ(storage.data, std::string("PK\x05\x06\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x04\0note", 26));
  EXPECT_EQ(archive.GetDirectoryOffset(), 0);
}

TEST(CreateTest, JobMonitorGetsJobSizeAndProgress) {
  RecordingMonitor monitor(QN_MONITOR_JOB);
  QNEntryList list(&monitor, QNToolKit());
  AddSource(list, "a", std::string(1000, 'a'));
  AddSource(list, "b", std::string(3000, 'b'));
  ArchiveStorage storage;
  QNPkArchive archive(storage);
  EXPECT_EQ(archive.Create(list), 2);
  // The job size is the sum of the input sizes, 1000 + 3000, and not what the entries take once
  // compressed. The progress has to end on the same figure.
  EXPECT_EQ(monitor.jobSize, 4000);
  EXPECT_EQ(monitor.jobSoFar, 4000);
}

TEST(CreateTest, JobSizeIsUnknownWhenASizeCannotBeLearned) {
  RecordingMonitor monitor(QN_MONITOR_JOB);
  QNEntryList list(&monitor, QNToolKit());
  AddSource(list, "a", "data");
  // The directory does not exist, so this file has no size to ask for. One such entry makes the
  // whole total unknown: the job size is -1, not the 4 bytes of the entry that can be measured.
  new QNEntry(list, new QNFile("no-such-dir/missing.txt"), new QNCopyCompressor, nullptr);
  ArchiveStorage storage;
  QNPkArchive archive(storage);
  EXPECT_EQ(archive.Create(list), QN_CANT_OPEN_FILE);
  EXPECT_EQ(monitor.jobSize, -1);
}

TEST(CreateTest, LaterDuplicateWinsAndTheErrorNamesTheEntry) {
  QNEntryList list(nullptr, QNToolKit());
  QNEntry* first = AddSource(list, "same.txt", "first");
  AddSource(list, "other.txt", "other");
  AddSource(list, "same.txt", "second");
  ArchiveStorage storage;
  QNPkArchive archive(storage);
  // The error is reported although the archive is finished. The re-read below finds a complete
  // directory, so a caller must not take this result to mean that nothing was written.
  EXPECT_EQ(archive.Create(list), QN_DUPLICATE_ENTRY);
  EXPECT_STREQ(archive.status.GetStatusDetail(),
               "same.txt: Duplicate entry in list passed to Create()");
  // The earlier entry lost its mark, which is how it was left out of the job.
  EXPECT_EQ(first->GetMark(), 0);

  // The written bytes are read through a second archive and list, so the checks see what was
  // stored and not what the first list still holds.
  ArchiveStorage reread(storage.data);
  QNPkArchive reader(reread);
  QNEntryList read(nullptr, archivetest::ReadingToolKit());
  ASSERT_EQ(reader.ReadDirectory(read), QN_SUCCESS) << reader.status.GetStatusDetail();
  std::vector<std::string> names;
  for (QNEntry* e = read.GetFirstEntry(); e != nullptr; e = e->GetNextEntry()) {
    names.push_back(e->GetStorage()->name.GetSafeName());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"other.txt", "same.txt"}));
  // "first" has 5 bytes and "second" has 6, so the size tells which of the two was stored.
  EXPECT_EQ(read.GetFirstEntry()->GetNextEntry()->GetStorage()->size, 6);  // "second"
}

// Names are judged as they will be stored: with their paths stripped, and
// without a drive or a leading separator.
TEST(CreateTest, DuplicatesAreJudgedOnStoredNames) {
  // The result is either the count 2 or the duplicate error. In the error cases one of the two
  // entries is still stored.
  struct Case {
    const char* label;
    bool strip;
    const char* first;
    const char* second;
    int16_t result;
  } cases[] = {
      {"stripped paths", true, "d1/a.txt", "d2/a.txt", QN_DUPLICATE_ENTRY},
      {"paths kept", false, "d1/a.txt", "d2/a.txt", 2},
      {"leading separator", false, "/a.txt", "a.txt", QN_DUPLICATE_ENTRY},
      {"drive prefix", false, "C:\\a.txt", "a.txt", QN_DUPLICATE_ENTRY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    QNEntryList list(nullptr, QNToolKit());
    AddSource(list, c.first, "1");
    AddSource(list, c.second, "2");
    ArchiveStorage storage;
    QNPkArchive archive(storage);
    archive.SetStripOnInsert(c.strip ? 1 : 0);
    EXPECT_EQ(archive.Create(list), c.result);
    const size_t end = archivetest::EndRecordAt(storage.data);
    // The two bytes at offset 10 of a ZIP end record are the total number of entries, so this
    // counts what the directory lists, whatever Create returned.
    EXPECT_EQ(archivetest::Field(storage.data, end + 10, 2), c.result == 2 ? 2u : 1u);
  }
}

TEST(CreateTest, StripOnInsertLeavesNamesWithoutPaths) {
  QNEntryList list(nullptr, QNToolKit());
  // The name mixes both separators, and everything up to the last of them has to go.
  QNEntry* entry = AddSource(list, "dir\\sub/file.txt", "data");
  ArchiveStorage storage;
  QNPkArchive archive(storage);
  archive.SetStripOnInsert(1);
  EXPECT_EQ(archive.Create(list), 1);
  // Stripping changes the name in the caller's own entry, not just the copy in the archive.
  EXPECT_STREQ(entry->GetStorage()->name.GetSafeName(), "file.txt");
  // The fixed part of a ZIP local header is 30 bytes long and the name follows it at once.
  EXPECT_EQ(storage.data.substr(30, 8), "file.txt");
}

TEST(CreateTest, RefusesMoreEntriesThanAJobCanCountBeforeWriting) {
  QNEntryList list(nullptr, QNToolKit());
  // 32768 is one more than an int16_t can hold, and Create returns its count in that type, with
  // errors as negative values.
  for (int i = 0; i < 32768; ++i) {
    const std::string name = "e" + std::to_string(i);
    AddSource(list, name.c_str(), "", -1);
  }
  // The storage starts with contents, so a job that emptied or overwrote it before refusing would
  // show.
  ArchiveStorage storage("previous archive");
  QNPkArchive archive(storage);
  EXPECT_EQ(archive.Create(list), QN_ILLEGAL_PARAMETER);
  EXPECT_NE(std::string(archive.status.GetStatusDetail()).find("32768"), std::string::npos)
      << archive.status.GetStatusDetail();
  EXPECT_EQ(storage.data, "previous archive");
  EXPECT_EQ(storage.creates, 0);

  list.GetFirstEntry()->ClearMark();  // 32,767 marked: accepted
  // The error of the refused job is cleared before the same archive object is used again.
  archive.status.SetError(QN_SUCCESS);
  EXPECT_EQ(archive.Create(list), 32767) << archive.status.GetStatusDetail();
}

// An entry without a compressor stops the job before the directory.
TEST(CreateTest, EntryWithoutCompressorStopsWithoutDirectory) {
  RecordingMonitor monitor;
  QNEntryList list(&monitor, QNToolKit());
  AddSource(list, "good", "good data");
  new QNEntry(list, archivetest::Source("bad", "x"), nullptr, nullptr);
  AddSource(list, "never", "not reached");
  ArchiveStorage storage;
  QNPkArchive archive(storage);
  EXPECT_EQ(archive.Create(list), QN_CANT_CREATE_ENGINE);
  EXPECT_STREQ(archive.status.GetStatusDetail(), "No compression engine for storage object");
  // The first entry may already be in the storage, but without an end record the bytes do not form
  // an archive that can be opened.
  EXPECT_EQ(archivetest::EndRecordAt(storage.data), std::string::npos);
  // The last event is the start of the failing entry: no INSERT_END or JOB_END follows, and the
  // third entry is not begun.
  EXPECT_EQ(monitor.events.back(), "INSERT_BEGIN bad");
}

TEST(CreateTest, WriteFailuresAreTheJobsError) {
  // Each flush of the archive may fail: while entries are written, while the
  // directory is written, and the last flush of all, which must not be left
  // to the guard closing the storage after the result was taken.
  for (int failing = 1; failing <= 4; ++failing) {
    SCOPED_TRACE(failing);
    QNEntryList list(nullptr, QNToolKit());
    AddSource(list, "a", std::string(5000, 'a'), -1);
    ArchiveStorage storage;
    storage.failFlushAfter = failing;
    QNPkArchive archive(storage);
    const int16_t result = archive.Create(list);
    // The failure counts as reached unless the job made too few flushes. With failing at 4, two
    // counted flushes give 3 < 4 and the job must succeed; three give 4 < 4, which is false, so it
    // must report the write error.
    if (storage.flushes + 1 < failing) {
      EXPECT_EQ(result, 1);
    } else {
      EXPECT_EQ(result, QN_WRITE_ERROR) << "flushes " << storage.flushes;
    }
  }
}

TEST(CreateTest, DirectoryTooLargeForTheCallersBlockIsAnError) {
  char block[200];
  // Stored as they are behind plain headers, the entries would take 30 + 25 + 60 and 30 + 31 + 20
  // bytes, 196 of the 200. The end record alone needs 22 more, so the space runs out at the
  // directory.
  QNMemory memory("mem.zip", block, sizeof block);
  QNEntryList list(nullptr, QNToolKit());
  AddSource(list, "a-name-of-some-length.txt", std::string(60, 'x'), -1);
  AddSource(list, "another-name-of-some-length.txt", std::string(20, 'y'), -1);
  QNPkArchive archive(memory);
  EXPECT_EQ(archive.Create(list), QN_MEMORY_ALLOCATION_FAILURE) << archive.status.GetStatusDetail();
}

TEST(CreateTest, AllocationFailuresNeverCrash) {
  for (int n = 1; n <= 60; ++n) {
    SCOPED_TRACE(n);
    QNEntryList list(nullptr, QNToolKit());
    AddSource(list, "a.txt", std::string(3000, 'a'));
    AddSource(list, "b.txt", std::string(10, 'b'), -1);
    ArchiveStorage storage;
    QNPkArchive archive(storage);
    // The failure is armed after the list and the archive are set up, so it falls inside Create.
    // Each round moves it one allocation further.
    qn::FailAllocationAfter(n);
    const int16_t result = archive.Create(list);
    // Zero turns the failure off again, before the objects are destroyed and the next round is set
    // up.
    qn::FailAllocationAfter(0);
    // A result of 0 or 1 would be a job that lost an entry and still reported success.
    EXPECT_TRUE(result == 2 || result < 0) << result;
  }
}

TEST(CreateTest, SetCommentWithNullIsEmpty) {
  ArchiveStorage storage;
  QNPkArchive archive(storage);
  archive.SetComment("first");
  archive.status.SetError(QN_READ_ERROR, "kept");
  // SetComment returns the status the archive already has. The earlier error neither disappears
  // nor keeps the comment from being emptied.
  EXPECT_EQ(archive.SetComment(nullptr), QN_READ_ERROR);
  EXPECT_STREQ(archive.GetComment(), "");
  EXPECT_EQ(archive.GetVersion(), 32);
}

// A new disk archive is written in large blocks: one that never fills a
// block meets the full disk only when the directory is written, and the job
// still fails, with or without workers.
TEST_F(FullDiskTest, ACreateThatMeetsAFullDiskAtItsLastBlockFails) {
  if (mountPoint_.empty()) GTEST_SKIP() << "no permission to mount a small file system";
  // Leave about 48 KB free: the 120 KB entry does not fit.
  const size_t filler = (256 * 1024 - 48 * 1024) / 4096;
  // The filler comes to (262144 - 49152) / 4096 = 52 blocks.
  ASSERT_EQ(archivetest::RunCommand("dd if=/dev/zero of='" + mountPoint_ +
                                    "/filler' bs=4096 count=" + std::to_string(filler)),
            0);
  for (int16_t workers : {1, 4}) {
    SCOPED_TRACE(workers);
    const std::string path = mountPoint_ + "/new.zip";
    QNPkArchive archive(path.c_str());
    archive.SetWorkerCount(workers);
    QNEntryList list(nullptr, PkCompressFileTools(6, 15, 8));
    // Random bytes do not shrink, so the entry stays far above the free space whatever compressor
    // is used.
    AddSource(list, "big.bin", enginetest::RandomBytes(120000, 9), -1);
    EXPECT_EQ(archive.Create(list), QN_WRITE_ERROR) << archive.status.GetStatusDetail();
    EXPECT_NE(std::string(archive.status.GetStatusDetail()).find("new.zip"), std::string::npos)
        << archive.status.GetStatusDetail();
    // The partial archive is removed so that the round with 4 workers finds as much free space as
    // the round with 1.
    unlink(path.c_str());
  }
}

}  // namespace
