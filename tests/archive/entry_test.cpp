// QNEntry: ring membership and ownership, Duplicate's case rules, comments
// and the compression ratio.
#include "quarnelite/entry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/list_helpers.h"
#include "foundation/allocator.h"
#include "quarnelite/entrylist.h"
#include "quarnelite/memory.h"

using listtest::AddEntry;
using listtest::EntryAt;
using listtest::NamesOf;

namespace {

// The tests share this fixture. GoogleTest builds a new one for each test, so each starts with an
// empty list, a null monitor and an empty toolkit, and the entries in it are those the test makes
// itself. Entries with storage are linked into the list and deleted with it, so most tests never
// free what they add.
class EntryTest : public ::testing::Test {
 protected:
  QNEntryList list{nullptr, QNToolKit()};
};

// The entry looked at is the second one, so it also shows that new entries go to the end. Its
// successor reads as null although the entries form a ring, which is what lets callers loop until
// null.
TEST_F(EntryTest, NewEntryIsMarkedLastAndHasNoArchiveFigures) {
  AddEntry(list, "first");
  QNEntry* entry = AddEntry(list, "second");
  EXPECT_EQ(EntryAt(list, 1), entry);
  EXPECT_EQ(entry->GetNextEntry(), nullptr);
  EXPECT_EQ(entry->GetMark(), 1);
  EXPECT_EQ(entry->GetCompressedSize(), -1);
  EXPECT_EQ(entry->GetCompressedPosition(), -1);
  EXPECT_EQ(entry->GetComment(), nullptr);
}

// Linking is decided when the entry is constructed. Giving it storage later does not link it, so
// the test has to delete it itself.
TEST_F(EntryTest, EntryWithoutStorageStaysOutOfTheList) {
  QNEntry* loose = new QNEntry(list, nullptr, nullptr, nullptr);
  EXPECT_EQ(list.GetFirstEntry(), nullptr);
  loose->SetStorage(new QNMemory("late"));
  AddEntry(list, "linked");
  EXPECT_EQ(NamesOf(list), std::vector<std::string>{"linked"});
  EXPECT_EQ(loose->GetNextEntry(), nullptr);
  delete loose;  // not the list's: deleting it leaves the list alone
  EXPECT_EQ(NamesOf(list), std::vector<std::string>{"linked"});
}

TEST_F(EntryTest, DeletingEntriesKeepsTheOthersInOrder) {
  AddEntry(list, "a");
  QNEntry* middle = AddEntry(list, "b");
  AddEntry(list, "c");
  delete middle;
  EXPECT_EQ(NamesOf(list), (std::vector<std::string>{"a", "c"}));
  // Index 0 is deleted twice: the first call removes "a" and makes "c" the new front, the second
  // removes "c" and empties the list.
  delete EntryAt(list, 0);
  delete EntryAt(list, 0);
  EXPECT_EQ(list.GetFirstEntry(), nullptr);
}

// The watched storage sets the flag in its destructor, which proves that deleting the entry also
// deletes its storage.
TEST_F(EntryTest, EntryDeletesWhatItOwns) {
  bool destroyed = false;
  QNEntry* entry = new QNEntry(list, new listtest::WatchedMemory("x", &destroyed),
                               new QNCopyCompressor(), new QNCopyDecompressor());
  entry->SetComment("note");
  delete entry;  // the sanitizer build sees a leaked engine or comment
  EXPECT_TRUE(destroyed);
}

// A setter replaces the pointer without deleting the old object. Ownership of it goes back to the
// caller, who must have kept the pointer, as `old` does here.
TEST_F(EntryTest, SetterHandsTheOldObjectBack) {
  bool destroyed = false;
  QNStorage* old = new listtest::WatchedMemory("old", &destroyed);
  QNEntry* entry = new QNEntry(list, old, nullptr, nullptr);
  entry->SetStorage(new QNMemory("new"));
  delete entry;
  EXPECT_FALSE(destroyed);
  delete old;
}

// The result is 1 or 0, not a number of matches. An entry never counts as its own duplicate, so
// "other", present once, gives 0.
TEST_F(EntryTest, DuplicateSkipsItselfAndUnmarkedEntries) {
  QNEntry* first = AddEntry(list, "same");
  QNEntry* second = AddEntry(list, "same");
  EXPECT_EQ(first->Duplicate(list), 1);
  second->ClearMark();
  EXPECT_EQ(first->Duplicate(list), 0);
  second->SetMarkState(-7);  // any nonzero mark counts
  EXPECT_EQ(first->Duplicate(list), 1);
  AddEntry(list, "other");
  EXPECT_EQ(EntryAt(list, 2)->Duplicate(list), 0);
}

// An asking entry with QN_MIXED compares exactly, while the other policies ignore case. QN_UPPER
// stores "x" as "X" and still matches a mixed "x". Length counts as well: a trailing space or a
// longer name with the same beginning is no match.
TEST_F(EntryTest, DuplicateFollowsTheCasePolicyOfTheAskingEntry) {
  struct Case {
    QNCase askingPolicy;
    const char* askingName;
    QNCase otherPolicy;
    const char* otherName;
    int16_t expected;
  } cases[] = {
      {QN_LOWER, "A.TXT", QN_MIXED, "A.TXT", 1},  // stored as 'a.txt'
      {QN_MIXED, "A.TXT", QN_LOWER, "A.TXT", 0},  // 'A.TXT' against 'a.txt'
      {QN_MIXED, "a.txt", QN_LOWER, "A.TXT", 1},
      {QN_MIXED_NOCASE, "Read.Me", QN_MIXED, "READ.ME", 1},
      {QN_UPPER, "x", QN_MIXED, "x", 1},
      {QN_MIXED, "x", QN_MIXED, "X", 0},
      {QN_MIXED, "x", QN_MIXED, "x ", 0},
      {QN_MIXED_NOCASE, "ab", QN_MIXED, "abc", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.askingName) + " / " + c.otherName);
    // Each case gets its own list, otherwise entries left by earlier cases could match.
    QNEntryList names(nullptr, QNToolKit());
    QNEntry* asking = AddEntry(names, c.askingName, c.askingPolicy);
    AddEntry(names, c.otherName, c.otherPolicy);
    EXPECT_EQ(asking->Duplicate(names), c.expected);
  }
}

// The asking entry need not belong to the list it asks. Its own list gives 0 because it holds
// nothing but the entry itself.
TEST_F(EntryTest, DuplicateAsksAnotherList) {
  QNEntryList other(nullptr, QNToolKit());
  AddEntry(other, "shared");
  QNEntry* entry = AddEntry(list, "shared");
  EXPECT_EQ(entry->Duplicate(other), 1);
  EXPECT_EQ(entry->Duplicate(list), 0);
}

TEST_F(EntryTest, SetCommentCopiesReplacesAndClears) {
  QNEntry* entry = AddEntry(list, "e");
  std::string text = "first comment";
  EXPECT_EQ(entry->SetComment(text.c_str()), QN_SUCCESS);
  // Changing the caller's buffer after the call shows that the entry holds its own copy.
  text[0] = 'X';
  EXPECT_STREQ(entry->GetComment(), "first comment");
  // An empty comment is still a comment and reads back as "". Only a null argument removes it.
  EXPECT_EQ(entry->SetComment(""), QN_SUCCESS);
  EXPECT_STREQ(entry->GetComment(), "");
  EXPECT_EQ(entry->SetComment(nullptr), QN_SUCCESS);
  EXPECT_EQ(entry->GetComment(), nullptr);
  EXPECT_EQ(list.status.GetStatusCode(), QN_SUCCESS);
}

TEST_F(EntryTest, CommentThatCannotBeStoredIsTheListsError) {
  QNEntry* entry = AddEntry(list, "notes.txt");
  entry->SetComment("old");
  // The next allocation fails, which is the copy of the new text. The old comment is gone by then,
  // so a failed call leaves the entry with no comment instead of the old one.
  qn::FailAllocationAfter(1);
  EXPECT_EQ(entry->SetComment("new"), QN_MEMORY_ALLOCATION_FAILURE);
  qn::FailAllocationAfter(0);
  EXPECT_EQ(entry->GetComment(), nullptr);
  EXPECT_EQ(list.status.GetStatusCode(), QN_MEMORY_ALLOCATION_FAILURE);
  EXPECT_STREQ(list.status.GetStatusDetail(),
               "Failed to allocate memory when adding comment to storage object notes.txt");
}

TEST_F(EntryTest, CompressionRatio) {
  // The ratio is compressedSize * 100 / size with the fraction dropped: 201 of 200 is 100.5 and
  // gives 100, 1 of 3 gives 33. A size or compressed size of zero or less gives -1, for unknown.
  struct Case {
    int32_t size;
    int32_t compressedSize;
    int16_t expected;
  } cases[] = {
      {1000, 400, 40},
      {200, 201, 100},
      {10, 11, 110},
      {4096, 4096, 100},
      {3, 1, 33},
      {1000, -1, -1},  // not yet in an archive
      {1000, 0, -1},
      {0, 10, -1},
      {-1, 10, -1},
      {2000000000, 1000000000, 50},  // the product with 100 needs more than 32 bits
      {100000000, 90000000, 90},
      {1, 2000000000, 32767},  // beyond 16 bits: the largest value, not a wrapped one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.compressedSize) + " of " + std::to_string(c.size));
    QNEntryList ratios(nullptr, QNToolKit());
    listtest::TestEntry* entry =
        new listtest::TestEntry(ratios, new QNMemory("r"), nullptr, nullptr);
    // The size is set directly on the storage, so sizes of billions of bytes need no data behind
    // them.
    entry->GetStorage()->size = c.size;
    entry->SetCompressedSize(c.compressedSize);
    EXPECT_EQ(entry->CompressionRatio(), c.expected);
  }
}

TEST_F(EntryTest, CompressionRatioWithoutStorageIsUnknown) {
  // The entry can live on the stack because it has no storage and is therefore not linked. A
  // linked one would be deleted by the list as well.
  listtest::TestEntry entry(list, nullptr, nullptr, nullptr);
  entry.SetCompressedSize(10);
  EXPECT_EQ(entry.CompressionRatio(), -1);
}

}  // namespace
