// Names that other tools wrote, as qnzip shows them: listings give the name
// as its writer meant it (code page 437 and Unicode Path decoded, '../'
// still there) with control characters and stray bytes escaped.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "forged_names.h"
#include "scratch_tree.h"
#include "tool_runner.h"

namespace {

using forgednames::ForgedEntry;
using forgednames::UnicodeField;
using tooltest::Contains;
using tooltest::Outcome;
namespace fn = forgednames;

UnicodeField PathField(const std::string& text) {
  UnicodeField field;
  field.tag = 0x7075;
  field.text = text;
  return field;
}

class QnzipNamesTest : public tooltest::ScratchTree {
 protected:
  void SetUp() override {
    ASSERT_FALSE(root.empty());
    if (!Have("python3")) GTEST_SKIP() << "python3 writes the archives";
  }

  // The name column of each entry line of `qnzip list`.
  std::vector<std::string> ListedNames(const std::string& archive, int* exitCode) {
    const Outcome listed = Qnzip({"list", archive});
    *exitCode = listed.exitCode;
    std::vector<std::string> lines;
    std::stringstream text(listed.out);
    for (std::string line; std::getline(text, line);)
      lines.push_back(line);
    std::vector<std::string> names;
    if (lines.size() < 4) return names;
    const size_t nameColumn = lines[0].find("Name");
    for (size_t row = 2; row + 2 < lines.size(); ++row)  // then a rule and the totals
      names.push_back(lines[row].substr(nameColumn));
    return names;
  }

  // The regular files under `directory`, relative to it, sorted.
  std::vector<std::string> FilesUnder(const std::string& directory) {
    std::vector<std::string> files;
    for (const auto& item : std::filesystem::recursive_directory_iterator(Path(directory))) {
      if (item.is_regular_file()) {
        files.push_back(std::filesystem::relative(item.path(), Path(directory)).string());
      }
    }
    std::sort(files.begin(), files.end());
    return files;
  }
};

TEST_F(QnzipNamesTest, ListShowsNamesAsWrittenWithControlsAndStrayBytesEscaped) {
  const struct {
    ForgedEntry entry;
    const char* listed;
  } cases[] = {
      {{fn::kFat, 0, "caf\x82.txt", {}, ""}, "caf\xc3\xa9.txt"},
      {{fn::kNtfs, 0, "\x81" "ber.txt", {}, ""}, "\xc3\xbc" "ber.txt"},
      {{fn::kFat, 0, "__.txt", PathField("\xe6\x97\xa5.txt"), ""}, "\xe6\x97\xa5.txt"},
      {{fn::kUnix, 0, "raw\x82.txt", {}, ""}, "raw\\x82.txt"},
      {{fn::kUnix, 0, "bell\x07\x1b[2J.txt", {}, ""}, "bell\\x07\\x1b[2J.txt"},
      {{fn::kUnix, fn::kUtf8Flag, "c1\xc2\x9b" "2J.txt", {}, ""}, "c1\\xc2\\x9b2J.txt"},
      {{fn::kUnix, 0, "../up.txt", {}, ""}, "../up.txt"},
      {{fn::kUnix, 0, "/abs.txt", {}, ""}, "/abs.txt"},
  };
  std::vector<ForgedEntry> entries;
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    entries.push_back(c.entry);
    expected.push_back(c.listed);
  }
  ASSERT_TRUE(fn::Forge(Path("names.zip"), entries));
  int exitCode = -1;
  EXPECT_EQ(ListedNames("names.zip", &exitCode), expected);
  EXPECT_EQ(exitCode, 0);
}

}  // namespace
