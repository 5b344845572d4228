// Names that other tools wrote, as qnzip shows and extracts them: listings
// give the name as its writer meant it (code page 437 and Unicode Path
// decoded, '../' still there) with control characters and stray bytes
// escaped; extraction writes unsafe names inside the target as unzip does,
// warns for each with the name the archive gives and exits 1.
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
  // 0x7075 is the tag of the Info-ZIP Unicode Path extra field, whose UTF-8 text stands in for the
  // name in the header. Only the tag and the text are set here; the other members keep their
  // defaults.
  field.tag = 0x7075;
  field.text = text;
  return field;
}

class QnzipNamesTest : public tooltest::ScratchTree {
 protected:
  void SetUp() override {
    // The forged archives and the extracted trees are placed below the root, so a test without one
    // must not start. A failure or skip in SetUp keeps gtest from running the test body.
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
    // The shortest table accepted is a header, a rule, a closing rule and the totals. Anything
    // shorter, such as the empty output of a failed run, gives no names, and lines[0] is not
    // touched.
    if (lines.size() < 4) return names;
    // The header's own offset locates the column, and each name runs to the end of its line, so
    // names that contain spaces come back whole.
    const size_t nameColumn = lines[0].find("Name");
    // With 8 entries there are 12 lines, and rows 2 to 9 are read. Adding 2 to the row rather than
    // subtracting it from the unsigned size avoids wrapping below zero.
    for (size_t row = 2; row + 2 < lines.size(); ++row)  // then a rule and the totals
      names.push_back(lines[row].substr(nameColumn));
    return names;
  }

  // The regular files under `directory`, relative to it, sorted.
  std::vector<std::string> FilesUnder(const std::string& directory) {
    std::vector<std::string> files;
    // This constructor throws when the directory does not exist, so a missing output tree fails
    // the test instead of passing for an empty one.
    for (const auto& item : std::filesystem::recursive_directory_iterator(Path(directory))) {
      if (item.is_regular_file()) {
        files.push_back(std::filesystem::relative(item.path(), Path(directory)).string());
      }
    }
    // Directory iteration has no defined order. The sort is by byte, so "a/b.txt" comes before
    // "abs.txt" ('/' is 0x2F), and expected lists must be written in that order.
    std::sort(files.begin(), files.end());
    return files;
  }

  // What zipfile reads of each entry's central record: name (CP437 decoded),
  // flags, versions, extra fields, comment, time and CRC, a line per entry.
  std::string RecordsAsZipfileReads(const std::string& archive) {
    // ascii() quotes each name and escapes what is not ASCII, so the output does not depend on the
    // locale and every line starts with the quoted name.
    const Outcome read = tooltest::Run(
        {tooltest::FindProgram("python3"), "-c",
         "import sys, zipfile\n"
         "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
         "    print(ascii(i.filename), i.flag_bits, i.create_version, i.extract_version,\n"
         "          i.extra.hex(), i.comment.hex(), i.date_time, i.CRC)\n",
         archive},
        root);
    EXPECT_EQ(read.exitCode, 0) << read.err;
    return read.out;
  }
};

TEST_F(QnzipNamesTest, ListShowsNamesAsWrittenWithControlsAndStrayBytesEscaped) {
  // Some literals are split because a hex escape takes every hex digit that follows: "\x81ber"
  // would read as \x81be. The byte 0x82 appears twice on purpose: from a FAT host it is code page
  // 437 for U+00E9, from a Unix host without the UTF-8 flag it is a stray byte and is escaped.
  // U+009B is valid UTF-8 but a control character, so both of its bytes are escaped.
  const struct {
    ForgedEntry entry;
    const char* listed;
  } cases[] = {
      {{fn::kFat, 0, "caf\x82.txt", {}, ""}, "caf\xc3\xa9.txt"},
      {{fn::kNtfs,
        0,
        "\x81"
        "ber.txt",
        {},
        ""},
       "\xc3\xbc"
       "ber.txt"},
      {{fn::kFat, 0, "__.txt", PathField("\xe6\x97\xa5.txt"), ""}, "\xe6\x97\xa5.txt"},
      {{fn::kUnix, 0, "raw\x82.txt", {}, ""}, "raw\\x82.txt"},
      {{fn::kUnix, 0, "bell\x07\x1b[2J.txt", {}, ""}, "bell\\x07\\x1b[2J.txt"},
      {{fn::kUnix,
        fn::kUtf8Flag,
        "c1\xc2\x9b"
        "2J.txt",
        {},
        ""},
       "c1\\xc2\\x9b2J.txt"},
      {{fn::kUnix, 0, "../up.txt", {}, ""}, "../up.txt"},
      {{fn::kUnix, 0, "/abs.txt", {}, ""}, "/abs.txt"},
  };
  std::vector<ForgedEntry> entries;
  std::vector<std::string> expected;
  // Entries and expected names grow in step, so the comparison below also checks the count and the
  // order of the listing.
  for (const auto& c : cases) {
    entries.push_back(c.entry);
    expected.push_back(c.listed);
  }
  ASSERT_TRUE(fn::Forge(Path("names.zip"), entries));
  int exitCode = -1;
  EXPECT_EQ(ListedNames("names.zip", &exitCode), expected);
  EXPECT_EQ(exitCode, 0);
}

// unzip writes the same files from the same archive, and exits 1 as well.
TEST_F(QnzipNamesTest, ExtractWritesUnsafeNamesInsideWarnsForEachAndExitsOne) {
  ASSERT_TRUE(fn::Forge(Path("hostile.zip"), {{fn::kUnix, 0, "../up.txt", {}, ""},
                                              {fn::kUnix, 0, "/abs.txt", {}, ""},
                                              {fn::kUnix, 0, "a/../../b.txt", {}, ""},
                                              {fn::kUnix, 0, "./dot.txt", {}, ""},
                                              {fn::kUnix, 0, "fine.txt", {}, ""},
                                              {fn::kFat, 0, "xx", PathField("../u.txt"), ""}}));
  const Outcome extracted = Qnzip({"extract", "-d", "out", "hostile.zip"});
  EXPECT_EQ(extracted.exitCode, 1) << extracted.err;
  // Only the unsafe parts are dropped, not resolved: "a/../../b.txt" keeps its "a/". The entry
  // stored as "xx" lands as "u.txt", so the decoded name is the one made safe.
  const std::vector<std::string> written = {"a/b.txt",  "abs.txt", "dot.txt",
                                            "fine.txt", "u.txt",   "up.txt"};
  EXPECT_EQ(FilesUnder("out"), written);
  // Listing the whole scratch tree shows that nothing landed beside "out", where "../up.txt" would
  // have gone. This has to come before "peer" is made, or its files would be listed too.
  EXPECT_EQ(FilesUnder("."),
            std::vector<std::string>({"hostile.zip", "out/a/b.txt", "out/abs.txt", "out/dot.txt",
                                      "out/fine.txt", "out/u.txt", "out/up.txt"}));
  const char* const warned[][2] = {{"../up.txt", "up.txt"},
                                   {"/abs.txt", "abs.txt"},
                                   {"a/../../b.txt", "a/b.txt"},
                                   {"../u.txt", "u.txt"}};
  for (const auto& names : warned) {
    const std::string warning =
        std::string("qnzip: warning: ") + names[0] + ": unsafe name; extracted as " + names[1];
    // The newline ties the match to the end of the message, so a longer output name cannot pass.
    EXPECT_TRUE(Contains(extracted.err, warning + "\n")) << extracted.err;
  }
  // "./dot.txt" loses its "./" without a warning, since it never pointed outside the target.
  EXPECT_FALSE(Contains(extracted.err, "dot.txt")) << extracted.err;
  EXPECT_FALSE(Contains(extracted.err, "fine.txt")) << extracted.err;

  // A return, not a skip, so the checks already made still count as a passed test where unzip is
  // missing.
  if (!Have("unzip")) return;
  const Outcome peer = Shell("mkdir peer && cd peer && unzip -q ../hostile.zip");
  EXPECT_EQ(peer.exitCode, 1) << peer.out << peer.err;
  EXPECT_EQ(FilesUnder("peer"), written);
}

TEST_F(QnzipNamesTest, ExtractWritesCodePage437NamesAsZipfileDoesAndExitsZero) {
  // In code page 437, 0x82, 0x84 and 0x94 are U+00E9, U+00E4 and U+00F6. The second entry shows
  // that directory parts are decoded as well.
  ASSERT_TRUE(fn::Forge(Path("dos.zip"), {{fn::kFat, 0, "caf\x82.txt", {}, ""},
                                          {fn::kNtfs, 0, "d\x84/\x94.txt", {}, ""}}));
  const Outcome extracted = Qnzip({"extract", "-d", "out", "dos.zip"});
  EXPECT_EQ(extracted.exitCode, 0) << extracted.err;
  EXPECT_EQ(extracted.err, "");
  const Outcome peer =
      Shell("python3 -c \"import zipfile; zipfile.ZipFile('dos.zip').extractall('peer')\"");
  ASSERT_EQ(peer.exitCode, 0) << peer.err;
  EXPECT_EQ(FilesUnder("out"), FilesUnder("peer"));
  // The spelled-out names catch the case where both tools agree on a wrong decoding.
  EXPECT_EQ(FilesUnder("out"),
            std::vector<std::string>({"caf\xc3\xa9.txt", "d\xc3\xa4/\xc3\xb6.txt"}));
}

// delete and copy write the entries they keep from their records: the
// names stay the bytes stored, the Unicode Path field stays valid.
TEST_F(QnzipNamesTest, DeleteAndCopyKeepTheRecordsOfEntriesWithDecodedNames) {
  const UnicodeField japanese = PathField("\xe6\x97\xa5.txt");
  // "gone.txt" is forged last so that the records left after its deletion are a plain prefix of
  // the first reading.
  ASSERT_TRUE(fn::Forge(Path("names.zip"), {{fn::kFat, 0, "caf\x82.txt", {}, ""},
                                            {fn::kUnix, 0, "../up.txt", {}, ""},
                                            {fn::kFat, 0, "__.txt", japanese, ""},
                                            {fn::kUnix, 0, "gone.txt", {}, ""}}));
  const std::string before = RecordsAsZipfileReads("names.zip");
  // The copy is made and compared while names.zip still has all four entries; the delete below
  // rewrites it.
  ASSERT_EQ(Qnzip({"copy", "names.zip", "copied.zip", "*"}).exitCode, 0);
  EXPECT_EQ(RecordsAsZipfileReads("copied.zip"), before);
  const Outcome deleted = Qnzip({"delete", "names.zip", "gone.txt"});
  ASSERT_EQ(deleted.exitCode, 0) << deleted.err;
  // The cut falls at the opening quote of the last line, which leaves the three earlier lines with
  // their newlines.
  EXPECT_EQ(RecordsAsZipfileReads("names.zip"), before.substr(0, before.rfind("'gone.txt'")));
  int exitCode = -1;
  EXPECT_EQ(ListedNames("names.zip", &exitCode),
            std::vector<std::string>({"caf\xc3\xa9.txt", "../up.txt", "\xe6\x97\xa5.txt"}));
  if (!Have("unzip")) return;
  for (const char* archive : {"names.zip", "copied.zip"}) {
    const Outcome tested = Shell(std::string("unzip -tq ") + archive);
    EXPECT_EQ(tested.exitCode, 0) << archive << ": " << tested.out << tested.err;
  }
}

}  // namespace
