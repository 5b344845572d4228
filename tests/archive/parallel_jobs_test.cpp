// Jobs with worker threads against the same jobs without: the archive's
// bytes, the extracted files, their modes and times, the errors of damaged
// entries and a stop by the monitor.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "archive/archive_helpers.h"
#include "quarnelite/abortablemonitor.h"
#include "quarnelite/deflate.h"
#include "quarnelite/entry.h"
#include "quarnelite/entrylist.h"
#include "quarnelite/file.h"
#include "quarnelite/pkarchive.h"
#include "quarnelite/toolkit.h"
#include "scratch_directory.h"

namespace {

using namespace archivetest;

QNToolKit DiskTools() {
  QNToolKit toolkit(QNFile(""));
  toolkit + QNPkCompressor(6, 15, 8) + QNCopyCompressor() + QNPkDecompressor() +
      QNCopyDecompressor();
  return toolkit;
}

std::string Pattern(size_t length, unsigned seed) {
  std::string data(length, '\0');
  for (size_t i = 0; i < length; ++i) {
    seed = seed * 1103515245u + 12345u;
    data[i] = (i / 64) % 3 == 0 ? static_cast<char>(seed >> 24) : static_cast<char>('a' + i % 7);
  }
  return data;
}

// Text, random bytes (stored, not smaller), an empty file, one past the
// parallel limit, odd modes and old times, in a subdirectory.
void MakeTree() {
  ASSERT_EQ(mkdir("tree", 0755), 0);
  ASSERT_EQ(mkdir("tree/sub", 0700), 0);
  for (int i = 0; i < 40; ++i) {
    const std::string name = "tree/sub/f" + std::to_string(i) + ".txt";
    WriteFile(name, Pattern(static_cast<size_t>(i) * 997, static_cast<unsigned>(i)));
    ASSERT_EQ(chmod(name.c_str(), i % 2 ? 0640 : 0755), 0);
  }
  std::string random(200000, '\0');
  unsigned seed = 7;
  for (char& c : random) c = static_cast<char>((seed = seed * 1664525u + 1013904223u) >> 24);
  WriteFile("tree/random.bin", random);
  WriteFile("tree/empty", "");
  WriteFile("tree/large.txt", Pattern(QNArchive::kLargestParallelEntry + 5000, 3));
  const std::string old = "touch -d '1999-12-31 23:59:58' tree/sub/f3.txt tree/random.bin";
  ASSERT_EQ(RunCommand(old), 0);
}

int16_t CreateArchive(const char* name, int16_t workers) {
  QNEntryList list(nullptr, DiskTools());
  list.AddWildCardFiles("tree/*", 1);
  QNPkArchive archive(name);
  archive.SetStoreIfNotSmaller(1);
  archive.SetWorkerCount(workers);
  const int16_t result = archive.Create(list);
  EXPECT_GE(result, 0) << archive.status.GetStatusDetail();
  return result;
}

struct ExtractResult {
  int16_t code;
  std::vector<std::string> errors;  // "name: code" per failed entry
};

ExtractResult ExtractArchive(const std::string& archiveName, const char* into, int16_t workers,
                             QNMonitor* monitor = nullptr) {
  ExtractResult result;
  mkdir(into, 0755);
  const std::string back = "..";
  EXPECT_EQ(chdir(into), 0);
  {
    QNEntryList list(monitor, DiskTools());
    QNPkArchive archive(("../" + archiveName).c_str());
    EXPECT_GE(archive.ReadDirectory(list), 0) << archive.status.GetStatusDetail();
    archive.SetWorkerCount(workers);
    result.code = archive.Extract(list);
    for (QNEntry* entry = list.GetFirstEntry(); entry; entry = entry->GetNextEntry()) {
      const QNStatus& s = entry->GetStorage()->status;
      if (s.GetStatusCode() < 0) {
        result.errors.push_back(std::string(entry->GetStorage()->name.GetSafeName()) + ": " +
                                std::to_string(s.GetStatusCode()));
      }
    }
  }
  EXPECT_EQ(chdir(back.c_str()), 0);
  return result;
}

// Every file below `directory`: name, mode, modification time and content;
// directories by name and mode (their times are those of the extraction).
std::string Listing(const std::string& directory) {
  std::string out;
  EXPECT_EQ(RunCommand("cd " + directory +
                           " && find . -mindepth 1 -type d -print0 | sort -z | xargs -0 -r stat -c '%n %f' && "
                           "find . -type f -print0 | sort -z | xargs -0 -r stat -c '%n %f %Y %s' && "
                           "find . -type f -print0 | sort -z | xargs -0 -r md5sum",
                       &out),
            0);
  return out;
}

TEST(ParallelJobsTest, CreateWritesTheSameBytesAsWithoutWorkers) {
  ScratchDirectory scratch;
  MakeTree();
  ASSERT_EQ(CreateArchive("one.zip", 1), 43);
  for (int16_t workers : {2, 5, 16}) {
    SCOPED_TRACE(workers);
    ASSERT_EQ(CreateArchive("many.zip", workers), 43);
    EXPECT_TRUE(ReadFile("many.zip") == ReadFile("one.zip"));
  }
  std::string output;
  EXPECT_EQ(RunCommand("unzip -tq many.zip", &output), 0) << output;
  EXPECT_EQ(RunCommand("python3 -c \"import zipfile,sys; "
                       "sys.exit(zipfile.ZipFile('many.zip').testzip() is not None)\"",
                       &output),
            0)
      << output;
}

TEST(ParallelJobsTest, ExtractMakesTheSameFilesAsWithoutWorkers) {
  ScratchDirectory scratch;
  MakeTree();
  ASSERT_EQ(CreateArchive("t.zip", 1), 43);
  const ExtractResult one = ExtractArchive("t.zip", "one", 1);
  const ExtractResult many = ExtractArchive("t.zip", "many", 6);
  EXPECT_EQ(one.code, 43);
  EXPECT_EQ(many.code, one.code);
  EXPECT_EQ(Listing("many"), Listing("one"));
}

// A damaged local header and a wrong CRC-32: each entry reports its own
// error, as without workers, and the others are extracted.
TEST(ParallelJobsTest, DamagedEntriesFailAloneAsWithoutWorkers) {
  ScratchDirectory scratch;
  MakeTree();
  ASSERT_EQ(CreateArchive("t.zip", 1), 43);
  std::string bytes = ReadFile("t.zip");
  const std::vector<size_t> headers = CentralHeaders(bytes);
  Patch(bytes, Field(bytes, headers[5] + 42, 4), 4, 0x01020304);  // no local header
  Patch(bytes, headers[9] + 16, 4, Field(bytes, headers[9] + 16, 4) ^ 1);  // CRC-32
  WriteFile("bad.zip", bytes);
  const ExtractResult one = ExtractArchive("bad.zip", "one", 1);
  const ExtractResult many = ExtractArchive("bad.zip", "many", 4);
  EXPECT_LT(one.code, 0);
  EXPECT_EQ(many.code, one.code);
  EXPECT_EQ(one.errors.size(), 2u);
  EXPECT_EQ(many.errors, one.errors);
  EXPECT_EQ(Listing("many"), Listing("one"));
}

// Records every event in the order they come, and whether the job's
// percentage ever fell or left 0..100 (the progress figures themselves
// depend on the storage's buffering, which differs between threads).
class RecordingMonitor : public QNMonitor {
 public:
  RecordingMonitor() : QNMonitor(QN_MONITOR_JOB) {}
  std::vector<std::string> heard;
  int16_t highest = 0;
  bool wrongPercentage = false;

 protected:
  void Progress(int32_t offset, QNStorage& storage) override {
    QNMonitor::Progress(offset, storage);
    wrongPercentage = wrongPercentage || percentDone < highest || percentDone > 100;
    if (percentDone > highest) highest = percentDone;
  }
  void ArchiveOperation(QNArchiveOperation operation, QNArchive*, QNEntry* entry) override {
    heard.push_back(std::to_string(operation) + " " +
                    (entry != nullptr ? entry->GetStorage()->name.GetSafeName() : ""));
  }
};

// 1,500 small entries, a name that repeats an earlier one far back, a
// damaged local header and a wrong CRC-32: the workers take batches of
// entries and read their records themselves, and the files, the errors,
// the events are those of the job without workers.
TEST(ParallelJobsTest, BatchesOfSmallEntriesGiveWhatTheJobWithoutWorkersGives) {
  ScratchDirectory scratch;
  ASSERT_EQ(RunCommand("python3 -c \"import zipfile, warnings\n"
                       "warnings.simplefilter('ignore')\n"
                       "z = zipfile.ZipFile('small.zip', 'w', zipfile.ZIP_DEFLATED)\n"
                       "for i in range(1500):\n"
                       "    z.writestr('d%d/f%d.txt' % (i // 100, i), ('entry %d ' % i) * (i % 90 + 1))\n"
                       "z.writestr('d0/f3.txt', 'the name again')\n\""),
            0);
  std::string bytes = ReadFile("small.zip");
  const std::vector<size_t> headers = CentralHeaders(bytes);
  ASSERT_EQ(headers.size(), 1501u);
  Patch(bytes, Field(bytes, headers[700] + 42, 4), 4, 0x01020304);  // no local header
  Patch(bytes, headers[1100] + 16, 4, Field(bytes, headers[1100] + 16, 4) ^ 1);  // CRC-32
  WriteFile("bad.zip", bytes);
  RecordingMonitor heardOne, heardMany;
  const ExtractResult one = ExtractArchive("bad.zip", "one", 1, &heardOne);
  const ExtractResult many = ExtractArchive("bad.zip", "many", 8, &heardMany);
  EXPECT_LT(one.code, 0);
  EXPECT_EQ(many.code, one.code);
  EXPECT_EQ(one.errors.size(), 2u);
  EXPECT_EQ(many.errors, one.errors);
  // Files only: the directories, which the archive does not hold, get the
  // time of their making.
  std::string files[2];
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(RunCommand(std::string("cd ") + (i == 0 ? "one" : "many") +
                             " && find . -type f -print0 | sort -z | xargs -0 stat -c '%n %f %Y %s'"
                             " && find . -type f -print0 | sort -z | xargs -0 md5sum",
                         &files[i]),
              0);
  }
  EXPECT_GT(files[0].size(), 1000u);
  EXPECT_TRUE(files[1] == files[0]);
  EXPECT_EQ(ReadFile("many/d0/f3.txt"), "the name again");
  EXPECT_GT(heardOne.heard.size(), 3000u);
  EXPECT_TRUE(heardMany.heard == heardOne.heard);
  EXPECT_FALSE(heardOne.wrongPercentage);
  EXPECT_FALSE(heardMany.wrongPercentage);
  EXPECT_GT(heardMany.highest, 90);
}

// Every event and every progress figure of a Create, in order: the
// workers' inputs report what they read, replayed on the calling thread.
class CreateRecorder : public QNMonitor {
 public:
  CreateRecorder() : QNMonitor(QN_MONITOR_JOB) {}
  std::vector<std::string> heard;

 protected:
  void Progress(int32_t offset, QNStorage& storage) override {
    QNMonitor::Progress(offset, storage);
    heard.push_back("progress " + std::string(storage.name.GetSafeName()) + " " +
                    std::to_string(offset) + " " + std::to_string(percentDone));
  }
  void ArchiveOperation(QNArchiveOperation operation, QNArchive*, QNEntry* entry) override {
    heard.push_back(std::to_string(operation) + " " +
                    (entry != nullptr ? entry->GetStorage()->name.GetSafeName() : ""));
  }
};

// Runs of tiny files (many to a batch), random files larger than a batch
// holds (stored, cut out of their batches), empty files and links kept as
// links (stored too): the bytes, the events and the progress of the job
// without workers, whatever the number of workers.
TEST(ParallelJobsTest, CreateInBatchesGivesWhatTheJobWithoutWorkersGives) {
  ScratchDirectory scratch;
  ASSERT_EQ(mkdir("tree", 0755), 0);
  unsigned seed = 5;
  for (int i = 0; i < 400; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "tree/f%03d", i);
    if (i % 50 == 7) {
      std::string random(QNArchive::kCompressBatchBytes + 1000 * static_cast<size_t>(i), '\0');
      for (char& c : random) c = static_cast<char>((seed = seed * 1664525u + 1013904223u) >> 24);
      WriteFile(name, random);
    } else if (i % 50 == 20) {
      WriteFile(name, "");
    } else if (i % 50 == 30) {
      ASSERT_EQ(symlink("f000", name), 0);
    } else {
      WriteFile(name, Pattern(static_cast<size_t>(i % 13) * 37, static_cast<unsigned>(i)));
    }
  }
  auto create = [](const char* name, int16_t workers, CreateRecorder& monitor) {
    QNEntryList list(&monitor, DiskTools());
    list.AddWildCardFiles("tree/*", 0);
    QNPkArchive archive(name);
    archive.SetStoreIfNotSmaller(1);
    archive.SetStoreLinks(1);
    archive.SetWorkerCount(workers);
    EXPECT_EQ(archive.Create(list), 400) << archive.status.GetStatusDetail();
  };
  CreateRecorder alone;
  create("one.zip", 1, alone);
  EXPECT_GT(alone.heard.size(), 1600u);
  for (int16_t workers : {2, 3, 8}) {
    SCOPED_TRACE(workers);
    CreateRecorder many;
    create("many.zip", workers, many);
    EXPECT_TRUE(ReadFile("many.zip") == ReadFile("one.zip"));
    EXPECT_TRUE(many.heard == alone.heard);
  }
  std::string output;
  EXPECT_EQ(RunCommand("unzip -tq many.zip", &output), 0) << output;
}

int16_t answers = 0;
int16_t StopAtTheFifthEntry(const char* name, int16_t, int16_t) {
  return name != nullptr && ++answers == 5 ? 1 : 0;
}

// A monitor that stops the job at an entry's event: the files left are the
// ones the job without workers leaves, none of them partial.
TEST(ParallelJobsTest, AStopByTheMonitorLeavesWhatTheSequentialJobLeaves) {
  ScratchDirectory scratch;
  MakeTree();
  ASSERT_EQ(CreateArchive("t.zip", 1), 43);
  ExtractResult results[2];
  const char* into[2] = {"one", "many"};
  for (int i = 0; i < 2; ++i) {
    answers = 0;
    QNAbortableMonitor monitor(StopAtTheFifthEntry);
    results[i] = ExtractArchive("t.zip", into[i], i == 0 ? 1 : 8, &monitor);
    EXPECT_EQ(results[i].code, QN_USER_ABORT);
  }
  EXPECT_EQ(Listing("many"), Listing("one"));

  // Create stops at the same entry too.
  for (int16_t workers : {1, 8}) {
    answers = 0;
    QNAbortableMonitor monitor(StopAtTheFifthEntry);
    QNEntryList list(&monitor, DiskTools());
    list.AddWildCardFiles("tree/*", 1);
    QNPkArchive archive(workers == 1 ? "stop1.zip" : "stop8.zip");
    archive.SetWorkerCount(workers);
    EXPECT_EQ(archive.Create(list), QN_USER_ABORT);
  }
  EXPECT_TRUE(ReadFile("stop8.zip") == ReadFile("stop1.zip"));
}

int OpenDescriptors() {
  int count = 0;
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr) return -1;
  while (readdir(fds) != nullptr) ++count;
  closedir(fds);
  return count;
}

// Every file the tree's archive holds, already there with other content
// and an old time, as a rerun of an extraction with overwriting meets them.
void FillWithOldFiles(const std::string& into, const std::string& archiveName) {
  std::string names;
  ASSERT_EQ(RunCommand("python3 -c \"import zipfile; print('\\n'.join(n for n in "
                       "zipfile.ZipFile('" + archiveName + "').namelist() if n[-1] != '/'))\"",
                       &names),
            0);
  size_t start = 0;
  for (size_t end; (end = names.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string name = names.substr(start, end - start);
    ASSERT_EQ(RunCommand("mkdir -p \"$(dirname '" + into + "/" + name + "')\""), 0);
    WriteFile(into + "/" + name, "old " + name);
  }
  ASSERT_EQ(RunCommand("find " + into + " -type f -exec touch -d '2001-02-03 04:05:06' {} +"), 0);
}

int16_t stopAt = 0;
int16_t begun = 0;
int16_t StopAtEntry(const char* name, int16_t, int16_t) {
  return name != nullptr && ++begun == stopAt ? 1 : 0;
}

// A job that stops at entry k of 43 (the monitor's QN_USER_ABORT, or an
// entry without a decompressor) while every file exists already: the
// entries from k on leave their old files untouched, with and without
// workers, and no file or descriptor of the workers is left behind.
TEST(ParallelJobsTest, AStoppedJobLeavesTheFilesOfLaterEntriesAsTheyWere) {
  ScratchDirectory scratch;
  MakeTree();
  ASSERT_EQ(CreateArchive("t.zip", 1), 43);
  std::string bytes = ReadFile("t.zip");
  const std::vector<size_t> headers = CentralHeaders(bytes);
  struct Case {
    const char* what;
    int16_t stopAt;         // the monitor stops at this entry's event (1 on)
    int undecodable;        // this entry (0 on) has no decompressor; -1 none
    int16_t code;
  };
  const Case cases[] = {
      {"monitor at the first entry", 1, -1, QN_USER_ABORT},
      {"monitor at the second entry", 2, -1, QN_USER_ABORT},
      {"monitor at the tenth entry", 10, -1, QN_USER_ABORT},
      {"monitor at the last entry", 43, -1, QN_USER_ABORT},
      {"no decompressor for the sixth entry", 0, 5, QN_CANT_CREATE_ENGINE},
      {"no decompressor for the 30th entry", 0, 29, QN_CANT_CREATE_ENGINE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string damaged = bytes;
    if (c.undecodable >= 0) Patch(damaged, headers[c.undecodable] + 10, 2, 99);  // method
    WriteFile("stop.zip", damaged);
    ASSERT_EQ(RunCommand("rm -rf one many"), 0);
    FillWithOldFiles("one", "stop.zip");
    FillWithOldFiles("many", "stop.zip");
    const std::string before = Listing("one");
    ExtractResult results[2];
    for (int i = 0; i < 2; ++i) {
      stopAt = c.stopAt;
      begun = 0;
      QNAbortableMonitor monitor(StopAtEntry);
      const int open = OpenDescriptors();
      results[i] = ExtractArchive("stop.zip", i == 0 ? "one" : "many", i == 0 ? 1 : 8, &monitor);
      EXPECT_EQ(OpenDescriptors(), open);
      EXPECT_EQ(results[i].code, c.code);
    }
    EXPECT_EQ(results[1].errors, results[0].errors);
    const std::string after = Listing("many");
    EXPECT_EQ(after, Listing("one"));
    // Stopped at the first entry, nothing changes at all.
    EXPECT_EQ(after == before, c.stopAt == 1);
  }
}

// Names that meet one another as file and directory, in either order, and
// names that meet what stands on the disk: the same files and the same
// errors with and without workers. Each case lies between 300 entries
// before it and 300 after, so that it falls in the middle of the workers'
// batches.
TEST(ParallelJobsTest, NamesThatMeetAsFileAndDirectoryGiveWhatTheSequentialJobGives) {
  ScratchDirectory scratch;
  struct Case {
    const char* what;
    std::vector<const char*> names;  // entries; a name ending in '/' is a directory
    const char* before;              // shell commands run in the target first
  };
  const Case cases[] = {
      {"a file, then a path through it", {"a", "a/b", "a/c"}, ""},
      {"a path, then a file of its directory's name", {"a/b", "a", "a/c"}, ""},
      {"a directory entry, then a file of its name", {"a/", "a", "a/b"}, ""},
      {"a file, then a directory entry of its name", {"a", "a/", "a/b"}, ""},
      {"a name twice", {"x", "y", "x"}, ""},
      {"deep paths, then a file where a shared directory stands",
       {"a/b/c", "a/b/d", "a/e", "a/b"},
       ""},
      {"a file, then a deep path through it", {"a/b", "a/x", "a/b/c/d"}, ""},
      {"a directory where a file belongs", {"d", "e"}, "mkdir -p d/inner"},
      {"a file where a directory belongs", {"f/g", "f/h"}, "echo old > f"},
      {"a link on the path", {"l/x", "m"}, "mkdir side && ln -s side l"},
      {"a link under the name", {"l", "m"}, "echo mine > side && ln -s side l"},
      {"the archive's file under the name", {"x", "y"}, "ln ../names.zip x"},
      {"a link to the archive under the name", {"x", "y"}, "ln -s ../names.zip x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string script =
        "import zipfile\n"
        "z = zipfile.ZipFile('names.zip', 'w', zipfile.ZIP_DEFLATED)\n"
        "for i in range(300): z.writestr('p/f%d' % i, ('before %d ' % i) * 300)\n";
    for (const char* name : c.names) {
      script += std::string("z.writestr('") + name + "', '" +
                (name[std::strlen(name) - 1] == '/' ? "" : std::string("data of ") + name) +
                "')\n";
    }
    script += "for i in range(300): z.writestr('q/f%d' % i, ('after %d ' % i) * 300)\n";
    WriteFile("make.py", script);
    ASSERT_EQ(RunCommand("rm -rf one many && python3 make.py"), 0);
    ExtractResult results[2];
    for (int i = 0; i < 2; ++i) {
      const std::string into = i == 0 ? "one" : "many";
      // What stands there first carries one time in both directories.
      const std::string before =
          c.before[0] != '\0'
              ? std::string(" && ") + c.before + " && touch -h -d 2001-01-01 $(ls -A)"
              : "";
      ASSERT_EQ(RunCommand("mkdir " + into + " && cd " + into + before), 0);
      results[i] = ExtractArchive("names.zip", into.c_str(), i == 0 ? 1 : 6);
    }
    EXPECT_EQ(results[1].code, results[0].code);
    EXPECT_EQ(results[1].errors, results[0].errors);
    EXPECT_EQ(Listing("many"), Listing("one"));
    std::string links[2];
    for (int i = 0; i < 2; ++i) {
      RunCommand(std::string("cd ") + (i == 0 ? "one" : "many") + " && find . -type l", &links[i]);
    }
    EXPECT_EQ(links[1], links[0]);
  }
}

// Renames entries, refuses others and stops at one, all at the entries'
// QN_EXTRACT_BEGIN, as qnzip's questions about existing files do.
class DecidingMonitor : public QNMonitor {
 public:
  explicit DecidingMonitor(std::function<void(QNEntry&, QNArchive&)> decide)
      : QNMonitor(QN_MONITOR_JOB), decide(decide) {}

 protected:
  void ArchiveOperation(QNArchiveOperation operation, QNArchive* archive,
                        QNEntry* entry) override {
    if (operation == QN_EXTRACT_BEGIN) decide(*entry, *archive);
  }

 private:
  std::function<void(QNEntry&, QNArchive&)> decide;
};

// What the monitor decides at an entry's event holds on workers as without:
// it sees the files the sequential job would show it, a refused entry
// leaves the file there as it was, a new name (in another directory too,
// one that must be made, or one that must be refused) is the one the file
// takes.
TEST(ParallelJobsTest, DecisionsAtTheEntrysEventHoldOnWorkers) {
  ScratchDirectory scratch;
  MakeTree();
  ASSERT_EQ(CreateArchive("t.zip", 1), 43);
  const std::string seen[2] = {"one", "many"};
  std::string heard[2];
  for (int i = 0; i < 2; ++i) {
    FillWithOldFiles(seen[i], "t.zip");
    ASSERT_EQ(RunCommand("rm " + seen[i] + "/tree/sub/f1*.txt"), 0);
    DecidingMonitor monitor([&heard, i](QNEntry& entry, QNArchive&) {
      QNStorage& output = *entry.GetStorage();
      const std::string name = output.name.GetSafeName();
      struct stat info;
      heard[i] += name + (lstat(name.c_str(), &info) == 0 ? " exists\n" : " is new\n");
      if (name == "tree/sub/f2.txt" || name == "tree/sub/f13.txt") {
        output.status.SetError(QN_ILLEGAL_PARAMETER, "kept");
      } else if (name == "tree/sub/f4.txt") {
        output.name = "elsewhere/deeper/f4.txt";
      } else if (name == "tree/sub/f5.txt") {
        output.name = "tree/sub/f1.txt";  // a name a later entry takes too
      } else if (name == "tree/sub/f6.txt") {
        output.name = "../f6.txt";
      } else if (name == "tree/sub/f7.txt") {
        output.unixMode = 0100604;  // a worker stamped the stored mode already
      } else if (name == "tree/sub/f8.txt") {
        output.SetExactTime(946684800 + 86400 * 365);
      }
    });
    const int open = OpenDescriptors();
    const ExtractResult result = ExtractArchive("t.zip", seen[i].c_str(), i == 0 ? 1 : 8,
                                                &monitor);
    EXPECT_EQ(OpenDescriptors(), open);
    EXPECT_LT(result.code, 0);
    EXPECT_EQ(result.errors.size(), 3u);
  }
  EXPECT_EQ(heard[1], heard[0]);
  EXPECT_EQ(Listing("many"), Listing("one"));
  EXPECT_EQ(ReadFile("many/tree/sub/f2.txt"), "old tree/sub/f2.txt");
  EXPECT_EQ(ReadFile("many/elsewhere/deeper/f4.txt"), ReadFile("tree/sub/f4.txt"));
  EXPECT_FALSE(std::filesystem::exists("f6.txt"));
  struct stat info;
  ASSERT_EQ(stat("many/tree/sub/f7.txt", &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0604u);
  ASSERT_EQ(stat("many/tree/sub/f8.txt", &info), 0);
  EXPECT_EQ(info.st_mtime, 946684800 + 86400 * 365);
}

}  // namespace
