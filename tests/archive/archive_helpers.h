// Helpers for the archive tests: an archive storage over a growable byte
// string that can be cut and told to fail, a monitor that records job
// events, entries over byte strings, field patching for damaged archives,
// temporary directories and running peer tools.
#ifndef QUARNELITE_TESTS_ARCHIVE_ARCHIVE_HELPERS_H_
#define QUARNELITE_TESTS_ARCHIVE_ARCHIVE_HELPERS_H_

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engines/test_storage.h"
#include "quarnelite/deflate.h"
#include "quarnelite/engine.h"
#include "quarnelite/entry.h"
#include "quarnelite/entrylist.h"
#include "quarnelite/file.h"
#include "quarnelite/monitor.h"
#include "quarnelite/pkarchive.h"
#include "quarnelite/toolkit.h"
#include "scratch_directory.h"

namespace archivetest {

// Archive storage over a byte string: no 64 KB limit, can be cut.
class ArchiveStorage : public enginetest::TestStorage {
 public:
  explicit ArchiveStorage(std::string initial = std::string()) : TestStorage(std::move(initial)) {
    name = "ARCHIVE.ZIP";
  }
  int16_t Truncate(int32_t length) override {
    if (status.GetStatusCode() < 0) return status.GetStatusCode();
    FlushBuffer();
    if (length < 0 || static_cast<size_t>(length) > data.size()) {
      return status.SetError(QN_ILLEGAL_PARAMETER, "bad cut");
    }
    data.resize(static_cast<size_t>(length));
    size = length;
    if (position > length) position = length;
    ++truncates;
    return QN_SUCCESS;
  }
  int truncates = 0;
};

// A monitor that records the job events it hears, as text.
class RecordingMonitor : public QNMonitor {
 public:
  explicit RecordingMonitor(QNMonitorType type = QN_MONITOR_OBJECT) : QNMonitor(type) {}
  std::vector<std::string> events;

 protected:
  void ArchiveOperation(QNArchiveOperation operation, QNArchive*, QNEntry* entry) override {
    static const char* const kNames[] = {
        "JOB_BEGIN",      "JOB_END",      "EXTRACT_BEGIN", "EXTRACT_END",     "INSERT_BEGIN",
        "INSERT_END",     "COPY_BEGIN",   "COPY_END",      "WRITE_DIR_BEGIN", "WRITE_DIR_END",
        "READ_DIR_BEGIN", "READ_DIR_END", "FILE_CHANGED",  "NAME_MADE_SAFE"};
    std::string text = kNames[operation];
    if (entry != nullptr && entry->GetStorage() != nullptr) {
      text += std::string(" ") + entry->GetStorage()->name.GetSafeName();
    }
    events.push_back(text);
  }
};

// A source entry: a byte-string storage named `name` with the data.
inline enginetest::TestStorage* Source(const char* name, const std::string& data) {
  enginetest::TestStorage* storage = new enginetest::TestStorage(data);
  storage->name = name;
  storage->timeDate.year = 2001;
  storage->timeDate.month = 2;
  storage->timeDate.day = 3;
  storage->timeDate.hour = 4;
  storage->timeDate.minute = 5;
  storage->timeDate.second = 6;
  return storage;
}

// Adds an entry with a source storage and a compressor (deflate at `level`,
// or a copy engine for level -1).
inline QNEntry* AddSource(QNEntryList& list, const char* name, const std::string& data,
                          int16_t level = 6) {
  QNCompressor* compressor = level < 0 ? static_cast<QNCompressor*>(new QNCopyCompressor)
                                       : new QNPkCompressor(level, 15, 8);
  return new QNEntry(list, Source(name, data), compressor, nullptr);
}

// The toolkit a directory reader needs: file objects and both decompressors.
inline QNToolKit ReadingToolKit() {
  QNToolKit toolkit(QNFile(""));
  toolkit + QNPkDecompressor() + QNCopyDecompressor();
  return toolkit;
}

// The toolkit of a list that is read and then written or copied: the
// ready-made compressing toolkit and both decompressors.
inline QNToolKit ReadWriteToolKit() {
  QNToolKit toolkit = PkCompressFileTools(6, 15, 8);
  toolkit + QNPkDecompressor() + QNCopyDecompressor();
  return toolkit;
}

// Little-endian field access on archive bytes.
inline uint32_t Field(const std::string& bytes, size_t offset, int width) {
  uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) {
    value = (value << 8) | static_cast<uint8_t>(bytes.at(offset + static_cast<size_t>(i)));
  }
  return value;
}

inline void Patch(std::string& bytes, size_t offset, int width, uint32_t value) {
  for (int i = 0; i < width; ++i) {
    bytes.at(offset + static_cast<size_t>(i)) = static_cast<char>(value >> (8 * i));
  }
}

// Position of the last end record signature.
inline size_t EndRecordAt(const std::string& bytes) {
  return bytes.rfind(std::string("PK\x05\x06", 4));
}

// Offsets of the central headers, found by following the end record.
inline std::vector<size_t> CentralHeaders(const std::string& bytes) {
  std::vector<size_t> headers;
  const size_t end = EndRecordAt(bytes);
  size_t at = Field(bytes, end + 16, 4);
  while (at + 46 <= end) {
    headers.push_back(at);
    at += 46 + Field(bytes, at + 28, 2) + Field(bytes, at + 30, 2) + Field(bytes, at + 32, 2);
  }
  return headers;
}

// A fresh temporary directory, which is the current directory while the
// test runs.
class TempDirTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(scratch_.path().empty()); }
  ScratchDirectory scratch_;
  const std::string& root_ = scratch_.path();
};

// A directory "small" on a file system of 256 KB of its own, for jobs that
// fill the disk; mountPoint_ stays empty where mounting is not allowed.
class FullDiskTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ASSERT_EQ(mkdir("small", 0755), 0);
    mountPoint_ = root_ + "/small";
    if (mount("tmpfs", mountPoint_.c_str(), "tmpfs", 0, "size=256k") != 0) mountPoint_.clear();
  }
  void TearDown() override {
    if (!mountPoint_.empty()) umount(mountPoint_.c_str());
    TempDirTest::TearDown();
  }
  std::string mountPoint_;
};

inline void WriteFile(const std::string& name, const std::string& data) {
  FILE* file = std::fopen(name.c_str(), "wb");
  ASSERT_NE(file, nullptr) << name;
  if (!data.empty()) {
    ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), file), data.size());
  }
  std::fclose(file);
}

inline std::string ReadFile(const std::string& name) {
  std::string data;
  FILE* file = std::fopen(name.c_str(), "rb");
  if (file == nullptr) return data;
  char buffer[65536];
  size_t count;
  while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0)
    data.append(buffer, count);
  std::fclose(file);
  return data;
}

// Runs a shell command; returns its exit status and collects its output.
inline int RunCommand(const std::string& command, std::string* output = nullptr) {
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  std::string text;
  char buffer[4096];
  size_t count;
  while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
    text.append(buffer, count);
  const int status = pclose(pipe);
  if (output != nullptr) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline bool HaveTool(const char* tool) {
  return RunCommand(std::string("command -v ") + tool + " >/dev/null") == 0;
}

}  // namespace archivetest

#endif  // QUARNELITE_TESTS_ARCHIVE_ARCHIVE_HELPERS_H_
