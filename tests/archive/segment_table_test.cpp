// An entry deflated in segments: its central header carries the segment
// table, the peers read the archive as any other, extraction with 1, 2 and 5
// workers gives the same file with its CRC checked, copies (Delete, Create
// from another archive, Append) keep the table with the data, and a damaged
// table in the directory, or a stream that ends where its table says it
// goes on, gives at every worker count the answer of one inflater.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/archive_helpers.h"
#include "archive/job_helpers.h"
#include "archive/zip_format.h"
#include "engines/test_data.h"
#include "quarnelite/archive.h"
#include "quarnelite/pkarchive.h"

namespace {

namespace zip = qn::zip;
using archivetest::CentralHeaders;
using archivetest::Field;
using archivetest::HaveTool;
using archivetest::Patch;
using archivetest::ReadFile;
using archivetest::RunCommand;
using archivetest::WriteFile;

// Two compressor blocks make one segment. The size of big_, the expected segment size field and
// the halved-size case below are all derived from this value.
const int32_t kSegment = 2 * QNPkParallelCompressor::kBlockSize;

// Deflate in segments of kSegment bytes, on three workers.
QNToolKit SegmentingTools() {
  QNPkParallelCompressor deflate(6, 15, 8, 3, 0);
  deflate.SetSegmentSize(kSegment);
  QNCopyCompressor copy;
  QNFile file("", QNStorage::kDefaultBufferSize, QN_MIXED);
  return (deflate + copy) + file;
}

// Gives an empty vector for a table without segments, which is how the tests recognise an entry
// that carries no table.
std::vector<uint32_t> LengthsOf(const QNSegmentTable& table) {
  std::vector<uint32_t> lengths;
  for (uint32_t i = 0; i < table.GetCount(); ++i) lengths.push_back(table.GetLength(i));
  return lengths;
}

// The segment table the directory of `path` gives its entry `name`.
std::vector<uint32_t> TableOf(const char* path, const char* name, uint32_t* segmentSize = nullptr) {
  QNPkArchive archive(path);
  QNEntryList list(nullptr, archivetest::ReadingToolKit());
  EXPECT_EQ(archive.ReadDirectory(list), QN_SUCCESS) << archive.status.GetStatusDetail();
  for (QNEntry* entry = list.GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry()) {
    if (std::string(entry->GetStorage()->name.GetSafeName()) != name) continue;
    if (segmentSize != nullptr) *segmentSize = entry->GetSegments().GetSegmentSize();
    return LengthsOf(entry->GetSegments());
  }
  // An empty result alone would look like an entry without a table, so a missing name is reported
  // as a failure of its own.
  ADD_FAILURE() << "no entry " << name;
  return {};
}

// The three vectors run parallel in directory order: index 0 is big.dat and index 1 is small.txt.
// They stay empty when the directory cannot be read, so check their size or the result before
// indexing.
struct Outcome {
  int16_t result;
  std::vector<int16_t> codes;  // each entry's
  std::vector<std::string> details;
  std::vector<std::string> data;
};

// Extracts every entry of the archive file into memory with `workers`.
Outcome ExtractToMemory(const char* path, int16_t workers) {
  QNPkArchive archive(path);
  QNEntryList list(nullptr, archivetest::ReadingToolKit());
  Outcome outcome;
  outcome.result = archive.ReadDirectory(list);
  if (outcome.result < 0) return outcome;
  // The outputs can be replaced only once ReadDirectory has filled the list, and must be before
  // Extract runs, since MemoryData reads them back below.
  jobtest::UseMemoryOutputs(list);
  archive.SetWorkerCount(workers);
  outcome.result = archive.Extract(list);
  // Failed entries are collected too, because the damage test looks at what was written before the
  // error.
  for (QNEntry* entry = list.GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry()) {
    outcome.codes.push_back(entry->GetStorage()->status.GetStatusCode());
    outcome.details.push_back(entry->GetStorage()->status.GetStatusDetail());
    outcome.data.push_back(jobtest::MemoryData(entry));
  }
  return outcome;
}

class SegmentTableTest : public archivetest::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    WriteFile("big.dat", big_);
    WriteFile("small.txt", small_);
    QNPkArchive archive("a.zip");
    QNEntryList list(nullptr, SegmentingTools());
    // The order matters: big.dat becomes the first central header, which FindTable takes, and the
    // first entry, which ExpectBothEntries compares with big_.
    list.AddWildCardFiles("big.dat", 0);
    list.AddWildCardFiles("small.txt", 0);
    ASSERT_EQ(archive.Create(list), 2) << archive.status.GetStatusDetail();
    // Read back from the finished file rather than from the compressor, so this is the table a
    // reader sees.
    lengths_ = TableOf("a.zip", "big.dat");
  }

  // Extracts big.dat, small.txt and `more` entries after them.
  void ExpectBothEntries(const char* path, int16_t workers, int16_t more = 0) {
    SCOPED_TRACE(workers);
    const Outcome got = ExtractToMemory(path, workers);
    // Stops here on a wrong count, before the indexing below. The details are empty if the
    // directory itself failed, hence the check before printing the first one. Entries counted by
    // `more` must succeed, but their contents are not compared.
    ASSERT_EQ(got.result, 2 + more) << (got.details.empty() ? "" : got.details[0]);
    EXPECT_EQ(got.codes, std::vector<int16_t>(2 + more, QN_SUCCESS));
    EXPECT_TRUE(got.data[0] == big_);
    EXPECT_TRUE(got.data[1] == small_);
  }

  // Nine segments, the last one short, and an entry that needs none.
  const std::string big_ = enginetest::MixedRuns(8 * kSegment + 4321, 81);
  const std::string small_ = enginetest::Text(3000);
  std::vector<uint32_t> lengths_;
};

TEST_F(SegmentTableTest, TheDirectoryKeepsTheTableAndEveryReaderReadsTheEntry) {
  ASSERT_EQ(lengths_.size(), 9u);
  EXPECT_TRUE(TableOf("a.zip", "small.txt").empty());
  for (int16_t workers : {1, 2, 5}) ExpectBothEntries("a.zip", workers);

  std::string output;
  EXPECT_EQ(RunCommand("unzip -tq a.zip", &output), 0) << output;
  // The shell returns the exit code of cmp, the last command in the pipe, so this compares the
  // bytes and not just the CRC.
  EXPECT_EQ(RunCommand("unzip -p a.zip big.dat | cmp -s - big.dat"), 0);
  // testzip returns None when every CRC matches and otherwise the first bad name, so the script
  // exits with 0 only for a good archive.
  EXPECT_EQ(RunCommand("python3 -c \"import sys, zipfile; "
                       "sys.exit(zipfile.ZipFile('a.zip').testzip() is not None)\"",
                       &output),
            0)
      << output;
  if (HaveTool("7z")) {
    EXPECT_EQ(RunCommand("7z t a.zip", &output), 0) << output;
  }
  if (HaveTool("bsdtar")) {
    EXPECT_EQ(RunCommand("bsdtar -xOf a.zip big.dat | cmp -s - big.dat", &output), 0) << output;
  }
}

TEST_F(SegmentTableTest, CopiesKeepTheTableWithTheData) {
  const struct {
    const char* label;
    const char* path;
  } cases[] = {{"delete", "deleted.zip"}, {"copy", "copied.zip"}, {"append", "appended.zip"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case starts from its own copy of a.zip, so none sees the changes of another.
    WriteFile(c.path, ReadFile("a.zip"));
    const std::string label = c.label;
    if (label == "delete") {
      QNPkArchive archive(c.path);
      QNEntryList list(nullptr, archivetest::ReadingToolKit());
      ASSERT_EQ(archive.ReadDirectory(list), QN_SUCCESS);
      // Delete removes the marked entries, so all marks are cleared first and only the second
      // entry, small.txt, is marked. big.dat then has to be carried over with its table.
      list.ClearMarks(nullptr);
      list.GetFirstEntry()->GetNextEntry()->SetMark();
      QNPkArchive temporary("");
      ASSERT_EQ(archive.Delete(list, temporary), 1) << archive.status.GetStatusDetail();
      // Put the small entry back, from the first archive, behind the big one.
      QNEntryList more(nullptr, SegmentingTools());
      // The file is compressed again from the working directory. Appending it restores the order
      // big.dat, small.txt that ExpectBothEntries needs.
      more.AddWildCardFiles("small.txt", 0);
      QNPkArchive again(c.path);
      ASSERT_EQ(again.Append(more), 1) << again.status.GetStatusDetail();
    } else if (label == "copy") {
      QNPkArchive source("a.zip");
      QNEntryList list(nullptr, archivetest::ReadingToolKit());
      ASSERT_EQ(source.ReadDirectory(list), QN_SUCCESS);
      QNPkArchive copy(c.path);
      ASSERT_EQ(copy.Create(source, list), 2) << copy.status.GetStatusDetail();
    } else {
      WriteFile("more.txt", "more");
      QNEntryList list(nullptr, SegmentingTools());
      list.AddWildCardFiles("more.txt", 0);
      QNPkArchive archive(c.path);
      ASSERT_EQ(archive.Append(list), 1) << archive.status.GetStatusDetail();
    }
    // Equal lengths show that the table survived; extracting with several workers afterwards shows
    // that it still fits the data copied with it.
    EXPECT_EQ(TableOf(c.path, "big.dat"), lengths_);
    ExpectBothEntries(c.path, 4, label == "append" ? 1 : 0);
    std::string output;
    EXPECT_EQ(RunCommand(std::string("unzip -tq ") + c.path, &output), 0) << output;
  }
}

// Where the table of big.dat lies in the archive's bytes.
struct TableField {
  size_t header;  // the central header
  size_t at;      // the field's tag
  // Counts the field's data only, without the tag and size in front of it.
  uint32_t dataSize;
};

TableField FindTable(const std::string& bytes) {
  const size_t header = CentralHeaders(bytes).at(0);
  // The extra fields follow the fixed part of the header and the name, whose length varies.
  size_t at = header + zip::kCentralHeaderSize + Field(bytes, header + zip::kCentralNameLength, 2);
  const size_t end = at + Field(bytes, header + zip::kCentralExtraLength, 2);
  while (at + zip::kExtraHeaderSize <= end &&
         Field(bytes, at + zip::kExtraTag, 2) != zip::kSegmentTableTag) {
    // Each field is a tag, a data size and the data, so one step skips the header plus that size.
    // Without a table the walk runs to the end, which the check below reports.
    at += zip::kExtraHeaderSize + Field(bytes, at + zip::kExtraDataSize, 2);
  }
  EXPECT_LT(at, end);
  return {header, at, Field(bytes, at + zip::kExtraDataSize, 2)};
}

// Position of one length in the archive's bytes. Lengths take 4 bytes each, so index 3 lies 12
// bytes after index 0.
size_t LengthAt(const TableField& table, size_t index) {
  return table.at + zip::kSegmentLengths + zip::kSegmentLengthSize * index;
}

TEST_F(SegmentTableTest, DamagedTablesGiveTheAnswerOfOneInflater) {
  const std::string original = ReadFile("a.zip");
  const TableField table = FindTable(original);
  ASSERT_EQ(table.dataSize, 4u + 4u * 9u);
  ASSERT_EQ(Field(original, table.at + zip::kSegmentSize, 4), static_cast<uint32_t>(kSegment));
  using Damage = void (*)(std::string&, const TableField&);
  const struct {
    const char* label;
    Damage damage;
  } cases[] = {
      {"segment size 0",
       [](std::string& b, const TableField& t) { Patch(b, t.at + zip::kSegmentSize, 4, 0); }},
      {"segment size 4 GiB - 1",
       [](std::string& b, const TableField& t) {
         Patch(b, t.at + zip::kSegmentSize, 4, 0xFFFFFFFF);
       }},
      {"a length of 4 GiB - 1",
       [](std::string& b, const TableField& t) { Patch(b, LengthAt(t, 3), 4, 0xFFFFFFFF); }},
      {"a length of 0",
       [](std::string& b, const TableField& t) { Patch(b, LengthAt(t, 0), 4, 0); }},
      {"lengths one byte short",
       [](std::string& b, const TableField& t) {
         Patch(b, LengthAt(t, 8), 4, Field(b, LengthAt(t, 8), 4) - 1);
       }},
      {"field data of odd size",
       [](std::string& b, const TableField& t) {
         // The field ends a byte early; the byte left over is too short to be a field.
         Patch(b, t.at + zip::kExtraDataSize, 2, t.dataSize - 1);
       }},
      {"a field of no lengths",
       [](std::string& b, const TableField& t) {
         Patch(b, t.at + zip::kExtraDataSize, 2, 4);
         Patch(b, t.at + zip::kExtraTag + 8, 2, 0xCAFF);  // the rest an unknown field
         Patch(b, t.at + zip::kExtraDataSize + 8, 2, t.dataSize - 8);
       }},
      {"another tag",
       [](std::string& b, const TableField& t) {
         Patch(b, t.at + zip::kExtraTag, 2, zip::kSegmentTableTag + 1);
       }},
      {"a byte moved between two segments",
       [](std::string& b, const TableField& t) {
         Patch(b, LengthAt(t, 4), 4, Field(b, LengthAt(t, 4), 4) + 1);
         Patch(b, LengthAt(t, 5), 4, Field(b, LengthAt(t, 5), 4) - 1);
       }},
      {"two lengths exchanged",
       [](std::string& b, const TableField& t) {
         const uint32_t first = Field(b, LengthAt(t, 1), 4);
         Patch(b, LengthAt(t, 1), 4, Field(b, LengthAt(t, 2), 4));
         Patch(b, LengthAt(t, 2), 4, first);
       }},
      {"half the segment size",
       [](std::string& b, const TableField& t) {
         // Only as many segments as the field holds: they do not fill the size.
         Patch(b, t.at + zip::kSegmentSize, 4, kSegment / 2);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string bytes = original;
    c.damage(bytes, table);
    ASSERT_NE(bytes, original);
    WriteFile("damaged.zip", bytes);
    for (int16_t workers : {1, 4, 8}) {
      SCOPED_TRACE(workers);
      const Outcome got = ExtractToMemory("damaged.zip", workers);
      ASSERT_EQ(got.codes.size(), 2u) << got.result;
      EXPECT_TRUE(got.data[1] == small_);
      EXPECT_EQ(got.codes[0], QN_SUCCESS) << got.details[0];
      EXPECT_TRUE(got.data[0] == big_);
    }
    std::string output;
    EXPECT_EQ(RunCommand("unzip -tq damaged.zip", &output), 0) << output;
  }
}

// The stream of big.dat ends after its fourth segment, whose last block is
// marked final, while the table, the size and the CRC-32 go on with the
// rest: one inflater stops at the stream's end and finds the entry short,
// and so must the workers, never writing the bytes after it.
TEST_F(SegmentTableTest, BytesAfterTheStreamsEndAreNeverExtracted) {
  const std::string original = ReadFile("a.zip");
  const size_t data = zip::kLocalHeaderSize + Field(original, zip::kLocalNameLength, 2) +
                      Field(original, zip::kLocalExtraLength, 2);
  ASSERT_EQ(lengths_.size(), 9u);
  const size_t end = data + lengths_[0] + lengths_[1] + lengths_[2] + lengths_[3];
  // Each segment ends with an empty stored block, 00 00 FF FF after its
  // header's three bits: the final bit is the first of them, in the byte
  // before or, when the header crosses a byte, the one before that.
  ASSERT_EQ(original.substr(end - 4, 4), std::string("\x00\x00\xFF\xFF", 4));
  const std::string shortBig = big_.substr(0, 4 * kSegment);
  bool found = false;
  for (int bit = 0; bit < 8 && !found; ++bit) {
    std::string bytes = original;
    bytes[end - (bit < 6 ? 5 : 6)] ^= static_cast<char>(1 << bit);
    WriteFile("ended.zip", bytes);
    const Outcome one = ExtractToMemory("ended.zip", 1);
    if (one.codes.size() != 2 || one.codes[0] != QN_READ_ERROR || !(one.data[0] == shortBig)) {
      continue;
    }
    found = true;
    EXPECT_NE(one.details[0].find("smaller than its directory says"), std::string::npos)
        << one.details[0];
    for (int16_t workers : {2, 4, 8}) {
      SCOPED_TRACE(workers);
      const Outcome got = ExtractToMemory("ended.zip", workers);
      EXPECT_EQ(got.result, one.result);
      EXPECT_EQ(got.codes, one.codes);
      EXPECT_EQ(got.details, one.details);
      EXPECT_TRUE(got.data == one.data);
    }
    std::string output;
    EXPECT_NE(RunCommand("unzip -tq ended.zip", &output), 0) << output;
  }
  EXPECT_TRUE(found) << "no final bit found before the fifth segment";
}

}  // namespace
