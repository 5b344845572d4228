// The contract every kind of storage object keeps, as one parameterised
// suite. A kind supplies a factory; its test file instantiates the suite:
//
//   INSTANTIATE_TEST_SUITE_P(Memory, StorageContractTest,
//                            ::testing::Values(MemoryKind()), KindLabel);
//
// FaultyStorage<Kind> wraps any concrete class so that its N-th load or
// flush fails after the CRC has counted the block, as a failing medium does.
#ifndef QUARNELITE_TESTS_STORAGE_STORAGE_CONTRACT_H_
#define QUARNELITE_TESTS_STORAGE_STORAGE_CONTRACT_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "quarnelite/storage.h"

struct StorageKind {
  const char* label;
  // A new, closed object named `name`; the caller deletes it.
  QNStorage* (*make)(const char* name);
  // Run around each test (a disk kind makes and removes its directory);
  // may be null.
  void (*setUp)();
  void (*tearDown)();
};

// Names the instantiated tests after the kind.
inline std::string KindLabel(const ::testing::TestParamInfo<StorageKind>& info) {
  return info.param.label;
}

class StorageContractTest : public ::testing::TestWithParam<StorageKind> {
 protected:
  void SetUp() override {
    if (GetParam().setUp) GetParam().setUp();
  }
  void TearDown() override {
    for (QNStorage* storage : made)
      delete storage;
    if (GetParam().tearDown) GetParam().tearDown();
  }

  // A new object of the kind, deleted after the test.
  QNStorage& Make(const char* name = "contract.dat") {
    QNStorage* storage = GetParam().make(name);
    made.push_back(storage);
    return *storage;
  }

  // A new object holding `data`, closed.
  QNStorage& MakeHolding(const std::vector<uint8_t>& data, const char* name = "contract.dat") {
    QNStorage& storage = Make(name);
    EXPECT_EQ(storage.Create(-1), QN_SUCCESS);
    EXPECT_EQ(storage.WriteBuffer(data.data(), static_cast<uint16_t>(data.size())), data.size());
    EXPECT_EQ(storage.Close(), QN_SUCCESS);
    return storage;
  }

  std::vector<QNStorage*> made;
};

// `count` bytes of a pattern that repeats neither per buffer nor per 256.
inline std::vector<uint8_t> PatternBytes(std::size_t count, uint32_t seed = 1) {
  std::vector<uint8_t> bytes(count);
  uint32_t state = seed;
  for (auto& byte : bytes) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<uint8_t>(state >> 16);
  }
  return bytes;
}

// Reads everything from the current offset to the end through ReadChar.
inline std::vector<uint8_t> ReadToEnd(QNStorage& storage) {
  std::vector<uint8_t> bytes;
  for (int16_t c = storage.ReadChar(); c >= 0; c = storage.ReadChar()) {
    bytes.push_back(static_cast<uint8_t>(c));
  }
  return bytes;
}

template <class Kind>
class FaultyStorage : public Kind {
 public:
  template <class... Args>
  explicit FaultyStorage(Args... args) : Kind(args...) {}

  // 0 never fails; n makes the n-th call from now on fail (once).
  int failLoadAt = 0;
  int failFlushAt = 0;
  int loads = 0;
  int flushes = 0;

  int16_t LoadBuffer(int32_t offset) override {
    if (this->status.GetStatusCode() >= 0 && ++loads == failLoadAt) {
      return this->status.SetError(QN_READ_ERROR, "Injected read failure on %s",
                                   this->name.GetSafeName());
    }
    return Kind::LoadBuffer(offset);
  }

  int16_t FlushBuffer() override {
    if (this->status.GetStatusCode() >= 0 && this->IsOpen() && ++flushes == failFlushAt) {
      this->CountPendingCrc();
      return this->status.SetError(QN_WRITE_ERROR, "Injected write failure on %s",
                                   this->name.GetSafeName());
    }
    return Kind::FlushBuffer();
  }

  // Makes the protected parts reachable from the tests.
  using Kind::buffer;
  using Kind::loadedCount;
  using Kind::position;
  using Kind::readIndex;
  using Kind::ReadStorageObjectData;
  using Kind::writeIndex;
  using Kind::WriteStorageObjectData;
};

#endif  // QUARNELITE_TESTS_STORAGE_STORAGE_CONTRACT_H_
