// The ZIP records as the writer lays them out: field values of both headers
// and the end record, method and flags, names, time stamps and attributes.
// Golden values only where the format fixes them; data goes through zlib.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/archive_helpers.h"
#include "archive/zip_format.h"

namespace {

using archivetest::AddSource;
using archivetest::ArchiveStorage;
using archivetest::EndRecordAt;
using archivetest::Field;
namespace zip = qn::zip;

// The records of one archive, found by following the end record.
struct Layout {
  std::string bytes;
  size_t end = 0;
  std::vector<size_t> central;  // offsets of the central headers

  // The three members are filled from the argument, not from each other, so their order does not
  // matter. Nothing is checked here: a test has to assert central.size() itself before it relies
  // on an index.
  explicit Layout(const std::string& data)
      : bytes(data), end(EndRecordAt(data)), central(archivetest::CentralHeaders(data)) {}
  // Reads a field of the given width in bytes at an offset inside one central header. The at()
  // throws on an index that has no header, so a missing record ends the test instead of reading
  // elsewhere in the bytes.
  uint32_t C(int index, int32_t field, int width) const {
    return Field(bytes, central.at(static_cast<size_t>(index)) + static_cast<size_t>(field), width);
  }
  // Local headers are reached only through the offset in the central directory, not by searching
  // for them. A wrong offset therefore makes the checks through L and LocalName fail too.
  size_t LocalAt(int index) const { return C(index, zip::kCentralLocalHeaderOffset, 4); }
  uint32_t L(int index, int32_t field, int width) const {
    return Field(bytes, LocalAt(index) + static_cast<size_t>(field), width);
  }
  // The name starts right behind the fixed part of the header and is cut by the length field of
  // that same header, so a wrong length shows up as a wrong name.
  std::string CentralName(int index) const {
    return bytes.substr(central.at(static_cast<size_t>(index)) + zip::kCentralHeaderSize,
                        C(index, zip::kCentralNameLength, 2));
  }
  std::string LocalName(int index) const {
    return bytes.substr(LocalAt(index) + zip::kLocalHeaderSize, L(index, zip::kLocalNameLength, 2));
  }
};

// Writes the list to an archive in memory and returns a copy of its bytes. A null comment means
// SetComment is not called at all. The storage is declared before the archive, so it is destroyed
// after it.
std::string CreateArchive(QNEntryList& list, const char* comment = nullptr, bool strip = false) {
  ArchiveStorage storage;
  QNPkArchive archive(storage);
  if (comment != nullptr) archive.SetComment(comment);
  archive.SetStripOnInsert(strip ? 1 : 0);
  // ASSERT_GE cannot be used in a function that returns a value. After a failed Create the test
  // goes on with whatever bytes were written.
  EXPECT_GE(archive.Create(list), 0) << archive.status.GetStatusDetail();
  return storage.data;
}

TEST(ZipLayoutTest, HeadersCarryTheEntryFields) {
  QNEntryList list(nullptr, QNToolKit());
  const std::string data = "Hello, archive. Hello, archive. Hello, archive.";
  QNEntry* entry = AddSource(list, "dir/hello.txt", data);
  entry->SetComment("an entry comment");
  // Flags in the attributes are set with -1. Read-only is 0x01 and archive is 0x20 in the DOS
  // byte, which gives the 0x21 expected below.
  entry->GetStorage()->attributes.readOnly = -1;
  entry->GetStorage()->attributes.archive = -1;
  Layout zipped(CreateArchive(list, "the archive comment"));
  ASSERT_EQ(zipped.central.size(), 1u);
  const std::string& bytes = zipped.bytes;

  EXPECT_EQ(bytes.substr(0, 4), std::string("PK\x03\x04", 4));
  EXPECT_EQ(zipped.L(0, zip::kLocalVersionNeeded, 2), 20u);
  EXPECT_EQ(zipped.L(0, zip::kLocalMethod, 2), 8u);
  EXPECT_EQ(zipped.L(0, zip::kLocalExtraLength, 2), 0u);
  EXPECT_EQ(zipped.LocalName(0), "dir/hello.txt");
  const uint32_t compressed = zipped.L(0, zip::kLocalCompressedSize, 4);
  // Create also leaves the compressed size in the entry, so header and entry can be compared
  // without fixing a size that depends on zlib.
  EXPECT_EQ(static_cast<int32_t>(compressed), entry->GetCompressedSize());
  EXPECT_EQ(zipped.L(0, zip::kLocalUncompressedSize, 4), data.size());
  // The entry holds the CRC register before its final inversion, while the header stores the
  // finished CRC-32, hence the complement.
  EXPECT_EQ(zipped.L(0, zip::kLocalCrc32, 4), ~entry->GetCrc32());
  // 2001-02-03 04:05:06
  EXPECT_EQ(zipped.L(0, zip::kLocalTime, 2), (4u << 11) | (5u << 5) | 3u);
  // DOS years count from 1980, so 2001 is stored as 21. Seconds are stored in steps of two, so the
  // 6 seconds of the time above become 3.
  EXPECT_EQ(zipped.L(0, zip::kLocalDate, 2), (21u << 9) | (2u << 5) | 3u);
  // The directory starts right after the only entry: 30 bytes of fixed local header, 13 of name,
  // then the compressed data, with no extra field and nothing behind the data.
  EXPECT_EQ(zipped.central.front(), 30 + 13 + compressed);

  // The same values sit at different offsets in the two headers. Each pair gives the central
  // offset first, then the local one, and all four fields are two bytes wide.
  const int32_t same[][2] = {{zip::kCentralFlags, zip::kLocalFlags},
                             {zip::kCentralMethod, zip::kLocalMethod},
                             {zip::kCentralTime, zip::kLocalTime},
                             {zip::kCentralDate, zip::kLocalDate}};
  for (const auto& pair : same)
    EXPECT_EQ(zipped.C(0, pair[0], 2), zipped.L(0, pair[1], 2));
  EXPECT_EQ(zipped.C(0, zip::kCentralCrc32, 4), zipped.L(0, zip::kLocalCrc32, 4));
  EXPECT_EQ(zipped.C(0, zip::kCentralCompressedSize, 4), compressed);
  EXPECT_EQ(zipped.C(0, zip::kCentralUncompressedSize, 4), data.size());
  // The low byte is version 2.0 and the high byte is 0, the DOS host, which is what makes the
  // external attributes DOS attributes.
  EXPECT_EQ(zipped.C(0, zip::kCentralVersionMadeBy, 2), 20u);
  EXPECT_EQ(zipped.C(0, zip::kCentralVersionNeeded, 2), 20u);
  EXPECT_EQ(zipped.C(0, zip::kCentralExternalAttributes, 4), 0x21u);
  EXPECT_EQ(zipped.C(0, zip::kCentralLocalHeaderOffset, 4), 0u);
  EXPECT_EQ(zipped.CentralName(0), "dir/hello.txt");
  // Behind the 46 fixed bytes come the 13 of the name and then the comment directly, since there
  // is no extra field.
  EXPECT_EQ(bytes.substr(zipped.central[0] + 46 + 13, 16), "an entry comment");

  const size_t end = zipped.end;
  EXPECT_EQ(Field(bytes, end + zip::kEndEntriesOnThisDisk, 2), 1u);
  EXPECT_EQ(Field(bytes, end + zip::kEndTotalEntries, 2), 1u);
  // The directory has to end exactly where the end record begins, so its size is the distance from
  // the first central header to that record.
  EXPECT_EQ(Field(bytes, end + zip::kEndDirectorySize, 4), end - zipped.central[0]);
  EXPECT_EQ(Field(bytes, end + zip::kEndDirectoryOffset, 4), zipped.central[0]);
  EXPECT_EQ(bytes.substr(end + 22), "the archive comment");
  // 22 fixed bytes and the 19 characters of the comment reach the end of the archive, so nothing
  // may follow the comment.
  EXPECT_EQ(end + 22 + 19, bytes.size());
}

// Method 8 is deflate and 0 is stored. Flag bits 1 and 2 tell how hard deflate worked: 2 is
// maximum, 4 fast and 6 super fast. In the last row the local flags still follow level 9, while
// the central ones take option 3, shifted left by one to 6.
TEST(ZipLayoutTest, MethodAndFlagsFollowTheCompressor) {
  struct Case {
    const char* label;
    int16_t level;   // -1: copy engine
    int16_t option;  // -1: as the level gives it
    uint16_t method;
    uint16_t localFlags;
    uint16_t centralFlags;
  } cases[] = {
      {"copy", -1, -1, 0, 0, 0},   {"level 1", 1, -1, 8, 4, 4},
      {"level 6", 6, -1, 8, 0, 0}, {"level 2", 2, -1, 8, 0, 0},
      {"level 9", 9, -1, 8, 2, 2}, {"level 9, option 3", 9, 3, 8, 2, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    QNEntryList list(nullptr, QNToolKit());
    QNEntry* entry = AddSource(list, "x.txt", std::string(300, 'x'), c.level);
    // The cast holds only for a deflating entry. The copy row has option -1 and so never gets
    // here.
    if (c.option >= 0)
      static_cast<QNPkCompressor*>(entry->GetCompressor())->deflateOption = c.option;
    Layout zipped(CreateArchive(list));
    EXPECT_EQ(zipped.L(0, zip::kLocalMethod, 2), c.method);
    EXPECT_EQ(zipped.C(0, zip::kCentralMethod, 2), c.method);
    EXPECT_EQ(zipped.L(0, zip::kLocalFlags, 2), c.localFlags);
    EXPECT_EQ(zipped.C(0, zip::kCentralFlags, 2), c.centralFlags);
    // Only stored data has a size that is known beforehand. What 300 equal bytes deflate to is
    // left to zlib.
    if (c.level < 0) {
      EXPECT_EQ(entry->GetCompressedSize(), 300);
    }
  }
}

// Both headers carry one name: without drive prefix and leading separators
// (and without the path under stripOnInsert).
TEST(ZipLayoutTest, BothHeadersCarryTheStoredName) {
  struct Case {
    const char* name;
    bool strip;
    // Separators inside the name and its letter case stay as given. A name that is nothing but a
    // separator or a drive prefix is kept whole, because removing that part would leave an empty
    // name.
    const char* stored;
  } cases[] = {
      {"C:\\DIR\\FILE.TXT", false, "DIR\\FILE.TXT"},
      {"\\DIR\\FILE.TXT", false, "DIR\\FILE.TXT"},
      {"/abs/file", false, "abs/file"},
      {"//server/share", false, "server/share"},
      {"\\", false, "\\"},
      {"C:", false, "C:"},
      {"C:\\DIR\\FILE.TXT", true, "FILE.TXT"},
      {"D:FILE", true, "FILE"},
      {"Mixed Case/Name.Txt", false, "Mixed Case/Name.Txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QNEntryList list(nullptr, QNToolKit());
    AddSource(list, c.name, "data", -1);
    Layout zipped(CreateArchive(list, nullptr, c.strip));
    EXPECT_EQ(zipped.LocalName(0), c.stored);
    EXPECT_EQ(zipped.CentralName(0), c.stored);
    EXPECT_EQ(zipped.C(0, zip::kCentralCompressedSize, 4), 4u);
  }
}

// The bit is set only if name and comment are both valid UTF-8 and at least one of them goes
// beyond ASCII. A Latin-1 comment therefore takes it away from a UTF-8 name, and the overlong C0
// AF does not count as UTF-8.
TEST(ZipLayoutTest, Utf8NamesGetFlagBit11InBothHeaders) {
  struct Case {
    const char* label;
    // Some literals are split before "e.txt" because a hex escape takes in every hex digit that
    // follows: \x9Fe would be read as one escape.
    const char* name;
    const char* comment;
    bool flagged;
  } cases[] = {
      {"ascii", "plain.txt", nullptr, false},
      {"utf-8 name",
       "gr\xC3\xBC\xC3\x9F"
       "e.txt",
       nullptr, true},
      {"utf-8 comment", "plain.txt", "caf\xC3\xA9", true},
      {"latin-1 name",
       "gr\xFC\xDF"
       "e.txt",
       nullptr, false},
      {"utf-8 name, latin-1 comment", "\xC3\xA9.txt", "caf\xE9", false},
      {"overlong form", "\xC0\xAF.txt", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    QNEntryList list(nullptr, QNToolKit());
    QNEntry* entry = AddSource(list, c.name, "data", 9);
    if (c.comment != nullptr) entry->SetComment(c.comment);
    Layout zipped(CreateArchive(list));
    // Level 9 adds flag value 2 in each row, so a flagged entry reads 0x802 and an unflagged one
    // 0x002.
    const uint32_t bit = c.flagged ? 0x800u : 0u;
    EXPECT_EQ(zipped.L(0, zip::kLocalFlags, 2), bit | 2u);
    EXPECT_EQ(zipped.C(0, zip::kCentralFlags, 2), bit | 2u);
  }
}

// A stamp outside 1980 to 2107 is replaced as a whole, not just in its year: noon on 2200-06-01
// becomes 2107-12-31 23:59:58, and an all-zero stamp becomes 1980-01-01 00:00:00. The upper limit
// comes from the seven bits of the year, 1980 + 127.
TEST(ZipLayoutTest, DosStampsAreClampedToTheirRange) {
  struct Case {
    int16_t year, month, day, hour, minute, second;
    uint32_t date, time;
  } cases[] = {
      {1979, 12, 31, 23, 59, 59, (0u << 9) | (1u << 5) | 1u, 0u},
      {0, 0, 0, 0, 0, 0, (0u << 9) | (1u << 5) | 1u, 0u},
      {1980, 1, 1, 0, 0, 0, (0u << 9) | (1u << 5) | 1u, 0u},
      {2107, 12, 31, 23, 59, 58, (127u << 9) | (12u << 5) | 31u, (23u << 11) | (59u << 5) | 29u},
      {2108, 1, 1, 0, 0, 0, (127u << 9) | (12u << 5) | 31u, (23u << 11) | (59u << 5) | 29u},
      {2200, 6, 1, 12, 0, 0, (127u << 9) | (12u << 5) | 31u, (23u << 11) | (59u << 5) | 29u},
      {2024, 2, 29, 13, 14, 16, (44u << 9) | (2u << 5) | 29u, (13u << 11) | (14u << 5) | 8u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.year);
    QNEntryList list(nullptr, QNToolKit());
    QNEntry* entry = AddSource(list, "t", "", -1);
    // A reference into the entry's storage, so the fields set here are the ones the archive reads.
    // They must be set before CreateArchive.
    QNTimeDate& stamp = entry->GetStorage()->timeDate;
    stamp.year = c.year;
    stamp.month = c.month;
    stamp.day = c.day;
    stamp.hour = c.hour;
    stamp.minute = c.minute;
    stamp.second = c.second;
    Layout zipped(CreateArchive(list));
    EXPECT_EQ(zipped.L(0, zip::kLocalDate, 2), c.date);
    EXPECT_EQ(zipped.L(0, zip::kLocalTime, 2), c.time);
    EXPECT_EQ(zipped.C(0, zip::kCentralDate, 2), c.date);
    EXPECT_EQ(zipped.C(0, zip::kCentralTime, 2), c.time);
  }
}

TEST(ZipLayoutTest, AttributesMapToTheDosByte) {
  struct Case {
    const char* label;
    // Lambdas without captures convert to this plain function pointer, which lets each row carry
    // its own setter.
    void (*set)(QNFileAttributes&);
    uint32_t dos;
  } cases[] = {
      {"none", [](QNFileAttributes&) {}, 0x00},
      {"read-only", [](QNFileAttributes& a) { a.readOnly = -1; }, 0x01},
      {"hidden", [](QNFileAttributes& a) { a.hidden = -1; }, 0x02},
      {"system", [](QNFileAttributes& a) { a.system = -1; }, 0x04},
      {"directory", [](QNFileAttributes& a) { a.directory = -1; }, 0x10},
      {"archive", [](QNFileAttributes& a) { a.archive = -1; }, 0x20},
      {"foreign only", [](QNFileAttributes& a) { a.foreignAttributes = -1; }, 0x00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    QNEntryList list(nullptr, QNToolKit());
    QNEntry* entry = AddSource(list, "a", "", -1);
    c.set(entry->GetStorage()->attributes);
    Layout zipped(CreateArchive(list));
    // All four bytes are compared, so the bits above the DOS byte have to be zero as well. Foreign
    // attributes alone leave no trace in the field.
    EXPECT_EQ(zipped.C(0, zip::kCentralExternalAttributes, 4), c.dos);
  }
}

// Each local header must begin where the data of the entry before it ends, even if that entry has
// no data of its own.
TEST(ZipLayoutTest, EmptyEntriesAndEntriesFollowEachOther) {
  QNEntryList list(nullptr, QNToolKit());
  AddSource(list, "empty", "", 6);
  AddSource(list, "stored-empty", "", -1);
  AddSource(list, "after", "abc", -1);
  Layout zipped(CreateArchive(list));
  ASSERT_EQ(zipped.central.size(), 3u);
  EXPECT_EQ(zipped.LocalAt(0), 0u);
  // Deflating nothing still produces a short end-of-stream code, so this size is read from the
  // header and not taken as 0.
  const uint32_t deflatedEmpty = zipped.C(0, zip::kCentralCompressedSize, 4);
  EXPECT_EQ(zipped.LocalAt(1), 30u + 5 + deflatedEmpty);
  EXPECT_EQ(zipped.C(1, zip::kCentralCompressedSize, 4), 0u);
  // 30 bytes of header and the 12 characters of "stored-empty", with no data between them and the
  // next header.
  EXPECT_EQ(zipped.LocalAt(2), zipped.LocalAt(1) + 30 + 12);
  EXPECT_EQ(zipped.C(1, zip::kCentralCrc32, 4), 0u);  // CRC-32 of no data
  EXPECT_EQ(zipped.C(0, zip::kCentralCommentLength, 2), 0u);
  EXPECT_EQ(Field(zipped.bytes, zipped.end + zip::kEndCommentLength, 2), 0u);
}

}  // namespace
