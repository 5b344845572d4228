// ReadDirectory: what it reads back, the end record search, damaged
// archives, hostile names, entries it cannot decode, and directories
// rewritten in place.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/archive_helpers.h"
#include "archive/zip_format.h"
#include "foundation/allocator.h"
#include "quarnelite/memory.h"

namespace {

using archivetest::AddSource;
using archivetest::ArchiveStorage;
using archivetest::EndRecordAt;
using archivetest::Field;
using archivetest::Patch;
using archivetest::ReadWriteToolKit;
using archivetest::ReadingToolKit;
using archivetest::RecordingMonitor;
namespace zip = qn::zip;

// Exposes the end record search.
class ProbedArchive : public QNPkArchive {
 public:
  using QNPkArchive::endRecordPosition;
  using QNPkArchive::LocateEcd;
  using QNPkArchive::QNPkArchive;
};

// Builds a new archive in memory and returns its bytes. Entries go in list order, so tests can
// count on that order in the directory. Create returns the number of entries written, so an empty
// list gives 0 and still passes the check. The check is an EXPECT because a function that returns
// a value cannot use ASSERT.
std::string ArchiveOf(const std::vector<std::pair<std::string, std::string>>& files,
                      const char* comment = nullptr) {
  QNEntryList list(nullptr, QNToolKit());
  for (const auto& file : files)
    AddSource(list, file.first.c_str(), file.second);
  ArchiveStorage storage;
  QNPkArchive archive(storage);
  if (comment != nullptr) archive.SetComment(comment);
  EXPECT_GE(archive.Create(list), 0) << archive.status.GetStatusDetail();
  return storage.data;
}

// Follows the entry chain from the first entry, so the result keeps list order and repeats a name
// that is listed twice. Tests compare the whole vector and so check order as well as content.
std::vector<std::string> NamesOf(const QNEntryList& list) {
  std::vector<std::string> names;
  for (QNEntry* e = list.GetFirstEntry(); e != nullptr; e = e->GetNextEntry()) {
    names.push_back(e->GetStorage()->name.GetSafeName());
  }
  return names;
}

// Holds copies of what one read produced, so that it outlives the archive, list and monitor that
// Read creates and destroys.
struct ReadResult {
  int16_t code;
  std::string detail;
  std::vector<std::string> names;
  std::vector<std::string> events;
};

// Reads the bytes with a fresh storage, archive and list and never asserts, so callers can expect
// either success or an error. Names and events are collected on failure too, which shows how far a
// read got before it stopped.
ReadResult Read(const std::string& bytes) {
  RecordingMonitor monitor;
  QNEntryList list(&monitor, ReadingToolKit());
  ArchiveStorage storage(bytes);
  QNPkArchive archive(storage);
  ReadResult result;
  result.code = archive.ReadDirectory(list);
  result.detail = archive.status.GetStatusDetail();
  result.names = NamesOf(list);
  result.events = monitor.events;
  return result;
}

// Round trip through two separate archive objects: the reader sees only the bytes, so whatever
// matches the writer's entries must have come from the directory.
TEST(ReadDirectoryTest, ReadsBackWhatCreateWrote) {
  QNEntryList list(nullptr, QNToolKit());
  // One entry is deflated and one stored, so that both decompressor types and both method numbers
  // are covered on the way back.
  QNEntry* deflated = AddSource(list, "dir/deflated.txt", std::string(2000, 'd'), 9);
  QNEntry* stored = AddSource(list, "stored.bin", "raw bytes", -1);
  stored->SetComment("kept as stored");
  stored->GetStorage()->attributes.hidden = -1;
  ArchiveStorage storage;
  QNPkArchive writer(storage);
  writer.SetComment("archive note");
  // Create returns the number of entries written, here 2, rather than a plain success code.
  ASSERT_EQ(writer.Create(list), 2);

  RecordingMonitor monitor;
  QNEntryList read(&monitor, ReadingToolKit());
  ArchiveStorage copy(storage.data);
  QNPkArchive reader(copy);
  ASSERT_EQ(reader.ReadDirectory(read), QN_SUCCESS) << reader.status.GetStatusDetail();
  // Both events are expected here because the read succeeds. The failing reads further down leave
  // only READ_DIR_BEGIN.
  EXPECT_EQ(monitor.events, (std::vector<std::string>{"READ_DIR_BEGIN", "READ_DIR_END"}));
  EXPECT_STREQ(reader.GetComment(), "archive note");
  EXPECT_EQ(reader.GetDirectoryOffset(), writer.GetDirectoryOffset());
  ASSERT_EQ(NamesOf(read), (std::vector<std::string>{"dir/deflated.txt", "stored.bin"}));

  // Same order as the names just checked, so the loop index picks the entry each one was written
  // from.
  const QNEntry* originals[] = {deflated, stored};
  int index = 0;
  for (QNEntry* e = read.GetFirstEntry(); e != nullptr; e = e->GetNextEntry(), ++index) {
    SCOPED_TRACE(index);
    const QNEntry* original = originals[index];
    EXPECT_EQ(e->GetMark(), 1);
    EXPECT_EQ(e->GetCrc32(), original->GetCrc32());
    EXPECT_EQ(e->GetCompressedSize(), original->GetCompressedSize());
    EXPECT_EQ(e->GetCompressedPosition(), original->GetCompressedPosition());
    EXPECT_EQ(e->GetStorage()->size, original->GetStorage()->size);
    EXPECT_EQ(e->GetStorage()->storageType, QN_STORAGE_FILE);
    // The hidden flag set on stored.bin above has to survive here, since it is part of the packed
    // attributes.
    EXPECT_EQ(e->GetStorage()->attributes.PackedAttributes(),
              original->GetStorage()->attributes.PackedAttributes());
    // The stamp must match to the second. ZIP's DOS time counts seconds in steps of two, so an
    // even value such as 6 comes back exactly where an odd one could not.
    const QNTimeDate& stamp = e->GetStorage()->timeDate;
    EXPECT_EQ(stamp.year, 2001);
    EXPECT_EQ(stamp.month, 2);
    EXPECT_EQ(stamp.day, 3);
    EXPECT_EQ(stamp.hour, 4);
    EXPECT_EQ(stamp.minute, 5);
    EXPECT_EQ(stamp.second, 6);
    // An ASSERT, because the checks after the loop dereference the decompressor.
    ASSERT_NE(e->GetDecompressor(), nullptr);
    EXPECT_EQ(e->GetCompressor(), nullptr);  // the toolkit holds none
  }
  const QNEntry* first = read.GetFirstEntry();
  EXPECT_EQ(first->GetDecompressor()->GetCompressionType(), QN_COMPRESSION_DEFLATE);
  // The entry was added with 9 as its last argument and reads back with deflateOption 1: the
  // reader has the option held in the directory, not the number the writer was given.
  EXPECT_EQ(static_cast<const QNPkDecompressor*>(first->GetDecompressor())->deflateOption, 1);
  EXPECT_EQ(first->GetStoredMethod(), 8);
  EXPECT_STREQ(first->GetComment(), "");  // a header without comment gives an empty one
  const QNEntry* second = first->GetNextEntry();
  EXPECT_EQ(second->GetDecompressor()->GetCompressionType(), QN_COMPRESSION_COPY);
  EXPECT_STREQ(second->GetComment(), "kept as stored");

  // Reading again appends every entry again.
  ASSERT_EQ(reader.ReadDirectory(read), QN_SUCCESS);
  // Two entries from the first read plus two from the second. ReadDirectory does not empty the
  // list, so a caller who wants a fresh listing must pass a fresh list.
  EXPECT_EQ(NamesOf(read).size(), 4u);
}

// With no entries and no comment the file is just the end record's fixed 22 bytes. Position 0 is
// therefore a valid find and cannot double as a mark for "not found".
TEST(ReadDirectoryTest, EmptyArchiveHasItsEndRecordAtZero) {
  const std::string bytes = ArchiveOf({});
  ASSERT_EQ(bytes.size(), 22u);
  ArchiveStorage storage(bytes);
  ProbedArchive archive(storage);
  QNEntryList list(nullptr, ReadingToolKit());
  EXPECT_EQ(archive.ReadDirectory(list), QN_SUCCESS);
  EXPECT_EQ(archive.endRecordPosition, 0);
  EXPECT_EQ(list.GetFirstEntry(), nullptr);
}

// The end record is found wherever the comment puts it: across the 256-byte
// blocks a search by blocks would use, at the start of the data, and up to
// 65,535 comment bytes before the end.
TEST(ReadDirectoryTest, FindsTheEndRecordBehindAnyComment) {
  // The values cluster around block edges. With 234 comment bytes the record and its comment fill
  // exactly 256 bytes (22 + 234), so 232 to 236 move the signature across that edge, while 254 to
  // 257 do the same for the comment alone. 65535 is the most a 16-bit comment length can hold.
  const size_t lengths[] = {0,   1,   2,   3,   4,   200, 232,  233,   234,
                            235, 236, 254, 255, 256, 257, 1000, 40000, 65535};
  for (size_t length : lengths) {
    SCOPED_TRACE(length);
    std::string comment(length, 'c');
    const std::string bytes = ArchiveOf({{"a.txt", "alpha"}}, comment.c_str());
    ArchiveStorage storage(bytes);
    ProbedArchive archive(storage);
    QNEntryList list(nullptr, ReadingToolKit());
    ASSERT_EQ(archive.ReadDirectory(list), QN_SUCCESS) << archive.status.GetStatusDetail();
    // The record is 22 fixed bytes followed by the comment, so its start is known from the sizes
    // alone. For a 200-byte comment it lies 222 bytes before the end.
    EXPECT_EQ(static_cast<size_t>(archive.endRecordPosition), bytes.size() - 22 - length);
    EXPECT_EQ(std::string(archive.GetComment()), comment);
    EXPECT_EQ(NamesOf(list), std::vector<std::string>{"a.txt"});
  }
}

// Pins the limit of the backward search from both sides. A correct record starts at most 22 +
// 65,535 = 65,557 bytes before the end, so the limit of 66,000 also leaves some room for stray
// bytes behind it.
TEST(ReadDirectoryTest, EndRecordTooFarFromTheEndIsNotFound) {
  std::string bytes = ArchiveOf({{"a.txt", "alpha"}});
  // The record already takes 22 bytes, so 65,979 more put its first byte 22 + 65,979 = 66,001
  // bytes before the end, one past the limit.
  bytes.append(66000 - 21, 'x');  // the signature now starts 66,001 bytes before the end
  const ReadResult result = Read(bytes);
  EXPECT_EQ(result.code, QN_INVALID_ARCHIVE);
  EXPECT_EQ(result.detail, "Can't locate end of central directory in ZIP file ARCHIVE.ZIP");
  EXPECT_EQ(result.events, std::vector<std::string>{"READ_DIR_BEGIN"});

  bytes.resize(bytes.size() - 1);  // 66,000 bytes before the end: found
  // The record still declares an empty comment although 65,978 bytes follow it, so undeclared
  // trailing bytes do not make a read fail.
  EXPECT_EQ(Read(bytes).code, QN_SUCCESS);
}

// The search is tested through LocateEcd alone. The fake record's fields are just letters, so a
// whole ReadDirectory could not follow them to a directory.
TEST(ReadDirectoryTest, SignatureInTheCommentNearestTheEndWins) {
  // A signature with room for a whole record after it is taken; one in the
  // last 21 bytes is not.
  const std::string fake = std::string("PK\x05\x06", 4) + std::string(18, 'z');
  struct Case {
    const char* label;
    std::string comment;
    bool fakeTaken;
  } cases[] = {
      {"record fits", "note " + fake, true},
      {"record cut", "note " + fake.substr(0, 21), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string bytes = ArchiveOf({{"a.txt", "alpha"}}, c.comment.c_str());
    ArchiveStorage storage(bytes);
    ProbedArchive archive(storage);
    // LocateEcd is called directly here, so the test opens and closes the storage itself.
    ASSERT_EQ(storage.Open(), QN_SUCCESS);
    EXPECT_EQ(archive.LocateEcd(), QN_SUCCESS);
    const size_t real = bytes.size() - 22 - c.comment.size();
    const size_t expected = c.fakeTaken ? bytes.size() - fake.size() : real;
    EXPECT_EQ(static_cast<size_t>(archive.endRecordPosition), expected);
    storage.Close();
  }
}

// Damaged archives, each made from a good one by changing named fields.
TEST(ReadDirectoryTest, DamagedArchivesGiveCodedErrors) {
  // Both names are five characters long, so each central header takes 46 + 5 = 51 bytes and the
  // directory 102. The figures expected further down rest on these sizes, and changing the names
  // or adding entry comments would change them.
  const std::string good = ArchiveOf({{"a.txt", "alpha alpha"}, {"b.txt", "beta"}}, "c");
  const size_t end = EndRecordAt(good);
  const size_t directory = Field(good, end + zip::kEndDirectoryOffset, 4);
  // Start of the second header: past the fixed part of the first one and its five-character name.
  // Damage placed here leaves a.txt readable, which is why those cases expect one entry.
  const size_t second = directory + zip::kCentralHeaderSize + 5;
  struct Case {
    const char* label;
    std::string bytes;
    int16_t code;
    const char* detailPart;
    // Number of entries expected in the list after the failed read. Entries walked before the
    // damage was met stay in the list.
    size_t entries;
  };
  std::vector<Case> cases;
  // Lengths 0 to 21 are shorter than an end record, so none can be found and the search must not
  // step before the start of the data.
  for (size_t length = 0; length < 22; ++length) {
    cases.push_back({"tiny file", good.substr(0, length), QN_INVALID_ARCHIVE,
                     "Can't locate end of central directory", 0});
  }
  // The signature is present but the record is one byte short of its 22, so it must not be
  // accepted.
  cases.push_back(
      {"end record cut", good.substr(0, end + 21), QN_INVALID_ARCHIVE, "Can't locate end", 0});
  cases.push_back(
      {"no end record", good.substr(0, end), QN_INVALID_ARCHIVE, "Can't locate end", 0});
  {
    std::string bytes = good;
    Patch(bytes, second, 4, 0x04034B50);  // a local header signature
    cases.push_back({"bad central signature", bytes, QN_INVALID_ARCHIVE,
                     "Bad record in central directory of ZIP file ARCHIVE.ZIP", 1});
  }
  {
    std::string bytes = good;
    // One byte past the record's own start. The three patches in this block overwrite the same
    // field in turn, and each case took its copy of the bytes before the next patch.
    Patch(bytes, end + zip::kEndDirectoryOffset, 4, static_cast<uint32_t>(end + 1));
    cases.push_back(
        {"directory beyond the end record", bytes, QN_INVALID_ARCHIVE, "beyond its end record", 0});
    Patch(bytes, end + zip::kEndDirectoryOffset, 4, static_cast<uint32_t>(good.size() + 100));
    cases.push_back({"directory beyond the data", bytes, QN_INVALID_ARCHIVE, "beyond its end", 0});
    // As a signed 32-bit number this offset is negative, so a check against the upper bound alone
    // would let it through.
    Patch(bytes, end + zip::kEndDirectoryOffset, 4, 0x80000000u);
    cases.push_back({"directory offset negative", bytes, QN_INVALID_ARCHIVE, "beyond its end", 0});
  }
  {
    std::string bytes = good;
    // Leaves two bytes between the directory's start and the end record, too few even for a header
    // signature, so the walk fails on its first record.
    Patch(bytes, end + zip::kEndDirectoryOffset, 4, static_cast<uint32_t>(end - 2));
    cases.push_back(
        {"directory ends before the end record", bytes, QN_INVALID_ARCHIVE, "Bad record", 0});
  }
  {
    std::string bytes = good;
    Patch(bytes, second + zip::kCentralNameLength, 2, 0xFFFF);
    cases.push_back({"name length beyond the directory", bytes, QN_INVALID_ARCHIVE,
                     "runs into the end record", 1});
    bytes = good;
    // Read as a signed 16-bit number, 0x8000 would be -32768 and would move the walk backwards.
    // Read as unsigned it is 32768 and runs past the end record, which is the error expected.
    Patch(bytes, second + zip::kCentralExtraLength, 2, 0x8000);
    cases.push_back({"extra length 0x8000", bytes, QN_INVALID_ARCHIVE, "runs into", 1});
  }
  {
    std::string bytes = good;
    Patch(bytes, second, 4, 0x06064B50);
    cases.push_back({"ZIP64 end record in the walk", bytes, QN_INVALID_ARCHIVE,
                     "ZIP64 archives are not supported", 1});
    bytes = good;
    // This value would also count as an offset beyond the end, so the ZIP64 check has to come
    // before the range check for the message to name the real reason.
    Patch(bytes, end + zip::kEndDirectoryOffset, 4, 0xFFFFFFFF);
    cases.push_back({"ZIP64 end record marker", bytes, QN_INVALID_ARCHIVE,
                     "ZIP64 archives are not supported", 0});
  }
  {
    // The end record's figures disagree with the directory it leads to.
    const uint32_t size = Field(good, end + zip::kEndDirectorySize, 4);
    // Each row changes one figure and leaves the others right, so the message must name exactly
    // that figure. The rows also cover the wording: "1 entry", but "0 entries" and "3 entries".
    const struct {
      const char* label;
      int field;
      uint32_t value;
      const char* detailPart;
    } figures[] = {
        {"count on this disk 1", zip::kEndEntriesOnThisDisk, 1,
         "ZIP file ARCHIVE.ZIP declares 1 entry on this disk; its directory holds 2"},
        {"total count 1", zip::kEndTotalEntries, 1,
         "ZIP file ARCHIVE.ZIP declares 1 entry; its directory holds 2"},
        {"total count 3", zip::kEndTotalEntries, 3, "declares 3 entries; its directory holds 2"},
        {"total count 0", zip::kEndTotalEntries, 0, "declares 0 entries; its directory holds 2"},
        {"directory size short", zip::kEndDirectorySize, size - 1,
         "declares a directory of 101 bytes; its directory holds 102"},
        {"directory size long", zip::kEndDirectorySize, size + 1,
         "declares a directory of 103 bytes; its directory holds 102"},
    };
    for (const auto& figure : figures) {
      std::string bytes = good;
      Patch(bytes, end + figure.field, figure.field == zip::kEndDirectorySize ? 4 : 2,
            figure.value);
      // Two entries are expected although the read fails: the figures can only be compared once
      // the walk has counted the whole directory, and by then both entries are in the list.
      cases.push_back({figure.label, bytes, QN_INVALID_ARCHIVE, figure.detailPart, 2});
    }
  }
  // Cuts at 1, 10, 19, 28 and 37 bytes into the 46-byte header. The first breaks the signature
  // itself, the others leave it whole but the header incomplete.
  for (size_t cut = 1; cut < zip::kCentralHeaderSize; cut += 9) {
    // The directory loses bytes in the middle of the second header: the end
    // record then stands where the header's fields should be.
    std::string bytes = good.substr(0, second + cut) + good.substr(end);
    // The end record now starts at second + cut, so its fields are addressed from there. The
    // offset it holds still names the first header, which has not moved.
    Patch(bytes, second + cut + zip::kEndDirectoryOffset, 4, static_cast<uint32_t>(directory));
    // Different cuts may trip different checks, so only the part of the message that names the
    // archive is compared.
    cases.push_back({"header cut short", bytes, QN_INVALID_ARCHIVE, "ZIP file ARCHIVE.ZIP", 1});
  }
  for (const Case& c : cases) {
    // The size goes into the trace because the short files, and likewise the cut headers, share
    // one label.
    SCOPED_TRACE(std::string(c.label) + ", " + std::to_string(c.bytes.size()) + " bytes");
    const ReadResult result = Read(c.bytes);
    EXPECT_EQ(result.code, c.code) << result.detail;
    EXPECT_NE(result.detail.find(c.detailPart), std::string::npos) << result.detail;
    EXPECT_EQ(result.names.size(), c.entries);
    // A failed read does not send READ_DIR_END, so a monitor must not wait for it to learn that
    // reading is over.
    EXPECT_EQ(result.events, std::vector<std::string>{"READ_DIR_BEGIN"});
  }
}

// `width` bytes of `value`, low byte first; past four bytes, zeros.
void PutLittleEndian(std::string& bytes, uint32_t value, int width) {
  // The test on i keeps the shift below 32 bits, since a wider shift of a 32-bit value is
  // undefined. It also lets one call write a run of zero fields, such as the 12 bytes for CRC and
  // sizes.
  for (int i = 0; i < width; ++i)
    bytes.push_back(i < 4 ? static_cast<char>(value >> (8 * i)) : '\0');
}

// An archive of `entries` empty stored entries, as a writer without ZIP64
// leaves it, both counts `declared`.
std::string ArchiveWithCountsCut(uint32_t entries, uint32_t declared) {
  // Local headers and central headers grow side by side in two strings and are joined at the end,
  // so one loop can write both records of an entry.
  std::string data;
  std::string directory;
  for (uint32_t i = 0; i < entries; ++i) {
    // Counting from 100000 keeps each name at seven characters for the numbers used here. A local
    // record is then 30 + 7 = 37 bytes and a central one 46 + 7 = 53.
    const std::string name = "e" + std::to_string(100000 + i);
    // Taken before the local header is appended, so it is that header's own start: 0 for the first
    // entry, 37 for the second. The central header needs it at its end.
    const uint32_t offset = static_cast<uint32_t>(data.size());
    PutLittleEndian(data, 0x04034B50, 4);
    PutLittleEndian(data, 10, 2);          // version needed
    PutLittleEndian(data, 0, 4);           // flags, method
    PutLittleEndian(data, 0x00210000, 4);  // 1980-01-01 00:00
    PutLittleEndian(data, 0, 12);          // CRC, sizes
    PutLittleEndian(data, name.size(), 2);
    PutLittleEndian(data, 0, 2);  // extra length
    data += name;
    PutLittleEndian(directory, 0x02014B50, 4);
    PutLittleEndian(directory, 0x000A000A, 4);  // made by, needed
    PutLittleEndian(directory, 0, 4);           // flags, method
    PutLittleEndian(directory, 0x00210000, 4);
    PutLittleEndian(directory, 0, 12);
    PutLittleEndian(directory, name.size(), 2);
    PutLittleEndian(directory, 0, 12);  // extra, comment, disk, attributes
    PutLittleEndian(directory, offset, 4);
    directory += name;
  }
  std::string bytes = data + directory;
  PutLittleEndian(bytes, 0x06054B50, 4);
  PutLittleEndian(bytes, 0, 4);  // disks
  // The same number goes in as the count on this disk and as the total. Only its low 16 bits are
  // written, so callers pass a value that already fits.
  PutLittleEndian(bytes, declared, 2);
  PutLittleEndian(bytes, declared, 2);
  PutLittleEndian(bytes, static_cast<uint32_t>(directory.size()), 4);
  // The directory begins right after the last local record, so its offset is the size of that
  // data.
  PutLittleEndian(bytes, static_cast<uint32_t>(data.size()), 4);
  PutLittleEndian(bytes, 0, 2);  // comment length
  return bytes;
}

// Past 65,535 entries a count that is the true one modulo 65,536 is read,
// with a successful status whose detail says so; any other count is not.
TEST(ReadDirectoryTest, CountsCutTo16BitsAreReadWithAWarning) {
  // 70000 - 65536 = 4464, so that is the count a 16-bit field would be left with. 4465 and 65535
  // are not congruent to 70000 and must be refused.
  const uint32_t entries = 70000;
  struct Case {
    const char* label;
    uint32_t declared;
    int16_t code;
    const char* detail;
  } const cases[] = {
      {"modulo 65,536", entries % 65536, QN_SUCCESS,
       "ZIP file ARCHIVE.ZIP declares its 70000 entries modulo 65,536"},
      {"one more", entries % 65536 + 1, QN_INVALID_ARCHIVE,
       "ZIP file ARCHIVE.ZIP declares 4465 entries on this disk; its directory holds 70000"},
      {"the largest count", 65535, QN_INVALID_ARCHIVE,
       "ZIP file ARCHIVE.ZIP declares 65535 entries on this disk; its directory holds 70000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const ReadResult result = Read(ArchiveWithCountsCut(entries, c.declared));
    EXPECT_EQ(result.code, c.code) << result.detail;
    // Both counts are wrong in the refused cases, yet the message speaks of "this disk", so that
    // count is compared before the total.
    EXPECT_EQ(result.detail, c.detail);
    // The whole directory is listed even when the count is refused, because the comparison follows
    // the walk. Callers must go by the code, not by the list being filled.
    EXPECT_EQ(result.names.size(), entries);
  }
  // Below 65,536 entries no count is cut: a wrong one is wrong.
  const ReadResult small = Read(ArchiveWithCountsCut(3, 4));
  EXPECT_EQ(small.code, QN_INVALID_ARCHIVE) << small.detail;
  const ReadResult right = Read(ArchiveWithCountsCut(3, 3));
  EXPECT_EQ(right.code, QN_SUCCESS) << right.detail;
  EXPECT_EQ(right.detail, "No errors");
}

// Errors from the storage must reach the caller through archive.status with the storage's own code
// and text, instead of being reported as an invalid archive.
TEST(ReadDirectoryTest, StorageErrorsAreCopied) {
  const std::string good = ArchiveOf({{"a.txt", "alpha"}});
  ArchiveStorage storage(good);
  storage.failLoadAfter = 1;
  QNPkArchive archive(storage);
  QNEntryList list(nullptr, ReadingToolKit());
  EXPECT_EQ(archive.ReadDirectory(list), QN_READ_ERROR);
  EXPECT_STREQ(archive.status.GetStatusDetail(), "Test read failure on ARCHIVE.ZIP");

  // Here the archive is made from a file name, and the error arises on opening, before there is
  // anything to read.
  QNPkArchive missing("no-such-archive.zip");
  EXPECT_EQ(missing.ReadDirectory(list), QN_CANT_OPEN_FILE);
}

TEST(ReadDirectoryTest, NoStorageObjectFromTheToolkit) {
  const std::string good = ArchiveOf({{"a.txt", "alpha"}});
  ArchiveStorage storage(good);
  QNPkArchive archive(storage);
  // This toolkit is given a decompressor but no storage, so the read finds a good record and then
  // has nothing to hold the entry's name and attributes.
  QNEntryList list(nullptr, QNToolKit(QNPkDecompressor()));
  EXPECT_EQ(archive.ReadDirectory(list), QN_CANT_CREATE_STORAGE_OBJECT);
  EXPECT_STREQ(archive.status.GetStatusDetail(),
               "Failure creating storage object in ZIP file ARCHIVE.ZIP");
}

TEST(ReadDirectoryTest, AllocationFailuresNeverCrash) {
  const std::string good = ArchiveOf({{"a.txt", "alpha"}, {"b.txt", "beta"}}, "comment");
  // Each round moves the failing allocation one further into the read. Once n passes the number of
  // allocations made, the read succeeds, so the check accepts 0 as well as negative codes.
  for (int n = 1; n <= 40; ++n) {
    SCOPED_TRACE(n);
    ArchiveStorage storage(good);
    QNPkArchive archive(storage);
    QNEntryList list(nullptr, ReadingToolKit());
    qn::FailAllocationAfter(n);
    const int16_t result = archive.ReadDirectory(list);
    // Disarmed before the check, so that the test's own work and the destructors do not run into
    // the simulated failure. The counter is likewise armed only after the objects exist.
    qn::FailAllocationAfter(0);
    EXPECT_LE(result, 0);
  }
}

// Names from an archive decide where extraction writes: they are made safe
// before they name storage objects; safe names stay as stored.
TEST(ReadDirectoryTest, HostileNamesAreMadeSafe) {
  // The table shows the rule: "." and ".." parts, leading separators and drive prefixes are
  // dropped, not resolved. "a/./b/../c" becomes "a/b/c", not "a/c". Only a whole part made of dots
  // counts, so "..a" and ".hidden" stay, and a name with nothing else left becomes empty.
  struct Case {
    const char* stored;
    const char* safe;
  } cases[] = {
      {"plain.txt", "plain.txt"},
      {"dir/sub\\file.txt", "dir/sub\\file.txt"},
      {"dir//file", "dir//file"},
      {"dir/", "dir/"},
      {"..\\..\\windows\\system.ini", "windows\\system.ini"},
      {"../../etc/passwd", "etc/passwd"},
      {"/etc/passwd", "etc/passwd"},
      {"\\\\server\\share\\x", "server\\share\\x"},
      {"C:\\autoexec.bat", "autoexec.bat"},
      {"c:relative", "relative"},
      {"a/./b/../c", "a/b/c"},
      {"./x", "x"},
      {"..", ""},
      {"/", ""},
      {"..a/b..", "..a/b.."},
      {".hidden", ".hidden"},
  };
  std::string bytes;
  {
    QNEntryList list(nullptr, QNToolKit());
    // Written with a leading placeholder character, then patched in place:
    // the writer itself never stores drive prefixes or leading separators.
    for (const Case& c : cases)
      AddSource(list, (std::string("Q") + c.stored).c_str(), "x", -1);
    ArchiveStorage storage;
    QNPkArchive archive(storage);
    ASSERT_EQ(archive.Create(list), static_cast<int16_t>(sizeof cases / sizeof cases[0]));
    bytes = storage.data;
  }
  // Drop the placeholder from every central name by shifting it out.
  size_t at = Field(bytes, EndRecordAt(bytes) + zip::kEndDirectoryOffset, 4);
  // Collects the new directory. Local headers keep their placeholder names, so the expected
  // results also show that ReadDirectory takes names from the central headers.
  std::string directory;
  const size_t directoryStart = at;
  for (const Case& c : cases) {
    const size_t length = Field(bytes, at + zip::kCentralNameLength, 2);
    std::string header = bytes.substr(at, zip::kCentralHeaderSize);
    // The length field must shrink with the name, or the walk would take the first byte of the
    // next header as part of this name.
    Patch(header, zip::kCentralNameLength, 2, static_cast<uint32_t>(length - 1));
    directory += header + c.stored;
    // Steps through the old bytes, so it uses the old length with the placeholder. This works
    // because these headers carry no extra field and no comment.
    at += zip::kCentralHeaderSize + length;
  }
  // After the loop, at stands just behind the last header, which is where the end record begins.
  std::string end = bytes.substr(at);
  // The directory lost one byte per entry, and a declared size that differs from the walked one is
  // refused. Offset and counts still hold, since nothing before the directory moved and no entry
  // was dropped.
  Patch(end, zip::kEndDirectorySize, 4, static_cast<uint32_t>(directory.size()));
  bytes = bytes.substr(0, directoryStart) + directory + end;

  const ReadResult result = Read(bytes);
  ASSERT_EQ(result.code, QN_SUCCESS) << result.detail;
  // An ASSERT, because the loop below uses the index of a name to look up its case.
  ASSERT_EQ(result.names.size(), sizeof cases / sizeof cases[0]);
  for (size_t i = 0; i < result.names.size(); ++i) {
    SCOPED_TRACE(cases[i].stored);
    EXPECT_EQ(result.names[i], cases[i].safe);
  }
}

// Entries of methods without engines (encrypted, bzip2), and ZIP64-marked
// entries, are listed without engines and keep method and flags when the
// directory is written again.
TEST(ReadDirectoryTest, EntriesWithoutEnginesSurviveARewrite) {
  // Three entries are altered and the last stays plain, which shows that one unsupported entry
  // does not stop the entries behind it from getting their engines.
  std::string bytes = ArchiveOf(
      {{"enc.txt", "secret"}, {"bz.txt", "bzip"}, {"z64.txt", "big"}, {"plain.txt", "plain"}});
  const std::vector<size_t> headers = archivetest::CentralHeaders(bytes);
  ASSERT_EQ(headers.size(), 4u);
  Patch(bytes, headers[0] + zip::kCentralFlags, 2, 0x0009);  // encrypted, data descriptor
  Patch(bytes, headers[1] + zip::kCentralMethod, 2, 12);     // bzip2
  // Gives the bzip2 entry an option bit that belongs to no engine here, so only the entry itself
  // can carry it through to the rewrite.
  Patch(bytes, headers[1] + zip::kCentralFlags, 2, 0x0002);
  // The ZIP64 marker in a single entry's size only costs that entry its engines. The same marker
  // in the end record's directory offset makes the whole read fail.
  Patch(bytes, headers[2] + zip::kCentralUncompressedSize, 4, 0xFFFFFFFF);
  Patch(bytes, headers[2] + zip::kCentralFlags, 2, 0x0800);

  ArchiveStorage storage(bytes);
  QNPkArchive archive(storage);
  QNEntryList list(nullptr, ReadingToolKit());
  ASSERT_EQ(archive.ReadDirectory(list), QN_SUCCESS) << archive.status.GetStatusDetail();
  ASSERT_EQ(NamesOf(list), (std::vector<std::string>{"enc.txt", "bz.txt", "z64.txt", "plain.txt"}));
  int index = 0;
  for (QNEntry* e = list.GetFirstEntry(); e != nullptr; e = e->GetNextEntry(), ++index) {
    SCOPED_TRACE(index);
    EXPECT_EQ(e->GetDecompressor() == nullptr, index < 3);
    EXPECT_EQ(e->GetCompressor(), nullptr);
  }

  ASSERT_EQ(archive.WriteDirectory(list), QN_SUCCESS) << archive.status.GetStatusDetail();
  // Comparing the whole file also shows that the directory was written back at its old offset and
  // at its old length.
  EXPECT_EQ(storage.data, bytes);  // the same bytes, every field kept
}

// Methods other than 0 and 8 get no engines, even where 100 + method is a
// code the deflate engines serve (9 to 11 would read as deflate with an
// option) or wraps in 16 bits onto QN_COMPRESSION_ANY or _COPY; a rewrite
// keeps the method.
TEST(ReadDirectoryTest, MethodsOtherThanStoredAndDeflatedGetNoEngines) {
  // With 100 added, 9 to 11 become 109 to 111, 65435 wraps to -1 and 65436 to 0 in signed 16 bits.
  // A reader that picks engines by that sum alone would therefore give these entries an engine
  // that cannot decode them.
  const uint16_t kMethods[] = {1, 9, 10, 11, 12, 65435, 65436, 65535};
  for (const uint16_t method : kMethods) {
    SCOPED_TRACE(method);
    std::string bytes = ArchiveOf({{"odd.bin", std::string(300, 'o')}});
    const std::vector<size_t> headers = archivetest::CentralHeaders(bytes);
    ASSERT_EQ(headers.size(), 1u);
    const size_t local = Field(bytes, headers[0] + zip::kCentralLocalHeaderOffset, 4);
    // The method is stored in both the local and the central header, and both are changed so that
    // the two records of the entry agree.
    Patch(bytes, local + zip::kLocalMethod, 2, method);
    Patch(bytes, headers[0] + zip::kCentralMethod, 2, method);

    ArchiveStorage storage(bytes);
    QNPkArchive archive(storage);
    // This toolkit can supply compressors as well, so the null results below come from the method
    // and not from a toolkit without engines.
    QNEntryList list(nullptr, ReadWriteToolKit());
    ASSERT_EQ(archive.ReadDirectory(list), QN_SUCCESS) << archive.status.GetStatusDetail();
    const QNEntry* entry = list.GetFirstEntry();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->GetDecompressor(), nullptr);
    EXPECT_EQ(entry->GetCompressor(), nullptr);
    // Compared with the unsigned value: 65535 must not come back as -1.
    EXPECT_EQ(entry->GetStoredMethod(), method);

    ASSERT_EQ(archive.WriteDirectory(list), QN_SUCCESS) << archive.status.GetStatusDetail();
    EXPECT_EQ(Field(storage.data, headers[0] + zip::kCentralMethod, 2), method);
    EXPECT_EQ(storage.data, bytes);
  }
}

TEST(ReadDirectoryTest, LongNamesAndCommentsUseUnsignedLengths) {
  // Name, entry comment and extra field each pass 32767, the largest signed 16-bit number. The
  // name length 0x8000 + 17 = 32785 would read as -32751 if taken as signed.
  const std::string name(0x8000 + 17, 'n');
  const std::string entryComment(0x9000, 'e');
  QNEntryList list(nullptr, QNToolKit());
  QNEntry* entry = AddSource(list, name.c_str(), "data", -1);
  entry->SetComment(entryComment.c_str());
  ArchiveStorage storage;
  QNPkArchive writer(storage);
  ASSERT_EQ(writer.Create(list), 1) << writer.status.GetStatusDetail();

  // An extra field of 0x8000 bytes goes in behind the name.
  std::string bytes = storage.data;
  const size_t central = Field(bytes, EndRecordAt(bytes) + zip::kEndDirectoryOffset, 4);
  Patch(bytes, central + zip::kCentralExtraLength, 2, 0x8000);
  // The extra field sits between name and comment, so a reader that skips it by a wrong length
  // would return a wrong comment. The comment check at the end relies on this.
  bytes.insert(central + zip::kCentralHeaderSize + name.size(), std::string(0x8000, '\0'));
  // Looked up again because the insertion moved the end record by 0x8000 bytes. The directory's
  // offset still holds, as the bytes went in behind its start.
  const size_t end = EndRecordAt(bytes);
  const uint32_t size = Field(bytes, end + zip::kEndDirectorySize, 4);
  Patch(bytes, end + zip::kEndDirectorySize, 4, size + 0x8000);

  ArchiveStorage copy(bytes);
  QNPkArchive reader(copy);
  QNEntryList read(nullptr, ReadingToolKit());
  ASSERT_EQ(reader.ReadDirectory(read), QN_SUCCESS) << reader.status.GetStatusDetail();
  ASSERT_NE(read.GetFirstEntry(), nullptr);
  EXPECT_EQ(std::string(read.GetFirstEntry()->GetStorage()->name.GetSafeName()), name);
  EXPECT_EQ(std::string(read.GetFirstEntry()->GetComment()), entryComment);
}

TEST(ReadDirectoryTest, OverlongFieldsAreRefusedByTheWriter) {
  // One more than a 16-bit length can hold: 0x10000 cut to 16 bits would be 0. The writer has to
  // refuse it, since no correct header could describe such a name.
  const std::string name(0x10000, 'n');
  QNEntryList list(nullptr, QNToolKit());
  AddSource(list, name.c_str(), "data", -1);
  ArchiveStorage storage;
  QNPkArchive writer(storage);
  EXPECT_EQ(writer.Create(list), QN_ILLEGAL_PARAMETER);
  EXPECT_NE(std::string(writer.status.GetStatusDetail()).find("too long"), std::string::npos);
}

// A rewritten directory shorter than the old one: the storage is cut after
// the new end record, so that the old one cannot be found again.
TEST(ReadDirectoryTest, ShorterDirectoryCutsTheStorage) {
  const std::string bytes = ArchiveOf({{"a.txt", "alpha"}, {"b.txt", "beta"}, {"c.txt", "gamma"}},
                                      "a long archive comment");
  ArchiveStorage storage(bytes);
  QNPkArchive archive(storage);
  QNEntryList list(nullptr, ReadingToolKit());
  ASSERT_EQ(archive.ReadDirectory(list), QN_SUCCESS);
  // Entries that were read start out marked, and WriteDirectory writes the marked ones, so
  // clearing the mark leaves b.txt out.
  list.ClearMarks("b.txt");
  // Dropping the 22-byte comment as well makes the directory and end record 51 + 22 = 73 bytes
  // shorter than before. Left in place, those bytes would keep the old end record nearer the end
  // of the file, where the search looks first.
  archive.SetComment("");
  ASSERT_EQ(archive.WriteDirectory(list), QN_SUCCESS);
  EXPECT_EQ(storage.truncates, 1);
  // The new record ends exactly where the data ends, so nothing of the old directory is left
  // behind it.
  EXPECT_EQ(EndRecordAt(storage.data), storage.data.size() - 22);

  const ReadResult result = Read(storage.data);
  EXPECT_EQ(result.code, QN_SUCCESS);
  EXPECT_EQ(result.names, (std::vector<std::string>{"a.txt", "c.txt"}));
}

TEST(ReadDirectoryTest, WriteDirectoryReportsItsLastFlush) {
  const std::string bytes = ArchiveOf({{"a.txt", "alpha"}, {"b.txt", "beta"}});
  ArchiveStorage storage(bytes);
  QNPkArchive archive(storage);
  QNEntryList list(nullptr, ReadingToolKit());
  ASSERT_EQ(archive.ReadDirectory(list), QN_SUCCESS);
  // Set only after the read, so the failure hits WriteDirectory. With everything still in the
  // buffer, the error appears only at the final flush, and a result decided before that flush
  // would wrongly be success.
  storage.failFlushAfter = 1;  // the directory fits the buffer: one flush
  EXPECT_EQ(archive.WriteDirectory(list), QN_WRITE_ERROR);
  EXPECT_STREQ(archive.status.GetStatusDetail(), "Test write failure on ARCHIVE.ZIP");
}

}  // namespace

namespace {

// A decompressor of the caller's, told apart from the toolkit's by its type.
class CallersDecompressor : public QNCopyDecompressor {
 public:
  // Cloning gives null, so the test can tell whether the entry keeps the very object it was handed
  // or asks for a copy.
  QNDecompressor* Clone(int16_t) const override { return nullptr; }
};

}  // namespace

// The engines of an entry read from a directory come from the list's toolkit
// when first asked for: the same engines as at the read, made once, and an
// engine the caller sets first is the one the entry keeps (and deletes).
TEST(ReadDirectoryTest, EnginesAreMadeWhenFirstAskedFor) {
  enum class Step { kAskTwice, kSetFirst, kSetNullFirst, kFailedClone };
  struct Case {
    const char* label;
    Step step;
  } cases[] = {{"asked twice", Step::kAskTwice},
               {"set before asked", Step::kSetFirst},
               {"null set before asked", Step::kSetNullFirst},
               {"clone out of memory", Step::kFailedClone}};
  const std::string bytes = ArchiveOf({{"deflated.txt", std::string(400, 'd')}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ArchiveStorage storage(bytes);
    QNPkArchive archive(storage);
    // The toolkit holds compressors too, so both getters have something to make and the null cases
    // below cannot pass merely for want of an engine.
    QNEntryList list(nullptr, ReadWriteToolKit());
    ASSERT_EQ(archive.ReadDirectory(list), QN_SUCCESS) << archive.status.GetStatusDetail();
    QNEntry* entry = list.GetFirstEntry();
    ASSERT_NE(entry, nullptr);
    switch (c.step) {
      case Step::kAskTwice: {
        QNDecompressor* decompressor = entry->GetDecompressor();
        ASSERT_NE(decompressor, nullptr);
        EXPECT_EQ(decompressor->GetCompressionType(), QN_COMPRESSION_DEFLATE);
        // The second call must return the same object. Callers may hold the first pointer, so the
        // entry must not replace it with a new clone.
        EXPECT_EQ(entry->GetDecompressor(), decompressor);
        QNCompressor* compressor = entry->GetCompressor();
        ASSERT_NE(compressor, nullptr);
        EXPECT_EQ(compressor->GetCompressionType(), QN_COMPRESSION_DEFLATE);
        EXPECT_EQ(entry->GetCompressor(), compressor);
        break;
      }
      case Step::kSetFirst: {
        // Allocated with new because the entry takes ownership and deletes it. The test must not
        // delete it or put it on the stack.
        QNDecompressor* mine = new CallersDecompressor;
        entry->SetDecompressor(mine);
        EXPECT_EQ(entry->GetDecompressor(), mine);
        // A copying compressor on a deflated entry: the setter takes what it is given and does not
        // match it against the entry's method.
        QNCompressor* copy = new QNCopyCompressor;
        entry->SetCompressor(copy);
        EXPECT_EQ(entry->GetCompressor(), copy);
        break;
      }
      case Step::kSetNullFirst:
        // Setting null counts as an answer. The getters must not take it for "not asked yet" and
        // fetch an engine from the toolkit after all.
        entry->SetDecompressor(nullptr);
        entry->SetCompressor(nullptr);
        EXPECT_EQ(entry->GetDecompressor(), nullptr);
        EXPECT_EQ(entry->GetCompressor(), nullptr);
        break;
      case Step::kFailedClone: {
        // Armed for this one call only, so the failure hits the making of the decompressor and not
        // the read before it or the checks after it.
        qn::FailAllocationAfter(1);
        QNDecompressor* decompressor = entry->GetDecompressor();
        qn::FailAllocationAfter(0);
        EXPECT_EQ(decompressor, nullptr);
        // Asked once, answered for good: extraction meets the missing engine.
        EXPECT_EQ(entry->GetDecompressor(), nullptr);
        // Entries read from a directory carry file storage, so extraction goes to a memory object
        // and no real file is touched.
        QNMemory output("deflated.txt");
        QNStorage* read = entry->GetStorage();
        entry->SetStorage(&output);
        EXPECT_LT(archive.Extract(list), 0);
        EXPECT_NE(std::string(archive.status.GetStatusDetail()).find("without a decompressor"),
                  std::string::npos)
            << archive.status.GetStatusDetail();
        // The output object is a local that ends with this block, while the entry lives on in the
        // list, so its own storage has to be put back first. The checks above are EXPECTs, so a
        // failing one does not skip this step.
        entry->SetStorage(read);
        break;
      }
    }
  }
}

// Every entry read has a comment, "" when its record holds none; empty
// comments set later are as good as read ones.
TEST(ReadDirectoryTest, EntriesWithoutACommentHaveAnEmptyOne) {
  // Two entries, so that changes to one comment can be checked against the other.
  const std::string bytes = ArchiveOf({{"a.txt", "alpha"}, {"b.txt", "beta"}});
  ArchiveStorage storage(bytes);
  QNPkArchive archive(storage);
  QNEntryList list(nullptr, ReadingToolKit());
  ASSERT_EQ(archive.ReadDirectory(list), QN_SUCCESS) << archive.status.GetStatusDetail();
  QNEntry* first = list.GetFirstEntry();
  ASSERT_NE(first, nullptr);
  QNEntry* second = first->GetNextEntry();
  ASSERT_NE(second, nullptr);
  ASSERT_NE(first->GetComment(), nullptr);
  EXPECT_STREQ(first->GetComment(), "");
  EXPECT_EQ(second->SetComment("said"), QN_SUCCESS);
  EXPECT_STREQ(second->GetComment(), "said");
  // Setting "" over an existing comment must replace it with an empty string, not with null.
  EXPECT_EQ(second->SetComment(""), QN_SUCCESS);
  ASSERT_NE(second->GetComment(), nullptr);
  EXPECT_STREQ(second->GetComment(), "");
  // Null remains distinct from "": a caller can still remove the comment, and from then on the
  // getter returns null, so code that uses entries changed this way has to allow for it.
  EXPECT_EQ(first->SetComment(nullptr), QN_SUCCESS);
  EXPECT_EQ(first->GetComment(), nullptr);
  // Removing the first entry's comment must leave the second one's empty comment intact, even if
  // entries without text were to share one empty string.
  EXPECT_STREQ(second->GetComment(), "");
}
