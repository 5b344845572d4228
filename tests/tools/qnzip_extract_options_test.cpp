// The options of extract, test and list as users of unzip expect them: what
// becomes of files that exist already (asked on a real terminal, -o, -n, the
// default without a terminal), -p, '-' for an archive on standard input,
// -x, and a listing whose columns hold for any figures and whose names stay
// on their lines.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "scratch_tree.h"
#include "tool_runner.h"

namespace {

using tooltest::Outcome;
using tooltest::NoisyBytes;
using tooltest::Contains;
using tooltest::ReadFile;
using tooltest::WriteFile;

using tooltest::Exchange;
using tooltest::RunOnPty;
using tooltest::RunWithInput;

class QnzipExtractOptionsTest : public tooltest::ScratchTree {
 protected:
  Outcome QnzipWithInput(std::vector<std::string> arguments, const std::string& input) {
    // The copy of standard input goes where the test can see it.
    std::filesystem::create_directories(Path("tmp"));
    arguments.insert(arguments.begin(),
                     {tooltest::FindProgram("env"), "TMPDIR=" + Path("tmp"), QNZIP_PATH});
    return RunWithInput(arguments, root, input);
  }
  Outcome QnzipOnPty(std::vector<std::string> arguments, const std::vector<Exchange>& script) {
    arguments.insert(arguments.begin(), QNZIP_PATH);
    return RunOnPty(arguments, root, script);
  }

  // many.zip of src/f0.txt ... src/f399.txt, each ManyFileData(i): large
  // enough for workers.
  void MakeManyFileArchive() {
    std::vector<std::string> create = {"create", "many.zip"};
    for (int i = 0; i < 400; ++i) {
      const std::string name = "src/f" + std::to_string(i) + ".txt";
      WriteFile(Path(name), ManyFileData(i));
      create.push_back(name);
    }
    ASSERT_EQ(Qnzip(create).exitCode, 0);
  }
  static std::string ManyFileData(int i) { return NoisyBytes(100 + i, static_cast<uint32_t>(i)); }

  // t.zip of src/a.txt, src/b.txt and src/c.txt ("new a" ...), stored
  // without paths; out/ holds an older a.txt, b.txt and c.txt.
  void MakeArchiveAndOldFiles() {
    for (const char* name : {"a", "b", "c"}) {
      WriteFile(Path(std::string("src/") + name + ".txt"), std::string("new ") + name + "\n");
      WriteFile(Path(std::string("out/") + name + ".txt"), std::string("old ") + name + "\n");
    }
    const Outcome made =
        Qnzip({"create", "-j", "t.zip", "src/a.txt", "src/b.txt", "src/c.txt"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
  }

  // "old" or "new" for out/NAME.txt; "" when it is missing.
  std::string Age(const std::string& name) {
    const std::string text = ReadFile(Path("out/" + name));
    return text.size() > 3 ? text.substr(0, 3) : text;
  }
};

// Without a terminal: replaced with -o, kept silently with -n, and kept and
// reported by default. A link under an entry's name is an existing file
// (never followed to what it names), and a link on the path is never walked
// through.
TEST_F(QnzipExtractOptionsTest, ExistingFilesFollowTheOverwriteOptions) {
  MakeArchiveAndOldFiles();
  struct Case {
    const char* what;
    std::vector<std::string> options;
    int exitCode;
    const char* ages;  // of out/a.txt, b.txt, c.txt
    bool reported;
  };
  const Case cases[] = {
      {"default", {}, 1, "old old old", true},
      {"-o", {"-o"}, 0, "new new new", false},
      {"-n", {"-n"}, 0, "old old old", false},
      {"-o then -n: the last holds", {"-o", "-n"}, 0, "old old old", false},
      {"-n with -x", {"-n", "-x", "b.txt"}, 0, "old old old", false},
      {"-o with -x", {"-o", "-x", "b.txt"}, 0, "new old new", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* name : {"a", "b", "c"})
      WriteFile(Path(std::string("out/") + name + ".txt"), std::string("old ") + name + "\n");
    std::vector<std::string> arguments = {"extract", "-d", "out"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    arguments.push_back("t.zip");
    const Outcome run = Qnzip(arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_EQ(Age("a.txt") + " " + Age("b.txt") + " " + Age("c.txt"), c.ages);
    EXPECT_EQ(Contains(run.err, "a.txt exists already; kept"), c.reported) << run.err;
    EXPECT_EQ(Contains(run.err, "c.txt exists already; kept"), c.reported) << run.err;
    if (!c.reported) {
      EXPECT_EQ(run.err, "");
    }
  }

  // A link standing under a name counts as an existing file, dangling too.
  WriteFile(Path("elsewhere/target"), "not yours\n");
  std::filesystem::remove(Path("out/a.txt"));
  std::filesystem::create_symlink(Path("elsewhere/target"), Path("out/a.txt"));
  std::filesystem::remove(Path("out/b.txt"));
  std::filesystem::create_symlink(Path("elsewhere/missing"), Path("out/b.txt"));
  const Outcome kept = Qnzip({"extract", "-d", "out", "t.zip", "a.txt", "b.txt"});
  EXPECT_EQ(kept.exitCode, 1) << kept.err;
  EXPECT_TRUE(Contains(kept.err, "a.txt exists already; kept")) << kept.err;
  EXPECT_TRUE(Contains(kept.err, "b.txt exists already; kept")) << kept.err;
  EXPECT_TRUE(std::filesystem::is_symlink(Path("out/a.txt")));
  EXPECT_FALSE(std::filesystem::exists(Path("elsewhere/missing")));
  // Replaced, the link goes and what it named stays.
  EXPECT_EQ(Qnzip({"extract", "-o", "-d", "out", "t.zip", "a.txt"}).exitCode, 0);
  EXPECT_FALSE(std::filesystem::is_symlink(Path("out/a.txt")));
  EXPECT_EQ(ReadFile(Path("out/a.txt")), "new a\n");
  EXPECT_EQ(ReadFile(Path("elsewhere/target")), "not yours\n");

  // A directory link on the path: nothing is looked up or written through it.
  WriteFile(Path("side/a.txt"), "side a\n");
  ASSERT_EQ(Qnzip({"create", "deep.zip", "src/a.txt"}).exitCode, 0);
  std::filesystem::create_directories(Path("linked"));
  std::filesystem::create_symlink(Path("side"), Path("linked/src"));
  for (const char* option : {"-n", "-o"}) {
    SCOPED_TRACE(option);
    const Outcome through = Qnzip({"extract", option, "-d", "linked", "deep.zip"});
    EXPECT_EQ(through.exitCode, 1) << through.err;
    EXPECT_EQ(ReadFile(Path("side/a.txt")), "side a\n");
  }
}

// On workers too (an archive large enough for them): an empty directory
// takes every file without a word, and files that exist are kept and
// reported as without workers, or replaced with -o.
TEST_F(QnzipExtractOptionsTest, ExistingFilesFollowTheOptionsOnWorkersToo) {
  ASSERT_NO_FATAL_FAILURE(MakeManyFileArchive());
  const Outcome fresh = Qnzip({"extract", "--threads", "4", "-d", "out", "many.zip"});
  EXPECT_EQ(fresh.exitCode, 0) << fresh.err.substr(0, 500);
  EXPECT_EQ(fresh.err.substr(0, 500), "");
  EXPECT_EQ(ReadFile(Path("out/src/f399.txt")), NoisyBytes(499, 399));
  WriteFile(Path("out/src/f7.txt"), "mine\n");
  const Outcome again = Qnzip({"extract", "--threads", "4", "-d", "out", "many.zip"});
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_TRUE(Contains(again.err, "src/f7.txt exists already; kept"));
  EXPECT_EQ(ReadFile(Path("out/src/f7.txt")), "mine\n");
  const Outcome replaced =
      Qnzip({"extract", "--threads", "4", "-o", "-d", "out", "many.zip"});
  EXPECT_EQ(replaced.exitCode, 0);
  EXPECT_EQ(ReadFile(Path("out/src/f7.txt")), NoisyBytes(107, 7));
}

// Threads other than the first that made an unnamed file, in a trace of
// openat calls written with strace -f (each line starts with its thread).
int ThreadsMakingUnnamedFiles(const std::string& trace) {
  std::istringstream lines(trace);
  std::string line;
  std::string first;
  std::vector<std::string> others;
  while (std::getline(lines, line)) {
    const std::string thread = line.substr(0, line.find(' '));
    if (first.empty()) first = thread;
    if (thread == first || !Contains(line, "O_TMPFILE") || Contains(line, "= -1")) continue;
    if (std::find(others.begin(), others.end(), thread) == others.end()) others.push_back(thread);
  }
  return static_cast<int>(others.size());
}

// A part whose entries meet existing files runs on workers all the same
// (their threads make the files, without a name), and the files that exist
// are kept (-n), or kept and reported, or asked about, as on one thread.
TEST_F(QnzipExtractOptionsTest, APartWithExistingFilesRunsOnWorkersWithTheSameChoices) {
  ASSERT_NO_FATAL_FAILURE(MakeManyFileArchive());
  const auto mine = [this] {
    std::filesystem::remove_all(Path("out"));
    for (int i = 0; i < 400; i += 2)
      WriteFile(Path("out/src/f" + std::to_string(i) + ".txt"), "mine\n");
  };
  const auto keptAndMade = [this](const char* what) {
    SCOPED_TRACE(what);
    for (int i : {0, 2, 398}) {
      EXPECT_EQ(ReadFile(Path("out/src/f" + std::to_string(i) + ".txt")), "mine\n");
    }
    for (int i : {1, 3, 399}) {
      EXPECT_EQ(ReadFile(Path("out/src/f" + std::to_string(i) + ".txt")), ManyFileData(i));
    }
  };

  const std::string strace = tooltest::FindProgram("strace");
  if (tooltest::CanTrace(strace, root)) {
    mine();
    const Outcome traced = tooltest::Run(
        {tooltest::FindProgram("env"), "ASAN_OPTIONS=detect_leaks=0", strace, "-f", "-qq", "-o",
         Path("trace.txt"), "-e", "trace=openat", QNZIP_PATH, "extract", "-n", "--threads", "4",
         "-d", "out", "many.zip"},
        root);
    EXPECT_EQ(traced.exitCode, 0) << traced.err;
    EXPECT_EQ(traced.err, "");
    keptAndMade("-n, traced");
    EXPECT_GE(ThreadsMakingUnnamedFiles(ReadFile(Path("trace.txt"))), 2);
  }

  mine();
  const Outcome reported = Qnzip({"extract", "--threads", "4", "-d", "out", "many.zip"});
  EXPECT_EQ(reported.exitCode, 1);
  EXPECT_TRUE(Contains(reported.err, "src/f0.txt exists already; kept"));
  EXPECT_TRUE(Contains(reported.err, "src/f398.txt exists already; kept"));
  EXPECT_FALSE(Contains(reported.err, "src/f1.txt"));
  keptAndMade("kept and reported");

  // Asked: no for the first, a new name in a new directory for the second,
  // and none for all the rest.
  mine();
  const std::string question = "? [y]es, [n]o, [A]ll, [N]one, [r]ename: ";
  const Outcome asked = QnzipOnPty({"extract", "-q", "--threads", "4", "-d", "out", "many.zip"},
                                   {{"src/f0.txt" + question, "n\n"},
                                    {"src/f2.txt" + question, "r\n"},
                                    {"new name: ", "renamed/f2.txt\n"},
                                    {"src/f4.txt" + question, "N\n"}});
  EXPECT_EQ(asked.exitCode, 0) << asked.err;
  EXPECT_FALSE(Contains(asked.err, "src/f6.txt")) << asked.err;
  keptAndMade("asked");
  EXPECT_EQ(ReadFile(Path("out/renamed/f2.txt")), NoisyBytes(102, 2));
}

// On a terminal each existing file is asked about, as unzip asks; the
// answers y, n, A, N and r (with a new name) do what they say, an answer
// that means nothing is asked again, and the end of the input keeps the
// rest and reports them.
TEST_F(QnzipExtractOptionsTest, ATerminalIsAskedAboutEachExistingFile) {
  MakeArchiveAndOldFiles();
  const std::string question = "? [y]es, [n]o, [A]ll, [N]one, [r]ename: ";
  struct Case {
    const char* what;
    std::vector<Exchange> script;
    int exitCode;
    const char* ages;  // of out/a.txt, b.txt, c.txt
    const char* renamed;  // a file that must hold "new a", or ""
  };
  const Case cases[] = {
      {"y n y", {{"a.txt" + question, "y\n"}, {"b.txt" + question, "n\n"},
                 {"c.txt" + question, "y\n"}}, 0, "new old new", ""},
      {"A", {{"a.txt" + question, "A\n"}}, 0, "new new new", ""},
      {"n then N", {{"a.txt" + question, "n\n"}, {"b.txt" + question, "N\n"}}, 0,
       "old old old", ""},
      {"y then A", {{"a.txt" + question, "y\n"}, {"b.txt" + question, "A\n"}}, 0,
       "new new new", ""},
      {"r", {{"a.txt" + question, "r\n"}, {"new name: ", "renamed.txt\n"},
             {"b.txt" + question, "N\n"}}, 0, "old old old", "out/renamed.txt"},
      {"r into a directory", {{"a.txt" + question, "r\n"}, {"new name: ", "sub/a2.txt\n"},
                              {"b.txt" + question, "n\n"}, {"c.txt" + question, "n\n"}},
       0, "old old old", "out/sub/a2.txt"},
      {"invalid, then y", {{"a.txt" + question, "x\n"}, {"invalid response", ""},
                           {"a.txt" + question, "y\n"}, {"b.txt" + question, "N\n"}},
       0, "new old old", ""},
      {"end of input", {{"a.txt" + question, "\x04"}}, 1, "old old old", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(Path("out"));
    for (const char* name : {"a", "b", "c"})
      WriteFile(Path(std::string("out/") + name + ".txt"), std::string("old ") + name + "\n");
    const Outcome run = QnzipOnPty({"extract", "-q", "-d", "out", "t.zip"}, c.script);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_EQ(Age("a.txt") + " " + Age("b.txt") + " " + Age("c.txt"), c.ages) << run.err;
    if (c.renamed[0] != '\0') {
      EXPECT_EQ(ReadFile(Path(c.renamed)), "new a\n") << run.err;
    }
    if (c.exitCode == 1) {
      EXPECT_TRUE(Contains(run.err, "a.txt exists already; kept")) << run.err;
      EXPECT_TRUE(Contains(run.err, "c.txt exists already; kept")) << run.err;
    }
  }
  // A file that is not there is not asked about; -o and -n ask nothing.
  std::filesystem::remove(Path("out/b.txt"));
  const Outcome quiet = QnzipOnPty({"extract", "-q", "-n", "-d", "out", "t.zip"}, {});
  EXPECT_EQ(quiet.exitCode, 0) << quiet.err;
  EXPECT_FALSE(Contains(quiet.err, "replace")) << quiet.err;
  EXPECT_EQ(Age("a.txt") + " " + Age("b.txt") + " " + Age("c.txt"), "old new old");
}

// -p writes the chosen entries' data to standard output, byte for byte and
// in archive order, and nothing else: no files, no messages.
TEST_F(QnzipExtractOptionsTest, DashPWritesTheEntriesToStandardOutputOnly) {
  const std::string binary = NoisyBytes(300000, 11) + std::string("\0\r\n\x1a\xff", 5);
  WriteFile(Path("src/bin.dat"), binary);
  WriteFile(Path("src/text.txt"), std::string(5000, 'x') + "\n");
  WriteFile(Path("src/empty"), "");
  for (const char* level : {"-6", "-0"}) {
    ASSERT_EQ(Qnzip({"create", level, "-r", std::string("t") + level + ".zip", "src"}).exitCode,
              0);
  }
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    std::string out;
    int exitCode;
  };
  const Case cases[] = {
      {"deflated binary", {"extract", "-p", "t-6.zip", "src/bin.dat"}, binary, 0},
      {"stored binary", {"extract", "-p", "t-0.zip", "src/bin.dat"}, binary, 0},
      {"empty entry", {"extract", "-p", "t-6.zip", "src/empty"}, "", 0},
      {"-x leaves out", {"extract", "-p", "-x", "*.dat", "t-6.zip", "src/*t*"},
       std::string(5000, 'x') + "\n", 0},
      {"no match", {"extract", "-p", "t-6.zip", "none"}, "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::create_directories(Path("run"));
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.begin(), QNZIP_PATH);
    for (std::string& argument : arguments) {
      if (Contains(argument, ".zip")) argument = Path(argument);
    }
    const Outcome run = tooltest::Run(arguments, Path("run"));
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_TRUE(run.out == c.out) << run.out.size() << " bytes, not " << c.out.size();
    if (c.exitCode == 0) {
      EXPECT_EQ(run.err, "");
    }
    EXPECT_TRUE(std::filesystem::is_empty(Path("run")));
  }
  // All entries: one after the other, in the archive's order.
  ASSERT_EQ(Qnzip({"create", "-j", "order.zip", "src/text.txt", "src/empty", "src/bin.dat"})
                .exitCode,
            0);
  const Outcome whole = Qnzip({"extract", "-p", "order.zip"});
  EXPECT_EQ(whole.exitCode, 0) << whole.err;
  EXPECT_TRUE(whole.out == std::string(5000, 'x') + "\n" + binary) << whole.out.size();
}

// '-' as the archive of list, test and extract reads it from standard input
// (a pipe here), through a copy that is gone afterwards; what is not an
// archive is refused as a file would be.
TEST_F(QnzipExtractOptionsTest, DashReadsTheArchiveFromStandardInput) {
  WriteFile(Path("src/one.txt"), "first entry\n");
  WriteFile(Path("src/two.bin"), NoisyBytes(70000, 5));
  ASSERT_EQ(Qnzip({"create", "-r", "t.zip", "src"}).exitCode, 0);
  const std::string archive = ReadFile(Path("t.zip"));
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    std::string input;
    int exitCode;
    const char* says;  // in the output
  };
  const Case cases[] = {
      {"list", {"list", "-"}, archive, 0, "src/two.bin"},
      {"list -x", {"list", "-x", "*.bin", "-"}, archive, 0, "2 entries"},
      {"test", {"test", "-"}, archive, 0, "No errors detected in 3 entries of standard input."},
      {"test -x", {"test", "-x", "*.txt", "-"}, archive, 0, "No errors detected in 2 entries"},
      {"extract", {"extract", "-d", "out", "-"}, archive, 0, ""},
      {"extract -p", {"extract", "-p", "-", "src/one.txt"}, archive, 0, "first entry\n"},
      {"not an archive", {"list", "-"}, "just some text\n", 3, ""},
      {"nothing", {"test", "-"}, "", 3, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(Path("out"));
    const Outcome run = QnzipWithInput(c.arguments, c.input);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_TRUE(Contains(run.out, c.says)) << run.out;
    if (c.exitCode == 0) {
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_NE(run.err, "");
    }
    EXPECT_TRUE(std::filesystem::is_empty(Path("tmp")));
  }
  const Outcome extracted = QnzipWithInput({"extract", "-d", "out", "-"}, archive);
  ASSERT_EQ(extracted.exitCode, 0) << extracted.err;
  EXPECT_EQ(ReadFile(Path("out/src/two.bin")), ReadFile(Path("src/two.bin")));
  // Standard input holds the archive, so nothing can be asked: an existing
  // file is kept and reported.
  const Outcome again = QnzipWithInput({"extract", "-d", "out", "-"}, archive);
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_TRUE(Contains(again.err, "src/one.txt exists already; kept")) << again.err;
}

// A stream that never ends stops at the largest archive the library opens,
// with a message and exit 3, instead of filling the disk; nothing is left.
TEST_F(QnzipExtractOptionsTest, StandardInputPastTheLargestArchiveIsRefusedWhileRead) {
  std::filesystem::create_directories(Path("tmp"));
  const Outcome run = Shell("cat /dev/zero | TMPDIR=tmp " + std::string(QNZIP_PATH) + " test -");
  EXPECT_EQ(run.exitCode, 3) << run.err;
  EXPECT_TRUE(Contains(run.err, "standard input holds more than 2147483647 bytes")) << run.err;
  EXPECT_TRUE(std::filesystem::is_empty(Path("tmp")));
}

// The copy of standard input has no name while it fills, so a SIGKILL in
// the middle leaves nothing behind. The copy is seen through the process's
// descriptors, in the directory it was asked for.
TEST_F(QnzipExtractOptionsTest, CopyOfStandardInputHasNoNameToLeaveBehind) {
  std::filesystem::create_directories(Path("tmp"));
  int feed[2];
  ASSERT_EQ(pipe(feed), 0);
  const std::string tmpdir = "TMPDIR=" + Path("tmp");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(feed[0], STDIN_FILENO);
    close(feed[0]);
    close(feed[1]);
    char* const environment[] = {const_cast<char*>(tmpdir.c_str()), nullptr};
    execle(QNZIP_PATH, QNZIP_PATH, "test", "-", static_cast<char*>(nullptr), environment);
    _exit(127);
  }
  close(feed[0]);
  // Once this much has gone through the pipe, most of it is in the copy.
  const std::string block(1 << 20, 'z');
  const bool fed = write(feed[1], block.data(), block.size()) == ssize_t(block.size());
  EXPECT_TRUE(fed);
  std::string spool;
  for (const auto& link :
       std::filesystem::directory_iterator("/proc/" + std::to_string(child) + "/fd")) {
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(link.path(), error).string();
    if (Contains(target, Path("tmp/"))) spool = target;
  }
  EXPECT_TRUE(Contains(spool, "(deleted)")) << spool;
  EXPECT_TRUE(std::filesystem::is_empty(Path("tmp")));
  kill(child, SIGKILL);
  close(feed[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_TRUE(std::filesystem::is_empty(Path("tmp")));
}

// The listing's columns hold whatever the figures: a ratio of -100% or
// below, and totals, line up with their headings, in both layouts. Control
// characters of names and comments are shown escaped, a name stays on its
// line, and the archive comment is labelled.
TEST_F(QnzipExtractOptionsTest, ListingColumnsStayAlignedAndNamesStayOnTheirLines) {
  if (tooltest::FindProgram("python3").empty()) GTEST_SKIP() << "python3 writes the names";
  const std::string script =
      "import zipfile, zlib\n"
      "z = zipfile.ZipFile('odd.zip', 'w', zipfile.ZIP_DEFLATED)\n"
      "z.writestr('x', 'x')\n"                               // 1 byte in 3: -200%
      "z.writestr('two\\nlines.txt', 'y' * 1000)\n"
      "z.writestr('tab\\there\\x1b[31m\\x7f.txt', 'ab')\n"  // 2 bytes in 4: -100%
      "z.comment = b'first line\\nsecond\\x07 line'\n"
      "z.close()\n";
  const Outcome made = tooltest::Run({tooltest::FindProgram("python3"), "-c", script}, root);
  ASSERT_EQ(made.exitCode, 0) << made.err;
  for (const bool verbose : {false, true}) {
    SCOPED_TRACE(verbose ? "-v" : "plain");
    const Outcome listed = Qnzip(verbose ? std::vector<std::string>{"list", "-v", "odd.zip"}
                                         : std::vector<std::string>{"list", "odd.zip"});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    std::vector<std::string> lines;
    std::stringstream text(listed.out);
    for (std::string line; std::getline(text, line);)
      lines.push_back(line);
    ASSERT_EQ(lines.size(), 10u) << listed.out;
    const size_t nameColumn = lines[0].find("Name");
    const size_t ratioEnd = lines[0].find("Cmpr") + 3;
    const size_t sizeEnd = lines[0].find("Size") + 3;
    ASSERT_NE(nameColumn, std::string::npos);
    const char* const names[] = {"x", "two\\nlines.txt", "tab\\there\\x1b[31m\\x7f.txt"};
    for (size_t row = 0; row < 3; ++row) {
      SCOPED_TRACE(lines[row + 2]);
      EXPECT_EQ(lines[row + 2].substr(nameColumn), names[row]);
      EXPECT_EQ(lines[row + 2][ratioEnd], '%');
      EXPECT_NE(lines[row + 2][sizeEnd], ' ');
      EXPECT_EQ(lines[row + 2][sizeEnd + 1], ' ');
    }
    EXPECT_TRUE(Contains(lines[2], " -200%  ")) << lines[2];
    EXPECT_TRUE(Contains(lines[4], " -100%  ")) << lines[4];
    for (const size_t rule : {1, 5}) {
      EXPECT_EQ(lines[rule][ratioEnd], '-') << lines[rule];
      EXPECT_EQ(lines[rule][ratioEnd + 1], ' ') << lines[rule];
    }
    // The rule over the count starts under the attributes (-v) or the names.
    EXPECT_EQ(lines[5].find_last_of(' ') + 1, nameColumn - (verbose ? 7 : 0)) << lines[5];
    EXPECT_EQ(lines[6][ratioEnd], '%') << lines[6];
    EXPECT_EQ(lines[6].substr(nameColumn), "3 entries") << lines[6];
    EXPECT_EQ(lines[7], "Archive comment:");
    EXPECT_EQ(lines[8], "first line");
    EXPECT_EQ(lines[9], "second\\x07 line");
  }
  // Messages name such an entry the same way.
  const Outcome named = Qnzip({"extract", "-v", "odd.zip", "two*"});
  EXPECT_EQ(named.exitCode, 0) << named.err;
  EXPECT_EQ(named.out, "  extracted: two\\nlines.txt\n");
}

}  // namespace
