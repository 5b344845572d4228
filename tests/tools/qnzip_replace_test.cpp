// extract -o over files that exist: a kill (SIGKILL through strace's fault
// injection) or an interruption (SIGINT the same way) at any call that
// changes a file, and a full disk, leave each file as it was or as the
// archive holds it, whole, at one thread and at eight.
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "scratch_tree.h"
#include "tool_runner.h"

namespace {

using tooltest::Contains;
using tooltest::NoisyBytes;
using tooltest::Outcome;
using tooltest::ReadFile;
using tooltest::WriteFile;

// Enough data for eight threads to take the entries on workers.
const int kFiles = 8;

std::string FileName(int index) {
  return "tree/f" + std::to_string(index) + ".bin";
}

// The temporary names a replacement passes through.
bool IsReplacementLeftover(const std::string& name) {
  return Contains(std::filesystem::path(name).filename().string(), ".qn-replace-");
}

class QnzipReplaceTest : public tooltest::ScratchTree {
 protected:
  void SetUp() override {
    for (int i = 0; i < kFiles; ++i) {
      newBytes.push_back(NoisyBytes(100000 + 1000 * i, 100 + i));
      oldBytes.push_back("the old " + std::to_string(i) + "\n" + NoisyBytes(3000, 200 + i));
      WriteFile(Path("src/" + FileName(i)), newBytes.back());
    }
    ASSERT_EQ(Qnzip({"create", "-r", "t.zip", "tree"}, Path("src")).exitCode, 0);
  }

  // The old files, where the extraction is to replace them.
  void WriteOldFiles(const std::string& directory) {
    for (int i = 0; i < kFiles; ++i)
      WriteFile(Path(directory + "/" + FileName(i)), oldBytes[static_cast<size_t>(i)]);
  }

  // Every file is there, old or new and whole; nothing else is. Returns how
  // many are new.
  int CheckOldOrNew(const std::string& directory) {
    int fresh = 0;
    for (int i = 0; i < kFiles; ++i) {
      SCOPED_TRACE(FileName(i));
      const std::string now = ReadFile(Path(directory + "/" + FileName(i)));
      const size_t index = static_cast<size_t>(i);
      EXPECT_TRUE(now == oldBytes[index] || now == newBytes[index]) << now.size() << " bytes";
      if (now == newBytes[index]) ++fresh;
    }
    return fresh;
  }

  // The files under `directory` other than the outputs.
  std::vector<std::string> Strays(const std::string& directory) {
    std::vector<std::string> strays;
    for (const std::string& name : tooltest::FilesUnder(Path(directory))) {
      bool output = false;
      for (int i = 0; i < kFiles; ++i)
        output = output || name == FileName(i);
      if (!output) strays.push_back(name);
    }
    return strays;
  }

  // extract -o of the archive into `directory` under strace, which sends
  // `signal` at the `n`-th call of `call`.
  Outcome ExtractSignalledAt(const std::string& strace, const char* signal, const char* call, int n,
                             const char* threads, const std::string& directory) {
    return tooltest::Run(
        {tooltest::FindProgram("env"),
         "ASAN_OPTIONS=detect_leaks=0",
         strace,
         "-f",
         "-qq",
         "-o",
         "/dev/null",
         "-e",
         std::string("trace=") + call,
         "-e",
         std::string("inject=") + call + ":signal=" + signal + ":when=" + std::to_string(n),
         QNZIP_PATH,
         "extract",
         "-o",
         "-q",
         "--threads",
         threads,
         "-d",
         directory,
         Path("src/t.zip")},
        root);
  }

  std::vector<std::string> newBytes;
  std::vector<std::string> oldBytes;
};

// The calls at which a replacement can be caught half done.
const char* const kReplacingCalls[] = {"write",     "fsync",    "linkat", "renameat",
                                       "renameat2", "unlinkat", "openat"};
const char* const kThreadCounts[] = {"1", "8"};

TEST_F(QnzipReplaceTest, AKillAtAnyChangeLeavesEachFileOldOrNew) {
  const std::string strace = tooltest::FindProgram("strace");
  if (!tooltest::CanTrace(strace, root)) GTEST_SKIP() << "strace cannot trace here";
  for (const char* threads : kThreadCounts) {
    int kills = 0;
    int leftovers = 0;
    for (const char* call : kReplacingCalls) {
      for (int n = 1;; ++n) {
        SCOPED_TRACE(testing::Message() << threads << " threads, killed at " << call << " " << n);
        std::filesystem::remove_all(Path("out"));
        WriteOldFiles("out");
        const Outcome run = ExtractSignalledAt(strace, "KILL", call, n, threads, Path("out"));
        CheckOldOrNew("out");
        if (run.signal != SIGKILL) {
          EXPECT_EQ(run.exitCode, 0) << run.err;
          EXPECT_EQ(CheckOldOrNew("out"), kFiles);
          break;
        }
        ++kills;
        const std::vector<std::string> strays = Strays("out");
        for (const std::string& stray : strays)
          EXPECT_TRUE(IsReplacementLeftover(stray)) << stray;
        if (strays.empty()) continue;
        // The next extraction into the directory clears what the kill left.
        ++leftovers;
        const Outcome again = Qnzip(
            {"extract", "-o", "-q", "--threads", threads, "-d", Path("out"), Path("src/t.zip")});
        EXPECT_EQ(again.exitCode, 0) << again.err;
        EXPECT_EQ(CheckOldOrNew("out"), kFiles);
        EXPECT_TRUE(Strays("out").empty());
        ASSERT_LT(n, 400);
      }
    }
    EXPECT_GE(kills, 2 * kFiles) << threads << " threads";
    EXPECT_GE(leftovers, 1) << threads << " threads: a kill between the link and the rename";
    RecordProperty(std::string("kills at ") + threads + " threads", kills);
  }
}

TEST_F(QnzipReplaceTest, AnInterruptionLeavesEachFileOldOrNewAndNoTemporaryName) {
  const std::string strace = tooltest::FindProgram("strace");
  if (!tooltest::CanTrace(strace, root)) GTEST_SKIP() << "strace cannot trace here";
  for (const char* threads : kThreadCounts) {
    int interrupted = 0;
    for (const char* call : {"write", "fsync", "linkat", "renameat"}) {
      for (int n = 1;; ++n) {
        SCOPED_TRACE(testing::Message() << threads << " threads, SIGINT at " << call << " " << n);
        std::filesystem::remove_all(Path("out"));
        WriteOldFiles("out");
        const Outcome run = ExtractSignalledAt(strace, "INT", call, n, threads, Path("out"));
        CheckOldOrNew("out");
        EXPECT_TRUE(Strays("out").empty());
        if (run.signal == 0 && run.exitCode == 0) break;
        ++interrupted;
        EXPECT_TRUE(run.signal == SIGINT || run.exitCode != 0) << run.err;
        ASSERT_LT(n, 400);
      }
    }
    EXPECT_GE(interrupted, kFiles) << threads << " threads";
  }
}

TEST_F(QnzipReplaceTest, AFullDiskLeavesTheOldFile) {
  if (!MountSmall("64k")) GTEST_SKIP() << "no tmpfs can be mounted here (needs root)";
  for (const char* threads : kThreadCounts) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    std::filesystem::remove_all(Path("small/tree"));
    WriteOldFiles("small");
    const Outcome run = Qnzip(
        {"extract", "-o", "-q", "--threads", threads, "-d", Path("small"), Path("src/t.zip")});
    EXPECT_NE(run.exitCode, 0);
    EXPECT_TRUE(Contains(run.err, "No space left on device")) << run.err;
    for (int i = 0; i < kFiles; ++i) {
      EXPECT_EQ(ReadFile(Path("small/" + FileName(i))), oldBytes[static_cast<size_t>(i)])
          << FileName(i);
    }
    EXPECT_TRUE(Strays("small").empty());
  }
}

// One traced call (strace -y): its name, the path of the descriptor its
// first argument is (empty for a name), and the whole line.
struct TracedCall {
  std::string name;
  std::string path;
  std::string line;
};

std::vector<TracedCall> ReadTrace(const std::string& text) {
  std::vector<TracedCall> calls;
  for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1) {
    const std::string line = text.substr(start, end - start);
    const size_t open = line.find('(');
    if (open == std::string::npos || Contains(line, "resumed>")) continue;
    const size_t space = line.find_last_of(' ', open);
    const size_t first = space == std::string::npos ? 0 : space + 1;
    TracedCall call{line.substr(first, open - first), "", line};
    const size_t pathStart = line.find('<', open);
    if (pathStart != std::string::npos && pathStart < line.find(',', open)) {
      call.path = line.substr(pathStart + 1, line.find('>', pathStart) - pathStart - 1);
    }
    calls.push_back(call);
  }
  return calls;
}

// A replacement's data are synced after its last write and before it is
// linked under the name it is renamed from; a new file is never synced, so
// that extracting new files costs no more than before.
TEST_F(QnzipReplaceTest, OnlyReplacementsAreSyncedAndBeforeTheirRename) {
  const std::string strace = tooltest::FindProgram("strace");
  if (!tooltest::CanTrace(strace, root)) GTEST_SKIP() << "strace cannot trace here";
  // Many small files: enough for workers to meet replacements after the
  // first one, which is when they sync the files they hold.
  for (int i = 0; i < 300; ++i)
    WriteFile(Path("src/many/m" + std::to_string(i)), NoisyBytes(4000, 1000 + i));
  ASSERT_EQ(Qnzip({"create", "-r", "-q", "m.zip", "many"}, Path("src")).exitCode, 0);
  for (const char* threads : kThreadCounts) {
    for (const bool replacing : {false, true}) {
      SCOPED_TRACE(testing::Message() << threads << " threads, " << (replacing ? "-o" : "new"));
      std::filesystem::remove_all(Path("out"));
      std::filesystem::create_directories(Path("out"));
      if (replacing) {
        ASSERT_EQ(Qnzip({"extract", "-q", "-d", "out", "src/m.zip"}).exitCode, 0);
      }
      const Outcome run = tooltest::Run(
          {tooltest::FindProgram("env"), "ASAN_OPTIONS=detect_leaks=0", strace, "-qq", "-f", "-y",
           "-o", Path("trace.txt"), "-e", "trace=write,pwrite64,fsync,fdatasync,linkat,renameat",
           QNZIP_PATH, "extract", "-o", "-q", "--threads", threads, "-d", "out", "src/m.zip"},
          root);
      ASSERT_EQ(run.exitCode, 0) << run.err;
      const std::vector<TracedCall> calls = ReadTrace(ReadFile(Path("trace.txt")));
      int syncs = 0;
      int renames = 0;
      for (size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].name == "fsync" || calls[i].name == "fdatasync") ++syncs;
        if (calls[i].name == "renameat") ++renames;
        if (calls[i].name != "linkat" || !Contains(calls[i].line, ".qn-replace-")) continue;
        ASSERT_FALSE(calls[i].path.empty()) << calls[i].line;
        const TracedCall* last = nullptr;
        for (size_t j = 0; j < i; ++j) {
          if (calls[j].path == calls[i].path && calls[j].name != "linkat") last = &calls[j];
        }
        ASSERT_NE(last, nullptr) << calls[i].line;
        EXPECT_EQ(last->name, "fsync") << last->line;
      }
      EXPECT_EQ(renames, replacing ? 300 : 0);
      EXPECT_EQ(syncs, replacing ? 300 : 0);
    }
  }
}

}  // namespace
