// QNEntryList: marks by pattern, toggling, deleting, copies, ownership and a
// list whose sentinel could not be made.
#include "quarnelite/entrylist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/default_monitor.h"
#include "archive/list_helpers.h"
#include "foundation/allocator.h"
#include "quarnelite/memory.h"
#include "quarnelite/monitor.h"

using listtest::AddEntry;
using listtest::MarksOf;
using listtest::NamesOf;

namespace {

using Marks = std::vector<int16_t>;

// Each test gets a new, empty list with no monitor of its own and an empty toolkit. Tests that
// need another monitor, toolkit or lifetime build a local list instead.
class EntryListTest : public ::testing::Test {
 protected:
  // Adds one entry per name, in the order given, so index i in NamesOf and MarksOf is the i-th
  // name here.
  void Fill(std::initializer_list<const char*> names) {
    for (const char* name : names)
      AddEntry(list, name);
  }
  QNEntryList list{nullptr, QNToolKit()};
};

// The entry with an empty name is counted too: a null pattern skips name matching altogether.
TEST_F(EntryListTest, NullPatternSelectsEveryEntry) {
  Fill({"a.txt", "b.doc", ""});
  EXPECT_EQ(list.ClearMarks(nullptr), 3);
  EXPECT_EQ(MarksOf(list), (Marks{0, 0, 0}));
  EXPECT_EQ(list.SetMarks(nullptr), 3);
  EXPECT_EQ(MarksOf(list), (Marks{1, 1, 1}));
}

TEST_F(EntryListTest, PatternsSelectByTheNamesOwnRules) {
  // In `after`, 0 is an entry the pattern selected and 1 one it left marked. Letter case matters:
  // "*.txt" clears notes.txt but not REPORT.TXT, and "report*" clears only report.doc. The set in
  // "[rR]*" takes both cases, so three names are cleared.
  struct Case {
    const char* pattern;
    Marks after;  // of REPORT, REPORT.TXT, report.doc, notes.txt after ClearMarks
    int16_t count;
  } cases[] = {
      {"REPORT.*", {0, 0, 1, 1}, 2},  // '.*' also takes the name without a dot
      {"*.*", {0, 0, 0, 0}, 4},      {"*.txt", {1, 1, 1, 0}, 1},   {"report*", {1, 1, 0, 1}, 1},
      {"[rR]*", {0, 0, 0, 1}, 3},    {"nothing", {1, 1, 1, 1}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    QNEntryList names(nullptr, QNToolKit());
    for (const char* name : {"REPORT", "REPORT.TXT", "report.doc", "notes.txt"}) {
      AddEntry(names, name);
    }
    EXPECT_EQ(names.ClearMarks(c.pattern), c.count);
    EXPECT_EQ(MarksOf(names), c.after);
  }
}

TEST_F(EntryListTest, SetMarksLeavesNonMatchingMarksAlone) {
  Fill({"a.txt", "b.doc"});
  list.ClearMarks(nullptr);
  EXPECT_EQ(list.SetMarks("*.doc"), 1);
  EXPECT_EQ(MarksOf(list), (Marks{0, 1}));
}

// The return value is the number of entries toggled, not of those left marked. A mark of 5 becomes
// 0 and not some other nonzero value, and 0 becomes 1.
TEST_F(EntryListTest, ToggleFlipsAnyNonzeroMark) {
  Fill({"a", "b", "c"});
  listtest::EntryAt(list, 0)->SetMarkState(5);
  listtest::EntryAt(list, 1)->ClearMark();
  EXPECT_EQ(list.ToggleMarks(), 3);
  EXPECT_EQ(MarksOf(list), (Marks{0, 1, 0}));
}

TEST_F(EntryListTest, DeleteUnmarkedKeepsOrderAndOwnsNoMore) {
  Fill({"a", "b", "c", "d"});
  EXPECT_EQ(list.DeleteUnmarked(), 0);
  EXPECT_EQ(NamesOf(list).size(), 4u);
  // Clearing the first and third entries makes the deletion remove the head and one from the
  // middle, so both kinds of unlinking are covered before the list is emptied below.
  listtest::EntryAt(list, 0)->ClearMark();
  listtest::EntryAt(list, 2)->ClearMark();
  EXPECT_EQ(list.DeleteUnmarked(), 2);
  EXPECT_EQ(NamesOf(list), (std::vector<std::string>{"b", "d"}));
  list.ClearMarks(nullptr);
  EXPECT_EQ(list.DeleteUnmarked(), 2);
  EXPECT_EQ(list.GetFirstEntry(), nullptr);
}

// A null monitor is replaced by the shared default one, so `monitor` can be used without a null
// check.
TEST_F(EntryListTest, MonitorIsTheCallersOrTheDefault) {
  EXPECT_EQ(list.monitor, qn::DefaultMonitor());
  EXPECT_EQ(list.monitor->monitorType, QN_MONITOR_OBJECT);
  QNMonitor mine(QN_MONITOR_JOB);
  QNEntryList own(&mine, QNToolKit());
  EXPECT_EQ(own.monitor, &mine);
}

TEST_F(EntryListTest, CopyIsEmptyWithTheSameMonitorAndItsOwnToolkit) {
  QNMonitor mine(QN_MONITOR_JOB);
  QNEntryList original(&mine, listtest::MemoryToolKit());
  AddEntry(original, "held");
  // Copying a list takes its settings but not its entries, since each entry belongs to exactly one
  // list. The toolkit counts show that the prototypes came along.
  QNEntryList copy(original);
  EXPECT_EQ(copy.GetFirstEntry(), nullptr);
  EXPECT_EQ(copy.monitor, &mine);
  EXPECT_EQ(copy.toolkit.StorageObjectCount(), 1);
  EXPECT_EQ(copy.toolkit.CompressorCount(), 1);
  AddEntry(copy, "new");
  EXPECT_EQ(NamesOf(original), std::vector<std::string>{"held"});
}

TEST_F(EntryListTest, DestroyingTheListDestroysEntriesNotTheMonitor) {
  bool first = false;
  bool second = false;
  QNMonitor mine(QN_MONITOR_OBJECT);
  {
    QNEntryList owner(&mine, QNToolKit());
    // The pointer is dropped on purpose: the constructor links the entry into `owner`, which
    // deletes it at the end of the block.
    new QNEntry(owner, new listtest::WatchedMemory("1", &first), nullptr, nullptr);
    QNEntry* entry =
        new QNEntry(owner, new listtest::WatchedMemory("2", &second), nullptr, nullptr);
    QNMemory* memory = static_cast<QNMemory*>(entry->GetStorage());
    ASSERT_EQ(memory->Create(100), QN_SUCCESS);  // a block of its own, freed with it
    ASSERT_EQ(memory->Close(), QN_SUCCESS);
  }
  EXPECT_TRUE(first);
  EXPECT_TRUE(second);
  // The monitor belongs to the caller and must still be readable after the list is gone.
  EXPECT_EQ(mine.monitorType, QN_MONITOR_OBJECT);
}

// A list that exposes whether it has a sentinel.
class SentinelList : public QNEntryList {
 public:
  SentinelList() : QNEntryList(nullptr, QNToolKit()) {}
  bool HasSentinel() const { return sentinel != nullptr; }
};

// Which allocation of the constructor makes the sentinel is not fixed here. The loop therefore
// fails the first, then the second and so on, until a list comes out without one.
TEST(EntryListSentinelTest, ListWithoutSentinelStaysEmpty) {
  bool sawFailure = false;
  for (int failAt = 1; failAt < 6 && !sawFailure; ++failAt) {
    qn::FailAllocationAfter(failAt);
    SentinelList list;
    // Failures are switched off before anything else runs, so that the entry made below is whole
    // and only the sentinel is missing.
    qn::FailAllocationAfter(0);
    if (list.HasSentinel()) continue;
    sawFailure = true;
    EXPECT_EQ(list.GetFirstEntry(), nullptr);
    // Without a sentinel there is no ring to join, so the entry stays unlinked and the test must
    // delete it.
    QNEntry* entry = AddEntry(list, "orphan");
    EXPECT_EQ(list.GetFirstEntry(), nullptr);
    EXPECT_EQ(entry->GetNextEntry(), nullptr);
    delete entry;
    EXPECT_EQ(list.SetMarks(nullptr), 0);
    EXPECT_EQ(list.ToggleMarks(), 0);
    EXPECT_EQ(list.DeleteUnmarked(), 0);
    list.UnmarkDuplicates(list, "x");
  }
  // Without this check the test would pass without testing anything if none of the five attempts
  // hit the sentinel.
  EXPECT_TRUE(sawFailure);
}

}  // namespace
