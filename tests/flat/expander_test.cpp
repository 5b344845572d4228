// The wildcard expander through the flat functions: the files of a small
// tree in order, then the end in both the plain and the host-string form.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "quarnelite/flat.h"
#include "scratch_directory.h"

namespace {

using Names = std::vector<std::string>;

// Runs each test in a scratch directory holding three files at the top and one in "sub". Names are
// relative, so the expected results hold no directory but "sub/".
class FlatExpanderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch_.path().empty());
    // The directory has to come first, as ofstream does not create missing ones.
    std::filesystem::create_directory("sub");
    for (const char* name : {"a.txt", "B.txt", "notes.doc", "sub/c.txt"})
      std::ofstream(name) << name;
  }

  // Collects the names up to the null, asks once more to check that the end is lasting, and
  // deletes the expander, so a handle passed in must not be used again.
  static Names Drain(QNExpanderHandle expander) {
    Names names;
    while (const char* name = QNExpanderGetNextFile(expander))
      names.push_back(name);
    EXPECT_EQ(QNExpanderGetNextFile(expander), nullptr);
    DeleteQNExpander(expander);
    return names;
  }

  ScratchDirectory scratch_;
};

// Upper case sorts first by byte value: 'B' is 0x42, 'a' is 0x61. The folded case keeps that order
// although it returns "b.txt", and with delimiters the order of the specifications wins.
TEST_F(FlatExpanderTest, ReturnsTheFilesThenNull) {
  struct Case {
    const char* label;
    QNExpanderHandle expander;
    Names names;
  } cases[] = {
      {"flat", NewQNExpander("*.txt", 0, QN_MIXED), {"B.txt", "a.txt"}},
      {"traversing", NewQNExpander("*.txt", 1, QN_MIXED), {"B.txt", "a.txt", "sub/c.txt"}},
      {"folded", NewQNExpander("*.txt", 0, QN_LOWER), {"b.txt", "a.txt"}},
      {"delimiters",
       NewQNExpanderWithDelimiters("*.doc;a.*", ";", 0, QN_MIXED),
       {"notes.doc", "a.txt"}},
      // Without delimiters the whole list is one specification.
      {"no delimiters", NewQNExpanderWithDelimiters("a.txt b.txt", nullptr, 0, QN_MIXED), {}},
      {"no specification", NewQNExpander(nullptr, 1, QN_MIXED), {}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_NE(c.expander, nullptr);
    EXPECT_EQ(Drain(c.expander), c.names);
  }
}

TEST_F(FlatExpanderTest, HostStringFormEndsWithAnEmptyString) {
  QNExpanderHandle expander = NewQNExpander("sub/*.*", 0, QN_MIXED);
  Names names;
  for (;;) {
    QNHostString name = QNExpanderGetNextFileVB(expander);
    // The text is copied before the host string is freed; an empty one is the only sign of the
    // end.
    const std::string text(QNHostStringText(name), QNHostStringLength(name));
    QNFreeHostString(name);
    if (text.empty()) break;
    names.push_back(text);
  }
  EXPECT_EQ(names, Names{"sub/c.txt"});
  DeleteQNExpander(expander);
}

TEST_F(FlatExpanderTest, NullHandleHasNoFiles) {
  EXPECT_EQ(QNExpanderGetNextFile(nullptr), nullptr);
  // Even a null handle yields a host string that the caller frees.
  QNHostString none = QNExpanderGetNextFileVB(nullptr);
  EXPECT_EQ(QNHostStringLength(none), 0);
  QNFreeHostString(none);
}

}  // namespace
