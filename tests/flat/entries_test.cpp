// Flat entry functions: how entries join lists, what they own, their marks
// and comments, and what a directory read gives them.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "archive/zip_format.h"
#include "flat/flat_helpers.h"
#include "forged_names.h"
#include "quarnelite/flat.h"
#include "quarnelite/memory.h"
#include "scratch_directory.h"

namespace {

using flattest::BytesOf;
using flattest::CentralField;
using flattest::MemoryOver;
using flattest::Take;
namespace zip = qn::zip;

// A list without toolkit, deleted with the test.
struct ListFixture : testing::Test {
  // Entries that join this list are not deleted by the tests one by one; they go with it in the
  // destructor. Only an entry outside the list, or one a test removes early, is deleted by hand.
  QNEntryListHandle list = NewQNEntryList(nullptr, nullptr);
  ~ListFixture() override { DeleteQNEntryList(list); }
};

using EntryTest = ListFixture;

TEST_F(EntryTest, OnlyEntriesWithAStorageObjectJoinTheList) {
  // The unique_ptr keeps ownership because creation fails on the null list: a failed call leaves
  // the storage to its caller, and taking it over would delete it twice.
  std::unique_ptr<QNMemory> kept(new QNMemory("kept"));
  EXPECT_EQ(NewQNEntry(nullptr, kept.get(), nullptr, nullptr), nullptr);

  // Without storage the entry is in no list; deleting it deletes its engine.
  QNEntryHandle loose = NewQNEntry(list, nullptr, NewQNCopyCompressor(), nullptr);
  ASSERT_NE(loose, nullptr);
  EXPECT_EQ(QNEntryListGetFirstEntry(list), nullptr);
  DeleteQNEntry(loose);

  QNEntryHandle first = NewQNEntry(list, new QNMemory("first"), nullptr, nullptr);
  QNEntryHandle second = NewQNEntry(list, new QNMemory("second"), nullptr, nullptr);
  EXPECT_EQ(QNEntryListGetFirstEntry(list), first);
  EXPECT_EQ(QNEntryGetNextEntry(first), second);
  EXPECT_EQ(QNEntryGetNextEntry(second), nullptr);
  // A fresh entry starts out marked. Its compressed size, position and ratio are -1 until it
  // belongs to an archive, which keeps "unknown" apart from a real 0.
  EXPECT_EQ(QNEntryGetMark(second), 1);
  EXPECT_EQ(QNEntryGetCompressedSize(second), -1);
  EXPECT_EQ(QNEntryGetCompressedPosition(second), -1);
  EXPECT_EQ(QNEntryCompressionRatio(second), -1);

  DeleteQNEntry(first);  // unlinks it
  // The head has moved on to the second entry. Had the first stayed linked, the fixture's
  // destructor would reach an entry that is already deleted.
  EXPECT_EQ(QNEntryListGetFirstEntry(list), second);
}

TEST_F(EntryTest, MarksAreStoredAsGiven) {
  QNEntryHandle entry = NewQNEntry(list, new QNMemory("e"), nullptr, nullptr);
  QNEntryClearMark(entry);
  EXPECT_EQ(QNEntryGetMark(entry), 0);
  // A negative value comes back unchanged, so the mark is kept as a number and not reduced to 0 or
  // 1. QNEntrySetMark then overwrites it with exactly 1.
  QNEntrySetMarkState(entry, -7);
  EXPECT_EQ(QNEntryGetMark(entry), -7);
  QNEntrySetMark(entry);
  EXPECT_EQ(QNEntryGetMark(entry), 1);
}

// A setter hands the old object back to the caller: it must still be alive
// (the sanitizer build would see a use after free), and the entry deletes
// only what it holds at the end.
TEST_F(EntryTest, SettersReplaceWithoutDeleting) {
  QNEntryHandle entry =
      NewQNEntry(list, new QNMemory("old"), NewQNCopyCompressor(), NewQNCopyDecompressor());
  // The old handles must be fetched before the setters run, since afterwards the getters return
  // the new objects and the old ones could no longer be reached for deletion.
  QNStorageHandle oldStorage = QNEntryGetStorage(entry);
  QNCompressorHandle oldCompressor = QNEntryGetCompressor(entry);
  QNDecompressorHandle oldDecompressor = QNEntryGetDecompressor(entry);

  QNStorageHandle newStorage = new QNMemory("new");
  QNEntrySetStorage(entry, newStorage);
  QNCompressorHandle newCompressor = NewQNPkCompressor(-2, -2, -2);
  QNEntrySetCompressor(entry, newCompressor);
  QNDecompressorHandle newDecompressor = NewQNPkDecompressor();
  QNEntrySetDecompressor(entry, newDecompressor);
  EXPECT_EQ(QNEntryGetStorage(entry), newStorage);
  EXPECT_EQ(QNEntryGetCompressor(entry), newCompressor);
  EXPECT_EQ(QNEntryGetDecompressor(entry), newDecompressor);

  EXPECT_STREQ(oldStorage->name.GetSafeName(), "old");
  EXPECT_EQ(QNCompressorGetTypeCode(oldCompressor), QN_COMPRESSION_COPY);
  EXPECT_EQ(QNDecompressorGetTypeCode(oldDecompressor), QN_COMPRESSION_COPY);
  // The three replaced objects belong to the test by now. The three new ones must not be deleted
  // here, because the entry takes them along when the fixture deletes the list.
  delete oldStorage;
  DeleteQNCompressor(oldCompressor);
  DeleteQNDecompressor(oldDecompressor);
}

TEST_F(EntryTest, DuplicateComparesWithTheOtherMarkedEntries) {
  QNEntryHandle first = NewQNEntry(list, new QNMemory("same.txt"), nullptr, nullptr);
  QNEntryHandle second = NewQNEntry(list, new QNMemory("same.txt"), nullptr, nullptr);
  NewQNEntry(list, new QNMemory("other.txt"), nullptr, nullptr);
  // The third entry is marked too but has another name, so it does not count. The first entry is
  // itself in the list, yet is not taken for its own duplicate, as the 0 below shows once the
  // second is unmarked.
  EXPECT_EQ(QNEntryDuplicate(first, list), 1);
  QNEntryClearMark(second);
  EXPECT_EQ(QNEntryDuplicate(first, list), 0);
}

TEST_F(EntryTest, ANullCommentIsAnEmptyCommentNotNone) {
  QNEntryHandle entry = NewQNEntry(list, new QNMemory("e"), nullptr, nullptr);
  EXPECT_EQ(QNEntryGetComment(entry), nullptr);
  // The host-string form gives an empty string where the plain form gives null, so only the plain
  // form can tell a missing comment from an empty one.
  EXPECT_EQ(Take(QNEntryGetCommentVB(entry)), "");
  EXPECT_EQ(QNEntrySetComment(entry, "a note"), QN_SUCCESS);
  EXPECT_STREQ(QNEntryGetComment(entry), "a note");
  EXPECT_EQ(Take(QNEntryGetCommentVB(entry)), "a note");
  EXPECT_EQ(QNEntrySetComment(entry, nullptr), QN_SUCCESS);
  ASSERT_NE(QNEntryGetComment(entry), nullptr);
  EXPECT_STREQ(QNEntryGetComment(entry), "");
}

// Written through handles into memory, then read back: comments, CRC
// registers and positions as the directory holds them.
TEST(EntryDirectoryTest, ReadEntriesCarryTheDirectorysFields) {
  QNEntryListHandle list = NewQNEntryList(nullptr, nullptr);
  // 3000 equal bytes compress to very little, which the ratio check at the end of the loop relies
  // on.
  const std::string data(3000, 'z');
  const struct {
    const char* name;
    const char* comment;  // set through QNEntrySetComment
    bool setComment;
  } kEntries[] = {{"none.txt", nullptr, false}, {"null.txt", nullptr, true},
                  {"note.txt", "kept", true}};
  // The memory objects are built over these strings, so the array has to live until the list is
  // deleted.
  std::string sources[3];
  for (int i = 0; i < 3; ++i) {
    // Appending the name makes each entry's data, and so its CRC-32, different; fields mixed up
    // between entries would then show.
    sources[i] = data + kEntries[i].name;
    QNEntryHandle entry =
        NewQNEntry(list, MemoryOver(sources[i], kEntries[i].name), NewQNPkCompressor(-2, -2, -2),
                   nullptr);
    if (kEntries[i].setComment) QNEntrySetComment(entry, kEntries[i].comment);
  }
  QNMemory* output = new QNMemory("ARCHIVE.ZIP");
  QNArchiveHandle writer = NewQNPkArchiveFromStorage(output);
  // On success the result is the number of entries written, not a status code.
  ASSERT_EQ(QNArchiveCreate(writer, list), 3) << QNArchiveGetStatusDetail(writer);
  // The bytes are copied out before the storage goes. Deleting an archive made from a storage
  // object leaves that object alone, so the test deletes it separately.
  std::string bytes = BytesOf(*output);
  DeleteQNArchive(writer);
  delete output;
  DeleteQNEntryList(list);

  QNMemory* input = MemoryOver(bytes);
  QNArchiveHandle reader = NewQNPkArchiveFromStorage(input);
  QNEntryListHandle read = NewQNListPkDecompressFileTools(nullptr);
  ASSERT_EQ(QNArchiveReadDirectory(reader, read), QN_SUCCESS);
  // The entry whose comment was never set reads back like the one set to null: both have an empty
  // comment, not a null one.
  const char* const kReadComments[] = {"", "", "kept"};
  int index = 0;
  for (QNEntryHandle e = QNEntryListGetFirstEntry(read); e; e = QNEntryGetNextEntry(e), ++index) {
    SCOPED_TRACE(kEntries[index].name);
    const uint32_t crcField = CentralField(bytes, index, zip::kCentralCrc32, 4);
    // The entry keeps the CRC register before its final inversion, while the archive holds the
    // finished value. For example, a field of 0x352441C2 is held as 0xCADBBE3D.
    EXPECT_EQ(QNEntryGetCrc32(e), static_cast<int32_t>(~crcField));
    // The compressed position is the offset of the entry's local header, so adding the field
    // offset reaches the second copy of the CRC-32.
    EXPECT_EQ(static_cast<uint32_t>(~QNEntryGetCrc32(e)),
              archivetest::Field(bytes, QNEntryGetCompressedPosition(e) + zip::kLocalCrc32, 4));
    EXPECT_EQ(CentralField(bytes, index, zip::kCentralCommentLength, 2),
              std::strlen(kReadComments[index]));
    ASSERT_NE(QNEntryGetComment(e), nullptr);
    EXPECT_STREQ(QNEntryGetComment(e), kReadComments[index]);
    EXPECT_EQ(QNEntryGetCompressedSize(e),
              static_cast<int32_t>(CentralField(bytes, index, zip::kCentralCompressedSize, 4)));
    // The lower bound also rules out the -1 of an entry without a compressed size.
    EXPECT_GE(QNEntryCompressionRatio(e), 0);
    EXPECT_LT(QNEntryCompressionRatio(e), 10);
  }
  // A list that ended early would pass the loop unnoticed without this count.
  EXPECT_EQ(index, 3);

  // The empty comments read back are written back with length 0.
  const std::string before = bytes;
  ASSERT_EQ(QNArchiveWriteDirectory(reader, read), QN_SUCCESS) << QNArchiveGetStatusDetail(reader);
  EXPECT_EQ(bytes, before);
  DeleteQNEntryList(read);
  DeleteQNArchive(reader);
  delete input;
}

// The stored and decoded names through handles, and which entries the safe
// rewriting changed; entries not read from an archive have neither name.
TEST(EntryNamesFlatTest, ReadEntriesCarryTheirStoredAndDecodedNames) {
  ScratchDirectory scratch;
  ASSERT_FALSE(scratch.path().empty());
  namespace fn = forgednames;
  ASSERT_TRUE(fn::Forge(
      "names.zip", {{fn::kFat, 0, "caf\x82.txt", {}, ""}, {fn::kUnix, 0, "../up.txt", {}, ""}}));
  QNArchiveHandle reader = NewQNPkArchive("names.zip");
  QNEntryListHandle read = NewQNListPkDecompressFileTools(nullptr);
  ASSERT_EQ(QNArchiveReadDirectory(reader, read), QN_SUCCESS) << QNArchiveGetStatusDetail(reader);
  // Byte 0x82 is é in the DOS code page and becomes C3 A9 in UTF-8. Decoding alone does not count
  // as made safe, so that flag stays 0; dropping "../" sets it to 1.
  const struct {
    const char* stored;
    const char* decoded;
    const char* safe;
    int16_t madeSafe;
  } kExpected[] = {{"caf\x82.txt", "caf\xc3\xa9.txt", "caf\xc3\xa9.txt", 0},
                   {"../up.txt", "../up.txt", "up.txt", 1}};
  QNEntryHandle entry = QNEntryListGetFirstEntry(read);
  for (const auto& expected : kExpected) {
    SCOPED_TRACE(expected.safe);
    // Stops the test before a null entry is used if the directory gave fewer entries than
    // expected.
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(QNEntryGetStoredName(entry), expected.stored);
    EXPECT_EQ(Take(QNEntryGetStoredNameVB(entry)), expected.stored);
    EXPECT_STREQ(QNEntryGetDecodedName(entry), expected.decoded);
    EXPECT_EQ(Take(QNEntryGetDecodedNameVB(entry)), expected.decoded);
    // The storage object carries the safe name, while the entry still reports the stored and
    // decoded names with their "../".
    EXPECT_STREQ(QNEntryGetStorage(entry)->name.GetSafeName(), expected.safe);
    EXPECT_EQ(QNEntryNameWasMadeSafe(entry), expected.madeSafe);
    entry = QNEntryGetNextEntry(entry);
  }
  DeleteQNEntryList(read);
  DeleteQNArchive(reader);

  QNEntryListHandle made = NewQNEntryList(nullptr, nullptr);
  QNEntryHandle fresh = NewQNEntry(made, new QNMemory("fresh"), nullptr, nullptr);
  EXPECT_EQ(QNEntryGetStoredName(fresh), nullptr);
  EXPECT_EQ(QNEntryGetDecodedName(fresh), nullptr);
  EXPECT_EQ(Take(QNEntryGetStoredNameVB(fresh)), "");
  EXPECT_EQ(QNEntryNameWasMadeSafe(fresh), 0);
  DeleteQNEntryList(made);
}

}  // namespace
