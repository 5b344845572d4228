// Files that change while they are read into an archive: each is named in
// a QN_FILE_CHANGED event before its entry ends and marked on its entry,
// with and without workers, and the archive stays sound (the peers find
// every CRC and size right).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "archive/archive_helpers.h"
#include "quarnelite/deflate.h"
#include "quarnelite/entry.h"
#include "quarnelite/entrylist.h"
#include "quarnelite/file.h"
#include "quarnelite/flat.h"
#include "quarnelite/pkarchive.h"
#include "quarnelite/toolkit.h"

namespace {

using namespace archivetest;

enum class Change { kNone, kGrow, kShrink, kTouch };

// A disk file that another writer changes right after its first buffer is
// read: the change reaches the real file while the archive job reads it.
class ChangingFile : public QNFile {
 public:
  ChangingFile(const char* name, Change change) : QNFile(name), change_(change) {}
  int16_t LoadBuffer(int32_t offset) override {
    const int16_t result = QNFile::LoadBuffer(offset);
    if (!changed_) ChangeOnDisk();
    changed_ = true;
    return result;
  }

 private:
  void ChangeOnDisk() {
    const char* path = name.GetSafeName();
    if (change_ == Change::kGrow) {
      FILE* file = std::fopen(path, "ab");
      ASSERT_NE(file, nullptr);
      std::fputs(std::string(3000, 'g').c_str(), file);
      std::fclose(file);
    } else if (change_ == Change::kShrink) {
      ASSERT_EQ(truncate(path, 10), 0);
    } else if (change_ == Change::kTouch) {
      const timespec times[2] = {{0, UTIME_OMIT}, {978307200, 0}};  // 2001-01-01
      ASSERT_EQ(utimensat(AT_FDCWD, path, times, 0), 0);
    }
  }
  Change change_;
  bool changed_ = false;
};

std::string Text(size_t length, char seed) {
  std::string text(length, seed);
  for (size_t i = 0; i < length; ++i)
    text[i] = static_cast<char>('a' + (i * 7 + seed) % 26);
  return text;
}

class ChangingInputTest : public TempDirTest {};

TEST_F(ChangingInputTest, AFileThatChangesWhileReadIsNamedAndItsEntryStaysSound) {
  const struct {
    const char* name;
    Change change;
  } files[] = {
      {"grows.txt", Change::kGrow},
      {"same.txt", Change::kNone},
      {"shrinks.txt", Change::kShrink},
      {"touched.txt", Change::kTouch},
  };
  for (const int16_t workers : {1, 4}) {
    SCOPED_TRACE(testing::Message() << workers << " workers");
    for (const auto& file : files)
      WriteFile(file.name, Text(20000, file.name[0]));
    RecordingMonitor monitor;
    QNEntryList list(&monitor, QNToolKit());
    for (const auto& file : files) {
      new QNEntry(list, new ChangingFile(file.name, file.change), new QNPkCompressor(6, 15, 8),
                  nullptr);
    }
    QNPkArchive archive("changing.zip");
    archive.SetWorkerCount(workers);
    ASSERT_EQ(archive.Create(list), 4) << archive.status.GetStatusDetail();

    std::vector<std::string> changed;
    for (size_t i = 0; i < monitor.events.size(); ++i) {
      const std::string& event = monitor.events[i];
      if (event.rfind("FILE_CHANGED ", 0) != 0) continue;
      const std::string name = event.substr(13);
      changed.push_back(name);
      ASSERT_LT(i + 1, monitor.events.size());
      EXPECT_EQ(monitor.events[i + 1], "INSERT_END " + name);
    }
    EXPECT_EQ(changed, (std::vector<std::string>{"grows.txt", "shrinks.txt", "touched.txt"}));
    // The entries keep what the events said, for callers without a monitor
    // of their own (the flat interface).
    std::vector<std::string> marked;
    for (QNEntry* entry = list.GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry()) {
      EXPECT_EQ(QNEntryChangedWhileRead(entry), entry->ChangedWhileRead() ? 1 : 0);
      if (entry->ChangedWhileRead()) marked.push_back(entry->GetStorage()->name.GetSafeName());
    }
    EXPECT_EQ(marked, changed);

    std::string output;
    EXPECT_EQ(RunCommand("python3 -c \"import zipfile, sys; "
                         "sys.exit(zipfile.ZipFile('changing.zip').testzip())\"",
                         &output),
              0)
        << output;
    if (HaveTool("unzip")) {
      EXPECT_EQ(RunCommand("unzip -tq changing.zip", &output), 0) << output;
    }
    std::remove("changing.zip");
  }
}

}  // namespace
