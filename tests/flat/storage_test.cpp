// Storage objects driven through the flat functions only: memory objects and
// disk files, transfers and CRC, records, names, time stamps, attributes and
// status; the copyright text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>

#include "foundation/allocator.h"
#include "quarnelite/flat.h"
#include "quarnelite/memory.h"
#include "quarnelite/monitor.h"
#include "quarnelite/status.h"
#include "scratch_directory.h"

namespace {

// The text of a host string; the string is freed.
std::string Take(QNHostString string) {
  // The copy is made by length, not up to a terminator, and has to come before the free on the
  // next line, which ends the life of the text it reads.
  std::string text(QNHostStringText(string), QNHostStringLength(string));
  QNFreeHostString(string);
  return text;
}

// Deletes the storage object at the end of the scope.
struct Owned {
  // Takes over the handle; a caller that deletes it as well would delete the object twice.
  explicit Owned(QNStorageHandle handle) : h(handle) {}
  ~Owned() { DeleteQNStorage(h); }
  // Copying is barred because two holders of one handle would both delete it.
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  QNStorageHandle h;
};

// Binary mode keeps the bytes free of newline translation. A missing file gives an empty string
// just as an empty file does, so this cannot prove that a file is gone.
std::string FileBytes(const char* name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream is a temporary that closes at the end of the statement, so the bytes are in the file
// before the function returns.
void WriteFileBytes(const char* name, const std::string& bytes) {
  std::ofstream(name, std::ios::binary) << bytes;
}

class FlatStorageTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps GoogleTest from running the test body, so no test goes on
  // without a scratch directory.
  void SetUp() override { ASSERT_FALSE(scratch_.path().empty()); }
  ScratchDirectory scratch_;
};

// CRC-32 of "123456789": 0xCBF43926 in ZIP, whose complement the register
// holds.
const int32_t kCheckRegister = static_cast<int32_t>(0x340BC6D9u);

TEST_F(FlatStorageTest, DataRoundTripsWithItsCrcInMemoryAndOnDisk) {
  // One row for each kind of storage; the loop puts both through the same steps, so a difference
  // between memory and disk shows up as a failure under that row's label.
  struct Kind {
    const char* label;
    // A plain function pointer is enough because the lambdas capture nothing. Each pass makes its
    // own object.
    QNStorageHandle (*make)();
    int16_t type;
  } kinds[] = {
      {"memory", [] { return NewQNMemory("check.bin", nullptr, 0); }, QN_STORAGE_MEMORY},
      {"file", [] { return NewQNFile("check.bin"); }, QN_STORAGE_FILE},
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.label);
    Owned storage(kind.make());
    ASSERT_NE(storage.h, nullptr);
    EXPECT_EQ(QNStorageGetType(storage.h), kind.type);
    EXPECT_EQ(QNStorageIsOpen(storage.h), 0);

    ASSERT_EQ(QNStorageCreate(storage.h, -2), QN_SUCCESS);
    EXPECT_EQ(QNStorageIsOpen(storage.h), 1);
    QNStorageInitCrc32(storage.h, 0xFFFFFFFFu);
    EXPECT_EQ(QNStorageWriteBuffer(storage.h, "123456789", 9), 9);
    EXPECT_EQ(QNStorageTell(storage.h), 9);
    // The register is read without the final complement that ZIP applies, so it holds ~0xCBF43926
    // = 0x340BC6D9.
    EXPECT_EQ(QNStorageGetCrc32(storage.h), kCheckRegister);
    ASSERT_EQ(QNStorageClose(storage.h), QN_SUCCESS);
    EXPECT_EQ(QNStorageIsOpen(storage.h), 0);

    ASSERT_EQ(QNStorageOpen(storage.h), QN_SUCCESS);
    EXPECT_EQ(QNStorageGetSize(storage.h), 9);
    // The register gets the same seed again, so the read has to reach the check value from its own
    // nine bytes and not by carrying on from the write.
    QNStorageInitCrc32(storage.h, 0xFFFFFFFFu);
    // The read asks for 16 bytes and gets 9; the zeros left behind them end the string for the
    // comparison below.
    char back[16] = {};
    EXPECT_EQ(QNStorageReadBuffer(storage.h, back, sizeof back), 9);
    EXPECT_STREQ(back, "123456789");
    EXPECT_EQ(QNStorageGetCrc32(storage.h), kCheckRegister);
    EXPECT_EQ(QNStorageClose(storage.h), QN_SUCCESS);
  }
  // Looks past the storage functions at the file itself, which the second pass left on disk.
  EXPECT_EQ(FileBytes("check.bin"), "123456789");
}

TEST_F(FlatStorageTest, RecordsRoundTripInTheirByteOrders) {
  Owned storage(NewQNFile("records.bin"));
  ASSERT_EQ(QNStorageCreate(storage.h, -1), QN_SUCCESS);
  // Pk values are stored low byte first and Kw values high byte first: 0x1234 becomes 34 12, while
  // -0x5678, which is 0xA988 in 16 bits, becomes A9 88.
  EXPECT_EQ(QNStorageWritePkShort(storage.h, 0x1234), QN_SUCCESS);
  EXPECT_EQ(QNStorageWritePkLong(storage.h, -2), QN_SUCCESS);
  EXPECT_EQ(QNStorageWriteKwShort(storage.h, -0x5678), QN_SUCCESS);
  EXPECT_EQ(QNStorageWriteKwLong(storage.h, 0x01020304), QN_SUCCESS);
  // A string is stored as a Kw short with its length, then its characters without a terminator: 00
  // 02 'h' 'i'.
  EXPECT_EQ(QNStorageWriteString(storage.h, "hi"), QN_SUCCESS);
  EXPECT_EQ(QNStorageWriteChar(storage.h, 0x1FF), 255);  // the low byte
  ASSERT_EQ(QNStorageClose(storage.h), QN_SUCCESS);
  // The length 17 (2 + 4 + 2 + 4 + 4 + 1) must be given, since the literal contains a zero byte at
  // which a plain conversion would stop.
  EXPECT_EQ(FileBytes("records.bin"), std::string("\x34\x12\xFE\xFF\xFF\xFF\xA9\x88"
                                                  "\x01\x02\x03\x04\x00\x02hi\xFF",
                                                  17));

  // The reads below must follow the order of the writes, because the file holds no marks that tell
  // one record from the next.
  ASSERT_EQ(QNStorageOpen(storage.h), QN_SUCCESS);
  int16_t pkShort = 0, kwShort = 0, length = 0;
  int32_t pkLong = 0, kwLong = 0;
  EXPECT_EQ(QNStorageReadPkShort(storage.h, &pkShort), QN_SUCCESS);
  EXPECT_EQ(QNStorageReadPkLong(storage.h, &pkLong), QN_SUCCESS);
  EXPECT_EQ(QNStorageReadKwShort(storage.h, &kwShort), QN_SUCCESS);
  EXPECT_EQ(QNStorageReadKwLong(storage.h, &kwLong), QN_SUCCESS);
  // Reads the length in front of "hi"; the two characters are then taken one at a time.
  EXPECT_EQ(QNStorageReadKwShort(storage.h, &length), QN_SUCCESS);
  EXPECT_EQ(pkShort, 0x1234);
  EXPECT_EQ(pkLong, -2);
  EXPECT_EQ(kwShort, -0x5678);
  EXPECT_EQ(kwLong, 0x01020304);
  EXPECT_EQ(length, 2);
  EXPECT_EQ(QNStorageReadChar(storage.h), 'h');
  EXPECT_EQ(QNStorageReadChar(storage.h), 'i');
  EXPECT_EQ(QNStorageReadChar(storage.h), 255);  // 0xFF is a byte, not the end

  // The end of a disk file is not an error: the status stays as it was.
  EXPECT_EQ(QNStorageReadChar(storage.h), QN_END_OF_FILE);
  EXPECT_EQ(QNStorageGetStatusCode(storage.h), QN_SUCCESS);
  // The read at the end did not move the position, which still equals the file size.
  EXPECT_EQ(QNStorageTell(storage.h), 17);

  // Offset 1 is the high byte of the first record, 34 12, so the next character is 0x12.
  EXPECT_EQ(QNStorageSeek(storage.h, 1), QN_SUCCESS);
  EXPECT_EQ(QNStorageReadChar(storage.h), 0x12);
  // Offset 17 is just past the last byte, so there is nothing to load.
  EXPECT_EQ(QNStorageLoadBuffer(storage.h, 17), QN_END_OF_FILE);
  EXPECT_EQ(QNStorageClose(storage.h), QN_SUCCESS);
}

TEST_F(FlatStorageTest, WriteCharAfterAFailedFlushReturnsTheStatusCode) {
  Owned storage(NewQNFile("never.bin"));
  // Not open: the write has no buffer to flush into.
  EXPECT_EQ(QNStorageWriteChar(storage.h, 'a'), QN_LOGIC_ERROR);
  // The code is recorded in the object as well as returned.
  EXPECT_EQ(QNStorageGetStatusCode(storage.h), QN_LOGIC_ERROR);
}

TEST_F(FlatStorageTest, CreateTakesMinusTwoAsTheDefaultSize) {
  // A memory object's block shows the size Create was given: any negative
  // size gives 16,384 bytes, others their own.
  struct Case {
    int32_t size;
    int32_t block;
  } cases[] = {{-2, 16384}, {-1, 16384}, {100, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    Owned storage(NewQNMemory("sized.bin", nullptr, 0));
    ASSERT_EQ(QNStorageCreate(storage.h, c.size), QN_SUCCESS);
    // The cast holds only because NewQNMemory made this object; the handle of a disk file must not
    // be cast this way.
    EXPECT_EQ(static_cast<QNMemory*>(storage.h)->GetBlockSize(), c.block);
  }
}

TEST_F(FlatStorageTest, MemoryOfSizeZeroIgnoresTheAddressGiven) {
  // Declared ahead of both storage objects, so it is destroyed after them and the one that uses it
  // as its block never outlives it.
  char caller[32];
  // The fill makes a stray write visible: the object that was given size 0 must leave all 32 bytes
  // as 'x'.
  std::memset(caller, 'x', sizeof caller);
  Owned own(NewQNMemory("own.bin", caller, 0));
  ASSERT_EQ(QNStorageCreate(own.h, -1), QN_SUCCESS);
  EXPECT_EQ(QNStorageWriteBuffer(own.h, "data", 4), 4);
  ASSERT_EQ(QNStorageClose(own.h), QN_SUCCESS);
  const QNMemory* memory = static_cast<QNMemory*>(own.h);
  ASSERT_NE(memory->GetBlock(), nullptr);
  EXPECT_NE(static_cast<const void*>(memory->GetBlock()), static_cast<void*>(caller));
  EXPECT_EQ(std::string(caller, sizeof caller), std::string(sizeof caller, 'x'));

  // With a size the caller's block is used.
  Owned theirs(NewQNMemory("theirs.bin", caller, sizeof caller));
  ASSERT_EQ(QNStorageCreate(theirs.h, -2), QN_SUCCESS);
  EXPECT_EQ(QNStorageWriteBuffer(theirs.h, "data", 4), 4);
  ASSERT_EQ(QNStorageClose(theirs.h), QN_SUCCESS);
  // The four bytes land at the start of the caller's block, and the fifth still has its fill, so
  // nothing was written behind the data.
  EXPECT_EQ(std::string(caller, 5), "datax");
}

TEST_F(FlatStorageTest, StatusTextsAndErrorsTakenVerbatim) {
  Owned storage(NewQNMemory("status.bin", nullptr, 0));
  const char* fresh = QNStorageGetStatusString(storage.h);
  ASSERT_NE(fresh, nullptr);
  EXPECT_STREQ(fresh, QNStatus::TextOf(QN_SUCCESS));
  EXPECT_EQ(Take(QNStorageGetStatusStringVB(storage.h)), QNStatus::TextOf(QN_SUCCESS));
  EXPECT_EQ(QNStorageGetStatusCode(storage.h), QN_SUCCESS);

  // The detail must come back character for character. Expanded as a printf format, the %s, %d and
  // %n would each look for an argument that nobody passed.
  const char* text = "100%s done %d %n";
  EXPECT_EQ(QNStorageSetError(storage.h, QN_WRITE_ERROR, text), QN_WRITE_ERROR);
  EXPECT_EQ(QNStorageGetStatusCode(storage.h), QN_WRITE_ERROR);
  EXPECT_STREQ(QNStorageGetStatusDetail(storage.h), text);
  EXPECT_EQ(Take(QNStorageGetStatusDetailVB(storage.h)), text);
  // The status string follows from the code alone; the caller's own text appears only in the
  // detail.
  EXPECT_STREQ(QNStorageGetStatusString(storage.h), QNStatus::TextOf(QN_WRITE_ERROR));
  // The recorded error is sticky for the object's operations.
  EXPECT_EQ(QNStorageCreate(storage.h, -1), QN_WRITE_ERROR);

  // Clearing lets the same object work again: the Create that was refused above now succeeds.
  QNStorageClearError(storage.h);
  EXPECT_EQ(QNStorageGetStatusCode(storage.h), QN_SUCCESS);
  EXPECT_EQ(QNStorageCreate(storage.h, -1), QN_SUCCESS);
}

TEST_F(FlatStorageTest, NamesChangeAndReadBackInBothForms) {
  Owned storage(NewQNFile("Report.TXT"));
  EXPECT_STREQ(QNStorageGetName(storage.h), "Report.TXT");  // case kept
  QNStorageSetName(storage.h, "Data/Archive.ZIP");
  EXPECT_EQ(Take(QNStorageGetNameVB(storage.h)), "Data/Archive.ZIP");
  // Each change of name moves the former one into the old name, whether it comes from SetName here
  // or from ChangeExtension below.
  EXPECT_EQ(Take(QNStorageGetOldNameVB(storage.h)), "Report.TXT");

  EXPECT_STREQ(QNStorageChangeExtension(storage.h, ".bak"), "Data/Archive.bak");
  EXPECT_STREQ(QNStorageGetOldName(storage.h), "Data/Archive.ZIP");
  EXPECT_EQ(Take(QNStorageChangeExtensionVB(storage.h, ".zip")), "Data/Archive.zip");
  // Only the low byte of the character counts.
  EXPECT_STREQ(QNStorageChangeTrailingChar(storage.h, 0x100 + '$'), "Data/Archive.zi$");
  EXPECT_EQ(Take(QNStorageChangeTrailingCharVB(storage.h, '#')), "Data/Archive.zi#");
  // The name is now "Data/Archive.zi#": the star covers "Archive" and the question mark takes the
  // '#'. The next pattern fails because that last character is no longer 'p'.
  EXPECT_EQ(QNStorageWildCardMatch(storage.h, "Data/*.zi?"), 1);
  EXPECT_EQ(QNStorageWildCardMatch(storage.h, "*.zip"), 0);
  EXPECT_EQ(QNStorageWildCardMatch(storage.h, nullptr), 0);

  // A null name is stored as an empty one, so the getter still returns a string.
  QNStorageSetName(storage.h, nullptr);
  EXPECT_STREQ(QNStorageGetName(storage.h), "");
}

TEST_F(FlatStorageTest, ChangedNameThatCannotBeStoredIsNull) {
  Owned storage(NewQNMemory("name.txt", nullptr, 0));
  // The failure is armed just before the call it is meant for and switched off with 0 right after,
  // so that the checks and the next SetName do not run into it.
  qn::FailAllocationAfter(1);
  EXPECT_EQ(QNStorageChangeExtension(storage.h, ".dat"), nullptr);
  qn::FailAllocationAfter(0);
  // The failed change leaves the name empty; the former "name.txt" is not kept.
  EXPECT_STREQ(QNStorageGetName(storage.h), "");

  // The first half emptied the name, so the second needs a new one to change.
  QNStorageSetName(storage.h, "name");
  qn::FailAllocationAfter(1);
  QNHostString changed = QNStorageChangeTrailingCharVB(storage.h, '$');
  qn::FailAllocationAfter(0);
  // The VB form cannot show the failure as a null pointer as the plain form does; its text is
  // simply empty.
  EXPECT_EQ(Take(changed), "");
}

TEST_F(FlatStorageTest, NullHandlesGiveEmptyNamesAndNoChange) {
  // A null handle gives an empty string, whereas a failed allocation in the test above gives a
  // null pointer.
  EXPECT_STREQ(QNStorageChangeExtension(nullptr, ".x"), "");
  EXPECT_EQ(Take(QNStorageChangeTrailingCharVB(nullptr, '$')), "");
  EXPECT_EQ(Take(QNStorageGetOldNameVB(nullptr)), "");
  EXPECT_EQ(QNStorageGetSize(nullptr), -1);
  EXPECT_EQ(QNStorageTell(nullptr), -1);
  EXPECT_EQ(QNStorageGetType(nullptr), -1);
  EXPECT_EQ(QNStorageReadChar(nullptr), QN_ILLEGAL_PARAMETER);
  // The sevens are marks: a getter that stored zeros for a null handle would be caught.
  int16_t hour = 7, minute = 7, second = 7;
  QNStorageGetTime(nullptr, &hour, &minute, &second);
  EXPECT_EQ(hour, 7);  // nothing stored
}

TEST_F(FlatStorageTest, DiskFileRenamesThroughTheFlatFunctions) {
  WriteFileBytes("first.txt", "abc");
  Owned storage(NewQNFile("first.txt"));
  // The rename acts on the disk file and on the object's name together, so both are checked.
  EXPECT_EQ(QNStorageRename(storage.h, "second.txt", 0), QN_SUCCESS);
  EXPECT_STREQ(QNStorageGetName(storage.h), "second.txt");
  EXPECT_EQ(FileBytes("second.txt"), "abc");
  // No name is passed: the object goes back to the old name that the rename left behind.
  EXPECT_EQ(QNStorageUnRename(storage.h, 0), QN_SUCCESS);
  EXPECT_STREQ(QNStorageGetName(storage.h), "first.txt");
  EXPECT_EQ(QNStorageRenameToBackup(storage.h, 1), QN_SUCCESS);
  EXPECT_STREQ(QNStorageGetName(storage.h), "first.bak");
  EXPECT_EQ(FileBytes("first.bak"), "abc");
  EXPECT_EQ(QNStorageDelete(storage.h), QN_SUCCESS);
  // Opening the file is the test here, since FileBytes would return an empty string for a missing
  // file.
  EXPECT_FALSE(std::ifstream("first.bak").good());
}

// Calendar values as people write them: the full year, and months from 1.
struct Stamp {
  int16_t year, month, day, hour, minute, second;
};

// struct tm counts years from 1900 and months from 0, so 2001 and 2 become 101 and 1. GetStamp
// returns the values unshifted, which lets a test compare what it set with what it reads.
void SetStamp(QNStorageHandle storage, const Stamp& s) {
  struct tm calendar = {};
  calendar.tm_year = s.year - 1900;
  calendar.tm_mon = s.month - 1;
  calendar.tm_mday = s.day;
  calendar.tm_hour = s.hour;
  calendar.tm_min = s.minute;
  calendar.tm_sec = s.second;
  QNStorageSetTimeDateFromStruc(storage, &calendar);
}

Stamp GetStamp(QNStorageHandle storage) {
  Stamp s = {};
  // The flat date functions take month, day, year, which is not the order of the fields in Stamp.
  QNStorageGetDate(storage, &s.month, &s.day, &s.year);
  QNStorageGetTime(storage, &s.hour, &s.minute, &s.second);
  return s;
}

// The checks are not fatal, so one wrong stamp reports each field that differs.
void ExpectStamp(const Stamp& got, const Stamp& want) {
  EXPECT_EQ(got.year, want.year);
  EXPECT_EQ(got.month, want.month);
  EXPECT_EQ(got.day, want.day);
  EXPECT_EQ(got.hour, want.hour);
  EXPECT_EQ(got.minute, want.minute);
  EXPECT_EQ(got.second, want.second);
}

// Each setter replaces its half of the stamp and keeps the other, also for
// stamps the C library's record cannot show (before 1970).
TEST_F(FlatStorageTest, SplitSettersKeepTheOtherHalf) {
  struct Case {
    const char* label;
    Stamp start;
  } cases[] = {
      {"2001", {2001, 2, 3, 4, 5, 6}},
      {"2099", {2099, 12, 31, 23, 59, 58}},
      {"1965", {1965, 3, 4, 10, 20, 30}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Owned storage(NewQNMemory("stamp", nullptr, 0));
    SetStamp(storage.h, c.start);
    ExpectStamp(GetStamp(storage.h), c.start);

    // Date first, then time; the second half of the loop starts afresh and goes the other way
    // round, so each setter is tried on an untouched stamp and on a half changed one.
    QNStorageSetDate(storage.h, 7, 14, 1989);
    ExpectStamp(GetStamp(storage.h), {1989, 7, 14, c.start.hour, c.start.minute, c.start.second});
    // The odd second comes back as 3, so the stamp is finer than the two-second steps of DOS time.
    QNStorageSetTime(storage.h, 1, 2, 3);
    ExpectStamp(GetStamp(storage.h), {1989, 7, 14, 1, 2, 3});

    SetStamp(storage.h, c.start);
    QNStorageSetTime(storage.h, 22, 33, 44);
    ExpectStamp(GetStamp(storage.h), {c.start.year, c.start.month, c.start.day, 22, 33, 44});
    QNStorageSetDate(storage.h, 1, 2, 1960);
    ExpectStamp(GetStamp(storage.h), {1960, 1, 2, 22, 33, 44});
  }
}

TEST_F(FlatStorageTest, StampConvertsToKnownValues) {
  Owned storage(NewQNMemory("stamp", nullptr, 0));
  // A new object has no valid stamp until one is set.
  EXPECT_EQ(QNStorageValidTimeDate(storage.h), 0);

  SetStamp(storage.h, {2001, 2, 3, 4, 5, 6});
  EXPECT_EQ(QNStorageValidTimeDate(storage.h), 1);
  // These are the seconds for 2001-02-03 04:05:06 read as UTC; no local time zone enters.
  EXPECT_EQ(QNStorageGetUnixTime(storage.h), 981173106);
  EXPECT_EQ(QNStorageToJulian(storage.h), 2451944);
  // DOS time counts seconds in twos, so 6 is stored as 3; the DOS year counts from 1980, so 2001
  // is stored as 21.
  EXPECT_EQ(QNStorageGetDosTime(storage.h), (4 << 11) | (5 << 5) | 3);
  EXPECT_EQ(QNStorageGetDosDate(storage.h), (21 << 9) | (2 << 5) | 3);
  struct tm calendar = {};
  QNStorageGetStrucFromTimeDate(storage.h, &calendar);
  EXPECT_EQ(calendar.tm_year, 101);
  EXPECT_EQ(calendar.tm_mon, 1);
  EXPECT_EQ(calendar.tm_wday, 6);  // a Saturday

  // February 2001 has 28 days: 25 days lead from the 3rd to the 28th, and the other 5 to March 5.
  QNStorageFromJulian(storage.h, 2451944 + 30);  // the date moves, the time stays
  ExpectStamp(GetStamp(storage.h), {2001, 3, 5, 4, 5, 6});

  // Two seconds before 946684800, the start of 2000 in UTC, so a slip of a few seconds or any zone
  // offset would change the year.
  QNStorageSetTimeDateFromUnix(storage.h, 946684798);
  ExpectStamp(GetStamp(storage.h), {1999, 12, 31, 23, 59, 58});
}

// The extreme days of the 32-bit argument take the first and last dates the
// stamp can hold, without overflow.
TEST_F(FlatStorageTest, JulianDaysAtTheEndsOfTheRangeSaturate) {
  Owned storage(NewQNMemory("stamp", nullptr, 0));
  SetStamp(storage.h, {2001, 2, 3, 4, 5, 6});
  QNStorageFromJulian(storage.h, INT32_MIN);
  EXPECT_EQ(QNStorageToJulian(storage.h), -32044);
  QNStorageFromJulian(storage.h, INT32_MAX);
  EXPECT_EQ(QNStorageToJulian(storage.h), 13689325);
  struct tm calendar = {};
  // Adding 1900 to this year would overflow 32 bits. The year is held at 32767 while month and day
  // stay January 1, which is 364 days before the last date because 32767 is not a leap year.
  calendar.tm_year = INT32_MAX;
  calendar.tm_mday = 1;
  QNStorageSetTimeDateFromStruc(storage.h, &calendar);
  EXPECT_EQ(QNStorageToJulian(storage.h), 13689325 - 364);  // 32767-01-01
}

TEST_F(FlatStorageTest, AttributesReadFromThePackedWord) {
  struct Case {
    uint16_t packed;
    int16_t readOnly, system, hidden, archive, directory;
    uint16_t back;
  } cases[] = {
      {0x0000, 0, 0, 0, 0, 0, 0x0000},      {0x0001, -1, 0, 0, 0, 0, 0x0001},
      {0x0002, 0, -1, 0, 0, 0, 0x0002},     {0x0004, 0, 0, -1, 0, 0, 0x0004},
      {0x0008, 0, 0, 0, -1, 0, 0x0008},     {0x4000, 0, 0, 0, 0, -1, 0x4000},
      {0xFFFF, -1, -1, -1, -1, -1, 0x7FFF},  // bit 15 is not part of the set
  };
  Owned storage(NewQNMemory("atts", nullptr, 0));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.packed);
    // One object serves all rows, so each packed word must replace the one before: after 0x0001,
    // the row 0x0002 expects read-only to be clear again.
    QNStorageSetFromPackedAtts(storage.h, c.packed);
    // The getters return -1 for a set attribute and 0 for a clear one, so comparing them with 1
    // would fail.
    EXPECT_EQ(QNStorageReadOnly(storage.h), c.readOnly);
    EXPECT_EQ(QNStorageSystem(storage.h), c.system);
    EXPECT_EQ(QNStorageHidden(storage.h), c.hidden);
    EXPECT_EQ(QNStorageArchive(storage.h), c.archive);
    EXPECT_EQ(QNStorageDirectory(storage.h), c.directory);
    // The word keeps bits that have no getter here: 0xFFFF comes back as 0x7FFF, with bits 4 to 13
    // still set.
    EXPECT_EQ(QNStoragePackedAttributes(storage.h), c.back);
  }
}

// Counts the progress reports it receives.
class CountingMonitor : public QNMonitor {
 public:
  CountingMonitor() : QNMonitor(QN_MONITOR_OBJECT) {}
  int reports = 0;

 protected:
  // Neither argument matters to the count, so they stay unnamed or unused.
  void Progress(int32_t, QNStorage&) override { ++reports; }
};

TEST_F(FlatStorageTest, AttachedMonitorHearsEachBufferUntilRemoved) {
  // Declared before the storage object and so destroyed after it; the object holds only a pointer
  // to the monitor.
  CountingMonitor monitor;
  Owned storage(NewQNMemory("watched", nullptr, 0));
  QNStorageSetMonitor(storage.h, &monitor);
  ASSERT_EQ(QNStorageCreate(storage.h, -1), QN_SUCCESS);
  EXPECT_EQ(QNStorageWriteChar(storage.h, 'a'), 'a');
  EXPECT_EQ(QNStorageFlushBuffer(storage.h), QN_SUCCESS);
  // Writing and flushing one character makes exactly one report; the Close after the removal must
  // not add to it.
  EXPECT_EQ(monitor.reports, 1);
  QNStorageSetMonitor(storage.h, nullptr);
  EXPECT_EQ(QNStorageClose(storage.h), QN_SUCCESS);
  EXPECT_EQ(monitor.reports, 1);
}

TEST(FlatLibraryTextTest, CopyrightIsTwoLinesInBothForms) {
  const std::string text = QNReadCopyright();
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  // Two newlines, the last of them at the very end, mean exactly two complete lines.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
  EXPECT_EQ(Take(QNReadCopyrightVB()), text);
}

// The second line names the holders and the licence that LICENSE holds.
TEST(FlatLibraryTextTest, CopyrightNamesTheMitLicence) {
  const std::string text = QNReadCopyright();
  // Without a newline, npos + 1 wraps to 0 and the whole text is kept, so the checks below fail
  // with the text shown instead of substr throwing.
  const std::string second = text.substr(text.find('\n') + 1);
  // With position 0, rfind tries only the start of the line, which makes it a prefix test.
  EXPECT_EQ(second.rfind("Copyright (c) ", 0), 0u) << second;
  EXPECT_NE(second.find("The Quarnelite developers"), std::string::npos) << second;
  EXPECT_NE(second.find("MIT licence"), std::string::npos) << second;
  EXPECT_EQ(second.find("All rights reserved"), std::string::npos) << second;
}

}  // namespace
