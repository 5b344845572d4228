/*
 * Checks QNName, a string that folds its text by a case policy and remembers the text it held
 * before. Assignments and the Change edits move the current text to the old name, while StripPath
 * leaves the old name as it was; copies and results of + start with no old name. The fault tests
 * arm an allocation counter shared with the library, so it must be disarmed before later code
 * allocates. They show that a name whose allocation failed is absent but still reads as empty text
 * and can be used again.
 */
#include "quarnelite/name.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/allocator.h"

namespace {

// Gives trace messages a readable policy; the final "?" covers a value outside the four cases.
const char* PolicyName(QNCase policy) {
  switch (policy) {
    case QN_UPPER:
      return "QN_UPPER";
    case QN_LOWER:
      return "QN_LOWER";
    case QN_MIXED:
      return "QN_MIXED";
    case QN_MIXED_NOCASE:
      return "QN_MIXED_NOCASE";
  }
  return "?";
}

// Turns allocation failures off again however a test ends.
class NameFaultTest : public ::testing::Test {
 protected:
  // Zero disarms the counter, which would otherwise stay armed and fail an allocation in a later
  // test.
  void TearDown() override { qn::FailAllocationAfter(0); }
};

TEST(NameTest, StoredTextIsFoldedByThePolicy) {
  struct {
    QNCase policy;
    const char* text;
    const char* stored;
  } cases[] = {
      {QN_UPPER, "readme.txt", "README.TXT"},
      {QN_LOWER, "D:\\DIR\\ReadMe.TXT", "d:\\dir\\readme.txt"},
      {QN_MIXED, "ReadMe.txt", "ReadMe.txt"},
      {QN_MIXED_NOCASE, "ReadMe.txt", "ReadMe.txt"},
      {QN_UPPER, "caf\xe9-\xc3\xa9@[z]", "CAF\xe9-\xc3\xa9@[Z]"},  // ASCII letters only
      {QN_LOWER, "@AZ[\xc9]", "@az[\xc9]"},
      {QN_UPPER, nullptr, ""},
  };
  for (const auto& c : cases) {
    // The null row needs a substitute here, because appending a null pointer to a std::string is
    // undefined.
    SCOPED_TRACE(std::string(PolicyName(c.policy)) + " " + (c.text ? c.text : "(null)"));
    QNName name(c.text, c.policy);
    EXPECT_STREQ(name.GetSafeName(), c.stored);
    EXPECT_STREQ(name.GetSafeOldName(), "");
    EXPECT_EQ(name.GetCasePolicy(), c.policy);
    // Assignment and copies fold the same way.
    QNName assigned("x", c.policy);
    assigned = c.text;
    EXPECT_STREQ(assigned.GetSafeName(), c.stored);
    QNName copy(name);
    EXPECT_STREQ(copy.GetSafeName(), c.stored);
  }
}

TEST(NameTest, AssignmentKeepsThePreviousTextAsOldName) {
  QNName name("X", QN_MIXED);
  name = "A";
  // The old name is only one step deep: after "X", "A", "B" it holds "A", and "X" is gone.
  name = "B";
  EXPECT_STREQ(name.GetSafeName(), "B");
  EXPECT_STREQ(name.GetSafeOldName(), "A");
}

TEST(NameTest, AssigningTheOwnBufferChangesNothing) {
  QNName name("X", QN_MIXED);
  name = "NEW";
  char* own = name;
  name = own;
  // The pointer itself is compared, so a fresh buffer with equal text would fail. Callers that
  // hold the pointer rely on it staying valid after such an assignment.
  EXPECT_EQ(static_cast<char*>(name), own);
  EXPECT_STREQ(name.GetSafeName(), "NEW");
  EXPECT_STREQ(name.GetSafeOldName(), "X");
  name = name;  // the QNName form too
  EXPECT_STREQ(name.GetSafeName(), "NEW");
  EXPECT_STREQ(name.GetSafeOldName(), "X");
}

TEST(NameTest, AssigningTheOldNameSwapsNameAndOldName) {
  QNName name("OLD", QN_MIXED);
  name = "NEW";
  // The argument points into the old-name buffer, which an ordinary assignment would replace. The
  // text has to be kept until it has become the current name.
  name = name.GetSafeOldName();
  EXPECT_STREQ(name.GetSafeName(), "OLD");
  EXPECT_STREQ(name.GetSafeOldName(), "NEW");
}

TEST(NameTest, AssigningAPartOfTheOwnTextWorks) {
  QNName name("DIR\\FILE", QN_MIXED);
  // The argument points at offset 4 of the current buffer, just past "DIR\". That buffer becomes
  // the old name, so its text must stay whole while the tail is copied.
  name = name.GetSafeName() + 4;
  EXPECT_STREQ(name.GetSafeName(), "FILE");
  EXPECT_STREQ(name.GetSafeOldName(), "DIR\\FILE");
}

TEST(NameTest, AssigningAnotherNameFoldsByThisPolicy) {
  QNName upper("x", QN_UPPER);
  QNName mixed("MiXed", QN_MIXED);
  // Only text crosses over, not the policy: "MiXed" is folded to "MIXED" on the way in. The
  // assignment back to `mixed` cannot recover the lost case.
  upper = mixed;
  EXPECT_STREQ(upper.GetSafeName(), "MIXED");
  EXPECT_STREQ(upper.GetSafeOldName(), "X");
  EXPECT_EQ(upper.GetCasePolicy(), QN_UPPER);
  mixed = upper;
  EXPECT_STREQ(mixed.GetSafeName(), "MIXED");
  EXPECT_STREQ(mixed.GetSafeOldName(), "MiXed");
}

TEST(NameTest, CopyOfARenamedNameHasNoOldName) {
  QNName name("first", QN_LOWER);
  name = "SECOND";
  QNName copy(name);
  EXPECT_STREQ(copy.GetSafeName(), "second");
  EXPECT_STREQ(copy.GetSafeOldName(), "");
  EXPECT_EQ(copy.GetCasePolicy(), QN_LOWER);
  EXPECT_NE(copy.GetSafeName(), name.GetSafeName());  // its own buffer
}

TEST(NameTest, PlusJoinsWithoutChangingTheOperand) {
  struct {
    QNCase policy;
    const char* text;
    const char* tail;
    const char* joined;
  } cases[] = {
      {QN_MIXED, "DIR\\", "File.txt", "DIR\\File.txt"},
      {QN_UPPER, "dir\\", "file.txt", "DIR\\FILE.TXT"},
      {QN_LOWER, "DIR/", "File", "dir/file"},
      {QN_MIXED, "abc", nullptr, "abc"},
      {QN_MIXED, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.joined);
    QNName name(c.text, c.policy);
    name = c.text;  // give the operand an old name, which the result must not take
    QNName joined = name + c.tail;
    EXPECT_STREQ(joined.GetSafeName(), c.joined);
    EXPECT_STREQ(joined.GetSafeOldName(), "");
    EXPECT_EQ(joined.GetCasePolicy(), c.policy);
    // The temporary folds c.text by the same policy, which gives the old name the operand got from
    // the assignment above. Joining must not disturb it.
    EXPECT_STREQ(name.GetSafeOldName(), QNName(c.text, c.policy).GetSafeName());
  }
}

// One row for either Change test. `argument` is the whole extension for ChangeExtension, while
// ChangeTrailingChar takes just its first character.
struct ChangeCase {
  QNCase policy;
  const char* text;
  const char* argument;
  const char* result;
};

// The extension brings its own dot, and a null or empty one removes what is there. The search for
// a dot stops at the last '/' or '\': in "a.b/c.d\e" the final component is "e", which has no dot,
// so ".x" is appended. In ".profile" the leading dot counts, so the whole text is replaced.
TEST(NameTest, ChangeExtensionReplacesTheLastDotOfTheFinalComponent) {
  const ChangeCase cases[] = {
      {QN_MIXED, "ARCHIVE.ZIP", ".bak", "ARCHIVE.bak"},
      {QN_MIXED, "archive", ".bak", "archive.bak"},
      {QN_MIXED, "a.b.c", ".x", "a.b.x"},
      {QN_LOWER, "archive.zip", ".BAK", "archive.bak"},
      {QN_UPPER, "archive.zip", ".bak", "ARCHIVE.BAK"},
      {QN_MIXED, "name.", ".bak", "name.bak"},
      {QN_MIXED, "archive.zip", "", "archive"},
      {QN_MIXED, "archive.zip", nullptr, "archive"},
      {QN_MIXED, "", ".bak", ".bak"},
      {QN_MIXED, ".profile", ".bak", ".bak"},
      // a '.' in a directory never takes the extension
      {QN_MIXED, "DIR.X\\ARCHIVE", ".bak", "DIR.X\\ARCHIVE.bak"},
      {QN_MIXED, "dir.x/archive", ".bak", "dir.x/archive.bak"},
      {QN_MIXED, "D:\\MY.DIR\\ARCHIVE", ".bak", "D:\\MY.DIR\\ARCHIVE.bak"},
      {QN_MIXED, "D:\\MY.DIR\\ARCHIVE.ZIP", ".bak", "D:\\MY.DIR\\ARCHIVE.bak"},
      {QN_MIXED, "a.b/c.d\\e", ".x", "a.b/c.d\\e.x"},
      {QN_MIXED, "dir.x/", ".bak", "dir.x/.bak"},
  };
  for (const ChangeCase& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " with " + (c.argument ? c.argument : "(null)"));
    QNName name(c.text, c.policy);
    // A std::string copy is taken because the edit retires the buffer that GetSafeName points
    // into.
    const std::string before = name.GetSafeName();
    name.ChangeExtension(c.argument);
    EXPECT_STREQ(name.GetSafeName(), c.result);
    EXPECT_EQ(name.GetSafeOldName(), before);
  }
}

// The final component decides between three results. Without a dot, "data" gains both characters
// and becomes "data.$", 7 bytes with the terminator. With a dot at the end, "data." gains only the
// '$'. With text after the dot, "data.zip" keeps its length and loses its last character to give
// "data.zi$".
TEST(NameTest, ChangeTrailingCharReplacesOrAppends) {
  const ChangeCase cases[] = {
      {QN_MIXED, "data.", "$", "data.$"},
      {QN_MIXED, "data.zip", "$", "data.zi$"},
      {QN_MIXED, "data", "$", "data.$"},  // needs length + 3 bytes
      {QN_MIXED, "", "$", ".$"},
      {QN_LOWER, "data", "Q", "data.q"},
      {QN_UPPER, "DATA.ZIP", "q", "DATA.ZIQ"},
      {QN_MIXED, "data.zip", "Q", "data.ziQ"},
      // a '.' in a directory never takes the extension
      {QN_MIXED, "DIR.X\\ARCHIVE", "$", "DIR.X\\ARCHIVE.$"},
      {QN_MIXED, "dir.x/archive", "$", "dir.x/archive.$"},
      {QN_MIXED, "dir.x/archive.zip", "$", "dir.x/archive.zi$"},
      {QN_MIXED, "dir.x/archive.", "$", "dir.x/archive.$"},
  };
  for (const ChangeCase& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " with " + c.argument);
    QNName name(c.text, c.policy);
    const std::string before = name.GetSafeName();
    name.ChangeTrailingChar(c.argument[0]);
    EXPECT_STREQ(name.GetSafeName(), c.result);
    EXPECT_EQ(name.GetSafeOldName(), before);
  }
}

TEST(NameTest, ChangeTrailingCharFoldsOnlyTheCharacter) {
  // Stored text can hold other case only when written through the
  // conversion operator; the change must not fold it again.
  QNName name("data.zip", QN_LOWER);
  char* text = name;
  text[0] = 'D';
  // 'P' is folded to 'p' by QN_LOWER, but the 'D' written above stays, so the rest of the text is
  // copied as it stands.
  name.ChangeTrailingChar('P');
  EXPECT_STREQ(name.GetSafeName(), "Data.zip");
}

// The two calls cut at different separators. StripPath cuts after the last '\', '/' or ':', but
// StripFileName accepts only '\' and ':'. So "D:dir/file" gives "file" from the first and "D:"
// from the second, and "dir/file" has nothing left after StripFileName.
TEST(NameTest, StripPathAndStripFileName) {
  struct {
    const char* text;
    const char* path_stripped;
    const char* file_stripped;
  } cases[] = {
      {"D:\\DIR\\FILE.TXT", "FILE.TXT", "D:\\DIR\\"},
      {"D:FILE", "FILE", "D:"},
      {"dir/file", "file", ""},
      {"file", "file", ""},
      {"", "", ""},
      {"DIR\\", "", "DIR\\"},
      {"a/b\\c", "c", "a/b\\"},
      {"a\\b/c", "c", "a\\"},  // no directory left in a stripped name
      {"D:dir/file", "file", "D:"},
      {"\\", "", "\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    QNName name("old", QN_MIXED);
    name = c.text;
    // The copy starts without an old name, and the assignment below then retires its text. This
    // makes c.text the old name of `other`, where `name` still has "old".
    QNName other(name);
    other = c.text;
    name.StripPath();
    EXPECT_STREQ(name.GetSafeName(), c.path_stripped);
    EXPECT_STREQ(name.GetSafeOldName(), "old");
    other.StripFileName();
    EXPECT_STREQ(other.GetSafeName(), c.file_stripped);
    EXPECT_STREQ(other.GetSafeOldName(), c.text);
  }
}

// The pattern is folded like the name, and QN_MIXED_NOCASE ignores case on both sides. "REPORT.*"
// acts as "REPORT*", so it accepts "REPORT" and also "REPORTS.DOC". A null pattern acts as the
// empty one and matches only the empty name. A backslash is an ordinary character here, not an
// escape, so "D:\DATA\*.TXT" works as a path.
TEST(NameTest, WildCardMatchFollowsThePolicy) {
  struct {
    QNCase policy;
    const char* name;
    const char* pattern;
    int16_t result;
  } cases[] = {
      {QN_UPPER, "readme.txt", "*.txt", 1},  // the pattern is folded to upper case
      {QN_LOWER, "README.TXT", "*.TXT", 1},
      {QN_MIXED, "ReadMe.txt", "readme.*", 0},
      {QN_MIXED_NOCASE, "ReadMe.txt", "readme.*", 1},
      {QN_MIXED_NOCASE, "readme.txt", "README.*", 1},
      {QN_MIXED, "ReadMe.txt", "ReadMe.*", 1},
      // a trailing '.*' is read as '*'
      {QN_MIXED, "README", "*.*", 1},
      {QN_MIXED, "", "*.*", 0},
      {QN_MIXED, "REPORT", "REPORT.*", 1},
      {QN_MIXED, "REPORTS.DOC", "REPORT.*", 1},
      {QN_MIXED, "REPOR", "REPORT.*", 0},
      {QN_MIXED, ".*", ".*", 1},  // exactly '.*' is used as written
      {QN_MIXED, ".x", ".*", 1},
      {QN_MIXED, "x", ".*", 0},
      {QN_MIXED, "a.b", "a.b", 1},
      // a pattern without wildcards is the name itself, folded alike
      {QN_UPPER, "readme.txt", "ReadMe.txt", 1},
      {QN_LOWER, "README", "ReadMe", 1},
      {QN_MIXED, "ReadMe", "readme", 0},
      {QN_MIXED_NOCASE, "ReadMe", "rEADME", 1},
      {QN_MIXED_NOCASE, "ReadMe", "ReadMe2", 0},
      {QN_MIXED, "dir\\a.c", "dir\\a.c", 1},
      {QN_MIXED, "ab", "a", 0},
      {QN_MIXED, "a", "ab", 0},
      {QN_MIXED, "", "", 1},
      // invalid patterns never match
      {QN_MIXED, "[abc", "[abc", 0},
      {QN_MIXED, "a", "[a-]", 0},
      {QN_MIXED, "a", "[ab-]", 0},  // matche alone would accept it
      {QN_MIXED, "D:\\DATA\\A.TXT", "D:\\DATA\\*.TXT", 1},
      {QN_MIXED, "any", nullptr, 0},
      {QN_MIXED, "", nullptr, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(PolicyName(c.policy)) + " '" + c.name + "' '" +
                 (c.pattern ? c.pattern : "(null)") + "'");
    QNName name(c.name, c.policy);
    const std::string stored = name.GetSafeName();
    EXPECT_EQ(name.WildCardMatch(c.pattern), c.result);
    // Whatever folding the match needs must be done on copies, never in the stored text.
    EXPECT_EQ(name.GetSafeName(), stored);
  }
}

TEST(NameTest, WildCardMatchLeavesMixedNocaseTextAlone) {
  QNName name("ReadMe.txt", QN_MIXED_NOCASE);
  EXPECT_EQ(name.WildCardMatch("README.TXT"), 1);
  EXPECT_STREQ(name.GetSafeName(), "ReadMe.txt");
}

TEST(NameTest, ConversionOperatorHandsOutTheOwnBuffer) {
  QNName name("file.txt", QN_MIXED);
  char* text = name;
  EXPECT_EQ(text, name.GetSafeName());
  // Index 4 is the '.', so the name now ends after "file". The name has to go by the terminator
  // and not by a length remembered from before.
  text[4] = '\0';  // callers may shorten the text in place
  EXPECT_STREQ(name.GetSafeName(), "file");
}

TEST_F(NameFaultTest, AbsentNameReadsAsWritableEmptyTextOfItsOwn) {
  // The object is on the stack, so the first allocation is the one for its text. The constructor
  // still completes and leaves an absent name.
  qn::FailAllocationAfter(1);
  QNName first("lost", QN_MIXED);
  qn::FailAllocationAfter(1);
  QNName second("lost too", QN_MIXED);
  char* text = first;
  // Callers of the conversion operator may write without a null check, so even an absent name has
  // to give a real buffer.
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "");
  text[0] = 'X';  // a careless caller; nobody else may see it
  EXPECT_STREQ(static_cast<char*>(second), "");
  EXPECT_NE(static_cast<char*>(second), text);
  EXPECT_STREQ(first.GetSafeName(), "");
  // The 'X' written above is gone: the operator hands out empty text again on each call, and a
  // stray write never becomes the name.
  EXPECT_STREQ(static_cast<char*>(first), "");
  EXPECT_EQ(first.WildCardMatch("*"), 1);  // the empty name
  // Assigning the buffer the conversion operator gave changes nothing.
  first = static_cast<char*>(first);
  EXPECT_STREQ(first.GetSafeName(), "");
  EXPECT_STREQ(first.GetSafeOldName(), "");
}

TEST_F(NameFaultTest, FailedAllocationsLeaveTheNameEmpty) {
  QNName fresh("X", QN_MIXED);
  qn::FailAllocationAfter(1);
  QNName failed("NAME", QN_MIXED);
  EXPECT_STREQ(failed.GetSafeName(), "");
  EXPECT_STREQ(failed.GetSafeOldName(), "");

  // The copy needs a buffer of its own, so it can fail although its source is intact.
  qn::FailAllocationAfter(1);
  QNName copy(fresh);
  EXPECT_STREQ(copy.GetSafeName(), "");
}

// Each change first moves the current text to the old name and then needs memory for the new text.
// When that fails the name is absent, but "CURRENT.ZIP" can still be read as the old name. Callers
// can therefore still find out what the name was.
TEST_F(NameFaultTest, FailedChangesStillRetireTheName) {
  struct {
    const char* operation;
    void (*apply)(QNName&);
  } cases[] = {
      {"assign", [](QNName& n) { n = "NEW"; }},
      {"assign name", [](QNName& n) { n = QNName("NEW", QN_MIXED); }},
      {"extension", [](QNName& n) { n.ChangeExtension(".bak"); }},
      {"trailing char", [](QNName& n) { n.ChangeTrailingChar('$'); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation);
    QNName name("FIRST", QN_MIXED);
    name = "CURRENT.ZIP";
    // The "assign name" case makes its argument first; fail the allocation after it.
    qn::FailAllocationAfter(std::strcmp(c.operation, "assign name") == 0 ? 2 : 1);
    c.apply(name);
    // Disarmed before the checks, so that the assignment further down gets its memory.
    qn::FailAllocationAfter(0);
    EXPECT_STREQ(name.GetSafeName(), "");
    EXPECT_STREQ(name.GetSafeOldName(), "CURRENT.ZIP");
    // The name works again afterwards.
    name = "LATER";
    EXPECT_STREQ(name.GetSafeName(), "LATER");
    // The absent name was retired in its turn and reads as empty, which pushes "CURRENT.ZIP" out.
    EXPECT_STREQ(name.GetSafeOldName(), "");
  }
}

// The constructor uses up the armed failure, so the edits after it can allocate. Stripping an
// absent name does nothing, and both Change calls build on empty text, giving ".$" and ".bak".
TEST_F(NameFaultTest, ChangesOnAnAbsentNameWorkOnEmptyText) {
  qn::FailAllocationAfter(1);
  QNName name("lost", QN_MIXED);
  name.StripPath();
  name.StripFileName();
  EXPECT_STREQ(name.GetSafeName(), "");
  name.ChangeTrailingChar('$');
  EXPECT_STREQ(name.GetSafeName(), ".$");
  qn::FailAllocationAfter(1);
  QNName other("lost", QN_MIXED);
  other.ChangeExtension(".bak");
  EXPECT_STREQ(other.GetSafeName(), ".bak");
}

TEST_F(NameFaultTest, PlusWithoutMemoryGivesEmptyText) {
  QNName name("DIR\\", QN_MIXED);
  // The failure hits the joined text, so only the result is lost and the operand keeps its own.
  qn::FailAllocationAfter(1);
  QNName joined = name + "FILE";
  EXPECT_STREQ(joined.GetSafeName(), "");
  EXPECT_STREQ(name.GetSafeName(), "DIR\\");
}

TEST_F(NameFaultTest, WildCardMatchWithoutMemoryAnswersNo) {
  QNName name("file.txt", QN_MIXED);
  for (int failing = 1; failing <= 2; ++failing) {  // the pattern copy, then the name copy
    SCOPED_TRACE(failing);
    qn::FailAllocationAfter(failing);
    // "*" matches any text, so 0 here can only come from the failed copy. Callers cannot tell this
    // answer from a plain mismatch.
    EXPECT_EQ(name.WildCardMatch("*"), 0);
    qn::FailAllocationAfter(0);
    EXPECT_EQ(name.WildCardMatch("*"), 1);
  }
}

TEST(NameTest, HeapObjectsComeFromTheLibraryAllocator) {
  // The first allocation is now the object itself. The class's `new` returns null without running
  // the constructor, so callers must check the pointer.
  qn::FailAllocationAfter(1);
  QNName* missing = new QNName("x", QN_MIXED);
  EXPECT_EQ(missing, nullptr);
  // The failure was used up by the first `new`, so this one succeeds without disarming.
  QNName* made = new QNName("x", QN_MIXED);
  ASSERT_NE(made, nullptr);
  EXPECT_STREQ(made->GetSafeName(), "x");
  delete made;
}

}  // namespace

// An empty name is a name like any other, not an absent one, through every
// change of it: assignments both ways, the old name, and the edits.
TEST(NameTest, EmptyNamesBehaveAsAnyOther) {
  // In the swapBack rows the old name is assigned once more. "" then "NEW" leaves an old name of
  // "", and assigning that gives the name "" with the old name "NEW".
  struct {
    const char* label;
    const char* first;
    const char* second;
    bool swapBack;  // assign the old name after the second text
    const char* name;
    const char* oldName;
  } cases[] = {
      {"empty to text", "", "TEXT", false, "TEXT", ""},
      {"text to empty", "TEXT", "", false, "", "TEXT"},
      {"empty to empty", "", "", false, "", ""},
      {"empty old name swapped back", "", "NEW", true, "", "NEW"},
      {"text old name swapped into empty", "OLD", "", true, "OLD", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    QNName name(c.first, QN_MIXED);
    // GetSafeName returns "" for an empty and an absent name alike; IsAbsent is what tells them
    // apart.
    EXPECT_FALSE(name.IsAbsent());
    name = c.second;
    if (c.swapBack) name = name.GetSafeOldName();
    EXPECT_FALSE(name.IsAbsent());
    EXPECT_STREQ(name.GetSafeName(), c.name);
    EXPECT_STREQ(name.GetSafeOldName(), c.oldName);
    QNName copy(name);
    EXPECT_STREQ(copy.GetSafeName(), c.name);
  }
  QNName edited("", QN_UPPER);
  char* own = edited;
  ASSERT_NE(own, nullptr);
  EXPECT_STREQ(own, "");
  edited.StripPath();
  edited.StripFileName();
  EXPECT_STREQ(edited.GetSafeName(), "");
  edited.ChangeExtension(".bak");
  EXPECT_STREQ(edited.GetSafeName(), ".BAK");
  EXPECT_STREQ(edited.GetSafeOldName(), "");
  // The old name is empty but present, so it swaps back like any other text and ".BAK" takes its
  // place.
  edited = edited.GetSafeOldName();
  EXPECT_STREQ(edited.GetSafeName(), "");
  EXPECT_STREQ(edited.GetSafeOldName(), ".BAK");
}
