// QNWildCardExpander over real directories: splitting the list, order of
// the names, separators, traversal, what is never returned, long
// specifications and allocation failures. Each test runs in a fresh
// temporary directory that is also the current directory.
#include "quarnelite/expander.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "archive/list_helpers.h"
#include "foundation/allocator.h"
#include "host/files.h"
#include "quarnelite/entrylist.h"
#include "scratch_directory.h"

namespace {

using Names = std::vector<std::string>;

// The fixture supplies the directory and the helpers for the tests. They lay out a tree with
// MakeDirectories and MakeFiles, using names relative to the current directory, then compare what
// Expand or Drain returns with the exact names in the exact order.
class ExpanderTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test creates files when there
  // is no scratch directory.
  void SetUp() override { ASSERT_FALSE(scratch_.path().empty()); }

  // The files are empty, since only their names matter. The directories in a name must exist
  // already, so MakeDirectories comes first.
  static void MakeFiles(std::initializer_list<const char*> names) {
    for (const char* name : names) {
      int fd = qn::CreateNewFile(name);
      ASSERT_GE(fd, 0) << name;
      ASSERT_EQ(qn::CloseFile(fd), 0);
    }
  }

  // Directories are made one at a time in the order given, so a parent has to stand before its
  // children.
  static void MakeDirectories(std::initializer_list<const char*> names) {
    for (const char* name : names)
      ASSERT_EQ(qn::CreateDirectory(name), 0) << name;
  }

  // Uses the constructor without a delimiter argument, so specs are split at the default ones:
  // space, comma and tab.
  static Names Expand(const char* specs, int16_t traverse = 0, QNCase policy = QN_MIXED) {
    QNWildCardExpander expander(specs, traverse, policy);
    return Drain(expander);
  }

  // Each name is copied into a string before the next call, so the result does not depend on how
  // long the returned pointer stays valid.
  static Names Drain(QNWildCardExpander& expander) {
    Names names;
    while (const char* name = expander.GetNextFile())
      names.push_back(name);
    EXPECT_EQ(expander.GetNextFile(), nullptr);  // and it stays used up
    return names;
  }

  ScratchDirectory scratch_;
  const std::string& root = scratch_.path();
};

// Runs of delimiters and those at either end produce no empty specifications. The names follow the
// order of the specifications, and one that matches nothing, even in a directory that does not
// exist, does not stop those after it.
TEST_F(ExpanderTest, SplitsTheListAtDelimiters) {
  MakeFiles({"A.TXT", "B.TXT"});
  struct Case {
    const char* specs;
    Names expected;
  } cases[] = {
      {"A.TXT B.TXT", {"A.TXT", "B.TXT"}},
      {" , A.TXT,,", {"A.TXT"}},
      {"B.TXT\tA.TXT", {"B.TXT", "A.TXT"}},
      {"A.TXT,A.TXT", {"A.TXT", "A.TXT"}},  // each matching specification gives the name again
      {"", {}},
      {" ,\t, ", {}},
      {"missing.txt A.TXT", {"A.TXT"}},
      {"nodir/*.* B.TXT", {"B.TXT"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.specs);
    EXPECT_EQ(Expand(c.specs), c.expected);
  }
}

// A delimiter string replaces the default set, so with ";" the blank in "a b.txt" is an ordinary
// character. An empty one turns splitting off and the whole text is one specification.
TEST_F(ExpanderTest, OwnDelimitersAndNone) {
  MakeFiles({"a b.txt", "c.txt"});
  QNWildCardExpander semicolons("a b.txt;c.txt", ";", 0, QN_MIXED);
  EXPECT_EQ(Drain(semicolons), (Names{"a b.txt", "c.txt"}));
  QNWildCardExpander whole("a b.txt", "", 0, QN_MIXED);
  EXPECT_EQ(Drain(whole), Names{"a b.txt"});
}

// A wildcard does not match a leading dot, and folder.txt is left out although its name fits,
// because it is a directory.
TEST_F(ExpanderTest, NeverReturnsHiddenFilesOrDirectories) {
  MakeFiles({".hidden.txt", "plain.txt"});
  MakeDirectories({"folder.txt"});
  EXPECT_EQ(Expand("*.txt"), Names{"plain.txt"});
  EXPECT_EQ(Expand("*.*"), Names{"plain.txt"});
}

// The directory part is returned with the separators and repetitions the caller wrote, not in a
// normalized form. A backslash works as a separator for the search and is still a backslash in the
// result.
TEST_F(ExpanderTest, NamesKeepTheDirectoryAsWritten) {
  MakeDirectories({"DOCS"});
  MakeFiles({"DOCS/Notes.TXT", "DOCS/other.doc"});
  struct Case {
    const char* wildName;
    QNCase policy;
    Names expected;
  } cases[] = {
      {"DOCS/*.TXT", QN_MIXED, {"DOCS/Notes.TXT"}},
      {"DOCS\\*.TXT", QN_MIXED, {"DOCS\\Notes.TXT"}},
      {"./DOCS//*.doc", QN_MIXED, {"./DOCS//other.doc"}},
      {"DOCS\\*.TXT", QN_LOWER, {"docs\\notes.txt"}},  // folded as a whole
      {"DOCS/*.TXT", QN_UPPER, {"DOCS/NOTES.TXT"}},
      {"docs/*.TXT", QN_MIXED, {}},  // this file system tells case apart
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wildName);
    EXPECT_EQ(Expand(c.wildName, 0, c.policy), c.expected);
  }
}

// The colon has no special meaning: "D:A.TXT" is a single file name in the current directory, so a
// plain "*.TXT" finds it too, sorted after B.TXT.
TEST_F(ExpanderTest, ADrivePrefixIsPartOfTheName) {
  MakeFiles({"D:A.TXT", "B.TXT"});
  EXPECT_EQ(Expand("D:*.TXT"), Names{"D:A.TXT"});
  EXPECT_EQ(Expand("*.TXT"), (Names{"B.TXT", "D:A.TXT"}));
}

TEST_F(ExpanderTest, TraversalGivesFilesFirstThenSubdirectoriesDepthFirst) {
  // DOCS/.git is there to show that traversal does not enter hidden directories: its f.txt appears
  // in none of the expected lists.
  MakeDirectories({"DOCS", "DOCS/OLD", "DOCS/OLD/DEEP", "DOCS/NEW", "DOCS/.git"});
  MakeFiles({"DOCS/b.txt", "DOCS/a.txt", "DOCS/OLD/c.txt", "DOCS/OLD/DEEP/d.txt",
             "DOCS/OLD/DEEP/skip.doc", "DOCS/NEW/e.txt", "DOCS/.git/f.txt", "top.txt"});
  EXPECT_EQ(Expand("DOCS/*.txt"), (Names{"DOCS/a.txt", "DOCS/b.txt"}));
  // Names are sorted within a directory, so a.txt comes before b.txt although it was created
  // later. Then NEW is finished before OLD, and OLD's own c.txt comes before the contents of DEEP.
  EXPECT_EQ(Expand("DOCS/*.txt", 1), (Names{"DOCS/a.txt", "DOCS/b.txt", "DOCS/NEW/e.txt",
                                            "DOCS/OLD/c.txt", "DOCS/OLD/DEEP/d.txt"}));
  EXPECT_EQ(Expand("DOCS\\*.txt", 1), (Names{"DOCS\\a.txt", "DOCS\\b.txt", "DOCS\\NEW\\e.txt",
                                             "DOCS\\OLD\\c.txt", "DOCS\\OLD\\DEEP\\d.txt"}));
  EXPECT_EQ(Expand("*.txt", 1), (Names{"top.txt", "DOCS/a.txt", "DOCS/b.txt", "DOCS/NEW/e.txt",
                                       "DOCS/OLD/c.txt", "DOCS/OLD/DEEP/d.txt"}));
  // A specification is expanded completely, subdirectories included, before the next one starts.
  // That is why DEEP's skip.doc comes ahead of the files in DOCS.
  EXPECT_EQ(Expand("DOCS/OLD/*.doc DOCS/*.txt", 1),
            (Names{"DOCS/OLD/DEEP/skip.doc", "DOCS/a.txt", "DOCS/b.txt", "DOCS/NEW/e.txt",
                   "DOCS/OLD/c.txt", "DOCS/OLD/DEEP/d.txt"}));
}

// Splitting applies to the caller's list only. If a directory found on the way were put back
// through it, "my dir, two" would fall into pieces and its files would be lost.
TEST_F(ExpanderTest, TraversalEntersDirectoriesWithDelimitersInTheirNames) {
  MakeDirectories({"my dir, two", "my dir, two/tab\there"});
  MakeFiles({"my dir, two/x.txt", "my dir, two/tab\there/y.txt"});
  EXPECT_EQ(Expand("*.txt", 1), (Names{"my dir, two/x.txt", "my dir, two/tab\there/y.txt"}));
}

TEST_F(ExpanderTest, TraversalDoesNotFollowLinksToDirectories) {
  MakeDirectories({"sub"});
  MakeFiles({"sub/a.txt"});
  // The link in sub leads back to the scratch directory, so following it would find
  // sub/up/sub/a.txt and go round again.
  ASSERT_EQ(symlink("..", "sub/up"), 0);
  EXPECT_EQ(Expand("*.txt", 1), Names{"sub/a.txt"});
}

// Names without wildcards are looked up one by one instead of by reading
// their directories; the expansion must be the same either way, with and
// without traversal.
TEST_F(ExpanderTest, LiteralNamesExpandAsTheDirectoryScanExpandsThem) {
  MakeDirectories({"docs", "docs/old", "docs/.git", "with space"});
  MakeFiles({"a.txt", ".hidden", "docs/a.txt", "docs/old/a.txt", "docs/.git/a.txt",
             "docs/.hidden", "with space/my file.txt", "[1].txt"});
  // The three links cover the outcomes of following one: a file, which is returned, a directory,
  // which is not but may be passed through by a literal path, and nothing at all.
  ASSERT_EQ(symlink("a.txt", "link.txt"), 0);
  ASSERT_EQ(symlink("docs", "linkdir"), 0);
  ASSERT_EQ(symlink("nowhere", "dangling.txt"), 0);
  struct Case {
    const char* spec;
    int16_t traverse;
    Names expected;
  } cases[] = {
      {"a.txt", 0, {"a.txt"}},
      {"a.txt", 1, {"a.txt", "docs/a.txt", "docs/old/a.txt"}},
      {"./docs/a.txt", 1, {"./docs/a.txt", "./docs/old/a.txt"}},
      {"docs\\a.txt", 1, {"docs\\a.txt", "docs\\old\\a.txt"}},
      {".hidden", 0, {".hidden"}},  // a name that begins with '.' asks for hidden files
      {".hidden", 1, {".hidden", "docs/.hidden"}},
      {"docs/.git/a.txt", 0, {"docs/.git/a.txt"}},
      {"link.txt", 0, {"link.txt"}},  // a link counts as what it points to
      {"linkdir", 0, {}},             // a directory is no file
      {"linkdir/a.txt", 0, {"linkdir/a.txt"}},
      {"dangling.txt", 0, {}},
      {"docs", 0, {}},
      {"missing.txt", 1, {}},
      {"missing/a.txt", 0, {}},
      {"a.txt/x", 0, {}},
      {"with space/my file.txt", 0, {"with space/my file.txt"}},
      {"[1].txt", 0, {"[1].txt"}},  // '[' is an ordinary character to the search
      {"docs/", 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec);
    // The empty delimiter string keeps "with space/my file.txt" in one piece.
    QNWildCardExpander looked(c.spec, "", c.traverse, QN_MIXED);
    const Names lookedUp = Drain(looked);
    // The switch is global. It stays on while the second expander is built and drained, and is
    // turned off again so that the next case starts with lookups.
    qn::ForceDirectoryScan(true);
    QNWildCardExpander scanning(c.spec, "", c.traverse, QN_MIXED);
    const Names scanned = Drain(scanning);
    qn::ForceDirectoryScan(false);
    EXPECT_EQ(lookedUp, scanned);
    EXPECT_EQ(lookedUp, c.expected);
  }
}

TEST_F(ExpanderTest, SpecificationsMayBeAsLongAsAPath) {
  MakeFiles({"A.TXT"});
  std::string longWildName;
  // The loop stops at 300 characters, so the specification is 305 long. Each "./" names the
  // current directory, so the path still leads to A.TXT.
  while (longWildName.size() < 300)
    longWildName += "./";
  longWildName += "A.TXT";
  EXPECT_EQ(Expand(longWildName.c_str()), Names{longWildName});

  // PATH_MAX counts the terminating null, so a name of PATH_MAX characters is one too long. The
  // expansion ends there: the A.TXT before it is returned, the one after it is not.
  std::string tooLong(PATH_MAX, 'x');
  EXPECT_EQ(Expand(("A.TXT " + tooLong + " A.TXT").c_str()), Names{"A.TXT"});
  std::string longest;
  // With a PATH_MAX of 4096 the loop stops at 4090 characters, and the five of A.TXT make 4095,
  // the longest path that leaves room for the null.
  while (longest.size() < PATH_MAX - 1 - 5)
    longest += "./";
  longest.resize(PATH_MAX - 1 - 5, '/');
  longest += "A.TXT";
  EXPECT_EQ(Expand(longest.c_str()), Names{longest});
}

TEST_F(ExpanderTest, AllocationFailuresGiveFewerNamesNeverWrongOnes) {
  MakeDirectories({"d", "d/e"});
  MakeFiles({"d/1.txt", "d/e/2.txt", "3.txt"});
  // The reference is taken before any failure is set. 3.txt is in it twice, once for each
  // specification.
  const Names all = Expand("*.txt 3.txt", 1);
  ASSERT_EQ(all, (Names{"3.txt", "d/1.txt", "d/e/2.txt", "3.txt"}));
  // Each round fails a later allocation, so the failures move from the setup of the expander into
  // the search.
  for (int failAt = 1; failAt < 60; ++failAt) {
    SCOPED_TRACE(failAt);
    qn::FailAllocationAfter(failAt);
    Names names;
    {
      // The inner block destroys the expander while the failure setting is still in force.
      QNWildCardExpander expander("*.txt 3.txt", 1, QN_MIXED);
      while (const char* name = expander.GetNextFile())
        names.push_back(name);
    }
    qn::FailAllocationAfter(0);
    // Every name returned is one of the full expansion, in its order.
    size_t at = 0;
    // `at` only moves forward, so names may be missing but not swapped or invented. For d/1.txt,
    // 3.txt it skips index 0, matches 1, skips 2 and matches 3. A name out of order runs `at` to
    // the end and fails the assertion.
    for (const std::string& name : names) {
      while (at < all.size() && all[at] != name)
        ++at;
      ASSERT_LT(at, all.size()) << name << " in " << ::testing::PrintToString(names);
      // Stepping past the match keeps one expected name from covering two returned ones.
      ++at;
    }
  }
}

TEST_F(ExpanderTest, AddWildCardFilesMakesMarkedEntriesInOrder) {
  MakeDirectories({"src", "src/Sub"});
  MakeFiles({"src/Main.CPP", "src/util.cpp", "src/Sub/x.cpp", "src/readme"});
  QNEntryList list(nullptr, listtest::MemoryToolKit());
  // Matching is case-sensitive here, so Main.CPP is found by the second specification only and
  // comes last, after the file from the subdirectory.
  EXPECT_EQ(list.AddWildCardFiles("src/*.cpp src/*.CPP", 1), 3);
  EXPECT_EQ(listtest::NamesOf(list), (Names{"src/util.cpp", "src/Sub/x.cpp", "src/Main.CPP"}));
  // The entries must be ready for a job: marked, with both engines from the list's toolkit and
  // with names whose case was left alone.
  for (QNEntry* entry = list.GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry()) {
    EXPECT_EQ(entry->GetMark(), 1);
    EXPECT_NE(entry->GetCompressor(), nullptr);
    EXPECT_NE(entry->GetDecompressor(), nullptr);
    EXPECT_EQ(entry->GetStorage()->name.GetCasePolicy(), QN_MIXED);
  }
  EXPECT_EQ(list.AddWildCardFiles("nothing*", 1), 0);
}

TEST_F(ExpanderTest, AddWildCardFilesCountsNamesItCannotMakeEntriesFor) {
  MakeFiles({"a.txt", "b.txt"});
  // This toolkit has a compressor but no storage object, so no entry can be made. The result is
  // still the number of names found, 2, and does not say how many entries were added.
  QNEntryList noStorage(nullptr, QNToolKit(QNCopyCompressor()));
  EXPECT_EQ(noStorage.AddWildCardFiles("*.txt", 0), 2);
  EXPECT_EQ(noStorage.GetFirstEntry(), nullptr);  // the sanitizer build sees leaked engines
}

}  // namespace
