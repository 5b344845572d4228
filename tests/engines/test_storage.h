// Storage objects for the engine tests: a storage over a growable byte string
// (no 64 KB limit, any buffer size), which can be told to fail its N-th load
// or flush, and helpers to fill and read storages.
#ifndef QUARNELITE_TESTS_ENGINES_TEST_STORAGE_H_
#define QUARNELITE_TESTS_ENGINES_TEST_STORAGE_H_

#include <cstdint>
#include <cstring>
#include <string>

#include "quarnelite/storage.h"

namespace enginetest {

class TestStorage : public QNStorage {
 public:
  explicit TestStorage(std::string initial = std::string(), uint16_t ioBufferSize = 4096)
      : QNStorage("TEST.DAT", ioBufferSize, QN_STORAGE_MEMORY, QN_MIXED),
        data(std::move(initial)) {}
  ~TestStorage() override { Close(); }

  int16_t Open() override {
    int16_t result = QNStorage::Open();
    if (result < 0) return result;
    size = static_cast<int32_t>(data.size());
    return QN_SUCCESS;
  }

  int16_t Create(int32_t expectedSize = -1) override {
    int16_t result = QNStorage::Create(expectedSize);
    if (result < 0) return result;
    data.clear();
    ++creates;
    return QN_SUCCESS;
  }

  int16_t Close() override {
    if (IsOpen()) FlushBuffer();
    return QNStorage::Close();
  }

  int16_t LoadBuffer(int32_t offset) override {
    int16_t result = BeginLoad(offset);
    if (result < 0) return result;
    if (failLoadAfter > 0 && --failLoadAfter == 0) {
      return status.SetError(QN_READ_ERROR, "Test read failure on %s", name.GetSafeName());
    }
    uint32_t end = static_cast<uint32_t>(data.size());
    uint32_t start = static_cast<uint32_t>(offset) < end ? static_cast<uint32_t>(offset) : end;
    uint32_t count = end - start < bufferSize ? end - start : bufferSize;
    if (count == 0) {
      loadedCount = 0;
      readIndex = 0;
      return QN_END_OF_FILE;
    }
    std::memcpy(buffer, data.data() + start, count);
    ++loads;
    return FinishLoad(offset, static_cast<uint16_t>(count));
  }

  int16_t FlushBuffer() override {
    int16_t result = BeginFlush();
    if (result < 0) return result;
    if (writeIndex > 0) {
      CountPendingCrc();
      if (failFlushAfter > 0 && --failFlushAfter == 0) {
        return status.SetError(QN_WRITE_ERROR, "Test write failure on %s", name.GetSafeName());
      }
      size_t at = static_cast<size_t>(position);
      if (data.size() < at + writeIndex) data.resize(at + writeIndex);
      std::memcpy(&data[at], buffer, writeIndex);
      ++flushes;
    }
    result = FinishFlush();
    if (static_cast<int32_t>(data.size()) > size) size = static_cast<int32_t>(data.size());
    return result;
  }

  int16_t Seek(int32_t offset) override {
    FlushBuffer();
    if (status.GetStatusCode() < 0) return status.GetStatusCode();
    if (offset < 0) return RefuseNegativeOffset(offset);
    position = offset;
    return QN_SUCCESS;
  }

  int16_t Rename(const char* newName, int16_t) override {
    if (newName) name = newName;
    return QN_SUCCESS;
  }
  int16_t UnRename(int16_t) override { return QN_SUCCESS; }
  int16_t RenameToBackup(int16_t) override { return QN_SUCCESS; }
  int16_t Delete() override {
    data.clear();
    return QN_SUCCESS;
  }
  QNStorage* Clone(const char* cloneName, QNStorageType type) const override {
    if (type != QN_STORAGE_ANY && type != storageType) return nullptr;
    TestStorage* clone = new TestStorage;
    if (clone && cloneName) clone->name = cloneName;
    return clone;
  }

  // Reads `count` bytes from the current position, as a caller would.
  std::string Take(size_t count) {
    std::string taken;
    for (size_t i = 0; i < count; ++i) {
      int16_t c = ReadChar();
      if (c < 0) break;
      taken.push_back(static_cast<char>(c));
    }
    return taken;
  }

  std::string data;        // the medium
  int failLoadAfter = 0;   // the N-th load from now fails (1: the next one)
  int failFlushAfter = 0;  // the N-th flush with pending bytes from now fails
  int loads = 0;
  int flushes = 0;
  int creates = 0;
};

}  // namespace enginetest

#endif  // QUARNELITE_TESTS_ENGINES_TEST_STORAGE_H_
