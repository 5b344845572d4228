// Extract: the job frame and its events, data into memory and disk files,
// CRC checks, path stripping, directories, and the failures that must stop
// the job before it truncates outputs or that must stay on one entry.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "archive/archive_helpers.h"
#include "archive/job_helpers.h"
#include "engines/test_data.h"
#include "quarnelite/archive.h"
#include "quarnelite/memory.h"
#include "quarnelite/pkarchive.h"

namespace {

using archivetest::ArchiveStorage;
using archivetest::ReadFile;
using archivetest::ReadingToolKit;
using archivetest::RecordingMonitor;
using archivetest::TempDirTest;
using archivetest::WriteFile;
using jobtest::BuildArchive;
using jobtest::DataOffset;
using jobtest::Item;
using jobtest::MemoryData;
using jobtest::UseMemoryOutputs;

// stat follows links, so a link to nothing counts as absent, and so does a path that cannot be
// examined for another reason.
bool Exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// A path that does not exist gives false as well, so one call checks both presence and kind.
bool IsDirectory(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// An archive of three small entries, read back into a list of memory
// outputs whose job events a monitor records.
struct ThreeEntries {
  // The members are initialized in the order of their declaration: the monitor before the list
  // that points to it, and the storage before the archive that reads it. The checks in here are
  // EXPECT, because a fatal ASSERT needs a plain return, which a constructor does not allow.
  explicit ThreeEntries(QNMonitorType type = QN_MONITOR_OBJECT)
      : monitor(type),
        storage(BuildArchive({{"a.txt", "first entry", 6},
                              {"b.txt", std::string(3000, 'b'), -1},
                              {"c.txt", enginetest::Text(9000), 9}})),
        archive(storage),
        list(&monitor, ReadingToolKit()) {
    EXPECT_EQ(archive.ReadDirectory(list), QN_SUCCESS);
    // The outputs can be replaced only once ReadDirectory has made the entries. The events are
    // cleared afterwards, so the tests see those of their own job alone.
    UseMemoryOutputs(list);
    monitor.events.clear();
  }
  // Counts from 0 over all entries, marked or not, and returns null past the end.
  QNEntry* At(int index) {
    QNEntry* entry = list.GetFirstEntry();
    while (entry != nullptr && index-- > 0)
      entry = entry->GetNextEntry();
    return entry;
  }
  RecordingMonitor monitor;
  ArchiveStorage storage;
  QNPkArchive archive;
  QNEntryList list;
};

TEST(ExtractTest, SendsJobEventsForTheMarkedEntriesInOrder) {
  {
    SCOPED_TRACE("an empty list");
    RecordingMonitor monitor;
    QNEntryList list(&monitor, ReadingToolKit());
    ArchiveStorage storage(BuildArchive({}));
    QNPkArchive archive(storage);
    // A job without entries is no error: it returns 0 and still sends both of its frame events.
    EXPECT_EQ(archive.Extract(list), 0);
    EXPECT_EQ(monitor.events, (std::vector<std::string>{"JOB_BEGIN", "JOB_END"}));
  }
  {
    SCOPED_TRACE("two of three entries marked");
    ThreeEntries job;
    job.At(1)->ClearMark();
    // The result counts the entries extracted. The unmarked b.txt sends no events and is not in
    // the count.
    EXPECT_EQ(job.archive.Extract(job.list), 2) << job.archive.status.GetStatusDetail();
    EXPECT_EQ(job.monitor.events,
              (std::vector<std::string>{"JOB_BEGIN", "EXTRACT_BEGIN a.txt", "EXTRACT_END a.txt",
                                        "EXTRACT_BEGIN c.txt", "EXTRACT_END c.txt", "JOB_END"}));
    EXPECT_EQ(MemoryData(job.At(0)), "first entry");
    EXPECT_EQ(static_cast<QNMemory*>(job.At(1)->GetStorage())->GetBlock(), nullptr)
        << "an unmarked entry is not extracted";
  }
}

// Progress is measured in compressed bytes, which the directory gives before the job starts, so
// the expected total can be summed up beforehand from the entries.
TEST(ExtractTest, JobMonitorCountsCompressedBytes) {
  ThreeEntries job(QN_MONITOR_JOB);
  int32_t total = 0;
  for (QNEntry* entry = job.list.GetFirstEntry(); entry; entry = entry->GetNextEntry())
    total += entry->GetCompressedSize();
  EXPECT_EQ(job.archive.Extract(job.list), 3);
  EXPECT_EQ(job.monitor.jobSize, total);
  EXPECT_EQ(job.monitor.jobSoFar, total);
  EXPECT_EQ(job.monitor.percentDone, 100) << "the last report covers the whole job";
  // The monitor is attached to the storage objects for the length of the job only. A pointer left
  // behind could outlive the monitor.
  EXPECT_EQ(job.storage.monitor, nullptr);
  for (QNEntry* entry = job.list.GetFirstEntry(); entry; entry = entry->GetNextEntry())
    EXPECT_EQ(entry->GetStorage()->monitor, nullptr);
}

// The sizes include the empty entry and both neighbours of the 4096-byte block, where a loop over
// blocks is most likely to be off by one. Level -1 stores the data, the others deflate it.
TEST(ExtractTest, EntriesOfEverySizeReachMemoryObjectsSizedFromTheirHint) {
  const size_t sizes[] = {0, 1, 4095, 4096, 4097, 65534};
  for (int16_t level : {-1, 1, 6, 9}) {
    std::vector<Item> items;
    std::vector<std::string> names;
    // All names are made before the first c_str() is taken below, so no later push_back can move a
    // string whose pointer was already handed on.
    for (size_t size : sizes)
      names.push_back("size" + std::to_string(size));
    for (size_t i = 0; i < names.size(); ++i) {
      items.push_back({names[i].c_str(), enginetest::MixedRuns(sizes[i], 7), level});
    }
    SCOPED_TRACE(testing::Message() << "level " << level);
    jobtest::Extracted extracted = jobtest::ExtractToMemory(BuildArchive(items));
    // This must be fatal, since the loop below indexes the extracted names and data by the number
    // of items.
    ASSERT_EQ(extracted.result, static_cast<int16_t>(items.size()));
    for (size_t i = 0; i < items.size(); ++i) {
      SCOPED_TRACE(names[i]);
      EXPECT_EQ(extracted.names[i], names[i]);
      // Comparing inside EXPECT_TRUE keeps a failure from printing tens of kilobytes of data.
      EXPECT_TRUE(extracted.data[i] == items[i].data);
    }
  }
}

TEST(ExtractTest, ADamagedEntryGetsACrcErrorAndTheOthersAreExtracted) {
  std::string bytes = BuildArchive(
      {{"a.txt", "first entry", 6}, {"b.txt", "stored data", -1}, {"c.txt", "last", 6}});
  // A ZIP local header has 30 fixed bytes before the name, so the header starts 30 bytes ahead of
  // it. The first match is the local header, because the central directory comes after all the
  // entries.
  const size_t b = bytes.find("b.txt");  // the name in b's local header
  // Byte 3 of "stored data" is 'r', and flipping bit 0x20 makes it 'R'. Because b.txt is stored,
  // the damage changes one letter of the output and cannot break the decoding.
  bytes[DataOffset(bytes, b - 30) + 3] ^= 0x20;
  ArchiveStorage storage(bytes);
  QNPkArchive archive(storage);
  QNEntryList list(nullptr, ReadingToolKit());
  ASSERT_EQ(archive.ReadDirectory(list), QN_SUCCESS);
  UseMemoryOutputs(list);
  // The job goes on after the CRC error but returns it instead of the count, and a.txt and c.txt
  // are complete nonetheless.
  EXPECT_EQ(archive.Extract(list), QN_CRC_ERROR);
  EXPECT_EQ(
      std::string(archive.status.GetStatusDetail()).rfind("b.txt: CRC32 was supposed to be", 0), 0u)
      << archive.status.GetStatusDetail();
  QNEntry* first = list.GetFirstEntry();
  QNEntry* second = first->GetNextEntry();
  EXPECT_EQ(MemoryData(first), "first entry");
  EXPECT_EQ(MemoryData(second), "stoRed data") << "the output is written in full";
  EXPECT_EQ(second->GetStorage()->status.GetStatusCode(), QN_CRC_ERROR);
  EXPECT_EQ(MemoryData(second->GetNextEntry()), "last");
}

TEST(ExtractTest, AnEntryWithoutDecompressorStopsTheJob) {
  ThreeEntries job;
  // The setter does not delete the old engine, so the test does. The pointer must then be cleared,
  // or the entry would delete the engine a second time.
  delete job.At(1)->GetDecompressor();
  job.At(1)->SetDecompressor(nullptr);
  EXPECT_EQ(job.archive.Extract(job.list), QN_CANT_CREATE_ENGINE);
  EXPECT_STREQ(job.archive.status.GetStatusDetail(),
               "Attempt to decompress without a decompressor: b.txt: no decompressor was given "
               "for its method 0");
  // The job stops inside b.txt: neither its end event nor JOB_END is sent, and c.txt is not begun.
  // What was extracted before stays.
  EXPECT_EQ(job.monitor.events,
            (std::vector<std::string>{"JOB_BEGIN", "EXTRACT_BEGIN a.txt", "EXTRACT_END a.txt",
                                      "EXTRACT_BEGIN b.txt"}));
  EXPECT_EQ(MemoryData(job.At(0)), "first entry");
  EXPECT_EQ(static_cast<QNMemory*>(job.At(2)->GetStorage())->GetBlock(), nullptr);
  // The monitor is detached on the error path too.
  EXPECT_EQ(job.storage.monitor, nullptr);
}

// These tests need real files. The outputs have relative names, so they are created in the test's
// current directory.
class ExtractFileTest : public TempDirTest {
 protected:
  // Reads the archive's directory into `list`: disk file outputs.
  void ReadInto(QNPkArchive& archive, QNEntryList& list) {
    // A failed ASSERT returns from this helper only. The test is marked as failed but continues
    // after the call.
    ASSERT_EQ(archive.ReadDirectory(list), QN_SUCCESS) << archive.status.GetStatusDetail();
  }
};

// Entries of 5 MB, stored and deflated, from callers' blocks into an archive
// that is itself a library memory block, and back out into memory objects.
TEST_F(ExtractFileTest, FiveMegabyteEntriesGoThroughMemoryObjects) {
  const std::string data = enginetest::MixedRuns(5u << 20, 11);
  // Each source gets a writable block of its own, and the blocks outlive the list whose memory
  // objects point into them.
  std::string copies[2] = {data, data};
  // The archive's storage is declared outside the block below, so it survives the writing archive
  // and is read by a second one.
  QNMemory archiveBlock("big.zip");
  {
    QNEntryList list(nullptr, QNToolKit());
    new QNEntry(list, new QNMemory("stored.bin", &copies[0][0], static_cast<int32_t>(data.size())),
                new QNCopyCompressor, nullptr);
    new QNEntry(list,
                new QNMemory("deflated.bin", &copies[1][0], static_cast<int32_t>(data.size())),
                new QNPkCompressor(6, 15, 8), nullptr);
    QNPkArchive archive(archiveBlock);
    ASSERT_EQ(archive.Create(list), 2) << archive.status.GetStatusDetail();
  }
  // The stored entry alone takes 5 << 20 = 5242880 bytes, and the headers make the archive larger
  // than that even if the other entry shrank to almost nothing.
  ASSERT_GT(archiveBlock.GetBlockSize(), 5 << 20);
  WriteFile("big.zip", std::string(reinterpret_cast<const char*>(archiveBlock.GetBlock()),
                                   static_cast<size_t>(archiveBlock.GetBlockSize())));
  // The check by an independent program is skipped where unzip is not installed. The copy on disk
  // is made for it alone.
  if (archivetest::HaveTool("unzip")) {
    EXPECT_EQ(archivetest::RunCommand("unzip -tq big.zip"), 0);
  }

  QNPkArchive archive(archiveBlock);
  QNEntryList list(nullptr, ReadingToolKit());
  ASSERT_EQ(archive.ReadDirectory(list), QN_SUCCESS) << archive.status.GetStatusDetail();
  jobtest::UseMemoryOutputs(list);
  ASSERT_EQ(archive.Extract(list), 2) << archive.status.GetStatusDetail();
  for (QNEntry* entry = list.GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry()) {
    SCOPED_TRACE(entry->GetStorage()->name.GetSafeName());
    EXPECT_EQ(entry->GetStorage()->status.GetStatusCode(), QN_SUCCESS);
    EXPECT_TRUE(MemoryData(entry) == data);
  }
}

// Both kinds of separator are stripped. The names change in the list itself, for the unmarked
// UN.TXT as well, although only the marked entry is extracted and counted.
TEST_F(ExtractFileTest, StripOnExtractTakesThePathOfEveryEntry) {
  ArchiveStorage storage(BuildArchive({{"DIR\\SUB\\FILE.TXT", "deep", 6}, {"X/Y/UN.TXT", "u", 6}}));
  QNPkArchive archive(storage);
  QNEntryList list(nullptr, ReadingToolKit());
  ReadInto(archive, list);
  list.GetFirstEntry()->GetNextEntry()->ClearMark();
  archive.SetStripOnExtract(1);
  EXPECT_EQ(archive.Extract(list), 1) << archive.status.GetStatusDetail();
  EXPECT_EQ(ReadFile("FILE.TXT"), "deep");
  EXPECT_FALSE(Exists("DIR"));
  EXPECT_EQ(jobtest::Names(list), (std::vector<std::string>{"FILE.TXT", "UN.TXT"}));
  EXPECT_FALSE(Exists("UN.TXT"));
}

TEST_F(ExtractFileTest, DirectoriesOfTheNamesAreMade) {
  ArchiveStorage storage(BuildArchive({{"DIR\\SUB\\FILE.TXT", "deep", 6}, {"a/b/c.txt", "c", -1}}));
  QNPkArchive archive(storage);
  QNEntryList list(nullptr, ReadingToolKit());
  ReadInto(archive, list);
  EXPECT_EQ(archive.Extract(list), 2) << archive.status.GetStatusDetail();
  EXPECT_EQ(ReadFile("DIR/SUB/FILE.TXT"), "deep");
  EXPECT_EQ(ReadFile("a/b/c.txt"), "c");
}

TEST_F(ExtractFileTest, DiskFilesTakeTheStoredStampAndReadOnlyAttribute) {
  QNEntryList sources(nullptr, QNToolKit());
  QNEntry* entry = archivetest::AddSource(sources, "stamped.txt", "stamped", 6);
  entry->GetStorage()->attributes.SetFromPackedAttributes(0x0001);  // read-only
  archivetest::ArchiveStorage storage;
  QNPkArchive writer(storage);
  ASSERT_EQ(writer.Create(sources), 1);

  QNPkArchive archive(storage);
  QNEntryList list(nullptr, ReadingToolKit());
  ReadInto(archive, list);
  ASSERT_EQ(archive.Extract(list), 1) << archive.status.GetStatusDetail();
  struct stat info;
  ASSERT_EQ(stat("stamped.txt", &info), 0);
  struct tm expected = {};
  // tm_year counts from 1900 and tm_mon from 0, so this is 3 February 2001, 04:05:06 local time.
  // ZIP times have steps of two seconds, so the even second comes back unchanged.
  expected.tm_year = 101;
  expected.tm_mon = 1;
  expected.tm_mday = 3;
  expected.tm_hour = 4;
  expected.tm_min = 5;
  expected.tm_sec = 6;
  // A negative value lets mktime work out whether daylight saving time applies, so the test holds
  // in any time zone.
  expected.tm_isdst = -1;
  EXPECT_EQ(info.st_mtime, mktime(&expected));
  // 0222 covers the write bits of owner, group and others, and none of them may be set.
  EXPECT_EQ(info.st_mode & 0222, 0u) << "read-only";
  EXPECT_EQ(ReadFile("stamped.txt"), "stamped");
}

// An entry is a directory either by the slash at the end of its name or by its attribute. Both
// kinds count in the result of Extract like files do.
TEST_F(ExtractFileTest, DirectoryEntriesBecomeDirectoriesAndNothingElse) {
  QNEntryList sources(nullptr, QNToolKit());
  archivetest::AddSource(sources, "tree/sub/", "", -1);
  QNEntry* marked = archivetest::AddSource(sources, "tree/flagged", "", -1);
  marked->GetStorage()->attributes.SetFromPackedAttributes(0x4000);  // directory
  archivetest::AddSource(sources, "tree/sub/file.txt", "inside", 6);
  archivetest::ArchiveStorage storage;
  QNPkArchive writer(storage);
  ASSERT_EQ(writer.Create(sources), 3);

  QNPkArchive archive(storage);
  QNEntryList list(nullptr, ReadingToolKit());
  ReadInto(archive, list);
  EXPECT_EQ(archive.Extract(list), 3) << archive.status.GetStatusDetail();
  EXPECT_TRUE(IsDirectory("tree/sub"));
  EXPECT_TRUE(IsDirectory("tree/flagged"));
  EXPECT_EQ(ReadFile("tree/sub/file.txt"), "inside");
  std::string listing;
  archivetest::RunCommand("find . | sort", &listing);
  // The complete listing also rules out extras, such as an empty file left behind for a directory
  // entry.
  EXPECT_EQ(listing, ".\n./tree\n./tree/flagged\n./tree/sub\n./tree/sub/file.txt\n");
}

// Opening an output for writing empties it, so the archive has to be opened first. The job ends
// after JOB_BEGIN and a.txt keeps its old content.
TEST_F(ExtractFileTest, AnArchiveThatCannotBeOpenedTruncatesNothing) {
  WriteFile("a.txt", "keep me");
  RecordingMonitor monitor;
  QNEntryList list(&monitor, ReadingToolKit());
  new QNEntry(list, new QNFile("a.txt"), nullptr, new QNCopyDecompressor);
  QNPkArchive archive("missing.zip");
  EXPECT_EQ(archive.Extract(list), QN_CANT_OPEN_FILE);
  EXPECT_EQ(archive.status.GetStatusCode(), QN_CANT_OPEN_FILE);
  EXPECT_NE(std::strstr(archive.status.GetStatusDetail(), "missing.zip"), nullptr);
  EXPECT_EQ(ReadFile("a.txt"), "keep me");
  EXPECT_EQ(monitor.events, (std::vector<std::string>{"JOB_BEGIN"}));
}

TEST_F(ExtractFileTest, AnArchiveFailingOnTheWayTruncatesNoFurtherOutput) {
  // a.txt fills the first two blocks exactly (its header is 35 bytes), so
  // that the header of b.txt needs a load of its own: that load fails.
  const std::string first = enginetest::RandomBytes(2 * 4096 - 35, 5);
  const std::string bytes =
      BuildArchive({{"a.txt", first, -1}, {"b.txt", "second", 6}, {"c.txt", "third", 6}});
  // Guards the layout: if the header of b.txt began elsewhere, the failing load would strike at
  // another point and the test would prove nothing.
  ASSERT_EQ(bytes.find("b.txt") - 30, 2u * 4096);
  // How many loads the first entry takes alone: the next one fails.
  int firstEntryLoads;
  {
    ArchiveStorage storage(bytes);
    QNPkArchive archive(storage);
    QNEntryList list(nullptr, ReadingToolKit());
    ReadInto(archive, list);
    // Leaves only a.txt marked, so the count below is that of the first entry alone. It is set to
    // zero after ReadInto so that loads for the directory are not in it.
    list.ClearMarks("[bc].txt");
    storage.loads = 0;
    ASSERT_EQ(archive.Extract(list), 1);
    firstEntryLoads = storage.loads;
  }
  ArchiveStorage storage(bytes);
  QNPkArchive archive(storage);
  QNEntryList list(nullptr, ReadingToolKit());
  ReadInto(archive, list);
  WriteFile("b.txt", "old b");
  WriteFile("c.txt", "old c");
  // Set after ReadInto, so that the directory is read without trouble and the failure falls into
  // the job.
  storage.failLoadAfter = firstEntryLoads + 1;
  EXPECT_EQ(archive.Extract(list), QN_READ_ERROR);
  EXPECT_EQ(ReadFile("a.txt"), first);
  // The old contents show that b.txt was not opened before its header had been read, and that the
  // job did not go on to c.txt.
  EXPECT_EQ(ReadFile("b.txt"), "old b");
  EXPECT_EQ(ReadFile("c.txt"), "old c");
}

TEST_F(ExtractFileTest, AnOutputErrorIsNotReplacedByACrcError) {
  ArchiveStorage storage(BuildArchive({{"blocked/x.txt", "data", 6}, {"free.txt", "free", 6}}));
  QNPkArchive archive(storage);
  QNEntryList list(nullptr, ReadingToolKit());
  ReadInto(archive, list);
  // A plain file now has the name of the directory that x.txt needs, so that output cannot be
  // created.
  WriteFile("blocked", "a file where a directory should be");
  // No data reached the output, so a CRC comparison would fail too, but the code must name the
  // first cause. The error stays with this entry and free.txt is still written.
  EXPECT_EQ(archive.Extract(list), QN_CANT_OPEN_FILE);
  QNStorage* output = list.GetFirstEntry()->GetStorage();
  EXPECT_EQ(output->status.GetStatusCode(), QN_CANT_OPEN_FILE);
  EXPECT_NE(std::strstr(output->status.GetStatusDetail(), "blocked/x.txt"), nullptr)
      << output->status.GetStatusDetail();
  EXPECT_EQ(ReadFile("free.txt"), "free");
}

// An archive may hold an entry named like the archive's own file, here
// under another spelling of the same path: creating that output would empty
// the archive in the middle of the job and lose every entry behind it.
TEST_F(ExtractFileTest, TheArchiveItselfIsNeverAnOutput) {
  const std::string bytes = BuildArchive({{"first.txt", "one", 6},
                                          {"./self.zip", "not an archive", 6},
                                          {"last.txt", enginetest::Text(20000), 6}});
  WriteFile("self.zip", bytes);
  QNPkArchive archive("self.zip");
  QNEntryList list(nullptr, ReadingToolKit());
  ReadInto(archive, list);
  // The name is assigned again after ReadDirectory, so the output has exactly this spelling,
  // whatever the reading made of the stored name. A plain comparison with "self.zip" would not
  // notice that both are one file.
  list.GetFirstEntry()->GetNextEntry()->GetStorage()->name = "./self.zip";

  // Only the one entry is refused. The entries before and after it are extracted, which also shows
  // that the archive stayed readable to its end.
  EXPECT_EQ(archive.Extract(list), QN_ILLEGAL_PARAMETER);
  EXPECT_NE(std::strstr(archive.status.GetStatusDetail(), "over the archive"), nullptr)
      << archive.status.GetStatusDetail();
  EXPECT_EQ(ReadFile("self.zip"), bytes);
  EXPECT_EQ(ReadFile("first.txt"), "one");
  EXPECT_EQ(ReadFile("last.txt"), enginetest::Text(20000));
}

TEST_F(ExtractFileTest, UnsafeNamesSetByTheCallerCreateNothing) {
  ASSERT_EQ(mkdir("inner", 0755), 0);
  // The job runs one level below the test's directory, so a file written through ".." would land
  // where the listing at the end can see it.
  ASSERT_EQ(chdir("inner"), 0);
  ArchiveStorage storage(BuildArchive({{"e0", "x0", 6},
                                       {"e1", "x1", 6},
                                       {"e2", "x2", 6},
                                       {"e3", "x3", 6},
                                       {"e4", "x4", 6},
                                       {"e5", "kept", 6},
                                       {"e6", "absolute", 6}}));
  QNPkArchive archive(storage);
  QNEntryList list(nullptr, ReadingToolKit());
  ReadInto(archive, list);
  const std::string absolute = root_ + "/absolute.txt";
  // One name per entry, in order. Refused are the empty name and those with a ".." component, also
  // in the middle or before a backslash. "name..txt" merely contains dots, and an absolute path is
  // accepted from the caller.
  const char* const names[] = {
      "ok.txt",        "", "../up.txt", "sub/../../up2.txt", "..\\win.txt", "fine/name..txt",
      absolute.c_str()};
  int index = 0;
  for (QNEntry* entry = list.GetFirstEntry(); entry; entry = entry->GetNextEntry())
    entry->GetStorage()->name = names[index++];

  // The refused entries do not stop the job: the names after them are extracted, while the result
  // and the archive's status keep the first refusal.
  EXPECT_EQ(archive.Extract(list), QN_ILLEGAL_PARAMETER);
  EXPECT_NE(std::strstr(archive.status.GetStatusDetail(), "empty"), nullptr)
      << "the first refused entry is named: " << archive.status.GetStatusDetail();
  const QNEntry* entry = list.GetFirstEntry();
  const int16_t expected[] = {QN_SUCCESS,
                              QN_ILLEGAL_PARAMETER,
                              QN_ILLEGAL_PARAMETER,
                              QN_ILLEGAL_PARAMETER,
                              QN_ILLEGAL_PARAMETER,
                              QN_SUCCESS,
                              QN_SUCCESS};
  for (int16_t code : expected) {
    SCOPED_TRACE(entry->GetStorage()->name.GetSafeName());
    EXPECT_EQ(entry->GetStorage()->status.GetStatusCode(), code);
    entry = entry->GetNextEntry();
  }
  EXPECT_EQ(ReadFile("ok.txt"), "x0");
  EXPECT_EQ(ReadFile("fine/name..txt"), "kept");
  EXPECT_EQ(ReadFile(absolute), "absolute");
  std::string listing;
  // Listing from the parent directory covers everything the names could reach nearby. A directory
  // "sub" left over from a refused name would show up as well.
  archivetest::RunCommand("cd .. && find . | sort", &listing);
  EXPECT_EQ(listing,
            ".\n./absolute.txt\n./inner\n./inner/fine\n./inner/fine/name..txt\n./inner/ok.txt\n");
}

}  // namespace
