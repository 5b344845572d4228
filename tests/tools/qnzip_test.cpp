// qnzip as its users run it: one process per command on a fresh tree, with
// zip, unzip and python3 as independent peers where they are installed.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "scratch_tree.h"
#include "tool_runner.h"

namespace {

using tooltest::FilesUnder;
using tooltest::Outcome;
using tooltest::NoisyBytes;
using tooltest::ReadFile;
using tooltest::WriteFile;

// Bytes that deflate cannot shrink much: a simple generator's output.
std::string Repeated(const std::string& line, int times) {
  // A count of zero or less gives an empty text. 200 copies of the 17-byte alpha line make the
  // 3400 bytes that the level test counts on.
  std::string text;
  for (int i = 0; i < times; ++i)
    text += line;
  return text;
}

// Fixture with a tree of six files in three directories: repeated text, nested paths, poorly
// compressible bytes, a name with a space and a comma, and an upper-case extension. The tests
// spell out these names, so a file added here changes their expected lists and the entry count of
// 9.
class QnzipTest : public tooltest::ScratchTree {
 protected:
  void SetUp() override {
    WriteFile(Path("tree/a.txt"), Repeated("alpha beta gamma\n", 200));
    WriteFile(Path("tree/docs/b.txt"), "bravo\n");
    WriteFile(Path("tree/docs/deep/c.md"), Repeated("# charlie\n", 50));
    WriteFile(Path("tree/bin.dat"), NoisyBytes(20000, 7));
    WriteFile(Path("tree/sp ace, comma.txt"), "names keep spaces and commas\n");
    WriteFile(Path("tree/Mixed.TXT"), "case stays\n");
  }

  // Puts the program's path in front of the arguments and runs it in the scratch root, where it
  // sees the same relative names as qnzip. Callers ask Have first, and skip the step or the test
  // when the program is missing.
  Outcome Peer(const std::string& program, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), tooltest::FindProgram(program));
    return tooltest::Run(arguments, root);
  }

  // Every file under `extracted` equals the one of the same name under `original`.
  void ExpectSameFiles(const std::string& original, const std::string& extracted) {
    const std::vector<std::string> names = FilesUnder(original);
    // Comparing the lists catches a file that is extra on the extracted side, which the loop over
    // the original names would pass by.
    EXPECT_EQ(names, FilesUnder(extracted));
    for (const std::string& name : names) {
      EXPECT_EQ(ReadFile(original + "/" + name), ReadFile(extracted + "/" + name)) << name;
    }
  }

  void CreateTreeArchive(const std::string& archive = "t.zip") {
    const Outcome created = Qnzip({"create", "-r", archive, "tree"});
    // A fatal assertion ends this helper but not the test that called it. The test is marked as
    // failed and still goes on, so later failures in the same test may just follow from this one.
    ASSERT_EQ(created.exitCode, 0) << created.err;
  }
};

TEST_F(QnzipTest, RoundTripKeepsNamesDataAndStamps) {
  const time_t old = 1500000000;  // 2017-07-14
  const std::filesystem::path stamped = Path("tree/docs/b.txt");
  // Access and modification time both go back by years, so a file that merely got the time of its
  // extraction would miss the check at the end by far more than the tolerance.
  struct timespec times[2] = {{old, 0}, {old, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, stamped.c_str(), times, 0), 0);
  CreateTreeArchive();

  const Outcome listed = Qnzip({"list", "t.zip"});
  EXPECT_EQ(listed.exitCode, 0);
  for (const char* name :
       {"tree/a.txt", "tree/docs/deep/c.md", "tree/sp ace, comma.txt", "tree/Mixed.TXT"}) {
    EXPECT_NE(listed.out.find(name), std::string::npos) << name;
  }
  // Directories are entries too: six files plus tree/, tree/docs/ and tree/docs/deep/ make nine.
  EXPECT_NE(listed.out.find("9 entries"), std::string::npos) << listed.out;

  EXPECT_EQ(Qnzip({"test", "t.zip"}).exitCode, 0);
  const Outcome extracted = Qnzip({"extract", "t.zip", "-d", "out"});
  ASSERT_EQ(extracted.exitCode, 0) << extracted.err;
  ExpectSameFiles(Path("tree"), Path("out/tree"));
  struct stat info;
  ASSERT_EQ(stat(Path("out/tree/docs/b.txt").c_str(), &info), 0);
  // The classic ZIP time field counts in steps of two seconds, so a stamp may come back slightly
  // off.
  EXPECT_LE(std::llabs(static_cast<long long>(info.st_mtime - old)), 2);
  if (Have("unzip")) {
    EXPECT_EQ(Peer("unzip", {"-tq", "t.zip"}).exitCode, 0);
  }
}

TEST_F(QnzipTest, ExtractsReadOnlyFilesReadOnly) {
  ASSERT_EQ(chmod(Path("tree/docs/b.txt").c_str(), 0444), 0);
  CreateTreeArchive();
  ASSERT_EQ(Qnzip({"extract", "-d", "out", "t.zip"}).exitCode, 0);
  struct stat info;
  ASSERT_EQ(stat(Path("out/tree/docs/b.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0222, 0u);
  ASSERT_EQ(stat(Path("out/tree/a.txt").c_str(), &info), 0);
  // The second file guards the other direction: if extraction made each file read-only, the check
  // on b.txt alone would still pass.
  EXPECT_NE(info.st_mode & 0200, 0u);
}

TEST_F(QnzipTest, PatternsSelectEntries) {
  CreateTreeArchive();
  struct Case {
    std::vector<std::string> selection;
    std::vector<std::string> expected;
  } cases[] = {
      // Case is kept: *.txt does not match Mixed.TXT.
      {{"*.txt"}, {"tree/a.txt", "tree/docs/b.txt", "tree/sp ace, comma.txt"}},
      {{"tree/docs/*"}, {"tree/docs/b.txt", "tree/docs/deep/c.md"}},
      {{"*.md", "*.dat"}, {"tree/bin.dat", "tree/docs/deep/c.md"}},
      {{"tree/docs/*", "-x", "*.md"}, {"tree/docs/b.txt"}},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selection[0]);
    // Each case extracts into a directory of its own, out0 to out3, because files from an earlier
    // case would otherwise show up in the next list.
    const std::string out = "out" + std::to_string(run++);
    std::vector<std::string> arguments = {"extract", "-d", out, "t.zip"};
    arguments.insert(arguments.end(), c.selection.begin(), c.selection.end());
    const Outcome extracted = Qnzip(arguments);
    EXPECT_EQ(extracted.exitCode, 0) << extracted.err;
    EXPECT_EQ(FilesUnder(Path(out)), c.expected);
  }
  // A pattern without a match is a failure with its own code, 1, and the message names the
  // pattern. Usage errors give 2 and unreadable archives 3.
  const Outcome unmatched = Qnzip({"list", "t.zip", "*.none"});
  EXPECT_EQ(unmatched.exitCode, 1);
  EXPECT_NE(unmatched.err.find("*.none"), std::string::npos);
}

TEST_F(QnzipTest, JunkPathsOnCreateAndExtract) {
  // Here -j works on the way in: the entries are stored without their directories, so a plain
  // extract already gives a flat result.
  ASSERT_EQ(Qnzip({"create", "-r", "-j", "j.zip", "tree/docs"}).exitCode, 0);
  ASSERT_EQ(Qnzip({"extract", "j.zip", "-d", "flat"}).exitCode, 0);
  EXPECT_EQ(FilesUnder(Path("flat")), (std::vector<std::string>{"b.txt", "c.md"}));

  CreateTreeArchive();
  ASSERT_EQ(Qnzip({"extract", "-j", "-d", "flat2", "t.zip", "tree/docs/*"}).exitCode, 0);
  EXPECT_EQ(FilesUnder(Path("flat2")), (std::vector<std::string>{"b.txt", "c.md"}));
  EXPECT_EQ(ReadFile(Path("flat2/c.md")), ReadFile(Path("tree/docs/deep/c.md")));
}

TEST_F(QnzipTest, LevelsChooseMethodAndSize) {
  // Pairs a level option with the method label that the listing must show for it.
  struct Case {
    const char* level;
    const char* method;
  } cases[] = {{"-0", "Stored"}, {"-1", "Defl:F"}, {"-6", "Defl:N"}, {"-9", "Defl:X"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    // The option keeps its dash in the name, which gives level-0.zip to level-9.zip; the size
    // checks after the loop open the archives by these names.
    const std::string archive = std::string("level") + c.level + ".zip";
    ASSERT_EQ(Qnzip({"create", c.level, archive, "tree/a.txt"}).exitCode, 0);
    const Outcome listed = Qnzip({"list", archive});
    EXPECT_NE(listed.out.find(c.method), std::string::npos) << listed.out;
    EXPECT_EQ(Qnzip({"test", "-q", archive}).exitCode, 0);
    if (Have("unzip")) {
      EXPECT_EQ(Peer("unzip", {"-tq", archive}).exitCode, 0);
    }
  }
  const auto size = [&](const char* name) { return std::filesystem::file_size(Path(name)); };
  // The archive must be larger than the 3400 bytes of text, because the headers and the directory
  // come on top of the stored data.
  EXPECT_GT(size("level-0.zip"), 3400u);  // the text stored as it is
  EXPECT_LT(size("level-9.zip"), size("level-0.zip") / 10);
}

TEST_F(QnzipTest, ArchiveComments) {
  ASSERT_EQ(Qnzip({"create", "-z", "first words", "c.zip", "tree/a.txt"}).exitCode, 0);
  // The command has two forms: without a text it prints the comment, followed by a line end, and
  // with a text it replaces the comment.
  EXPECT_EQ(Qnzip({"comment", "c.zip"}).out, "first words\n");
  EXPECT_NE(Qnzip({"list", "c.zip"}).out.find("first words"), std::string::npos);

  ASSERT_EQ(Qnzip({"comment", "c.zip", "second words"}).exitCode, 0);
  EXPECT_EQ(Qnzip({"comment", "c.zip"}).out, "second words\n");
  // An append can set the comment in the same run in which it adds an entry, and the new text
  // replaces the old one.
  ASSERT_EQ(Qnzip({"append", "-z", "third words", "c.zip", "tree/docs/b.txt"}).exitCode, 0);
  EXPECT_EQ(Qnzip({"comment", "c.zip"}).out, "third words\n");
  if (Have("unzip")) {
    EXPECT_NE(Peer("unzip", {"-z", "c.zip"}).out.find("third words"), std::string::npos);
  }
  // An empty text still counts as a text, so this removes the comment instead of printing it. The
  // printing form then gives no output at all, not even a line end.
  ASSERT_EQ(Qnzip({"comment", "c.zip", ""}).exitCode, 0);
  EXPECT_EQ(Qnzip({"comment", "c.zip"}).out, "");
  EXPECT_EQ(Qnzip({"test", "-q", "c.zip"}).exitCode, 0);
}

TEST_F(QnzipTest, AppendAddsNewNamesOnly) {
  ASSERT_EQ(Qnzip({"create", "a.zip", "tree/a.txt"}).exitCode, 0);
  // The second step adds to an archive that already has an entry. The list of extracted files
  // below shows that the first entry was kept.
  ASSERT_EQ(Qnzip({"append", "-r", "a.zip", "tree/docs"}).exitCode, 0);
  // a file already in the archive and unchanged is up to date, no failure
  const Outcome again = Qnzip({"append", "a.zip", "tree/a.txt"});
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_NE(again.out.find("up to date"), std::string::npos) << again.out;

  ASSERT_EQ(Qnzip({"extract", "-d", "out", "a.zip"}).exitCode, 0);
  EXPECT_EQ(FilesUnder(Path("out")),
            (std::vector<std::string>{"tree/a.txt", "tree/docs/b.txt", "tree/docs/deep/c.md"}));
  if (Have("unzip")) {
    EXPECT_EQ(Peer("unzip", {"-tq", "a.zip"}).exitCode, 0);
  }
  // append makes the archive when there is none yet
  ASSERT_EQ(Qnzip({"append", "new.zip", "tree/bin.dat"}).exitCode, 0);
  EXPECT_EQ(Qnzip({"test", "-q", "new.zip"}).exitCode, 0);
}

TEST_F(QnzipTest, DeleteRemovesMatchedEntriesAndLeavesNoBackup) {
  CreateTreeArchive();
  ASSERT_EQ(Qnzip({"delete", "t.zip", "tree/docs/*", "*.dat"}).exitCode, 0);
  ASSERT_EQ(Qnzip({"extract", "-d", "out", "t.zip"}).exitCode, 0);
  EXPECT_EQ(FilesUnder(Path("out")),
            (std::vector<std::string>{"tree/Mixed.TXT", "tree/a.txt", "tree/sp ace, comma.txt"}));
  EXPECT_FALSE(std::filesystem::exists(Path("t.bak")));
  if (Have("unzip")) {
    EXPECT_EQ(Peer("unzip", {"-tq", "t.zip"}).exitCode, 0);
  }

  const std::string before = ReadFile(Path("t.zip"));
  const Outcome nothing = Qnzip({"delete", "t.zip", "*.none"});
  EXPECT_EQ(nothing.exitCode, 1);
  EXPECT_EQ(ReadFile(Path("t.zip")), before);
  for (const std::string& name : FilesUnder(root)) {
    EXPECT_EQ(name.find(".qn-"), std::string::npos) << name;
  }
}

TEST_F(QnzipTest, CopyTakesCompressedDataUnchanged) {
  CreateTreeArchive();
  ASSERT_EQ(Qnzip({"copy", "t.zip", "part.zip", "*.txt", "*.dat"}).exitCode, 0);
  const Outcome original = Qnzip({"list", "t.zip", "tree/bin.dat"});
  const Outcome copied = Qnzip({"list", "part.zip", "tree/bin.dat"});
  // Same sizes, method, stamp and CRC: the whole line.
  const auto line = [](const std::string& text) {
    // Cuts out what stands between the last line break before the name and the name itself. Were
    // there no line break, npos + 1 wraps to 0 and the cut starts at the beginning of the text.
    const size_t at = text.find("tree/bin.dat");
    return text.substr(text.rfind('\n', at) + 1, at - text.rfind('\n', at) - 1);
  };
  EXPECT_EQ(line(original.out), line(copied.out));
  ASSERT_EQ(Qnzip({"extract", "-d", "out", "part.zip"}).exitCode, 0);
  EXPECT_EQ(FilesUnder(Path("out")),
            (std::vector<std::string>{"tree/a.txt", "tree/bin.dat", "tree/docs/b.txt",
                                      "tree/sp ace, comma.txt"}));
}

TEST_F(QnzipTest, CorruptedEntryFailsTestAndNamesIt) {
  // Level 0 stores the text as it is, so it can be found and changed in the archive file; deflated
  // data would not contain it in readable form.
  ASSERT_EQ(Qnzip({"create", "-0", "bad.zip", "tree/a.txt", "tree/docs/b.txt"}).exitCode, 0);
  std::string bytes = ReadFile(Path("bad.zip"));
  const size_t at = bytes.find("alpha beta");
  ASSERT_NE(at, std::string::npos);
  // Lines are 17 bytes long, so offset 100 is 5 * 17 + 15, the last letter of the sixth gamma.
  // Flipping 0x20 turns its 'a' into 'A': the length stays the same and the checksum no longer
  // fits.
  bytes[at + 100] ^= 0x20;
  WriteFile(Path("bad.zip"), bytes);

  const Outcome tested = Qnzip({"test", "bad.zip"});
  EXPECT_EQ(tested.exitCode, 1);
  EXPECT_NE(tested.err.find("CRC Error: tree/a.txt: CRC32 was supposed to be"), std::string::npos)
      << tested.err;
  // The message must stay with the damaged entry; the intact one may not be named among the
  // errors.
  EXPECT_EQ(tested.err.find("tree/docs/b.txt"), std::string::npos);

  const Outcome extracted = Qnzip({"extract", "-d", "out", "bad.zip"});
  EXPECT_EQ(extracted.exitCode, 1);
  // The damaged entry comes first in the archive, so this also shows that extraction goes on after
  // a failure.
  EXPECT_EQ(ReadFile(Path("out/tree/docs/b.txt")), "bravo\n");
}

TEST_F(QnzipTest, UnreadableArchivesExitWithThree) {
  WriteFile(Path("junk.zip"), "this is no archive at all");
  for (const char* command : {"list", "test", "extract", "delete", "comment"}) {
    SCOPED_TRACE(command);
    std::vector<std::string> arguments = {command, "missing.zip"};
    // Without a pattern, delete would stop at a usage error with code 2 and never get as far as
    // the archive.
    if (std::string(command) == "delete") arguments.push_back("*");
    EXPECT_EQ(Qnzip(arguments).exitCode, 3);
    // The same command runs again with only the archive name exchanged, this time on a file that
    // exists but has no ZIP structure.
    arguments[1] = "junk.zip";
    const Outcome junk = Qnzip(arguments);
    EXPECT_EQ(junk.exitCode, 3);
    EXPECT_NE(junk.err.find("Invalid archive"), std::string::npos) << junk.err;
  }
  EXPECT_EQ(Qnzip({"copy", "missing.zip", "out.zip", "*"}).exitCode, 3);
  // The target may not be created before the source has been opened, or a failed copy would leave
  // an empty archive behind.
  EXPECT_FALSE(std::filesystem::exists(Path("out.zip")));
}

TEST_F(QnzipTest, UsageErrorsExitWithTwo) {
  const std::vector<std::vector<std::string>> mistakes = {
      {},
      {"frobnicate", "t.zip"},
      {"create"},
      {"create", "t.zip"},
      {"list", "-r", "t.zip"},
      {"extract", "t.zip", "-d"},
      {"delete", "t.zip"},
      {"comment", "t.zip", "one", "two"},
      {"list", "--bogus", "t.zip"},
      {"create", "--threads", "0", "t.zip", "a"},
      {"test", "--threads=300", "t.zip"},
  };
  for (const auto& mistake : mistakes) {
    // The first row has no words at all, so mistake[0] must not be touched for it.
    SCOPED_TRACE(mistake.empty() ? "(nothing)" : mistake[0]);
    const Outcome outcome = Qnzip(mistake);
    EXPECT_EQ(outcome.exitCode, 2);
    EXPECT_FALSE(outcome.err.empty());
    // The option stands second in both rows that use it, and the search covers both spellings,
    // --threads 0 and --threads=300. The two values lie just below and well above the allowed
    // range.
    if (mistake.size() > 1 && tooltest::Contains(mistake[1], "--threads")) {
      EXPECT_NE(outcome.err.find("a count from 1 to 256"), std::string::npos) << outcome.err;
    }
  }
  // Some rows name t.zip as a target; a command line that is refused must not create it.
  EXPECT_FALSE(std::filesystem::exists(Path("t.zip")));
}

// The bar is drawn for a person watching a terminal, and only then: output
// that goes to a file or a pipe carries no bar, and -q silences it.
TEST_F(QnzipTest, ProgressBarOnlyOnATerminalAndNotWithQuiet) {
  const std::vector<std::vector<std::string>> jobs = {
      {"create", "-r", "t.zip", "tree"}, {"test", "t.zip"},
      {"extract", "-o", "-d", "out", "t.zip"}};
  // Each job runs three times on the same files, so create replaces its own archive and extract
  // carries -o to overwrite what the run before left. The jobs depend on their order too: the
  // first one makes the t.zip that the others read.
  for (const auto& job : jobs) {
    SCOPED_TRACE(job[0]);
    std::vector<std::string> arguments = job;
    arguments.insert(arguments.begin(), QNZIP_PATH);
    const Outcome shown = tooltest::RunOnTerminal(arguments, root);
    EXPECT_EQ(shown.exitCode, 0) << shown.err;
    EXPECT_NE(shown.err.find("% job"), std::string::npos) << shown.err;
    // A carriage return in front of the bracket takes the cursor back to the start of the line, so
    // the bar is redrawn in place.
    EXPECT_NE(shown.err.find("\r["), std::string::npos) << shown.err;

    // Position 2 is right behind the program's path and the command word, so the option lands
    // before the job's other arguments.
    arguments.insert(arguments.begin() + 2, "-q");
    const Outcome quiet = tooltest::RunOnTerminal(arguments, root);
    EXPECT_EQ(quiet.exitCode, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");

    const Outcome piped = Qnzip(job);
    EXPECT_EQ(piped.exitCode, 0) << piped.err;
    EXPECT_EQ(piped.err, "");
  }
}

TEST_F(QnzipTest, HelpAndVersion) {
  const Outcome help = Qnzip({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("Usage: qnzip"), std::string::npos);
  const Outcome commandHelp = Qnzip({"extract", "--help"});
  EXPECT_EQ(commandHelp.exitCode, 0);
  EXPECT_NE(commandHelp.out.find("-d DIR"), std::string::npos);
  const Outcome version = Qnzip({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_NE(version.out.find("Copyright"), std::string::npos);
  EXPECT_NE(version.out.find("MIT licence"), std::string::npos) << version.out;
  EXPECT_EQ(version.out.find("All rights reserved"), std::string::npos) << version.out;
}

TEST_F(QnzipTest, ExtractionStaysInsideItsDirectory) {
  if (!Have("python3")) GTEST_SKIP() << "python3 is needed to write a hostile archive";
  // zipfile keeps these names as given, with the '..' and the leading slash, so extraction has to
  // deal with them itself. The last entry is a directory, marked by its trailing slash.
  const Outcome made = Peer("python3", {"-c",
                                        "import zipfile\n"
                                        "z = zipfile.ZipFile('evil.zip', 'w')\n"
                                        "z.writestr('../escaped.txt', 'out')\n"
                                        "z.writestr('/abs/rooted.txt', 'root')\n"
                                        "z.writestr('link/through.txt', 'link')\n"
                                        "z.writestr('named.txt', 'over the link')\n"
                                        "z.writestr('dirlink/', '')\n"
                                        "z.close()\n"});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  std::filesystem::create_directories(Path("box"));
  std::filesystem::create_directories(Path("outside"));
  // Links such as another tool may have left: to a directory on the path,
  // under an entry's own name, and under a directory entry's name.
  std::filesystem::create_directory_symlink(Path("outside"), Path("box/link"));
  std::filesystem::create_symlink(Path("outside/target.txt"), Path("box/named.txt"));
  std::filesystem::create_directory_symlink(Path("outside"), Path("box/dirlink"));
  // Taken after the links are in place and before the extraction, so that it can be compared at
  // the end.
  const auto outsideStamp = std::filesystem::last_write_time(Path("outside"));

  const Outcome extracted = Qnzip({"extract", "-o", "-d", "box", "evil.zip"});
  EXPECT_EQ(extracted.exitCode, 1);  // the entries behind links are refused
  for (const char* refused : {"link/through.txt", "dirlink/"}) {
    EXPECT_NE(extracted.err.find(std::string(refused) + " refused: a symbolic link on its path"),
              std::string::npos)
        << refused << "\n"
        << extracted.err;
  }
  // The link under an entry's own name is replaced by the entry's file.
  EXPECT_EQ(extracted.err.find("named.txt"), std::string::npos) << extracted.err;
  // Replacing the link matters: writing through it would have created outside/target.txt and left
  // the link standing.
  EXPECT_FALSE(std::filesystem::is_symlink(Path("box/named.txt")));
  EXPECT_EQ(ReadFile(Path("box/named.txt")), "over the link");
  EXPECT_TRUE(FilesUnder(Path("outside")).empty());
  EXPECT_FALSE(std::filesystem::exists(Path("outside/target.txt")));
  // Adding or removing a name changes a directory's time, and so would setting a time through the
  // dirlink link. An equal value therefore also rules out a file that was created there and
  // removed again.
  EXPECT_EQ(std::filesystem::last_write_time(Path("outside")), outsideStamp);
  EXPECT_FALSE(std::filesystem::exists(Path("escaped.txt")));
  // The entry is not refused but kept inside: the leading '..' is dropped, so the file lands
  // directly in box. In the same way /abs/rooted.txt loses its leading slash and lands in box/abs.
  EXPECT_EQ(ReadFile(Path("box/escaped.txt")), "out");
  EXPECT_EQ(ReadFile(Path("box/abs/rooted.txt")), "root");
}

// Links already in the extraction directory, to a file or a directory
// outside it: the ones under an entry's name are replaced by the entry's
// file (with -o; see qnzip_extract_options_test.cpp for the default), the
// ones on an entry's path refuse that entry alone.
TEST_F(QnzipTest, LinksInTheExtractionDirectoryLeadNothingOutside) {
  WriteFile(Path("src/victim"), "victim data");
  WriteFile(Path("src/dir/inner"), "inner data");
  // The command runs inside src, so the entries are called victim and dir/inner without a src/
  // prefix, and the archive lands one level up in the scratch root.
  ASSERT_EQ(Qnzip({"create", "../plain.zip", "victim", "dir/inner"}, Path("src")).exitCode, 0);
  // qnzip stores '/' only; a peer writes the name with '\'.
  bool backslashes = false;
  if (Have("python3")) {
    const Outcome made = Peer("python3", {"-c",
                                          "import zipfile\n"
                                          "z = zipfile.ZipFile('back.zip', 'w')\n"
                                          "z.writestr('victim', 'victim data')\n"
                                          "z.writestr('dir\\\\inner', 'inner data')\n"
                                          "z.close()\n"});
    // When python3 is missing or fails, the flag stays false and the loop skips the one case that
    // needs back.zip.
    backslashes = made.exitCode == 0;
  }
  // What is placed in the extraction directory before qnzip runs; the loop places exactly one of
  // these for each case.
  enum Plant { kVictimSymlink, kVictimHardLink, kDirSymlink };
  struct Case {
    const char* title;
    Plant plant;
    const char* archive;
    const char* refused;  // the entry named in the error, or null
  } const cases[] = {
      {"'victim' a symbolic link to a file outside", kVictimSymlink, "plain.zip", nullptr},
      {"'victim' a hard link to a file outside", kVictimHardLink, "plain.zip", nullptr},
      {"'dir' a symbolic link to a directory outside", kDirSymlink, "plain.zip", "dir/inner"},
      {"the same link reached by a name with '\\'", kDirSymlink, "back.zip", "dir\\inner"},
  };
  namespace fs = std::filesystem;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    if (std::string(c.archive) == "back.zip" && !backslashes) continue;
    // Both directories are built anew, since a link or a file left by the previous case would
    // change what this one tests.
    fs::remove_all(Path("box"));
    fs::remove_all(Path("outside"));
    WriteFile(Path("outside/file"), "outside, keep me");
    fs::create_directories(Path("box"));
    if (c.plant == kVictimSymlink) fs::create_symlink(Path("outside/file"), Path("box/victim"));
    if (c.plant == kVictimHardLink) fs::create_hard_link(Path("outside/file"), Path("box/victim"));
    if (c.plant == kDirSymlink) fs::create_directory_symlink(Path("outside"), Path("box/dir"));

    const Outcome extracted = Qnzip({"extract", "-o", "-d", "box", c.archive});
    EXPECT_EQ(FilesUnder(Path("outside")), std::vector<std::string>{"file"});
    EXPECT_EQ(ReadFile(Path("outside/file")), "outside, keep me");
    // After a hard link is planted, outside/file has two names. Extraction must take box/victim
    // away and put a new file there, which brings the count back to 1; writing into the existing
    // file would change the outside data as well.
    EXPECT_EQ(fs::hard_link_count(Path("outside/file")), 1u);
    // symlink_status looks at the name itself. Plain status would follow a link that was left in
    // place and report the regular file behind it.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(Path("box/victim"))));
    EXPECT_EQ(ReadFile(Path("box/victim")), "victim data");
    // With a refused entry the run ends with 1, but the checks above still demand that victim was
    // extracted: the refusal covers the one entry and not the job.
    if (c.refused != nullptr) {
      EXPECT_EQ(extracted.exitCode, 1);
      EXPECT_NE(
          extracted.err.find(std::string(c.refused) + " refused: a symbolic link on its path"),
          std::string::npos)
          << extracted.err;
    } else {
      EXPECT_EQ(extracted.exitCode, 0) << extracted.err;
      EXPECT_EQ(ReadFile(Path("box/dir/inner")), "inner data");
    }
  }
}

// Stored names and comments are outside input: what qnzip prints of them
// shows control characters escaped, so an escape sequence never reaches the
// terminal.
TEST_F(QnzipTest, ListingShowsControlCharactersOfStoredNamesEscaped) {
  if (!Have("python3")) GTEST_SKIP() << "python3 is needed to write such names";
  // The doubled backslashes leave the escapes to Python, which turns them into the real control
  // bytes, so the archive holds those bytes and not their spelling.
  const Outcome made =
      Peer("python3", {"-c",
                       "import zipfile\n"
                       "z = zipfile.ZipFile('odd.zip', 'w')\n"
                       "z.comment = b'note\\x1b]0;owned\\x07'\n"
                       "z.writestr('red\\x1b[31m.txt', 'x')\n"
                       "z.writestr('bell\\x07\\r.txt', 'y')\n"
                       "z.close()\n"});
  ASSERT_EQ(made.exitCode, 0) << made.err;

  const Outcome listed = Qnzip({"list", "odd.zip"});
  EXPECT_EQ(listed.exitCode, 0) << listed.err;
  // First the raw bytes must be absent from the whole output, comment included; then the searches
  // below look for their visible spelling.
  EXPECT_EQ(listed.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(listed.out.find('\x07'), std::string::npos);
  EXPECT_EQ(listed.out.find('\r'), std::string::npos);
  // In the output this is a single backslash followed by x1b, four plain characters in place of
  // one control byte. A carriage return gets the short form, as the next check shows.
  EXPECT_NE(listed.out.find("red\\x1b[31m.txt"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("bell\\x07\\r.txt"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("note\\x1b]0;owned\\x07"), std::string::npos) << listed.out;
}

// Peers may write methods the library has no engine for (bzip2 here): that
// entry fails on its own, named, and the entries after it still extract.
TEST_F(QnzipTest, AnEntryOfAnUnknownMethodFailsAloneAndIsNamed) {
  if (!Have("python3")) GTEST_SKIP() << "python3 is needed to write a bzip2 entry";
  const Outcome made =
      Peer("python3", {"-c",
                       "import zipfile\n"
                       "z = zipfile.ZipFile('mixed.zip', 'w')\n"
                       "z.writestr('first.bz', 'squeezed ' * 40, zipfile.ZIP_BZIP2)\n"
                       "z.writestr('second.txt', 'plain', zipfile.ZIP_STORED)\n"
                       "z.writestr('third.txt', 'deflated ' * 40, zipfile.ZIP_DEFLATED)\n"
                       "z.close()\n"});
  ASSERT_EQ(made.exitCode, 0) << made.err;

  const Outcome extracted = Qnzip({"extract", "-d", "out", "mixed.zip"});
  EXPECT_EQ(extracted.exitCode, 1) << extracted.err;
  EXPECT_NE(extracted.err.find("first.bz: no decompressor: it is compressed with bzip2 (method 12)"),
            std::string::npos)
      << extracted.err;
  // The entry that failed comes first, so both files here were extracted after it, and no file was
  // left under the failed entry's name.
  EXPECT_EQ(FilesUnder(Path("out")), (std::vector<std::string>{"second.txt", "third.txt"}));
  EXPECT_EQ(ReadFile(Path("out/second.txt")), "plain");

  const Outcome tested = Qnzip({"test", "mixed.zip"});
  EXPECT_EQ(tested.exitCode, 1);
  EXPECT_NE(tested.err.find("first.bz: no decompressor"), std::string::npos) << tested.err;
  EXPECT_EQ(tested.err.find("second.txt"), std::string::npos) << tested.err;
  EXPECT_EQ(tested.err.find("third.txt"), std::string::npos) << tested.err;
  EXPECT_NE(tested.out.find("1 of 3 entries"), std::string::npos) << tested.out;
}

// Little-endian 32-bit field of archive bytes.
void Patch32(std::string& bytes, size_t at, uint32_t value) {
  // The lowest byte goes first: 100 is written as 64 00 00 00 in hexadecimal. at() throws when the
  // offset is past the end, so a wrong position ends the test instead of writing beyond the
  // string.
  for (int i = 0; i < 4; ++i)
    bytes.at(at + static_cast<size_t>(i)) = static_cast<char>(value >> (8 * i));
}

// Reads a little-endian field by starting at its last byte and shifting each lower one in. The
// bytes 00 00 80 00 give 0x00800000. A width above 4 would push the upper bytes out of the 32-bit
// result.
uint32_t Field(const std::string& bytes, size_t at, int width) {
  uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i)
    value = (value << 8) | static_cast<uint8_t>(bytes.at(at + static_cast<size_t>(i)));
  return value;
}

// An entry of 2.5 GiB (2,684,354,560 bytes, legal without ZIP64) in a small
// archive: its deflated data is small, only its size fields say so. qnzip
// lists its true size, refuses to extract it and extracts the rest.
TEST_F(QnzipTest, AnEntryOfTwoAndAHalfGigabytesIsListedWithItsTrueSizeAndRefused) {
  WriteFile(Path("huge.bin"), std::string(100000, '\0'));
  WriteFile(Path("small.txt"), "small\n");
  ASSERT_EQ(Qnzip({"create", "h.zip", "huge.bin", "small.txt"}).exitCode, 0);
  std::string bytes = ReadFile(Path("h.zip"));
  // The end record follows the directory, so the search runs from the back, where data that
  // happens to hold the same four bytes is not met first.
  const size_t end = bytes.rfind(std::string("PK\x05\x06", 4));
  // Offset 16 of the end record holds the position of the central directory, whose first record
  // belongs to the first file added.
  const size_t central = Field(bytes, end + 16, 4);
  // A directory record has 46 fixed bytes before its name. Finding huge.bin there proves that the
  // patches below hit the right record.
  ASSERT_EQ(bytes.compare(central + 46, 8, "huge.bin"), 0);
  // Offset 24 of the record is the uncompressed size. The new value is still below 0xFFFFFFFF,
  // which is the mark for a size kept in a ZIP64 field.
  Patch32(bytes, central + 24, 2684354560u);
  // Offset 42 of the same record points to the entry's local header, which has its own
  // uncompressed size at offset 22. Both copies are changed so that they agree with each other.
  Patch32(bytes, Field(bytes, central + 42, 4) + 22, 2684354560u);
  WriteFile(Path("h.zip"), bytes);

  const Outcome listed = Qnzip({"list", "h.zip"});
  EXPECT_EQ(listed.exitCode, 0) << listed.err;
  // Kept in a signed 32-bit number, this size would show as -1610612736. The spaces on both sides
  // make sure that the whole number is matched.
  EXPECT_NE(listed.out.find(" 2684354560 "), std::string::npos) << listed.out;

  const Outcome extracted = Qnzip({"extract", "-d", "out", "h.zip"});
  EXPECT_EQ(extracted.exitCode, 1) << extracted.err;
  EXPECT_NE(extracted.err.find("Refused to extract huge.bin"), std::string::npos) << extracted.err;
  EXPECT_EQ(FilesUnder(Path("out")), (std::vector<std::string>{"small.txt"}));

  const Outcome tested = Qnzip({"test", "h.zip"});
  EXPECT_EQ(tested.exitCode, 1);
  EXPECT_NE(tested.err.find("Refused to extract huge.bin"), std::string::npos) << tested.err;
}

// The directory's sizes bound what test and extract write: an entry that
// inflates beyond its declared size fails alone.
TEST_F(QnzipTest, AnEntryLargerThanItsDirectorySaysFailsAlone) {
  WriteFile(Path("bomb.bin"), std::string(1 << 20, '\0'));
  WriteFile(Path("small.txt"), "small\n");
  ASSERT_EQ(Qnzip({"create", "b.zip", "bomb.bin", "small.txt"}).exitCode, 0);
  std::string bytes = ReadFile(Path("b.zip"));
  const size_t end = bytes.rfind(std::string("PK\x05\x06", 4));
  const size_t central = Field(bytes, end + 16, 4);
  ASSERT_EQ(bytes.compare(central + 46, 8, "bomb.bin"), 0);
  // The directory now declares 100 bytes, while the data still inflates to 1048576 and the local
  // header is left alone. The limit therefore has to come from the directory's value.
  Patch32(bytes, central + 24, 100);
  WriteFile(Path("b.zip"), bytes);

  const std::vector<std::string> commands[] = {{"test", "b.zip"},
                                               {"extract", "-d", "out", "b.zip"}};
  for (const std::vector<std::string>& command : commands) {
    SCOPED_TRACE(command[0]);
    const Outcome outcome = Qnzip(command);
    EXPECT_EQ(outcome.exitCode, 1) << outcome.err;
    EXPECT_NE(outcome.err.find("bomb.bin is larger than its directory says"), std::string::npos)
        << outcome.err;
  }
  // The entry failed while its file was written: no partial file stays.
  EXPECT_FALSE(std::filesystem::exists(Path("out/bomb.bin")));
  // The entry behind the oversized one is still written. The test command writes no files, so this
  // one comes from the extract run.
  EXPECT_EQ(ReadFile(Path("out/small.txt")), "small\n");
}

// A file of 2 GiB is beyond what an archive entry of this library holds:
// opening it fails even for root, who may read any file.
TEST_F(QnzipTest, UnreadableFilesAreNamedAndTheRestArchived) {
  WriteFile(Path("tree/huge.bin"), "");
  // The file is extended without writing data, so on common file systems its length takes hardly
  // any disk space. It is one byte longer than 2 GiB.
  std::filesystem::resize_file(Path("tree/huge.bin"), (uintmax_t{2} << 30) + 1);
  WriteFile(Path("tree/zz-last.txt"), "after the unreadable one\n");
  const Outcome created = Qnzip({"create", "-r", "t.zip", "tree"});
  EXPECT_EQ(created.exitCode, 1);
  EXPECT_NE(created.err.find("tree/huge.bin"), std::string::npos) << created.err;
  ASSERT_EQ(Qnzip({"extract", "-d", "out", "t.zip"}).exitCode, 0);
  // The archive has no entry for this file, so it must go before the two trees are compared;
  // otherwise the name lists would differ.
  std::filesystem::remove(Path("tree/huge.bin"));
  ExpectSameFiles(Path("tree"), Path("out/tree"));
  if (Have("unzip")) {
    EXPECT_EQ(Peer("unzip", {"-tq", "t.zip"}).exitCode, 0);
  }
}

TEST_F(QnzipTest, ArchivesOfPeersExtract) {
  if (!Have("zip")) GTEST_SKIP() << "zip is not installed";
  ASSERT_EQ(Peer("zip", {"-r", "-q", "peer.zip", "tree"}).exitCode, 0);
  const Outcome extracted = Qnzip({"extract", "-d", "out", "peer.zip"});
  ASSERT_EQ(extracted.exitCode, 0) << extracted.err;
  ExpectSameFiles(Path("tree"), Path("out/tree"));
  EXPECT_EQ(Qnzip({"test", "-q", "peer.zip"}).exitCode, 0);
}

TEST_F(QnzipTest, ASplitArchiveIsRefusedInWords) {
  if (!Have("zip")) GTEST_SKIP() << "zip is not installed";
  WriteFile(Path("tree/noise.bin"), NoisyBytes(200000, 3));
  ASSERT_EQ(Peer("zip", {"-r", "-q", "-s", "64k", "split.zip", "tree"}).exitCode, 0);
  unsigned parts = 1;
  while (std::filesystem::exists(Path("split.z0" + std::to_string(parts))))
    ++parts;
  ASSERT_GT(parts, 1u) << "zip made no parts";
  const std::string words = "split archive: disk " + std::to_string(parts) + " of " +
                            std::to_string(parts) + "; join the parts first";
  const std::string before = ReadFile(Path("split.zip"));
  for (const char* command : {"list", "test", "extract", "append"}) {
    SCOPED_TRACE(command);
    std::vector<std::string> arguments = {command, "split.zip"};
    if (std::string(command) == "append") arguments.push_back("tree/a.txt");
    const Outcome refused = Qnzip(arguments);
    EXPECT_EQ(refused.exitCode, 3);
    EXPECT_TRUE(tooltest::Contains(refused.err, words)) << refused.err;
    EXPECT_FALSE(tooltest::Contains(refused.err, "overlaps")) << refused.err;
  }
  EXPECT_EQ(ReadFile(Path("split.zip")), before);
}

class LargeFileTest : public QnzipTest {
 protected:
  // A file of three 8 MiB segments, archived as big.zip; returns the file.
  std::string ArchiveALargeFile() {
    std::string big;
    for (uint32_t line = 0; big.size() < 17 * 1024 * 1024 + 99; ++line)
      big += "line " + std::to_string(uint64_t{line} * 7919 % 100003) + " of the large file\n";
    WriteFile(Path("big/large.txt"), big);
    EXPECT_EQ(Qnzip({"create", "-r", "big.zip", "big"}).exitCode, 0);
    return big;
  }
};

// Where the segment table of big.zip's one large entry starts: its tag
// "QN", its size (4 + 3 * 4), the segment size, then the lengths.
size_t SegmentTableOf(const std::string& bytes) {
  const size_t field = bytes.rfind(std::string("QN\x10\x00", 4));
  EXPECT_NE(field, std::string::npos);
  EXPECT_EQ(bytes.substr(field + 4, 4), std::string("\x00\x00\x80\x00", 4));
  return field;
}

// Test and extract on workers inflate the segments apart and give the file
// back; a table that lies about the segments gives on workers the verdict
// of one thread, which reads the stream whole as unzip does.
TEST_F(LargeFileTest, ALargeFileInSegmentsTestsAndExtractsOnWorkers) {
  const std::string big = ArchiveALargeFile();
  for (const char* threads : {"1", "3"}) {
    SCOPED_TRACE(threads);
    const Outcome tested = Qnzip({"test", "--threads", threads, "big.zip"});
    EXPECT_EQ(tested.exitCode, 0) << tested.err;
    std::filesystem::remove_all(Path("out"));
    const Outcome extracted = Qnzip({"extract", "--threads", threads, "-d", "out", "big.zip"});
    ASSERT_EQ(extracted.exitCode, 0) << extracted.err;
    EXPECT_TRUE(ReadFile(Path("out/big/large.txt")) == big);
  }
  if (Have("unzip")) {
    EXPECT_EQ(Peer("unzip", {"-tq", "big.zip"}).exitCode, 0);
  }

  // A byte moves from the second segment to the first.
  std::string bytes = ReadFile(Path("big.zip"));
  const size_t field = SegmentTableOf(bytes);
  bytes[field + 8] = static_cast<char>(bytes[field + 8] + 1);
  bytes[field + 12] = static_cast<char>(bytes[field + 12] - 1);
  ASSERT_NE(bytes[field + 8], 0);
  ASSERT_NE(bytes[field + 12], static_cast<char>(0xFF));
  WriteFile(Path("lies.zip"), bytes);
  for (const char* threads : {"1", "3", "8"}) {
    SCOPED_TRACE(threads);
    const Outcome tested = Qnzip({"test", "--threads", threads, "lies.zip"});
    EXPECT_EQ(tested.exitCode, 0) << tested.err;
    std::filesystem::remove_all(Path("out"));
    const Outcome extracted = Qnzip({"extract", "--threads", threads, "-d", "out", "lies.zip"});
    EXPECT_EQ(extracted.exitCode, 0) << extracted.err;
    EXPECT_TRUE(ReadFile(Path("out/big/large.txt")) == big);
  }
  if (Have("unzip")) {
    EXPECT_EQ(Peer("unzip", {"-tq", "lies.zip"}).exitCode, 0);
  }
}

// The first segment's stream ends there (its last block marked final)
// while the table, the size and the CRC-32 go on: one thread finds the
// entry short, and so do the workers, which never write what follows.
TEST_F(LargeFileTest, AStreamThatEndsBeforeItsTableFailsOnEveryThreadCount) {
  ArchiveALargeFile();
  const std::string original = ReadFile(Path("big.zip"));
  // The entry's data follows its local header (the name's first
  // occurrence, behind the directory's entry), its name and extra field.
  const size_t header = original.find("big/large.txt") - 30;
  ASSERT_EQ(original.substr(header, 4), "PK\x03\x04");
  const size_t data =
      header + 30 + Field(original, header + 26, 2) + Field(original, header + 28, 2);
  const size_t end = data + Field(original, SegmentTableOf(original) + 8, 4);
  // A segment ends with an empty stored block, 00 00 FF FF after its
  // header's three bits; the final bit is the first of them, in the byte
  // before or, when the header crosses a byte, the one before that.
  ASSERT_EQ(original.substr(end - 4, 4), std::string("\x00\x00\xFF\xFF", 4));
  Outcome one;
  for (int bit = 0; bit < 8 && !tooltest::Contains(one.err, "smaller than its directory"); ++bit) {
    std::string bytes = original;
    bytes[end - (bit < 6 ? 5 : 6)] ^= static_cast<char>(1 << bit);
    WriteFile(Path("ended.zip"), bytes);
    one = Qnzip({"test", "--threads", "1", "ended.zip"});
  }
  ASSERT_TRUE(tooltest::Contains(one.err, "smaller than its directory says")) << one.err;
  EXPECT_EQ(one.exitCode, 1);
  for (const char* threads : {"3", "8"}) {
    SCOPED_TRACE(threads);
    const Outcome tested = Qnzip({"test", "--threads", threads, "ended.zip"});
    EXPECT_EQ(tested.exitCode, one.exitCode);
    EXPECT_EQ(tested.err, one.err);
    std::filesystem::remove_all(Path("out"));
    const Outcome extracted = Qnzip({"extract", "--threads", threads, "-d", "out", "ended.zip"});
    EXPECT_EQ(extracted.exitCode, 1) << extracted.err;
    EXPECT_TRUE(tooltest::Contains(extracted.err, "smaller than its directory says"))
        << extracted.err;
    EXPECT_FALSE(std::filesystem::exists(Path("out/big/large.txt")));
  }
}

TEST_F(QnzipTest, ReplacingCreateKeepsOldArchiveOnFailure) {
  CreateTreeArchive();
  const std::string before = ReadFile(Path("t.zip"));
  // None of the named files exists, so there is nothing to put into a new archive, and the old one
  // must stay under its name.
  const Outcome failed = Qnzip({"create", "t.zip", "no-such-file"});
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_EQ(ReadFile(Path("t.zip")), before);
  // The archive is never taken into itself.
  ASSERT_EQ(Qnzip({"create", "-r", "tree/self.zip", "tree"}).exitCode, 0);
  // Code 1 is the answer for a pattern without a match, so here it means that the listing has no
  // self.zip, although the archive lies in the tree it was made from.
  EXPECT_EQ(Qnzip({"list", "tree/self.zip", "*self.zip"}).exitCode, 1);
}

// A job that cannot end well is refused before any file is looked for: the
// name given after the tree is never reached, so it draws no warning.
TEST_F(QnzipTest, JobsThatWillBeRefusedAreRefusedBeforeTheWalk) {
  // The name nosuch does not exist and stands last in each command. If the walk had begun, a
  // warning would name it, so its absence from the errors shows that the refusal came first.
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    const char* said;
  } cases[] = {
      {"no directory for the archive", {"create", "-r", "nowhere/t.zip", "tree", "nosuch"},
       "can't write nowhere/t.zip"},
      {"a directory under the archive's name", {"create", "-r", "tree", "tree", "nosuch"},
       "Is a directory"},
      {"appending to a directory", {"append", "-r", "tree/docs", "tree", "nosuch"},
       "Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome refused = Qnzip(c.arguments);
    EXPECT_EQ(refused.exitCode, 3);
    EXPECT_NE(refused.err.find(c.said), std::string::npos) << refused.err;
    EXPECT_EQ(refused.err.find("nosuch"), std::string::npos) << refused.err;
  }
  // The missing directory must not be made on the archive's behalf.
  EXPECT_FALSE(std::filesystem::exists(Path("nowhere")));

  // One more name than an archive holds, besides the archive's own file.
  const int files = 65535 + 2;
  // Makes f0 to f65536, which is 65537 files for an archive that holds at most 65535.
  for (int i = 0; i < files; ++i)
    WriteFile(Path("many/f" + std::to_string(i)), "");
  const Outcome tooMany = Qnzip({"create", "-r", "-0", "many.zip", "many", "nosuch"});
  EXPECT_EQ(tooMany.exitCode, 3);
  EXPECT_NE(tooMany.err.find("more than 65535 files for many.zip"), std::string::npos)
      << tooMany.err;
  EXPECT_EQ(tooMany.err.find("nosuch"), std::string::npos) << tooMany.err;
  EXPECT_FALSE(std::filesystem::exists(Path("many.zip")));
  // Names that repeat under -j count once: the archive fits and is not refused.
  std::filesystem::remove(Path("many/f0"));
  // 65535 files remain. With the two added below there are 65537 again, but sub/f1 and sub/f3
  // become f1 and f3 under -j and repeat names already there. That leaves exactly 65535 different
  // names, the largest number that fits.
  std::filesystem::remove(Path("many/f2"));
  WriteFile(Path("many/sub/f1"), "");
  WriteFile(Path("many/sub/f3"), "");
  const Outcome repeated = Qnzip({"create", "-r", "-0", "-j", "-q", "many.zip", "many"});
  EXPECT_EQ(repeated.exitCode, 1) << repeated.err;  // the two duplicates are left out
  EXPECT_EQ(repeated.err.find("more than"), std::string::npos) << repeated.err;
  EXPECT_EQ(Qnzip({"test", "-q", "many.zip"}).exitCode, 0);
}

// Interruptions: a large, poorly compressible file keeps the job busy long
// enough for the signal to arrive in the middle of it.
class InterruptTest : public QnzipTest {
 protected:
  void SetUp() override {
    QnzipTest::SetUp();
    // This is 100663296 bytes. It is written for each test of this fixture, on top of the small
    // tree from the base class.
    WriteFile(Path("big/noise.bin"), NoisyBytes(96u << 20, 11));
  }

  // Starts qnzip, waits until `grows` passes `size` bytes (or a file
  // appears there), sends SIGINT (`times`, 5 ms apart, as one sender
  // that signals the process and then its group does) and returns the outcome.
  Outcome Interrupt(std::vector<std::string> arguments, const std::string& grows, uintmax_t size) {
    arguments.insert(arguments.begin(), QNZIP_PATH);
    const pid_t pid = tooltest::Start(arguments, root);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::error_code error;
    // After 60 seconds the loop gives up and the signal is sent anyway, so a job that never grows
    // its file still ends and the caller's checks report it.
    while (std::chrono::steady_clock::now() < deadline) {
      // While the file does not exist, the call sets the error and returns the largest possible
      // number, which would pass for a size without the check on the error.
      const uintmax_t now = std::filesystem::file_size(grows, error);
      if (!error && now > size) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    kill(pid, SIGINT);
    return tooltest::Wait(pid);
  }

  // Waits until a file the process holds open, other than one whose name
  // holds `skip`, passes `size` bytes: named or not, as the file grows.
  static bool SeesOpenFileGrow(pid_t pid, const std::string& skip, uintmax_t size) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const std::string descriptors = "/proc/" + std::to_string(pid) + "/fd";
    // Polls the links under /proc, one per open descriptor, and returns false when the time is up.
    // The list is read anew each time, because files are opened and closed while the job runs.
    while (std::chrono::steady_clock::now() < deadline) {
      std::error_code error;
      for (const auto& open : std::filesystem::directory_iterator(descriptors, error)) {
        std::error_code sizeError;
        const std::string target = std::filesystem::read_symlink(open.path(), sizeError).string();
        // The file that qnzip reads is already large when it is opened, so counting it would end
        // the wait before any output exists.
        if (target.find(skip) != std::string::npos) continue;
        // The size is asked for through the descriptor's link, which works even when the file has
        // no name. The error check drops pipes, terminals and descriptors closed in the meantime,
        // for which the returned size means nothing.
        if (std::filesystem::file_size(open.path(), sizeError) > size && !sizeError) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  std::vector<std::string> TemporaryFiles() {
    std::vector<std::string> found;
    for (const std::string& name : FilesUnder(root)) {
      if (name.find(".qn-") != std::string::npos) found.push_back(name);
    }
    return found;
  }
};

TEST_F(InterruptTest, InterruptedAppendLeavesArchiveAsItWas) {
  CreateTreeArchive();
  const std::string before = ReadFile(Path("t.zip"));
  // Append writes into t.zip itself, so the archive's own growth shows the progress. Waiting for
  // 65536 bytes beyond the old size puts the signal after new data has been written.
  const Outcome outcome =
      Interrupt({"append", "-q", "t.zip", "big/noise.bin"}, Path("t.zip"), before.size() + 65536);
  EXPECT_EQ(outcome.signal, SIGINT);
  // The bytes are compared before qnzip opens the archive again. The interrupted process must have
  // restored it on its own, without help from a later command.
  EXPECT_EQ(ReadFile(Path("t.zip")), before);
  EXPECT_EQ(Qnzip({"test", "-q", "t.zip"}).exitCode, 0);
}

TEST_F(InterruptTest, InterruptedCreateKeepsOldArchiveAndRemovesItsTemporary) {
  CreateTreeArchive();
  const std::string before = ReadFile(Path("t.zip"));
  // The new archive grows without a name (or under a temporary one): watch
  // the files the process holds open.
  std::vector<std::string> arguments = {"create", "-q", "t.zip", "big/noise.bin"};
  arguments.insert(arguments.begin(), QNZIP_PATH);
  const pid_t pid = tooltest::Start(arguments, root);
  // If no growth were seen, the signal might come before any output, and the checks below would
  // pass without having tested anything.
  EXPECT_TRUE(SeesOpenFileGrow(pid, "noise.bin", 65536));
  kill(pid, SIGINT);
  EXPECT_EQ(tooltest::Wait(pid).signal, SIGINT);
  EXPECT_EQ(ReadFile(Path("t.zip")), before);
  // The old archive being intact is not enough: the unfinished new one must not stay behind under
  // a temporary name either.
  EXPECT_TRUE(TemporaryFiles().empty());
}

// On workers the file grows without a name until its turn: the process's
// open files are watched, the archive's left aside.
TEST_F(InterruptTest, InterruptedExtractLeavesNoPartialFile) {
  // Stored entries are copied without compression work, and the large file comes first, so the
  // signal arrives while it is written and before the small one has had its turn.
  ASSERT_EQ(Qnzip({"create", "-0", "big.zip", "big/noise.bin", "tree/a.txt"}).exitCode, 0);
  // The second round sends another signal 5 ms after the first, when the cleanup may still be
  // running; the result must be the same.
  for (int times : {1, 2}) {
    SCOPED_TRACE(times);
    std::vector<std::string> arguments = {QNZIP_PATH, "extract", "-q", "-d", "out", "big.zip"};
    const pid_t pid = tooltest::Start(arguments, root);
    EXPECT_TRUE(SeesOpenFileGrow(pid, "big.zip", 65536));
    for (int sent = 0; sent < times; ++sent) {
      if (sent > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      kill(pid, SIGINT);
    }
    const Outcome outcome = tooltest::Wait(pid);
    // The process has to end by the signal itself and not by an ordinary exit code, so that a
    // calling shell can tell that the job was interrupted.
    EXPECT_EQ(outcome.signal, SIGINT);
    EXPECT_FALSE(std::filesystem::exists(Path("out/big/noise.bin")));
    // This entry is small and could have been finished on another worker in the meantime, but it
    // may not get its name before the large one ahead of it.
    EXPECT_FALSE(std::filesystem::exists(Path("out/tree/a.txt")));
  }
}

}  // namespace
