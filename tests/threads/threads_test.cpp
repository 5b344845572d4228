// Jobs on distinct archives from many threads at once: every thread creates,
// reads, extracts and appends to its own archives (disk files and memory
// objects, with its own monitor or the default one, deflated in one stream
// or on the parallel engine's workers, in segments that extraction inflates
// on workers, as jobs of one thread or on the archive's workers), pumps its
// own windows' messages
// through the jobs, and checks every result. Built once more under
// ThreadSanitizer (scripts/test-tsan.sh), which must find no race.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engines/test_data.h"
#include "engines/test_storage.h"
#include "quarnelite/abortablemonitor.h"
#include "quarnelite/deflate.h"
#include "quarnelite/entry.h"
#include "quarnelite/entrylist.h"
#include "quarnelite/file.h"
#include "quarnelite/flat.h"
#include "quarnelite/gauge.h"
#include "quarnelite/memory.h"
#include "quarnelite/monitor.h"
#include "quarnelite/pkarchive.h"
#include "quarnelite/simplemonitor.h"
#include "quarnelite/toolkit.h"
#include "quarnelite/window.h"
#include "scratch_directory.h"

namespace {

using enginetest::MixedRuns;
using enginetest::RandomBytes;
using enginetest::TestStorage;
using enginetest::Text;

const int kThreads = 8;
const int kRounds = 2;
const int kPostedMessages = 50;

// A job monitor of the thread's own that checks the figures it hears.
class CountingMonitor : public QNMonitor {
 public:
  CountingMonitor() : QNMonitor(QN_MONITOR_JOB) {}
  int events = 0;
  int progress = 0;
  int16_t highest = -1;

 protected:
  void Progress(int32_t offset, QNStorage& storage) override {
    QNMonitor::Progress(offset, storage);
    ++progress;
    if (percentDone > highest) highest = percentDone;
  }
  void ArchiveOperation(QNArchiveOperation, QNArchive*, QNEntry*) override { ++events; }
};

// Counts the posted messages its window receives in its extra bytes.
qnhost::LRESULT CountingProcedure(qnhost::HWND window, uint16_t message, qnhost::WPARAM wParam,
                                  qnhost::LPARAM lParam) {
  if (message == qnhost::WM_USER + 7) {
    qnhost::SetWindowLong(window, 0, qnhost::GetWindowLong(window, 0) + 1);
    return 0;
  }
  return qnhost::DefWindowProc(window, message, wParam, lParam);
}

// One thread's work; failures are collected as text, for the main thread.
class ThreadJobs {
 public:
  ThreadJobs(int index, const std::string& root)
      : index_(index), directory_(root + "/t" + std::to_string(index)) {}

  std::string Run() {
    for (int round = 0; round < kRounds && failures_.str().empty(); ++round) {
      DiskJobs(round);
      MemoryJobs(round);
    }
    return failures_.str();
  }

 private:
  void Fail(const std::string& what) { failures_ << "thread " << index_ << ": " << what << "\n"; }
  void Check(bool good, const std::string& what) {
    if (!good) Fail(what);
  }

  std::string Path(const std::string& name) const { return directory_ + "/" + name; }

  void WriteFile(const std::string& name, const std::string& data) {
    std::ofstream(Path(name), std::ios::binary) << data;
  }

  std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  bool Parallel() const { return index_ % 2 == 0; }

  static int Count(const QNEntryList& list) {
    int count = 0;
    for (QNEntry* entry = list.GetFirstEntry(); entry; entry = entry->GetNextEntry())
      ++count;
    return count;
  }

  // The parallel engine cuts c.dat into segments of 256 KB, which the
  // extraction on workers inflates apart.
  QNToolKit CompressTools() const {
    if (!Parallel()) return PkCompressFileTools(6, 15, 8);
    QNPkParallelCompressor deflate(6, 15, 8, 2);
    deflate.SetSegmentSize(256 * 1024);
    QNCopyCompressor copy;
    QNFile file("", QNStorage::kDefaultBufferSize, QN_MIXED);
    return (deflate + copy) + file;
  }

  // A window of this thread's own class, with messages posted to it that
  // the jobs' message pump must deliver here.
  qnhost::HWND PostToOwnWindow() {
    char className[32];
    std::snprintf(className, sizeof className, "Counting%d", index_);
    qnhost::WNDCLASS windowClass = {};
    windowClass.lpfnWndProc = CountingProcedure;
    windowClass.cbWndExtra = 4;
    windowClass.hInstance = this;
    windowClass.lpszClassName = className;
    qnhost::WNDCLASS known;
    if (!qnhost::GetClassInfo(this, className, &known)) {
      Check(qnhost::RegisterClass(&windowClass) != 0, "class registered");
    }
    qnhost::HWND window =
        qnhost::CreateWindow(className, "count", 0, 10, 10, nullptr, this, nullptr);
    Check(window != nullptr, "counting window made");
    for (int i = 0; i < kPostedMessages; ++i)
      qnhost::PostMessage(window, qnhost::WM_USER + 7, 0, 0);
    return window;
  }

  void DiskJobs(int round) {
    mkdir(directory_.c_str(), 0777);
    mkdir(Path("out").c_str(), 0777);
    const std::string files[][2] = {
        {"a.txt", Text(20000 + index_ * 101 + round)},
        {"b.bin", RandomBytes(30000, index_ * 7 + round)},
        {"c.dat", MixedRuns(Parallel() ? 1500000 : 200000, index_ + round)},
    };
    for (const auto& file : files)
      WriteFile(file[0], file[1]);

    Check(QNGaugeInit(this, nullptr) == 1, "gauge class");
    qnhost::HWND counter = PostToOwnWindow();
    qnhost::HWND gauge = qnhost::CreateWindow("QNGauge", "", qnhost::WS_VISIBLE, 60, 12, nullptr,
                                              this, nullptr);
    Check(gauge != nullptr, "gauge made");
    CountingMonitor monitor;
    QNSimpleMonitor windows(gauge, gauge, gauge);
    QNMonitor* monitors[] = {&monitor, nullptr, &windows};
    QNMonitor* chosen = monitors[(index_ + round) % 3];

    const std::string archiveName = Path("x.zip");
    std::remove(archiveName.c_str());
    std::remove(Path("d.txt").c_str());
    {
      QNPkArchive archive(archiveName.c_str());
      archive.SetStripOnInsert(1);
      // The second round runs the job on workers of its own.
      archive.SetWorkerCount(round == 1 ? 3 : 1);
      QNEntryList list(chosen, CompressTools());
      Check(list.AddWildCardFiles(Path("*.*").c_str(), 0) == 3, "three files found");
      int16_t created = archive.Create(list);
      Check(created == 3, "create: " + std::string(archive.status.GetStatusDetail()));
    }
    if (chosen == &monitor) {
      Check(monitor.events > 0 && monitor.progress > 0, "monitor heard the job");
      Check(monitor.highest == 100, "job monitor reached 100 %");
    }
    Check(qnhost::GetWindowLong(counter, 0) == kPostedMessages,
          "posted messages delivered by the jobs' pump");
    qnhost::DestroyWindow(counter);
    qnhost::DestroyWindow(gauge);

    // Read the directory and extract: the two smaller entries into memory
    // objects of the test, the rest into disk files beside.
    {
      QNPkArchive archive(archiveName.c_str());
      QNEntryList list(chosen, PkDecompressFileTools());
      Check(archive.ReadDirectory(list) == QN_SUCCESS && Count(list) == 3, "read directory");
      std::vector<std::pair<QNEntry*, std::string>> expected;
      for (QNEntry* entry = list.GetFirstEntry(); entry; entry = entry->GetNextEntry()) {
        std::string name = entry->GetStorage()->name.GetSafeName();
        for (const auto& file : files) {
          if (file[0] == name) expected.emplace_back(entry, file[1]);
        }
        if (name == "c.dat") {
          entry->GetStorage()->name = Path("out/c.dat").c_str();
        } else {
          delete entry->GetStorage();
          entry->SetStorage(new TestStorage());
        }
      }
      Check(expected.size() == 3, "every name read back");
      archive.SetWorkerCount(round == 1 ? 3 : 1);
      Check(archive.Extract(list) == 3, "extract: " + std::string(archive.status.GetStatusDetail()));
      for (const auto& [entry, data] : expected) {
        const QNStorage* output = entry->GetStorage();
        std::string got = output->storageType == QN_STORAGE_FILE
                              ? ReadFile(Path("out/c.dat"))
                              : static_cast<const TestStorage*>(output)->data;
        Check(got == data, std::string("extracted data of ") + output->name.GetSafeName());
      }
    }
    // Append one more file.
    WriteFile("d.txt", Text(777 + index_));
    {
      QNPkArchive archive(archiveName.c_str());
      archive.SetStripOnInsert(1);
      QNEntryList list(chosen == &windows ? nullptr : chosen, CompressTools());
      Check(list.AddWildCardFiles(Path("d.txt").c_str(), 0) == 1, "appended file found");
      Check(archive.Append(list) == 1, "append: " + std::string(archive.status.GetStatusDetail()));
    }
    {
      QNPkArchive archive(archiveName.c_str());
      QNEntryList list(nullptr, PkDecompressFileTools());
      Check(archive.ReadDirectory(list) == QN_SUCCESS && Count(list) == 4,
            "four entries after the append");
    }
  }

  void MemoryJobs(int round) {
    const std::string data[] = {Text(3000 + round), RandomBytes(5000, index_ + 100),
                                MixedRuns(20000, index_ + 200)};
    const char* names[] = {"one.txt", "two.bin", "three.dat"};
    CountingMonitor monitor;
    QNMonitor* chosen = index_ % 2 ? &monitor : nullptr;
    QNMemory archiveMemory("MEMORY.ZIP");
    {
      QNPkArchive archive(archiveMemory);
      QNEntryList list(chosen, QNToolKit());
      for (int i = 0; i < 3; ++i) {
        QNMemory* source = new QNMemory(names[i]);
        source->Create(static_cast<int32_t>(data[i].size()));
        source->WriteBuffer(data[i].data(), static_cast<uint16_t>(data[i].size()));
        source->Close();
        new QNEntry(list, source, new QNPkCompressor(6, 15, 8), nullptr);
      }
      Check(archive.Create(list) == 3, "memory create: " +
                                           std::string(archive.status.GetStatusDetail()));
    }
    QNPkArchive archive(archiveMemory);
    QNEntryList list(chosen, PkDecompressFileTools());
    Check(archive.ReadDirectory(list) == QN_SUCCESS && Count(list) == 3, "memory read directory");
    for (QNEntry* entry = list.GetFirstEntry(); entry; entry = entry->GetNextEntry()) {
      QNMemory* output = new QNMemory(entry->GetStorage()->name.GetSafeName());
      output->size = entry->GetStorage()->size;
      delete entry->GetStorage();
      entry->SetStorage(output);
    }
    Check(archive.Extract(list) == 3, "memory extract");
    int i = 0;
    for (QNEntry* entry = list.GetFirstEntry(); entry; entry = entry->GetNextEntry(), ++i) {
      const QNMemory* output = static_cast<const QNMemory*>(entry->GetStorage());
      std::string got(reinterpret_cast<const char*>(output->GetBlock()),
                      output->GetBlock() ? static_cast<size_t>(output->size) : 0);
      Check(i < 3 && got == data[i], std::string("memory data of ") + names[i < 3 ? i : 0]);
    }
  }

  const int index_;
  const std::string directory_;
  std::ostringstream failures_;
};

TEST(ThreadsTest, JobsOnDistinctArchivesRunAtOnce) {
  ScratchDirectory scratch(ScratchDirectory::kStayHere);
  ASSERT_FALSE(scratch.path().empty());
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([i, &scratch, &failures] {
      ThreadJobs jobs(i, scratch.path());
      failures[i] = jobs.Run();
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  for (const std::string& failure : failures)
    EXPECT_EQ(failure, "");
  for (int i = 0; i < kThreads; ++i) {
    const std::string command = "unzip -tqq " + scratch.Path("t" + std::to_string(i)) +
                                "/x.zip >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
  }
}

// Directory arrays read, written back and freed on many threads at once,
// each of its own archive, share the library's one registry of arrays: each
// thread's array is found, and once freed it is refused like a block of the
// thread's own.
TEST(ThreadsTest, DirectoryArraysOfManyThreadsShareOneRegistry) {
  ScratchDirectory scratch;
  std::ofstream("a.txt") << "some text\n";
  {
    QNPkArchive archive("x.zip");
    QNEntryList list(nullptr, PkCompressFileTools(6, 15, 8));
    ASSERT_EQ(list.AddWildCardFiles("a.txt", 0), 1);
    ASSERT_EQ(archive.Create(list), 1) << archive.status.GetStatusDetail();
  }
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    const std::string name = "x" + std::to_string(i) + ".zip";
    std::ofstream(name, std::ios::binary) << std::ifstream("x.zip", std::ios::binary).rdbuf();
    threads.emplace_back([i, name, &failures] {
      QNZipDir own[2] = {};
      for (int round = 0; round < 50; ++round) {
        int16_t count = 0;
        int16_t status = 0;
        QNZipDir* records = QNReadDir(name.c_str(), &count, &status);
        if (records == nullptr || count != 1 || QNWriteDir(records) != QN_SUCCESS) ++failures[i];
        if (QNWriteDir(own) != QN_ILLEGAL_PARAMETER) ++failures[i];
        QNFreeDir(records);
        if (QNWriteDir(records) != QN_ILLEGAL_PARAMETER) ++failures[i];
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  for (int i = 0; i < kThreads; ++i)
    EXPECT_EQ(failures[i], 0) << "thread " << i;
}

int16_t beginnings = 0;
int16_t StopAtTheSixtiethEntry(const char* name, int16_t, int16_t) {
  return name != nullptr && ++beginnings == 60 ? 1 : 0;
}

// Extract on workers into files that exist: workers write unnamed files that
// the calling thread names in turn, and a stop drops the rest unnamed.
TEST(ThreadsTest, ExtractOnWorkersHandsItsFilesToTheCallingThread) {
  ScratchDirectory scratch;
  mkdir("in", 0777);
  for (int i = 0; i < 200; ++i) {
    std::ofstream("in/f" + std::to_string(i), std::ios::binary)
        << RandomBytes(4000, static_cast<uint32_t>(i));
  }
  {
    QNPkArchive archive("x.zip");
    QNEntryList list(nullptr, PkCompressFileTools(6, 15, 8));
    ASSERT_EQ(list.AddWildCardFiles("in/*", 0), 200);
    ASSERT_EQ(archive.Create(list), 200) << archive.status.GetStatusDetail();
  }
  ASSERT_EQ(std::rename("in", "out"), 0);
  ASSERT_EQ(mkdir("in", 0777), 0);
  for (int i = 0; i < 200; ++i) std::ofstream("in/f" + std::to_string(i)) << "old";
  for (int round = 0; round < 2; ++round) {
    beginnings = 0;
    QNAbortableMonitor stop(StopAtTheSixtiethEntry);
    QNPkArchive archive("x.zip");
    QNEntryList list(round == 0 ? &stop : nullptr, PkDecompressFileTools());
    ASSERT_EQ(archive.ReadDirectory(list), QN_SUCCESS);
    archive.SetWorkerCount(4);
    EXPECT_EQ(archive.Extract(list), round == 0 ? QN_USER_ABORT : 200);
    if (round > 0) continue;
    // Stopped at the sixtieth entry: the files from it on are as they were.
    int old = 0;
    for (int i = 0; i < 200; ++i) {
      std::ifstream file("in/f" + std::to_string(i), std::ios::binary);
      std::stringstream text;
      text << file.rdbuf();
      old += text.str() == "old";
    }
    EXPECT_EQ(old, 141);
  }
  // The second round replaced every file.
  for (int i = 0; i < 200; ++i) {
    std::ifstream extracted("in/f" + std::to_string(i), std::ios::binary);
    std::ifstream source("out/f" + std::to_string(i), std::ios::binary);
    std::stringstream got, wanted;
    got << extracted.rdbuf();
    wanted << source.rdbuf();
    EXPECT_TRUE(got.str() == wanted.str()) << i;
  }
}

// Enough files over existing ones that workers, once the job has replaced
// one, sync the files they hold while the calling thread renames others.
TEST(ThreadsTest, ExtractOnWorkersReplacesManyFilesWhole) {
  ScratchDirectory scratch;
  const int kFiles = 1500;
  mkdir("in", 0777);
  for (int i = 0; i < kFiles; ++i) {
    std::ofstream("in/f" + std::to_string(i), std::ios::binary)
        << RandomBytes(1000, static_cast<uint32_t>(i));
  }
  {
    QNPkArchive archive("x.zip");
    QNEntryList list(nullptr, PkCompressFileTools(6, 15, 8));
    ASSERT_EQ(list.AddWildCardFiles("in/*", 0), kFiles);
    ASSERT_EQ(archive.Create(list), kFiles) << archive.status.GetStatusDetail();
  }
  ASSERT_EQ(std::rename("in", "out"), 0);
  ASSERT_EQ(mkdir("in", 0777), 0);
  for (int i = 0; i < kFiles; ++i)
    std::ofstream("in/f" + std::to_string(i)) << "old";
  QNPkArchive archive("x.zip");
  QNEntryList list(nullptr, PkDecompressFileTools());
  ASSERT_EQ(archive.ReadDirectory(list), QN_SUCCESS);
  archive.SetWorkerCount(4);
  EXPECT_EQ(archive.Extract(list), kFiles) << archive.status.GetStatusDetail();
  for (int i = 0; i < kFiles; ++i) {
    std::ifstream extracted("in/f" + std::to_string(i), std::ios::binary);
    std::stringstream got;
    got << extracted.rdbuf();
    EXPECT_TRUE(got.str() == RandomBytes(1000, static_cast<uint32_t>(i))) << i;
  }
}

// Create on workers from runs of small files between files larger than a
// batch holds: workers cut their batches and hand the rest on while the
// calling thread writes, and the archive is the one made without workers.
TEST(ThreadsTest, CreateOnWorkersHandsOnTheRestOfBatchesCutAtTheirSize) {
  ScratchDirectory scratch;
  mkdir("in", 0777);
  for (int i = 0; i < 120; ++i) {
    const size_t size = i % 30 == 29 ? QNArchive::kCompressBatchBytes : 2000;
    std::ofstream("in/f" + std::to_string(1000 + i), std::ios::binary)
        << Text(size + static_cast<size_t>(i));
  }
  std::string archives[2];
  for (int16_t workers : {1, 4}) {
    const std::string name = "w" + std::to_string(workers) + ".zip";
    QNPkArchive archive(name.c_str());
    archive.SetWorkerCount(workers);
    QNEntryList list(nullptr, PkCompressFileTools(6, 15, 8));
    ASSERT_EQ(list.AddWildCardFiles("in/*", 0), 120);
    ASSERT_EQ(archive.Create(list), 120) << archive.status.GetStatusDetail();
    std::ifstream file(name, std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    archives[workers == 1 ? 0 : 1] = bytes.str();
  }
  EXPECT_TRUE(archives[0] == archives[1]);
}

// An input that counts how many inputs are being read at once.
std::atomic<int> readingNow{0};
std::atomic<int> mostReadingAtOnce{0};
class CountedSource : public QNMemory {
 public:
  using QNMemory::QNMemory;
  int16_t Open() override {
    const int now = ++readingNow;
    int most = mostReadingAtOnce.load();
    while (now > most && !mostReadingAtOnce.compare_exchange_weak(most, now)) {
    }
    counted_ = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // room to meet the others
    return QNMemory::Open();
  }
  int16_t Close() override {
    if (counted_) --readingNow;
    counted_ = false;
    return QNMemory::Close();
  }

 private:
  bool counted_ = false;
};

// Many entries larger than a batch holds after many small ones: a batch
// formed by the small ones' sizes takes the large ones too, and the worker
// that cuts it shares the rest out among the workers instead of doing it
// one entry after another.
TEST(ThreadsTest, CreateOnWorkersSharesOutTheRestOfACutBatch) {
  const std::string large = Text(QNArchive::kCompressBatchBytes);
  std::string archives[2];
  for (int16_t workers : {1, 4}) {
    mostReadingAtOnce = 0;
    QNMemory archiveMemory("MEMORY.ZIP");
    {
      QNPkArchive archive(archiveMemory);
      archive.SetWorkerCount(workers);
      QNEntryList list(nullptr, QNToolKit());
      for (int i = 0; i < 72; ++i) {
        const std::string name = "e" + std::to_string(i);
        // Counted past the first large ones, which begin the cut batch.
        QNMemory* source = i >= 48 ? new CountedSource(name.c_str()) : new QNMemory(name.c_str());
        const std::string data = i < 40 ? "small " + name : large + name;
        source->Create(static_cast<int32_t>(data.size()));
        for (size_t at = 0; at < data.size(); at += 0x4000) {
          source->WriteBuffer(data.data() + at,
                              static_cast<uint16_t>(std::min<size_t>(0x4000, data.size() - at)));
        }
        source->Close();
        new QNEntry(list, source, new QNPkCompressor(6, 15, 8), nullptr);
      }
      ASSERT_EQ(archive.Create(list), 72) << archive.status.GetStatusDetail();
    }
    archiveMemory.Open();
    archives[workers == 1 ? 0 : 1] = std::string(
        reinterpret_cast<const char*>(archiveMemory.GetBlock()), archiveMemory.size);
    EXPECT_EQ(mostReadingAtOnce.load() > 1, workers > 1) << mostReadingAtOnce.load();
  }
  EXPECT_TRUE(archives[0] == archives[1]);
}

// A window belongs to the thread that made it: another thread's handle is
// refused, and posting to it does not reach the owner's queue.
TEST(ThreadsTest, WindowsBelongToTheirThread) {
  int instance = 0;
  qnhost::WNDCLASS windowClass = {};
  windowClass.lpfnWndProc = CountingProcedure;
  windowClass.cbWndExtra = 4;
  windowClass.hInstance = &instance;
  windowClass.lpszClassName = "OwnedWindows";
  ASSERT_NE(qnhost::RegisterClass(&windowClass), 0);
  qnhost::HWND mine =
      qnhost::CreateWindow("OwnedWindows", "", 0, 4, 4, nullptr, &instance, nullptr);
  ASSERT_NE(mine, nullptr);
  bool seen = true;
  bool posted = true;
  bool unregistered = true;
  std::thread other([&] {
    seen = qnhost::IsWindow(mine);
    posted = qnhost::PostMessage(mine, qnhost::WM_USER + 7, 0, 0);
    unregistered = qnhost::UnregisterClass("OwnedWindows", &instance);
    qnhost::PumpMessages();
  });
  other.join();
  EXPECT_FALSE(seen);
  EXPECT_FALSE(posted);
  EXPECT_FALSE(unregistered);  // the class still has a window, on another thread
  qnhost::PumpMessages();
  EXPECT_EQ(qnhost::GetWindowLong(mine, 0), 0);
  EXPECT_TRUE(qnhost::DestroyWindow(mine));
  EXPECT_TRUE(qnhost::UnregisterClass("OwnedWindows", &instance));
}

}  // namespace

namespace {

// Files written in large blocks and about to be synced start each block's
// writeback on a thread of their own: several such files at once, each
// from its own thread, end holding exactly what was written.
TEST(ThreadsTest, EarlyWritebackThreadsLeaveEachFileAsWritten) {
  ScratchDirectory scratch(ScratchDirectory::kStayHere);
  ASSERT_FALSE(scratch.path().empty());
  const int32_t kBlock = 64 * 1024;
  const std::string data = RandomBytes(5 * kBlock + 999, 17);
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([i, &scratch, &data, &failures, kBlock] {
      const std::string name = scratch.path() + "/early" + std::to_string(i) + ".bin";
      QNFile file(name.c_str());
      file.writeBackEarly = 1;
      if (file.Create() < 0 || file.SetTransferBlock(kBlock) < 0) {
        ++failures[i];
        return;
      }
      for (size_t at = 0; at < data.size(); at += 20000) {
        const size_t piece = std::min<size_t>(20000, data.size() - at);
        file.WriteBuffer(data.data() + at, static_cast<uint16_t>(piece));
      }
      if (file.Sync() < 0 || file.Close() < 0) ++failures[i];
      std::ifstream in(name, std::ios::binary);
      std::stringstream content;
      content << in.rdbuf();
      if (content.str() != data) ++failures[i];
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(failures[i], 0) << "file " << i;
}

}  // namespace
