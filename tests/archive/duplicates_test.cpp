// UnmarkDuplicates: which entry of a group keeps its mark, the errors left
// behind, other lists, names as they will be stored, and agreement with the
// entry-by-entry walk over QNEntry::Duplicate on lists of mixed policies.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "archive/list_helpers.h"
#include "foundation/allocator.h"
#include "quarnelite/entrylist.h"
#include "quarnelite/memory.h"

using listtest::AddEntry;
using listtest::EntryAt;
using listtest::MarksOf;

namespace {

using Marks = std::vector<int16_t>;

const char kCreateMessage[] = "Duplicate entry in list passed to Create()";

// Builds a list on the heap, which the caller must delete. The entries start out marked, so a test
// clears the marks it does not want.
QNEntryList* ListOf(std::initializer_list<const char*> names) {
  QNEntryList* list = new QNEntryList(nullptr, QNToolKit());
  for (const char* name : names)
    AddEntry(*list, name);
  return list;
}

// The error is read from the entry's storage object, which is where UnmarkDuplicates leaves it,
// and not from the list.
int16_t ErrorOf(const QNEntryList& list, int index) {
  return EntryAt(list, index)->GetStorage()->status.GetStatusCode();
}

// The final path component: duplicates judged as names stored without paths.
const char* WithoutPath(const char* name) {
  // The result points into the given name and lives only as long as that does. "d2\\b.txt" gives
  // "b.txt", and a name that ends in a separator gives an empty string.
  const char* last = name;
  for (const char* p = name; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\' || *p == ':') last = p + 1;
  }
  return last;
}

TEST(UnmarkDuplicatesTest, LastOfEachGroupStaysMarked) {
  struct Case {
    std::vector<const char*> names;
    Marks after;
  } cases[] = {
      {{"A", "B", "A"}, {0, 1, 1}},
      {{"A", "A", "A", "B", "B"}, {0, 0, 1, 0, 1}},
      {{"x", "X", "x"}, {0, 1, 1}},  // QN_MIXED: case tells names apart
      {{"a", "b", "c"}, {1, 1, 1}},
      {{"", "", "d"}, {0, 1, 1}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names.size());
    QNEntryList list(nullptr, QNToolKit());
    for (const char* name : c.names)
      AddEntry(list, name);
    // Passing the list as its own other list looks for duplicates within it, and then the last of
    // a group survives.
    list.UnmarkDuplicates(list, kCreateMessage);
    EXPECT_EQ(MarksOf(list), c.after);
  }
}

TEST(UnmarkDuplicatesTest, UnmarkedEntryCarriesTheMessageVerbatim) {
  QNEntryList* list = ListOf({"A", "B", "A"});
  // The percent signs would be replaced or misread if the message were used as a format string.
  list->UnmarkDuplicates(*list, "100% %s duplicate");
  EXPECT_EQ(ErrorOf(*list, 0), QN_DUPLICATE_ENTRY);
  EXPECT_STREQ(EntryAt(*list, 0)->GetStorage()->status.GetStatusDetail(), "100% %s duplicate");
  EXPECT_EQ(ErrorOf(*list, 1), QN_SUCCESS);
  EXPECT_EQ(ErrorOf(*list, 2), QN_SUCCESS);
  delete list;
}

TEST(UnmarkDuplicatesTest, EmptyOrMissingMessageLeavesNoError) {
  // The cast is needed because a bare nullptr has another type than the string, and the type of
  // the braced list could not be deduced.
  for (const char* message : {"", static_cast<const char*>(nullptr)}) {
    QNEntryList* list = ListOf({"A", "A"});
    list->UnmarkDuplicates(*list, message);
    EXPECT_EQ(MarksOf(*list), (Marks{0, 1}));
    EXPECT_EQ(ErrorOf(*list, 0), QN_SUCCESS);
    delete list;
  }
}

TEST(UnmarkDuplicatesTest, UnmarkedEntriesNeitherLoseNorCauseMarks) {
  QNEntryList* list = ListOf({"A", "A", "A"});
  EntryAt(*list, 2)->ClearMark();
  list->UnmarkDuplicates(*list, kCreateMessage);
  // The third entry is unmarked and does not count as the last of its group, so the second keeps
  // its mark and only the first loses it.
  EXPECT_EQ(MarksOf(*list), (Marks{0, 1, 0}));
  EXPECT_EQ(ErrorOf(*list, 2), QN_SUCCESS);
  delete list;
}

TEST(UnmarkDuplicatesTest, AgainstAnotherListUnmarksEveryNameMarkedThere) {
  QNEntryList* archive = ListOf({"old.txt", "gone.txt"});
  EntryAt(*archive, 1)->ClearMark();
  QNEntryList* added = ListOf({"old.txt", "gone.txt", "new.txt", "old.txt"});
  added->UnmarkDuplicates(*archive, "Duplicate entry in list passed to Append()");
  // Against another list no last entry is spared: both "old.txt" entries lose their marks.
  // "gone.txt" keeps its mark because its namesake in the other list is unmarked.
  EXPECT_EQ(MarksOf(*added), (Marks{0, 1, 1, 0}));
  EXPECT_EQ(MarksOf(*archive), (Marks{1, 0}));
  EXPECT_EQ(ErrorOf(*added, 3), QN_DUPLICATE_ENTRY);
  delete added;
  delete archive;
}

TEST(UnmarkDuplicatesTest, StoredNamesDecideWhenGiven) {
  QNEntryList* list = ListOf({"d1/a.txt", "d2/a.txt", "d2\\b.txt", "b.txt", "c.txt"});
  list->UnmarkDuplicates(*list, kCreateMessage);
  EXPECT_EQ(MarksOf(*list), (Marks{1, 1, 1, 1, 1}));
  list->UnmarkDuplicates(*list, kCreateMessage, WithoutPath);
  // The names now form the groups a.txt at 0 and 1, b.txt at 2 and 3, and c.txt at 4, and the last
  // of each stays. The same list can be used again because the call before cleared no mark.
  EXPECT_EQ(MarksOf(*list), (Marks{0, 1, 0, 1, 1}));
  // The names themselves are left as they are.
  EXPECT_STREQ(EntryAt(*list, 0)->GetStorage()->name.GetSafeName(), "d1/a.txt");
  delete list;
}

TEST(UnmarkDuplicatesTest, StoredNamesApplyToThisListOnlyAgainstAnother) {
  QNEntryList* archive = ListOf({"a.txt", "dir/b.txt"});
  QNEntryList* added = ListOf({"x/a.txt", "y/b.txt", "dir/b.txt"});
  added->UnmarkDuplicates(*archive, kCreateMessage, WithoutPath);
  // "x/a.txt" becomes "a.txt" and is found in the other list. The other two become "b.txt", while
  // the other list's "dir/b.txt" is compared whole and does not match. That they now equal each
  // other does not matter in this call.
  EXPECT_EQ(MarksOf(*added), (Marks{0, 1, 1}));
  delete added;
  delete archive;
}

TEST(UnmarkDuplicatesTest, WithoutMemoryForTheTablesTheResultIsTheSame) {
  for (int failAt = 1; failAt <= 2; ++failAt) {
    SCOPED_TRACE(failAt);
    QNEntryList* list = ListOf({"d1/A", "B", "d2/A", "b", "B"});
    // Armed only after the list is built, so the failing allocation is one made by
    // UnmarkDuplicates.
    qn::FailAllocationAfter(failAt);
    list->UnmarkDuplicates(*list, "", WithoutPath);
    qn::FailAllocationAfter(0);
    // "d1/A" loses to "d2/A" and the first "B" to the last one, while "b" differs in case and
    // stays.
    EXPECT_EQ(MarksOf(*list), (Marks{0, 0, 1, 1, 1}));
    delete list;
  }
}

// The entry-by-entry walk as the single question defines it.
void UnmarkOneByOne(QNEntryList& list, QNEntryList& other) {
  // Marks are cleared during the walk, and later answers depend on that. For two entries "A" in
  // one list, the first finds the second still marked and is cleared; the second then finds no
  // marked namesake and stays.
  for (QNEntry* entry = list.GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry()) {
    if (entry->GetMark() != 0 && entry->Duplicate(other)) entry->ClearMark();
  }
}

// Lists of few names in varied case, under every policy, partly unmarked.
void FillRandomly(std::mt19937& random, QNEntryList& first, QNEntryList& second, int count) {
  const char* names[] = {"a.txt", "A.TXT", "A.txt", "b", "B", "dir/c", "DIR/C", ""};
  const QNCase policies[] = {QN_UPPER, QN_LOWER, QN_MIXED, QN_MIXED_NOCASE};
  for (int i = 0; i < count; ++i) {
    QNEntry* a = AddEntry(first, names[random() % 8], policies[random() % 4]);
    QNEntry* b = AddEntry(second, names[random() % 8], policies[random() % 4]);
    if (random() % 4 == 0) a->ClearMark();
    // A mark of -3 is not zero, so such an entry still counts as marked.
    if (random() % 4 == 0) b->SetMarkState(static_cast<int16_t>(-3));
  }
}

TEST(UnmarkDuplicatesTest, AgreesWithTheEntryByEntryWalk) {
  std::mt19937 random(20240611);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    int count = 1 + static_cast<int>(random() % 12);
    QNEntryList hashed(nullptr, QNToolKit());
    QNEntryList hashedOther(nullptr, QNToolKit());
    // The generator is copied after the count is drawn and before the lists are filled, so both
    // pairs of lists get the same entries and marks. The original runs on, which gives the next
    // round other lists.
    std::mt19937 copy = random;
    FillRandomly(random, hashed, hashedOther, count);
    QNEntryList walked(nullptr, QNToolKit());
    QNEntryList walkedOther(nullptr, QNToolKit());
    FillRandomly(copy, walked, walkedOther, count);

    hashed.UnmarkDuplicates(hashedOther, nullptr);
    UnmarkOneByOne(walked, walkedOther);
    ASSERT_EQ(MarksOf(hashed), MarksOf(walked)) << "against another list";
    // This second comparison starts from the marks the first one left, so lists with some
    // duplicates already cleared are covered too.
    hashed.UnmarkDuplicates(hashed, nullptr);
    UnmarkOneByOne(walked, walked);
    ASSERT_EQ(MarksOf(hashed), MarksOf(walked)) << "against itself";
  }
}

TEST(UnmarkDuplicatesTest, LargeListKeepsOneOfEachName) {
  QNEntryList list(nullptr, QNToolKit());
  const int kNames = 1000;
  const int kRounds = 20;
  for (int round = 0; round < kRounds; ++round) {
    for (int i = 0; i < kNames; ++i) {
      // 7919 and 1000 have no common factor, so each round uses each of the 1000 numbers once, in
      // scattered order: with round 0, i = 1 gives 919 and i = 2 gives 838. The round shifts the
      // order, so the last entries of the names are not simply in sequence.
      AddEntry(list, ("dir/file" + std::to_string((i * 7919 + round) % kNames)).c_str());
    }
  }
  list.UnmarkDuplicates(list, nullptr);
  std::vector<int> lastIndex(kNames, -1);
  int index = 0;
  for (QNEntry* e = list.GetFirstEntry(); e != nullptr; e = e->GetNextEntry(), ++index) {
    // Later entries overwrite earlier ones, which leaves the position of the last entry of each
    // name.
    lastIndex[std::stoi(e->GetStorage()->name.GetSafeName() + std::strlen("dir/file"))] = index;
  }
  index = 0;
  int marked = 0;
  for (QNEntry* e = list.GetFirstEntry(); e != nullptr; e = e->GetNextEntry(), ++index) {
    int name = std::stoi(e->GetStorage()->name.GetSafeName() + std::strlen("dir/file"));
    // A mark must be there exactly when the entry is the last of its name, so both a lost and a
    // surplus mark fail at their index.
    ASSERT_EQ(e->GetMark() != 0, lastIndex[name] == index) << index;
    marked += e->GetMark() != 0;
  }
  EXPECT_EQ(marked, kNames);
}

}  // namespace
