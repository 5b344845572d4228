// Flat entry list and archive functions: whole jobs through handles on disk
// (checked by peers), marks, duplicates, toolkits, strip flags, and the
// statuses a failing job leaves.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "archive/zip_format.h"
#include "flat/flat_helpers.h"
#include "foundation/allocator.h"
#include "quarnelite/deflate.h"
#include "quarnelite/file.h"
#include "quarnelite/flat.h"
#include "quarnelite/memory.h"

namespace {

using archivetest::ReadFile;
using archivetest::RunCommand;
using archivetest::WriteFile;
using flattest::BytesOf;
using flattest::MemoryOver;
using flattest::NamesOf;
using flattest::Take;
namespace zip = qn::zip;

// The vector is taken by value, so the sort works on a copy of its own. Expected names can then be
// written alphabetically, whatever order a wildcard search or a directory gave them.
std::vector<std::string> Sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// The reference value for entry CRCs. Started from 0, zlib's crc32 returns the finished checksum,
// with the final inversion already applied.
uint32_t Crc32Of(const std::string& data) {
  return static_cast<uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// What the peers say of an archive: both must accept it.
void ExpectPeersAccept(const char* archive) {
  std::string output;
  // The exit status decides; the captured output is shown only when the expectation fails.
  EXPECT_EQ(RunCommand(std::string("unzip -tq ") + archive, &output), 0) << output;
  // testzip returns None when it finds no damaged entry, so the expression is False and Python
  // exits with 0. The name of a damaged entry makes it True, exit status 1, and an exception such
  // as one for an unreadable directory also ends in a nonzero status.
  EXPECT_EQ(RunCommand(std::string("python3 -c \"import zipfile,sys; "
                                   "sys.exit(zipfile.ZipFile('") +
                           archive + "').testzip() is not None)\"",
                       &output),
            0)
      << output;
}

// Opens the archive anew, so the names come from the bytes on disk and not from the state of an
// earlier handle. The check is an EXPECT because an ASSERT cannot be used in a function that
// returns a value; after a failed read the names are whatever the list holds.
std::vector<std::string> ReadNames(const char* archiveName) {
  QNArchiveHandle archive = NewQNPkArchive(archiveName);
  QNEntryListHandle list = NewQNListPkDecompressFileTools(nullptr);
  EXPECT_EQ(QNArchiveReadDirectory(archive, list), QN_SUCCESS) << QNArchiveGetStatusDetail(archive);
  std::vector<std::string> names = Sorted(NamesOf(list));
  DeleteQNEntryList(list);
  DeleteQNArchive(archive);
  return names;
}

class FlatHandleJobTest : public archivetest::TempDirTest {};

// Create, read, extract into memory objects, append and delete, all through
// handles.
TEST_F(FlatHandleJobTest, AWholeJobRunsThroughHandles) {
  // 2000 numbered lines make 18890 bytes: 10 lines of 7 bytes, 90 of 8, 900 of 9 and 1000 of 10.
  std::string text;
  for (int i = 0; i < 2000; ++i)
    text += "line " + std::to_string(i) + "\n";
  // One long repetitive text, one very short one and one run of a single unprintable byte. The
  // extraction check below refers to the first two by index, so their order here matters.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"alpha.txt", text}, {"beta.txt", "beta\n"}, {"gamma.dat", std::string(700, '\x07')}};
  for (const auto& file : files)
    WriteFile(file.first, file.second);

  // The three numbers are level, window bits and memory level, in the order that
  // ListsCopyTheirToolkit reads them back.
  QNEntryListHandle list = NewQNListPkCompressFileTools(nullptr, -2, -2, -2);
  ASSERT_EQ(QNEntryListAddWildCardFiles(list, "*.txt,*.dat", 0), 3);
  QNArchiveHandle archive = NewQNPkArchive("job.zip");
  EXPECT_EQ(QNArchiveGetVersion(archive), 32);
  EXPECT_STREQ(QNArchiveGetStorage(archive)->name.GetSafeName(), "job.zip");
  // Set before Create so that it goes into the archive; a fresh handle reads it back below.
  EXPECT_EQ(QNArchiveSetComment(archive, "job comment"), QN_SUCCESS);
  // A job returns the number of entries it handled, and a negative code when it fails, so one
  // comparison covers both.
  ASSERT_EQ(QNArchiveCreate(archive, list), 3) << QNArchiveGetStatusDetail(archive);
  // Both handles are gone before the peers open the file, so they judge what was left on disk.
  DeleteQNArchive(archive);
  DeleteQNEntryList(list);
  ExpectPeersAccept("job.zip");

  // Extract the .txt entries into memory objects put in place of the files.
  archive = NewQNPkArchive("job.zip");
  list = NewQNListPkDecompressFileTools(nullptr);
  ASSERT_EQ(QNArchiveReadDirectory(archive, list), QN_SUCCESS) << QNArchiveGetStatusDetail(archive);
  EXPECT_STREQ(QNArchiveGetComment(archive), "job comment");
  EXPECT_EQ(Take(QNArchiveGetCommentVB(archive)), "job comment");
  // ReadDirectory leaves the entries marked, so the marks are cleared first; otherwise gamma.dat
  // would be extracted as well. A null pattern stands for every entry, hence 3.
  EXPECT_EQ(QNEntryListClearMarks(list, nullptr), 3);
  EXPECT_EQ(QNEntryListSetMarks(list, "*.txt"), 2);
  for (QNEntryHandle e = QNEntryListGetFirstEntry(list); e; e = QNEntryGetNextEntry(e)) {
    if (!QNEntryGetMark(e)) continue;
    // The old storage object must be fetched before it is replaced, because the caller frees it
    // here. Its name is copied into the new object first, and the delete comes last. The new
    // objects are left to the entries; the test never deletes them.
    QNStorageHandle file = QNEntryGetStorage(e);
    QNEntrySetStorage(e, new QNMemory(file->name.GetSafeName()));
    delete file;
  }
  ASSERT_EQ(QNArchiveExtract(archive, list), 2) << QNArchiveGetStatusDetail(archive);
  // Counts the entries compared, so that a loop which found no marked entry cannot pass unnoticed.
  int checked = 0;
  for (QNEntryHandle e = QNEntryListGetFirstEntry(list); e; e = QNEntryGetNextEntry(e)) {
    if (!QNEntryGetMark(e)) continue;
    // The cast holds only for marked entries: their storage was replaced by a QNMemory above,
    // while gamma.dat still has the object that ReadDirectory gave it.
    const QNMemory& memory = *static_cast<QNMemory*>(QNEntryGetStorage(e));
    const std::string name = memory.name.GetSafeName();
    SCOPED_TRACE(name);
    const std::string expected = name == "alpha.txt" ? files[0].second : files[1].second;
    EXPECT_EQ(BytesOf(memory), expected);
    // The entry keeps the CRC without its final inversion, so it is complemented before it is
    // compared with zlib's. With no data at all, for example, such a register stays at 0xFFFFFFFF
    // and its complement is 0, which is what zlib returns.
    EXPECT_EQ(static_cast<uint32_t>(~QNEntryGetCrc32(e)), Crc32Of(expected));
    ++checked;
  }
  EXPECT_EQ(checked, 2);
  DeleteQNEntryList(list);
  DeleteQNArchive(archive);

  // Append one more file, deflated at level 9.
  WriteFile("delta.txt", text + text);
  list = NewQNListPkCompressFileTools(nullptr, 9, -2, -2);
  ASSERT_EQ(QNEntryListAddWildCardFiles(list, "delta.txt", 0), 1);
  archive = NewQNPkArchive("job.zip");
  // Append counts the entries it added, not those the archive now holds: 1 here, though the
  // directory has four.
  ASSERT_EQ(QNArchiveAppend(archive, list), 1) << QNArchiveGetStatusDetail(archive);
  DeleteQNEntryList(list);
  DeleteQNArchive(archive);
  ExpectPeersAccept("job.zip");
  EXPECT_EQ(ReadNames("job.zip"),
            (std::vector<std::string>{"alpha.txt", "beta.txt", "delta.txt", "gamma.dat"}));

  // Delete beta.txt through a destination archive.
  archive = NewQNPkArchive("job.zip");
  list = NewQNListPkDecompressFileTools(nullptr);
  ASSERT_EQ(QNArchiveReadDirectory(archive, list), QN_SUCCESS);
  // Delete removes the marked entries, and reading has marked all four. Without this step the job
  // would not be limited to beta.txt.
  QNEntryListClearMarks(list, nullptr);
  ASSERT_EQ(QNEntryListSetMarks(list, "beta.txt"), 1);
  // The destination takes the entries that remain. After the job they are found under job.zip, and
  // the former archive under job.bak. The destination handle still belongs to the caller, who
  // deletes it below.
  QNArchiveHandle destination = NewQNPkArchive("job.new");
  EXPECT_EQ(QNArchiveDelete(archive, list, destination), 1) << QNArchiveGetStatusDetail(archive);
  DeleteQNArchive(destination);
  DeleteQNEntryList(list);
  DeleteQNArchive(archive);
  ExpectPeersAccept("job.zip");
  EXPECT_EQ(ReadNames("job.zip"),
            (std::vector<std::string>{"alpha.txt", "delta.txt", "gamma.dat"}));
  EXPECT_EQ(ReadNames("job.bak").size(), 4u);  // the archive before the deletion
}

// The first half follows one status through the handle: set by a failing job, read as code, string
// and detail, cleared, then set by the caller. The second half checks that a failure to open an
// input reaches the archive's status too.
TEST_F(FlatHandleJobTest, FailingJobsLeaveCodeStringAndDetail) {
  WriteFile("not.zip", "no archive in here");
  QNArchiveHandle archive = NewQNPkArchive("not.zip");
  QNEntryListHandle list = NewQNListPkDecompressFileTools(nullptr);
  EXPECT_EQ(QNArchiveReadDirectory(archive, list), QN_INVALID_ARCHIVE);
  EXPECT_EQ(QNArchiveGetStatusCode(archive), QN_INVALID_ARCHIVE);
  EXPECT_STREQ(QNArchiveGetStatusString(archive), "Invalid archive");
  EXPECT_EQ(Take(QNArchiveGetStatusStringVB(archive)), "Invalid archive");
  // Copied into a string because ClearError below changes the archive's detail, and the text is
  // still needed to compare with the host string.
  const std::string detail = QNArchiveGetStatusDetail(archive);
  EXPECT_NE(detail.find("not.zip"), std::string::npos) << detail;
  EXPECT_EQ(Take(QNArchiveGetStatusDetailVB(archive)), detail);
  QNArchiveClearError(archive);
  EXPECT_EQ(QNArchiveGetStatusCode(archive), QN_SUCCESS);
  EXPECT_STREQ(QNArchiveGetStatusDetail(archive), "No errors");
  // The caller's text is the detail verbatim, never a format.
  EXPECT_EQ(QNArchiveSetError(archive, QN_LOGIC_ERROR, "100% %s"), QN_LOGIC_ERROR);
  EXPECT_STREQ(QNArchiveGetStatusDetail(archive), "100% %s");
  DeleteQNEntryList(list);
  DeleteQNArchive(archive);

  // A file that cannot be opened stops Create; the detail names it.
  list = NewQNListPkCompressFileTools(nullptr, -2, -2, -2);
  // The entry is made by hand because a wildcard search would not find a file that does not exist.
  // The file object and the compressor are handed to the entry and not deleted here.
  NewQNEntry(list, new QNFile("missing.txt"), NewQNPkCompressor(-2, -2, -2), nullptr);
  archive = NewQNPkArchive("some.zip");
  EXPECT_EQ(QNArchiveCreate(archive, list), QN_CANT_OPEN_FILE);
  EXPECT_NE(std::string(QNArchiveGetStatusDetail(archive)).find("missing.txt"), std::string::npos)
      << QNArchiveGetStatusDetail(archive);
  DeleteQNArchive(archive);
  DeleteQNEntryList(list);
}

// A CRC mismatch fails its entry alone; the job reports it at the end as
// "name: detail".
TEST_F(FlatHandleJobTest, AnEntryErrorComesBackAtTheEndOfTheJob) {
  WriteFile("first.txt", "first data");
  WriteFile("second.txt", "second data");
  QNEntryListHandle list = NewQNListPkCompressFileTools(nullptr, -2, -2, -2);
  ASSERT_EQ(QNEntryListAddWildCardFiles(list, "first.txt second.txt", 0), 2);
  QNArchiveHandle archive = NewQNPkArchive("crc.zip");
  ASSERT_EQ(QNArchiveCreate(archive, list), 2) << QNArchiveGetStatusDetail(archive);
  DeleteQNArchive(archive);
  DeleteQNEntryList(list);
  std::string bytes = ReadFile("crc.zip");
  const size_t header = archivetest::CentralHeaders(bytes).at(0);
  // The name follows the fixed part of the central header. 9 is the length of "first.txt", the
  // entry expected first because the specification names it first; a longer first name would be
  // cut off here.
  const std::string damaged = bytes.substr(header + zip::kCentralHeaderSize, 9);
  // Only the recorded checksum in the central directory is overwritten. The compressed data stay
  // as they were, so the entry still inflates and fails when its CRC is compared.
  archivetest::Patch(bytes, header + zip::kCentralCrc32, 4, 0x12345678);
  WriteFile("crc.zip", bytes);
  // Without the originals, the second.txt read at the end can only have come from the extraction.
  std::remove("first.txt");
  std::remove("second.txt");

  archive = NewQNPkArchive("crc.zip");
  list = NewQNListPkDecompressFileTools(nullptr);
  ASSERT_EQ(QNArchiveReadDirectory(archive, list), QN_SUCCESS);
  EXPECT_EQ(QNArchiveExtract(archive, list), QN_CRC_ERROR);
  const std::string detail = QNArchiveGetStatusDetail(archive);
  // rfind with position 0 can match only at the start, so this asks whether the detail begins with
  // the entry's name and the message.
  EXPECT_EQ(detail.rfind(damaged + ": CRC32 was supposed to be", 0), 0u) << detail;
  EXPECT_EQ(QNEntryListGetStatusCode(list), QN_SUCCESS);  // entry errors stay on the entry
  EXPECT_EQ(ReadFile("second.txt"), "second data");
  DeleteQNEntryList(list);
  DeleteQNArchive(archive);
}

// A comment that cannot be stored is the list's error.
TEST(FlatListStatusTest, ListStatusReportsAFailedComment) {
  QNEntryListHandle list = NewQNEntryList(nullptr, nullptr);
  QNEntryHandle entry = NewQNEntry(list, new QNMemory("e"), nullptr, nullptr);
  EXPECT_EQ(QNEntryListGetStatusCode(list), QN_SUCCESS);
  // The very next allocation fails, the one that should hold the comment. The result is kept in a
  // local so that the failure can be switched off before the other calls run; 0 switches it off.
  qn::FailAllocationAfter(1);
  const int16_t code = QNEntrySetComment(entry, "too much");
  qn::FailAllocationAfter(0);
  EXPECT_EQ(code, QN_MEMORY_ALLOCATION_FAILURE);
  EXPECT_EQ(QNEntryListGetStatusCode(list), QN_MEMORY_ALLOCATION_FAILURE);
  EXPECT_STREQ(QNEntryListGetStatusString(list), "Memory allocation failure");
  EXPECT_EQ(Take(QNEntryListGetStatusStringVB(list)), QNEntryListGetStatusString(list));
  EXPECT_EQ(Take(QNEntryListGetStatusDetailVB(list)), QNEntryListGetStatusDetail(list));
  QNEntryListClearError(list);
  EXPECT_EQ(QNEntryListGetStatusCode(list), QN_SUCCESS);
  DeleteQNEntryList(list);
}

// The list is compared with itself, and an entry loses its mark when a later one has the same
// name. The marks therefore go from 1 1 1 to 0 1 1, the toggle makes them 1 0 0, and the deletion
// removes the last two.
TEST(FlatListTest, MarksDuplicatesAndDeletion) {
  QNEntryListHandle list = NewQNEntryList(nullptr, nullptr);
  QNEntryHandle first = NewQNEntry(list, new QNMemory("same"), nullptr, nullptr);
  NewQNEntry(list, new QNMemory("other"), nullptr, nullptr);
  NewQNEntry(list, new QNMemory("same"), nullptr, nullptr);
  QNEntryListUnmarkDuplicates(list, list, "seen before");
  EXPECT_EQ(QNEntryGetMark(first), 0);
  EXPECT_EQ(QNEntryGetStorage(first)->status.GetStatusCode(), QN_DUPLICATE_ENTRY);
  EXPECT_STREQ(QNEntryGetStorage(first)->status.GetStatusDetail(), "seen before");

  EXPECT_EQ(QNEntryListToggleMarks(list), 3);  // now only the first is marked
  EXPECT_EQ(QNEntryListDeleteUnmarked(list), 2);
  EXPECT_EQ(NamesOf(list), (std::vector<std::string>{"same"}));
  // The surviving name would be the same for the first and the third entry; comparing the handles
  // shows that it is the first.
  EXPECT_EQ(QNEntryListGetFirstEntry(list), first);
  EXPECT_EQ(QNEntryListClearMarks(list, "oth*"), 0);
  EXPECT_EQ(QNEntryListClearMarks(list, "s*"), 1);
  DeleteQNEntryList(list);
}

// The list keeps a copy of the toolkit: the caller's may go at once. Without
// a toolkit names are found but no entries made.
TEST_F(FlatHandleJobTest, ListsCopyTheirToolkit) {
  WriteFile("one.txt", "1");
  // Three different values, so that settings stored in the wrong place would show in the checks
  // below.
  QNToolKitHandle toolkit = NewQNPkCompressFileTools(9, 12, 7);
  QNEntryListHandle list = NewQNEntryList(nullptr, toolkit);
  DeleteQNToolKit(toolkit);
  ASSERT_EQ(QNEntryListAddWildCardFiles(list, "one.txt", 0), 1);
  QNEntryHandle entry = QNEntryListGetFirstEntry(list);
  ASSERT_NE(entry, nullptr);
  // The type code is checked before the cast to the deflate class, whose getters would otherwise
  // be called on some other engine.
  ASSERT_EQ(QNCompressorGetTypeCode(QNEntryGetCompressor(entry)), QN_COMPRESSION_DEFLATE);
  const QNPkCompressor* deflate = static_cast<const QNPkCompressor*>(QNEntryGetCompressor(entry));
  EXPECT_EQ(deflate->GetLevel(), 9);
  EXPECT_EQ(deflate->GetWindowBits(), 12);
  EXPECT_EQ(deflate->GetMemoryLevel(), 7);
  DeleteQNEntryList(list);

  list = NewQNEntryList(nullptr, nullptr);
  EXPECT_EQ(QNEntryListAddWildCardFiles(list, "one.txt", 0), 1);
  EXPECT_EQ(QNEntryListGetFirstEntry(list), nullptr);
  DeleteQNEntryList(list);
}

// Only the lowest bit counts: 2 clears the flag, 1 and -1 set it.
TEST_F(FlatHandleJobTest, StripFlagsTakeTheLowestBit) {
  std::string data = "nested data";
  // The archive works on this object but does not own it: the test reads it after every job and
  // deletes it itself, after the archive.
  QNMemory* output = new QNMemory("ARCHIVE.ZIP");
  QNArchiveHandle archive = NewQNPkArchiveFromStorage(output);
  EXPECT_EQ(QNArchiveGetStorage(archive), output);
  // The cases set and clear the flag by turns on one archive, so a call that left the old value in
  // place would show. The last case must have the flag clear: its archive keeps the full name,
  // which the extraction below needs.
  const struct {
    int16_t flag;
    const char* stored;
  } kCases[] = {{1, "x.txt"}, {2, "sub/dir/x.txt"}, {-1, "x.txt"}, {0, "sub/dir/x.txt"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.flag);
    // Stripping renames the entry's storage object: a fresh list each time.
    QNEntryListHandle list = NewQNEntryList(nullptr, nullptr);
    NewQNEntry(list, MemoryOver(data, "sub/dir/x.txt"), NewQNCopyCompressor(), nullptr);
    QNArchiveSetStripOnInsert(archive, c.flag);
    ASSERT_EQ(QNArchiveCreate(archive, list), 1) << QNArchiveGetStatusDetail(archive);
    DeleteQNEntryList(list);
    const std::string bytes = BytesOf(*output);
    const size_t header = archivetest::CentralHeaders(bytes).at(0);
    // The stored name has no terminator in the archive; its length comes from a two-byte field of
    // the same header.
    const uint32_t length = archivetest::Field(bytes, header + zip::kCentralNameLength, 2);
    EXPECT_EQ(bytes.substr(header + zip::kCentralHeaderSize, length), c.stored);
  }
  // Extract the last archive (full name) with stripping: the file lands here.
  std::string bytes = BytesOf(*output);
  DeleteQNArchive(archive);
  delete output;

  QNMemory* input = MemoryOver(bytes);
  archive = NewQNPkArchiveFromStorage(input);
  QNEntryListHandle list = NewQNListPkDecompressFileTools(nullptr);
  ASSERT_EQ(QNArchiveReadDirectory(archive, list), QN_SUCCESS);
  // The flag is first cleared, as 2 has a lowest bit of 0, and then set, as -1 has every bit set.
  // The last call decides, so the directory part is dropped.
  QNArchiveSetStripOnExtract(archive, 2);
  QNArchiveSetStripOnExtract(archive, -1);
  ASSERT_EQ(QNArchiveExtract(archive, list), 1) << QNArchiveGetStatusDetail(archive);
  EXPECT_EQ(ReadFile("x.txt"), data);
  struct stat info;
  // A nonzero result means that there is no "sub": the extraction did not create the directory
  // either.
  EXPECT_NE(stat("sub", &info), 0);
  DeleteQNEntryList(list);
  DeleteQNArchive(archive);
  delete input;

  EXPECT_EQ(NewQNPkArchiveFromStorage(nullptr), nullptr);
}

}  // namespace

namespace {

// The archive of the files a..h made through handles with `workers` and the
// parallel toolkit; the worker count held as the archive reports it.
std::string ArchiveOfFiles(int16_t workers, int16_t* held) {
  // The list copies the toolkit, so this one can be deleted before the search makes entries from
  // it.
  QNToolKitHandle toolkit = NewQNPkParallelCompressFileTools(-2, -2, -2, 3);
  QNEntryListHandle list = NewQNEntryList(nullptr, toolkit);
  DeleteQNToolKit(toolkit);
  // "?" stands for exactly one character, so a.txt to h.txt match.
  EXPECT_EQ(QNEntryListAddWildCardFiles(list, "?.txt", 0), 8);
  QNArchiveHandle archive = NewQNPkArchive("workers.zip");
  QNArchiveSetWorkerCount(archive, workers);
  *held = QNArchiveGetWorkerCount(archive);
  EXPECT_EQ(QNArchiveCreate(archive, list), 8) << QNArchiveGetStatusDetail(archive);
  DeleteQNArchive(archive);
  DeleteQNEntryList(list);
  return archivetest::ReadFile("workers.zip");
}

}  // namespace

// Workers change neither the bytes nor the results; a 2 MB file goes to the
// parallel engine the toolkit holds, and any inflater reads it.
TEST_F(FlatHandleJobTest, WorkersAndTheParallelToolkitKeepTheArchive) {
  // The loop stops at the first line that reaches 2097152 bytes. The large text goes into c.txt,
  // so small files lie on both sides of the one that takes longest. The files are written once, so
  // every run archives the same input.
  std::string large;
  for (int i = 0; large.size() < 2 * 1024 * 1024; ++i) large += "line " + std::to_string(i) + "\n";
  for (char c = 'a'; c <= 'h'; ++c) WriteFile(std::string(1, c) + ".txt", c == 'c' ? large : "small");
  int16_t held = 0;
  const std::string one = ArchiveOfFiles(1, &held);
  EXPECT_EQ(held, 1);
  // Requests outside the range are brought to its nearest end: 0 becomes 1 and 300 becomes 256.
  const struct {
    int16_t asked;
    int16_t held;
  } kCases[] = {{4, 4}, {0, 1}, {300, 256}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.asked);
    // A plain comparison inside EXPECT_TRUE keeps a mismatch from printing two whole archives.
    EXPECT_TRUE(ArchiveOfFiles(c.asked, &held) == one);
    EXPECT_EQ(held, c.held);
  }
  // The file on disk is the one from the last case, made with 256 workers.
  std::string output;
  EXPECT_EQ(archivetest::RunCommand("unzip -tq workers.zip", &output), 0) << output;
}
