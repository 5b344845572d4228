// create and append as zip users expect them: the walk of -r (hidden files,
// every directory an entry with its mode, links to directories, loops, and a warning for every
// file left out), -x, -@, '-' for standard output, up-to-date files, -u and
// -f, -T keeping the old archive, and -m removing files only once the
// archive is written.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "scratch_tree.h"
#include "tool_runner.h"

namespace {

using tooltest::Outcome;
using tooltest::Contains;
using tooltest::ReadFile;
using tooltest::WriteFile;

class QnzipAddingTest : public tooltest::ScratchTree {
 protected:
  // The stored names, by Python's zipfile, which also tests every entry
  // ("ok" or the first bad name in the last line).
  std::string PeerNames(const std::string& archive) {
    return Shell("python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); "
                 "print(' '.join(sorted(z.namelist()))); print(z.testzip() or 'ok')\" " +
                 archive)
        .out;
  }
  // The data of one entry, through unzip -p.
  std::string Entry(const std::string& archive, const std::string& name) {
    return Shell("unzip -p " + archive + " '" + name + "'").out;
  }
  void Stamp(const std::string& relative, time_t when) {
    const struct timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, Path(relative).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }
};

// -r: hidden files, empty directories, links to directories followed (or
// kept with -y), and every file it leaves out named, unless -x asked.
TEST_F(QnzipAddingTest, RecursionTakesTheWholeTreeAndNamesWhatItLeavesOut) {
  std::filesystem::create_directories(Path("tree/sub/.hidden-dir"));
  std::filesystem::create_directories(Path("tree/empty"));
  WriteFile(Path("tree/.hidden"), "h");
  WriteFile(Path("tree/sub/a[1].txt"), "a");
  WriteFile(Path("tree/sub/.hidden-dir/b"), "b");
  ASSERT_EQ(symlink("sub", Path("tree/link").c_str()), 0);     // a directory link
  ASSERT_EQ(symlink("..", Path("tree/sub/up").c_str()), 0);    // a loop back to tree
  ASSERT_EQ(symlink("nowhere", Path("tree/dangling").c_str()), 0);
  ASSERT_EQ(mkfifo(Path("tree/fifo").c_str(), 0644), 0);

  const Outcome followed = Qnzip({"create", "-r", "-q", "t.zip", "tree"});
  EXPECT_EQ(followed.exitCode, 1) << followed.err;
  struct Warning {
    const char* path;
    const char* words;
  };
  const Warning warnings[] = {{"tree/dangling", "a link to nothing"},
                              {"tree/fifo", "a FIFO"},
                              {"tree/sub/up", "a directory loop"},
                              {"tree/link/up", "a directory loop"}};
  for (const Warning& warning : warnings) {
    SCOPED_TRACE(warning.path);
    EXPECT_TRUE(Contains(followed.err, std::string(warning.path) + ": " + warning.words))
        << followed.err;
  }
  EXPECT_EQ(PeerNames("t.zip"),
            "tree/ tree/.hidden tree/empty/ tree/link/ tree/link/.hidden-dir/ "
            "tree/link/.hidden-dir/b tree/link/a[1].txt tree/sub/ tree/sub/.hidden-dir/ "
            "tree/sub/.hidden-dir/b tree/sub/a[1].txt\nok\n");
  EXPECT_EQ(Shell("unzip -tq t.zip").exitCode, 0);
  Shell("mkdir out && cd out && unzip -q ../t.zip");
  EXPECT_TRUE(std::filesystem::is_directory(Path("out/tree/empty")));

  // What -x leaves out is no failure and no warning.
  const Outcome excluded = Qnzip({"create", "-r", "-q", "-x", "*/fifo", "-x", "tree/dangling",
                                  "-x", "*/up", "-x", "tree/link", "e.zip", "tree"});
  EXPECT_EQ(excluded.exitCode, 0) << excluded.err;
  EXPECT_EQ(excluded.err, "");
  EXPECT_EQ(PeerNames("e.zip"),
            "tree/ tree/.hidden tree/empty/ tree/sub/ tree/sub/.hidden-dir/ "
            "tree/sub/.hidden-dir/b tree/sub/a[1].txt\nok\n");

  // -y keeps links as links: no loop, nothing dangling; the FIFO is still named.
  const Outcome kept = Qnzip({"create", "-r", "-y", "-q", "y.zip", "tree"});
  EXPECT_EQ(kept.exitCode, 1);
  EXPECT_TRUE(Contains(kept.err, "tree/fifo: a FIFO")) << kept.err;
  EXPECT_FALSE(Contains(kept.err, "loop")) << kept.err;
  EXPECT_EQ(Shell("unzip -Z y.zip | grep -c '^l'").out, "3\n");

  if (geteuid() != 0) {  // root reads every directory
    std::filesystem::create_directories(Path("locked/inner"));
    ASSERT_EQ(chmod(Path("locked/inner").c_str(), 0), 0);
    const Outcome unreadable = Qnzip({"create", "-r", "-q", "u.zip", "locked"});
    chmod(Path("locked/inner").c_str(), 0755);
    EXPECT_EQ(unreadable.exitCode, 1);
    EXPECT_TRUE(Contains(unreadable.err, "locked/inner: can't read the directory"))
        << unreadable.err;
  }
}

// Every directory is an entry of its own: a private directory that holds
// files comes back private, through qnzip and through unzip; and -m of a
// tree the archive already holds removes it all without a warning.
TEST_F(QnzipAddingTest, EveryDirectoryKeepsItsModeAndMoveTakesAnUpToDateTree) {
  std::filesystem::create_directories(Path("tree/private/inner"));
  WriteFile(Path("tree/private/inner/f"), "f");
  ASSERT_EQ(chmod(Path("tree/private/inner").c_str(), 0750), 0);
  ASSERT_EQ(chmod(Path("tree/private").c_str(), 0700), 0);
  ASSERT_EQ(Qnzip({"create", "-r", "-q", "t.zip", "tree"}).exitCode, 0);
  EXPECT_EQ(PeerNames("t.zip"), "tree/ tree/private/ tree/private/inner/ tree/private/inner/f\nok\n");

  ASSERT_EQ(Qnzip({"extract", "-q", "-d", "q", "t.zip"}).exitCode, 0);
  ASSERT_EQ(Shell("unzip -q -d u t.zip").exitCode, 0);
  for (const char* root : {"q", "u"}) {
    SCOPED_TRACE(root);
    struct stat info;
    ASSERT_EQ(stat(Path(std::string(root) + "/tree/private").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    ASSERT_EQ(stat(Path(std::string(root) + "/tree/private/inner").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0750u);
    EXPECT_EQ(ReadFile(Path(std::string(root) + "/tree/private/inner/f")), "f");
  }

  const Outcome moved = Qnzip({"append", "-m", "-r", "-q", "t.zip", "tree"});
  EXPECT_EQ(moved.exitCode, 0) << moved.err;
  EXPECT_EQ(moved.err, "");
  EXPECT_FALSE(std::filesystem::exists(Path("tree")));
}

// append against what the archive holds: one archive, steps in order.
TEST_F(QnzipAddingTest, AppendKeepsUpToDateEntriesAndReplacesWithUpdateAndFreshen) {
  const time_t old = time(nullptr) - 1000;
  WriteFile(Path("a"), "first a");
  WriteFile(Path("b"), "first b");
  Stamp("a", old);
  Stamp("b", old);
  ASSERT_EQ(Qnzip({"create", "-q", "t.zip", "a", "b"}).exitCode, 0);

  struct Step {
    const char* what;
    const char* change;  // shell commands run before the step
    std::vector<std::string> arguments;
    int exitCode;
    const char* said;    // in the output or the errors
    const char* names;   // the archive's names afterwards
    const char* dataOfA;
  };
  const Step steps[] = {
      {"unchanged files are up to date", "", {"append", "t.zip", "a", "b"}, 0, "up to date",
       "a b", "first a"},
      {"a changed file is named and kept without -u", "printf 'second a' > a",
       {"append", "t.zip", "a"}, 1, "a: changed since it was archived", "a b", "first a"},
      {"-f replaces a changed file and adds no new one", "printf c > c",
       {"append", "-f", "t.zip", "a", "c"}, 0, "", "a b", "second a"},
      {"-u leaves an older file alone and adds a new one", "touch -d 2001-01-01 b",
       {"append", "-u", "t.zip", "b", "c"}, 0, "", "a b c", "second a"},
      {"-u replaces a newer file", "printf 'third a!' > a",
       {"append", "-u", "-T", "t.zip", "a"}, 0, "", "a b c", "third a!"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.change[0] != '\0') {
      ASSERT_EQ(Shell(step.change).exitCode, 0);
    }
    // Of the same size as before: only the time tells the change.
    if (Contains(step.what, "newer")) Stamp("a", time(nullptr) + 100);
    const Outcome outcome = Qnzip(step.arguments);
    EXPECT_EQ(outcome.exitCode, step.exitCode) << outcome.err;
    EXPECT_TRUE(Contains(outcome.out + outcome.err, step.said)) << outcome.out << outcome.err;
    EXPECT_EQ(PeerNames("t.zip"), std::string(step.names) + "\nok\n");
    EXPECT_EQ(Entry("t.zip", "a"), step.dataOfA);
    EXPECT_EQ(Shell("unzip -tq t.zip").exitCode, 0);
  }
  const Outcome fresh = Qnzip({"append", "-f", "none.zip", "a"});
  EXPECT_EQ(fresh.exitCode, 3);
  EXPECT_FALSE(std::filesystem::exists(Path("none.zip")));
  const Outcome toOutput = Qnzip({"append", "-", "a"});
  EXPECT_EQ(toOutput.exitCode, 2);
  EXPECT_TRUE(Contains(toOutput.err, "append needs an archive file")) << toOutput.err;
}

// Standard input and output, -T and -m.
TEST_F(QnzipAddingTest, PipesTestAndMoveKeepEveryFileUntilTheArchiveIsSafe) {
  WriteFile(Path("one"), "one");
  WriteFile(Path("two words"), "two");
  WriteFile(Path("three[3]"), "three");

  // '-' writes the archive to a pipe; -@ reads names, spaces and brackets literal.
  const Outcome piped =
      Shell(std::string("printf 'one\\ntwo words\\nthree[3]\\n' | ") + QNZIP_PATH +
            " create -@ - | cat > piped.zip");
  EXPECT_EQ(piped.exitCode, 0) << piped.err;
  EXPECT_EQ(PeerNames("piped.zip"), "one three[3] two words\nok\n");
  EXPECT_TRUE(Qnzip({"create", "-", "one"}).err.empty());  // to a pipe, not a terminal

  // -T: an archive whose old entry is damaged fails the test, and stays as it was.
  ASSERT_EQ(Qnzip({"create", "-0", "-q", "d.zip", "three[3]"}).exitCode, 0);
  std::string damaged = ReadFile(Path("d.zip"));
  damaged[damaged.find("three", 40)] ^= 1;  // the data after the local header's name
  WriteFile(Path("d.zip"), damaged);
  const Outcome tested = Qnzip({"append", "-T", "-q", "d.zip", "one"});
  EXPECT_EQ(tested.exitCode, 3);
  EXPECT_TRUE(Contains(tested.err, "d.zip is left as it was")) << tested.err;
  EXPECT_EQ(ReadFile(Path("d.zip")), damaged);
  EXPECT_TRUE(std::filesystem::exists(Path("one")));

  // -m with -T: the files go once the archive is written.
  std::filesystem::create_directories(Path("dir/empty"));
  WriteFile(Path("dir/f"), "f");
  const Outcome moved = Qnzip({"create", "-m", "-T", "-r", "-q", "m.zip", "one", "dir"});
  EXPECT_EQ(moved.exitCode, 0) << moved.err;
  EXPECT_EQ(PeerNames("m.zip"), "dir/ dir/empty/ dir/f one\nok\n");
  EXPECT_FALSE(std::filesystem::exists(Path("one")));
  EXPECT_FALSE(std::filesystem::exists(Path("dir")));

  // -m where the archive cannot be written (a full disk): every file stays.
  if (!MountSmall("64k")) GTEST_SKIP() << "no tmpfs can be mounted here (needs root)";
  std::string noise(200000, '\0');
  unsigned state = 7;
  for (char& byte : noise) byte = static_cast<char>((state = state * 1103515245u + 12345u) >> 16);
  WriteFile(Path("big"), noise);
  const Outcome full = Qnzip({"create", "-m", "-q", "small/full.zip", "big", "two words"});
  EXPECT_EQ(full.exitCode, 3);
  EXPECT_TRUE(Contains(full.err, "No space left on device")) << full.err;
  EXPECT_TRUE(std::filesystem::exists(Path("big")));
  EXPECT_TRUE(std::filesystem::exists(Path("two words")));
  EXPECT_FALSE(std::filesystem::exists(Path("small/full.zip")));
}

// Files the job cannot open (one of more than 2 GiB, a name holding '\',
// which the library reads as '/') are named and left out; with -y the links
// beside them stay links, and a job left with nothing writes no archive.
TEST_F(QnzipAddingTest, FilesLeftOutSpareTheLinksAndAnEmptyJobWritesNoArchive) {
  std::filesystem::create_directories(Path("tree/dir"));
  WriteFile(Path("tree/file"), "f");
  WriteFile(Path("tree/huge.bin"), "");
  std::filesystem::resize_file(Path("tree/huge.bin"), (uintmax_t{2} << 30) + 1);
  WriteFile(Path("tree/back\\slash"), "b");
  ASSERT_EQ(symlink("dir", Path("tree/to-dir").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", Path("tree/dangling").c_str()), 0);
  const std::string emptyArchive = std::string("PK\5\6", 4) + std::string(18, '\0');
  WriteFile(Path("old.zip"), emptyArchive);

  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    int exitCode;
    const char* said;   // in the errors
    const char* archive;
    const char* names;  // its names (zipfile), "" for no archive
  };
  const Case cases[] = {
      {"-r -y past a file too large", {"create", "-r", "-y", "-q", "a.zip", "tree"}, 1,
       "tree/huge.bin holds", "a.zip", "tree/ tree/dangling tree/dir/ tree/file tree/to-dir"},
      {"-y keeps a link to a directory", {"create", "-y", "-q", "b.zip", "tree/to-dir"}, 0, "",
       "b.zip", "tree/to-dir"},
      {"a name holding '\\'", {"create", "-q", "c.zip", "tree/back\\slash", "tree/file"}, 1,
       "tree/back\\slash: a name holding '\\'", "c.zip", "tree/file"},
      {"nothing could be added", {"create", "-q", "old.zip", "tree/huge.bin"}, 1,
       "nothing to add to old.zip", "old.zip", ""},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    const Outcome outcome = Qnzip(test.arguments);
    EXPECT_EQ(outcome.exitCode, test.exitCode) << outcome.err;
    EXPECT_TRUE(Contains(outcome.err, test.said)) << outcome.err;
    EXPECT_FALSE(Contains(outcome.err, "Open of tree/")) << outcome.err;
    if (test.names[0] == '\0') continue;
    EXPECT_EQ(PeerNames(test.archive), std::string(test.names) + "\nok\n");
  }
  EXPECT_EQ(Shell("unzip -Z a.zip | grep -c '^l'").out, "2\n");
  EXPECT_EQ(ReadFile(Path("old.zip")), emptyArchive);
}

// create replaces an archive (also one cut short or with data in front) and
// an empty file, but never a file of other data unless told to: `qnzip
// create main.c *.c` keeps main.c and fails before it reads a file.
TEST_F(QnzipAddingTest, CreateReplacesArchivesButNoOtherFile) {
  WriteFile(Path("main.c"), "int main(void) { return 0; }\n");
  WriteFile(Path("util.c"), "int util;\n");
  ASSERT_EQ(Qnzip({"create", "-q", "made.zip", "util.c"}).exitCode, 0);
  const std::string made = ReadFile(Path("made.zip"));
  struct Case {
    const char* what;
    std::string before;  // what stands under the archive's name
    bool forced;         // --replace-any-file
    bool replaced;
  };
  const Case cases[] = {
      {"a C source", ReadFile(Path("main.c")), false, false},
      {"binary data", tooltest::NoisyBytes(1000), false, false},
      {"a C source, forced", ReadFile(Path("main.c")), true, true},
      {"an empty file", "", false, true},
      {"an archive", made, false, true},
      {"an archive with data in front", "#!/bin/sh\nexit 0\n" + made, false, true},
      {"an archive cut short", made.substr(0, made.size() / 2), false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(Path("target"), c.before);
    std::vector<std::string> arguments = {"create", "-q", "target", "main.c", "util.c"};
    if (c.forced) arguments.insert(arguments.begin() + 1, "--replace-any-file");
    const Outcome outcome = Qnzip(arguments);
    if (c.replaced) {
      EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
      EXPECT_EQ(PeerNames("target"), "main.c util.c\nok\n");
    } else {
      EXPECT_EQ(outcome.exitCode, 3);
      EXPECT_EQ(outcome.err,
                "qnzip: target is not a ZIP archive; not replaced (--replace-any-file replaces "
                "it)\n");
      EXPECT_EQ(ReadFile(Path("target")), c.before);
    }
  }
  const std::string source = ReadFile(Path("main.c"));
  EXPECT_EQ(Shell("\"" + std::string(QNZIP_PATH) + "\" create -q main.c *.c").exitCode, 3);
  EXPECT_EQ(ReadFile(Path("main.c")), source);
  EXPECT_EQ(Qnzip({"append", "--replace-any-file", "a.zip", "main.c"}).exitCode, 2);
}

// With -r a wildcard stands for what the shell would expand it to: each
// directory it matches is walked as a tree (its entry, links followed,
// loops cut, every skip warned), exactly as when the shell names them.
TEST_F(QnzipAddingTest, AWildcardWithRecursionWalksTheDirectoriesItMatches) {
  std::filesystem::create_directories(Path("include/sys/bits"));
  std::filesystem::create_directories(Path("elsewhere/linux"));
  WriteFile(Path("include/stdio.h"), "s");
  WriteFile(Path("include/.hidden.h"), "h");  // the shell leaves it out too
  WriteFile(Path("include/sys/types.h"), "t");
  WriteFile(Path("include/sys/bits/wordsize.h"), "w");
  WriteFile(Path("elsewhere/linux/limits.h"), "l");
  ASSERT_EQ(symlink("../elsewhere/linux", Path("include/linux").c_str()), 0);
  ASSERT_EQ(symlink("..", Path("include/sys/bits/up").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", Path("include/dangling").c_str()), 0);

  const Outcome wildcard = Qnzip({"create", "-r", "-q", "w.zip", "include/*"});
  const Outcome expanded =
      Shell("\"" + std::string(QNZIP_PATH) + "\" create -r -q s.zip include/*");
  EXPECT_EQ(wildcard.exitCode, 1) << wildcard.err;
  EXPECT_EQ(wildcard.exitCode, expanded.exitCode);
  EXPECT_EQ(wildcard.err, expanded.err);
  EXPECT_TRUE(Contains(wildcard.err, "include/dangling: a link to nothing")) << wildcard.err;
  EXPECT_TRUE(Contains(wildcard.err, "include/sys/bits/up: a directory loop")) << wildcard.err;
  EXPECT_EQ(PeerNames("w.zip"), PeerNames("s.zip"));
  EXPECT_EQ(PeerNames("w.zip"),
            "include/linux/ include/linux/limits.h include/stdio.h include/sys/ "
            "include/sys/bits/ include/sys/bits/wordsize.h include/sys/types.h\nok\n");

  // A pattern that names files only takes them from its own directory.
  const Outcome headers = Qnzip({"create", "-r", "-q", "h.zip", "include/*.h"});
  EXPECT_EQ(headers.exitCode, 0) << headers.err;
  EXPECT_EQ(PeerNames("h.zip"), "include/stdio.h\nok\n");
}

// The process started as `tracer` traces: its one child.
pid_t TracedChild(pid_t tracer) {
  const std::string path =
      "/proc/" + std::to_string(tracer) + "/task/" + std::to_string(tracer) + "/children";
  std::ifstream children(path);
  pid_t child = 0;
  children >> child;
  return child;
}

// A file that grows while qnzip reads it: strace stops qnzip (SIGSTOP) at
// its second read of the file, the test appends to the file, and qnzip
// goes on. The file is named in a warning, the run exits 1, the entry holds
// the bytes read and passes the peers' tests; -m keeps the file. At one
// thread and with workers.
TEST_F(QnzipAddingTest, AFileThatGrowsWhileReadIsNamedAndKept) {
  const std::string strace = tooltest::FindProgram("strace");
  if (!tooltest::CanTrace(strace, root)) GTEST_SKIP() << "strace cannot trace here";
  for (const char* threads : {"1", "4"}) {
    SCOPED_TRACE(std::string(threads) + " threads");
    const std::string original = tooltest::NoisyBytes(300000, 8);
    WriteFile(Path("grows.bin"), original);
    WriteFile(Path("same.txt"), "stays as it is\n");
    std::filesystem::remove(Path("t.zip"));
    // A leak checker cannot run under a tracer.
    std::filesystem::remove(Path("trace.txt"));
    const std::string command =
        "ASAN_OPTIONS=detect_leaks=0 exec " + strace + " -f -qq -o trace.txt -P " +
        Path("grows.bin") + " -e trace=pread64 -e signal=STOP" +
        " -e inject=pread64:signal=STOP:when=2 " + QNZIP_PATH + " create -m --threads " + threads +
        " t.zip same.txt grows.bin 2> err.txt";
    const pid_t tracer = tooltest::Start({"/bin/sh", "-c", command}, root);
    ASSERT_GT(tracer, 0);
    // The tracer writes each event as it happens; the stop is waited for.
    bool stopped = false;
    for (int wait = 0; wait < 3000 && !stopped; ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      stopped = Contains(ReadFile(Path("trace.txt")), "--- stopped by SIGSTOP ---");
    }
    const pid_t qnzip = TracedChild(tracer);
    ASSERT_TRUE(stopped && qnzip > 0);
    std::ofstream(Path("grows.bin"), std::ios::app) << std::string(5000, 'g');
    kill(qnzip, SIGCONT);
    const Outcome run = tooltest::Wait(tracer);
    const std::string err = ReadFile(Path("err.txt"));
    EXPECT_EQ(run.exitCode, 1) << err;
    EXPECT_TRUE(Contains(err, "qnzip: grows.bin changed while it was read\n")) << err;
    EXPECT_TRUE(Contains(err, "qnzip: grows.bin changed while it was read; not removed")) << err;
    EXPECT_FALSE(Contains(err, "same.txt")) << err;
    EXPECT_TRUE(std::filesystem::exists(Path("grows.bin")));
    EXPECT_FALSE(std::filesystem::exists(Path("same.txt")));
    EXPECT_EQ(PeerNames("t.zip"), "grows.bin same.txt\nok\n");
    const std::string stored = Entry("t.zip", "grows.bin");
    EXPECT_TRUE(stored == original || stored == original + std::string(5000, 'g'))
        << stored.size() << " bytes";
    EXPECT_EQ(Shell("unzip -tq t.zip").exitCode, 0);
  }
}

}  // namespace
