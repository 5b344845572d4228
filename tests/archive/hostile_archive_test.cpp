// Archives whose directory lies about their data: sizes that do not match the
// streams, entries that share bytes, local headers that are not there, and
// sizes beyond the library's signed 32-bit ones. Each is built from a
// library-written archive by patching named fields, or assembled from its
// records.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "archive/archive_helpers.h"
#include "archive/job_helpers.h"
#include "archive/zip_format.h"
#include "quarnelite/archive.h"
#include "quarnelite/pkarchive.h"
#include "quarnelite/storage.h"

namespace {

namespace zip = qn::zip;
using archivetest::ArchiveStorage;
using archivetest::CentralHeaders;
using archivetest::EndRecordAt;
using archivetest::Field;
using archivetest::Patch;
using archivetest::ReadingToolKit;
using jobtest::BuildArchive;

size_t CentralRecordLength(const std::string& bytes, size_t at) {
  return zip::kCentralHeaderSize + Field(bytes, at + zip::kCentralNameLength, 2) +
         Field(bytes, at + zip::kCentralExtraLength, 2) +
         Field(bytes, at + zip::kCentralCommentLength, 2);
}

// The central record of entry `index`, whole.
std::string CentralRecord(const std::string& bytes, size_t index) {
  const size_t at = CentralHeaders(bytes).at(index);
  return bytes.substr(at, CentralRecordLength(bytes, at));
}

// Everything in front of the central directory.
std::string EntryData(const std::string& bytes) {
  return bytes.substr(0, Field(bytes, EndRecordAt(bytes) + zip::kEndDirectoryOffset, 4));
}

// An archive of `data`, then the central records and an end record that
// counts them.
std::string Assemble(const std::string& data, const std::vector<std::string>& centrals) {
  std::string bytes = data;
  for (const std::string& record : centrals)
    bytes += record;
  std::string end(zip::kEndRecordSize, '\0');
  end.replace(0, 4, "PK\x05\x06", 4);
  Patch(end, zip::kEndEntriesOnThisDisk, 2, static_cast<uint32_t>(centrals.size()));
  Patch(end, zip::kEndTotalEntries, 2, static_cast<uint32_t>(centrals.size()));
  Patch(end, zip::kEndDirectorySize, 4, static_cast<uint32_t>(bytes.size() - data.size()));
  Patch(end, zip::kEndDirectoryOffset, 4, static_cast<uint32_t>(data.size()));
  return bytes + end;
}

// The record with another name of the same length (the name is what tells
// the entries apart in details).
std::string Renamed(std::string record, const std::string& name) {
  EXPECT_EQ(Field(record, zip::kCentralNameLength, 2), name.size());
  record.replace(zip::kCentralHeaderSize, name.size(), name);
  return record;
}

void PatchBothSizes(std::string& bytes, const char* name, int field, uint32_t value) {
  const int localField = field == zip::kCentralCompressedSize ? zip::kLocalCompressedSize
                                                              : zip::kLocalUncompressedSize;
  for (size_t at : CentralHeaders(bytes)) {
    if (bytes.compare(at + zip::kCentralHeaderSize, std::strlen(name), name) != 0) continue;
    Patch(bytes, at + field, 4, value);
    Patch(bytes, Field(bytes, at + zip::kCentralLocalHeaderOffset, 4) + localField, 4, value);
  }
}

const std::string kMegabyte(1 << 20, '\0');

// Entry faults found on extraction: the faulty entry fails alone, with no
// more bytes written than its directory declares, and the others extract.
TEST(HostileArchiveTest, EntryFaultsFailOnExtractionWithinTheDeclaredSize) {
  struct Case {
    const char* label;
    int16_t level;  // of the faulty middle entry, "b.bin"
    std::string data;
    int field;  // the size field patched in both headers, or -1: the signature
    uint32_t value;
    const char* detail;
  } const cases[] = {
      {"size 0, inflates to 1 MB", 6, kMegabyte, zip::kCentralUncompressedSize, 0,
       "b.bin is larger than its directory says"},
      {"size 1000, inflates to 1 MB", 9, kMegabyte, zip::kCentralUncompressedSize, 1000,
       "b.bin is larger than its directory says"},
      {"more declared than the stream gives", 6, std::string(5000, 'q'),
       zip::kCentralUncompressedSize, 5001, "b.bin is smaller than its directory says"},
      {"stored, sizes differ", -1, std::string(5000, 's'), zip::kCentralUncompressedSize, 4000,
       "b.bin: 5000 stored bytes for 4000 plain bytes"},
      {"stored, both sizes short", -1, std::string(5000, 's'), zip::kCentralCompressedSize, 4000,
       "b.bin: 4000 stored bytes for 5000 plain bytes"},
      {"bad local header signature", 6, std::string(5000, 'q'), -1, 0,
       "No local header for b.bin at offset"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string bytes =
        BuildArchive({{"a.txt", "first", 6}, {"b.bin", c.data, c.level}, {"c.txt", "last", -1}});
    if (c.field < 0) {
      Patch(bytes, Field(bytes, CentralHeaders(bytes)[1] + zip::kCentralLocalHeaderOffset, 4), 4,
            0x08074b50);
    } else {
      PatchBothSizes(bytes, "b.bin", c.field, c.value);
    }
    ArchiveStorage storage(bytes);
    QNPkArchive archive(storage);
    QNEntryList list(nullptr, ReadingToolKit());
    ASSERT_EQ(archive.ReadDirectory(list), QN_SUCCESS) << archive.status.GetStatusDetail();
    jobtest::UseMemoryOutputs(list);
    const int32_t declared = list.GetFirstEntry()->GetNextEntry()->GetStorage()->size;
    EXPECT_LT(archive.Extract(list), 0);
    EXPECT_NE(std::strstr(archive.status.GetStatusDetail(), c.detail), nullptr)
        << archive.status.GetStatusDetail();
    const QNEntry* first = list.GetFirstEntry();
    const QNEntry* faulty = first->GetNextEntry();
    const QNEntry* last = faulty->GetNextEntry();
    EXPECT_LE(jobtest::MemoryData(faulty).size(), static_cast<size_t>(declared));
    EXPECT_LT(faulty->GetStorage()->status.GetStatusCode(), 0);
    EXPECT_EQ(jobtest::MemoryData(first), "first");
    EXPECT_EQ(jobtest::MemoryData(last), "last");
    EXPECT_EQ(last->GetStorage()->status.GetStatusCode(), QN_SUCCESS);
  }
}

// The bomb on disk: the file never grows past what the directory declares.
class HostileFileTest : public archivetest::TempDirTest {};

TEST_F(HostileFileTest, AnInflatingBombWritesNoMoreThanItsDeclaredSize) {
  std::string bytes = BuildArchive({{"bomb.bin", kMegabyte + kMegabyte, 9}});
  PatchBothSizes(bytes, "bomb.bin", zip::kCentralUncompressedSize, 10);
  archivetest::WriteFile("bomb.zip", bytes);
  QNPkArchive archive("bomb.zip");
  QNEntryList list(nullptr, ReadingToolKit());
  ASSERT_EQ(archive.ReadDirectory(list), QN_SUCCESS) << archive.status.GetStatusDetail();
  EXPECT_EQ(archive.Extract(list), QN_READ_ERROR);
  EXPECT_STREQ(archive.status.GetStatusDetail(),
               "bomb.bin: bomb.bin is larger than its directory says");
  EXPECT_EQ(archivetest::ReadFile("bomb.bin"), std::string(10, '\0'));
}

// Directories whose entries share bytes, or whose data runs into the
// central directory, are refused whole.
TEST(HostileArchiveTest, OverlappingEntriesAreRefusedByTheDirectoryRead) {
  const std::string two =
      BuildArchive({{"aa.txt", std::string(300, 'a'), -1}, {"bb.txt", std::string(300, 'b'), 6}});
  const std::string twoData = EntryData(two);
  const std::string aa = CentralRecord(two, 0);
  const std::string bb = CentralRecord(two, 1);

  // "qq.txt" holds, stored, the local header and data of "bb.txt", to which
  // a second central record points.
  const std::string inner = BuildArchive({{"bb.txt", std::string(300, 'b'), 6}});
  const std::string quoted = BuildArchive({{"qq.txt", EntryData(inner), -1}});
  std::string innerRecord = CentralRecord(inner, 0);
  Patch(innerRecord, zip::kCentralLocalHeaderOffset, 4, zip::kLocalHeaderSize + 6);

  std::vector<std::string> bombRecords;
  const std::string single = BuildArchive({{"bomb0000", std::string(5000, 'x'), 6}});
  for (int i = 0; i < 2000; ++i) {
    char name[9];
    std::snprintf(name, sizeof name, "bomb%04d", i);
    bombRecords.push_back(Renamed(CentralRecord(single, 0), name));
  }

  std::string intoDirectory = two;
  PatchBothSizes(intoDirectory, "bb.txt", zip::kCentralCompressedSize,
                 Field(two, CentralHeaders(two)[1] + zip::kCentralCompressedSize, 4) + 1);
  std::string storedHuge = two;
  PatchBothSizes(storedHuge, "aa.txt", zip::kCentralCompressedSize, 0xA0000000u);
  PatchBothSizes(storedHuge, "aa.txt", zip::kCentralUncompressedSize, 0xA0000000u);

  struct Case {
    const char* label;
    std::string bytes;
    const char* detail;
  } const cases[] = {
      {"two records, one local header", Assemble(twoData, {aa, bb, Renamed(bb, "cc.txt")}),
       "Entry cc.txt overlaps entry bb.txt"},
      {"listed in reverse order", Assemble(twoData, {Renamed(bb, "cc.txt"), aa, bb}),
       "overlaps entry"},
      {"one entry quoted in another",
       Assemble(EntryData(quoted), {CentralRecord(quoted, 0), innerRecord}),
       "Entry bb.txt overlaps entry qq.txt"},
      {"2000 records, one local entry", Assemble(EntryData(single), bombRecords),
       "Entry bomb0001 overlaps entry bomb0000"},
      {"data runs into the central directory", intoDirectory,
       "Entry bb.txt overlaps the central directory of ZIP file ARCHIVE.ZIP"},
      {"stored entry of 2.5 GiB in a small archive", storedHuge,
       "Entry aa.txt overlaps the central directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ArchiveStorage storage(c.bytes);
    QNPkArchive archive(storage);
    QNEntryList list(nullptr, ReadingToolKit());
    EXPECT_EQ(archive.ReadDirectory(list), QN_INVALID_ARCHIVE);
    EXPECT_NE(std::strstr(archive.status.GetStatusDetail(), c.detail), nullptr)
        << archive.status.GetStatusDetail();
  }

  // The pieces themselves are sound archives.
  for (const std::string* sound : {&two, &quoted, &single}) {
    const jobtest::Extracted extracted = jobtest::ExtractToMemory(*sound);
    EXPECT_GT(extracted.result, 0);
  }
  const jobtest::Extracted rebuilt = jobtest::ExtractToMemory(Assemble(twoData, {bb, aa}));
  EXPECT_EQ(rebuilt.result, 2) << "records in another order than their data";
}

// A local header with an extra field longer than the central one, as some
// tools write, is no overlap.
TEST(HostileArchiveTest, LocalExtraFieldsAreNoOverlap) {
  const std::string one = BuildArchive({{"a.txt", "first", -1}});
  const std::string two = BuildArchive({{"b.txt", "second", -1}});
  std::string first = EntryData(one);
  Patch(first, zip::kLocalExtraLength, 2, 8);
  first.insert(zip::kLocalHeaderSize + 5, std::string("\xfe\xca\x04\x00\x01\x02\x03\x04", 8));
  std::string second = CentralRecord(two, 0);
  Patch(second, zip::kCentralLocalHeaderOffset, 4, static_cast<uint32_t>(first.size()));
  const jobtest::Extracted extracted =
      jobtest::ExtractToMemory(Assemble(first + EntryData(two), {CentralRecord(one, 0), second}));
  EXPECT_EQ(extracted.result, 2);
  EXPECT_EQ(extracted.data, (std::vector<std::string>{"first", "second"}));
}

// The last part of a split archive holds the end record with its disk
// numbers; its offsets count within other parts, so the directory read
// refuses it by what it is, not by the overlap its offsets seem to show.
TEST(HostileArchiveTest, PartsOfSplitArchivesAreRefusedInWords) {
  struct Case {
    uint32_t thisDisk;
    uint32_t directoryStartDisk;
    const char* detail;
  } const cases[] = {
      {3, 3, "split archive: disk 4 of 4; join the parts first"},
      {1, 0, "split archive: disk 2 of 2; join the parts first"},
      {0, 2, "split archive: disk 1 of 3; join the parts first"},
  };
  const std::string good = BuildArchive({{"a.txt", "first", 6}, {"b.txt", "second", -1}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.detail);
    std::string bytes = good;
    Patch(bytes, EndRecordAt(bytes) + zip::kEndThisDisk, 2, c.thisDisk);
    Patch(bytes, EndRecordAt(bytes) + zip::kEndDirectoryStartDisk, 2, c.directoryStartDisk);
    ArchiveStorage storage(bytes);
    QNPkArchive archive(storage);
    QNEntryList list(nullptr, ReadingToolKit());
    EXPECT_EQ(archive.ReadDirectory(list), QN_INVALID_ARCHIVE);
    EXPECT_NE(std::strstr(archive.status.GetStatusDetail(), c.detail), nullptr)
        << archive.status.GetStatusDetail();
  }
}

// An entry of 2.5 GiB (deflated into a small archive) passes the signed
// 32-bit sizes: it is listed with its true size and no engines, refused on
// extraction without leaving a file, and kept as it is by rewrites.
TEST_F(HostileFileTest, AnEntryOfTwoAndAHalfGigabytesIsListedKeptAndRefused) {
  const uint32_t huge = 2684354560u;
  std::string bytes = BuildArchive({{"huge.bin", kMegabyte, 9}, {"small.txt", "small", 6}});
  PatchBothSizes(bytes, "huge.bin", zip::kCentralUncompressedSize, huge);
  archivetest::WriteFile("big.zip", bytes);

  QNPkArchive archive("big.zip");
  QNEntryList list(nullptr, ReadingToolKit());
  ASSERT_EQ(archive.ReadDirectory(list), QN_SUCCESS) << archive.status.GetStatusDetail();
  QNEntry* entry = list.GetFirstEntry();
  EXPECT_TRUE(entry->IsOversized());
  EXPECT_EQ(entry->GetStoredSize(), huge);
  EXPECT_EQ(entry->GetStorage()->size, -1) << "never a negative size";
  EXPECT_GT(entry->GetCompressedSize(), 0);
  EXPECT_EQ(entry->GetDecompressor(), nullptr);
  EXPECT_EQ(entry->GetCompressor(), nullptr);
  EXPECT_EQ(entry->GetStoredMethod(), zip::kMethodDeflated);
  EXPECT_FALSE(entry->GetNextEntry()->IsOversized());
  EXPECT_EQ(archive.WriteDirectory(list), QN_SUCCESS) << archive.status.GetStatusDetail();
  EXPECT_TRUE(archivetest::ReadFile("big.zip") == bytes) << "method and sizes kept";

  EXPECT_EQ(archive.Extract(list), QN_ILLEGAL_PARAMETER);
  EXPECT_NE(std::strstr(archive.status.GetStatusDetail(), "Refused to extract huge.bin"), nullptr)
      << archive.status.GetStatusDetail();
  EXPECT_NE(std::strstr(archive.status.GetStatusDetail(), "2684354560"), nullptr);
  struct stat info;
  EXPECT_NE(stat("huge.bin", &info), 0) << "no partial file";
  EXPECT_EQ(archivetest::ReadFile("small.txt"), "small");
}

}  // namespace
