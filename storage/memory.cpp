// Memory storage. QNMemoryBase keeps the storage protocol (offset checks,
// growth before a flush, size bookkeeping); QNMemory owns or borrows the
// block. A library block grows in 16,384-byte steps up to 65,536 bytes, then
// doubles, so that writing N bytes costs O(N) copying; it never passes the
// storage limit of INT32_MAX bytes.
#include "quarnelite/memory.h"

#include <cstdint>
#include <cstring>

#include "foundation/allocator.h"

namespace {

const uint16_t kMemoryBufferSize = 4096;
const int32_t kGrowthStep = 0x4000;
const int32_t kLastStep = 0x10000;  // from here on a block doubles
const int64_t kBlockLimit = INT32_MAX;
const int32_t kDefaultBlockSize = 0x4000;
// Create allocates no more than this up front: an expected size may come
// from an archive's directory, and the data may never fill it.
const int32_t kLargestFirstBlock = 0x100000;

// The capacity after `capacity`: the next step, or twice as much.
int32_t NextCapacity(int32_t capacity) {
  const int64_t next =
      capacity < kLastStep ? int64_t{capacity} + kGrowthStep : int64_t{capacity} * 2;
  return static_cast<int32_t>(next < kBlockLimit ? next : kBlockLimit);
}
const char kPastEnd[] = "Attempt to read past end of the buffer in QNMemoryBase %s";

}  // namespace

QNMemoryBase::QNMemoryBase(const char* text, QNCase policy)
    : QNStorage(text, kMemoryBufferSize, QN_STORAGE_MEMORY, policy),
      userOwnsBuffer(0),
      userBufferSize(0) {}

QNMemoryBase::~QNMemoryBase() {}

int16_t QNMemoryBase::Open() {
  QNStorage::Open();
  if (status.GetStatusCode() < 0) return status.GetStatusCode();
  return QN_SUCCESS;
}

int16_t QNMemoryBase::Create(int32_t expectedSize) {
  QNStorage::Create(expectedSize);
  if (status.GetStatusCode() < 0) return status.GetStatusCode();
  if (name.GetSafeName()[0] == '\0') name = "QN.TMP";
  return QN_SUCCESS;
}

int16_t QNMemoryBase::Close() {
  if (IsOpen()) FlushBuffer();
  return QNStorage::Close();
}

int16_t QNMemoryBase::LoadBuffer(int32_t offset) {
  if (int16_t refused = BeginLoad(offset)) return refused;
  if (offset > userBufferSize) return status.SetError(QN_SEEK_ERROR, kPastEnd, name.GetSafeName());
  int32_t left = userBufferSize - offset;
  uint16_t count = static_cast<uint16_t>(left < bufferSize ? left : bufferSize);
  loadedCount = count;
  if (count == 0) {
    readIndex = 0;
    return QN_END_OF_FILE;
  }
  _LoadBuffer(offset);
  return FinishLoad(offset, count);
}

int16_t QNMemoryBase::FlushBuffer() {
  if (int16_t refused = BeginFlush()) return refused;
  if (writeIndex > 0) {
    CountPendingCrc();
    const int64_t reach = int64_t{position} + writeIndex;
    if (reach > kBlockLimit) {
      return status.SetError(QN_MEMORY_ALLOCATION_FAILURE,
                             "Attempt to allocate a buffer of %lld bytes for QNMemory %s",
                             (long long)reach, name.GetSafeName());
    }
    const int32_t end = static_cast<int32_t>(reach);
    if (end > userBufferSize && GrowUserBuffer(end) < 0) return status.GetStatusCode();
    _FlushBuffer(position);
    if (end > size) size = end;
  }
  return FinishFlush();
}

int16_t QNMemoryBase::Seek(int32_t offset) {
  FlushBuffer();
  if (status.GetStatusCode() < 0) return status.GetStatusCode();
  if (int16_t refused = RefuseNegativeOffset(offset)) return refused;
  if (offset != position && offset > userBufferSize) {
    return status.SetError(QN_SEEK_ERROR, kPastEnd, name.GetSafeName());
  }
  position = offset;
  return QN_SUCCESS;
}

int16_t QNMemoryBase::Rename(const char* newName, int16_t) {
  if (newName) name = newName;
  return QN_SUCCESS;
}

int16_t QNMemoryBase::RenameToBackup(int16_t deleteFlag) {
  name.ChangeExtension(".bak");
  return Rename(nullptr, deleteFlag);
}

int16_t QNMemoryBase::UnRename(int16_t) {
  // Assigning the old name's own text is safe: the name copies it before it
  // releases the old buffer, and the two change places.
  name = name.GetSafeOldName();
  return QN_SUCCESS;
}

QNMemory::QNMemory(const char* text, void* block, int32_t blockSize, QNCase policy)
    : QNMemoryBase(text, policy), userBuffer(static_cast<uint8_t*>(block)) {
  if (block) {
    userOwnsBuffer = 1;
    userBufferSize = blockSize > 0 ? blockSize : 0;
  }
}

QNMemory::~QNMemory() {
  if (!userOwnsBuffer) qn::Free(userBuffer);
}

int16_t QNMemory::Open() {
  QNMemoryBase::Open();
  if (status.GetStatusCode() < 0) return status.GetStatusCode();
  if (!userBuffer) {
    return status.SetError(QN_CANT_OPEN_FILE,
                           "Attempt to open QNMemory %s with no buffer allocated",
                           name.GetSafeName());
  }
  size = userBufferSize;
  return QN_SUCCESS;
}

int16_t QNMemory::Create(int32_t expectedSize) {
  QNMemoryBase::Create(expectedSize);
  if (status.GetStatusCode() < 0) return status.GetStatusCode();
  if (userBuffer) return QN_SUCCESS;
  // -1 asks for the default; other negative sizes mean no more than that.
  int32_t blockSize = expectedSize < 0 ? kDefaultBlockSize : expectedSize;
  if (blockSize > kLargestFirstBlock) blockSize = kLargestFirstBlock;
  userBuffer = static_cast<uint8_t*>(qn::Allocate(blockSize));
  if (!userBuffer) {
    return status.SetError(QN_MEMORY_ALLOCATION_FAILURE,
                           "Allocation failure when attempting to create a buffer of %ld bytes for "
                           "QNMemory %s in _Create()",
                           (long)blockSize, name.GetSafeName());
  }
  std::memset(userBuffer, 0, blockSize);
  userBufferSize = blockSize;
  return QN_SUCCESS;
}

int16_t QNMemory::Close() {
  QNMemoryBase::Close();
  if (status.GetStatusCode() < 0) return status.GetStatusCode();
  if (userOwnsBuffer || !userBuffer) return QN_SUCCESS;
  if (size == 0) {
    qn::Free(userBuffer);
    userBuffer = nullptr;
    userBufferSize = 0;
  } else if (size > 0 && size < userBufferSize) {
    // A failed trim keeps the larger block, which still holds the data.
    void* trimmed = qn::Reallocate(userBuffer, size);
    if (trimmed) {
      userBuffer = static_cast<uint8_t*>(trimmed);
      userBufferSize = size;
    }
  }
  return QN_SUCCESS;
}

int16_t QNMemory::Delete() {
  if (!userOwnsBuffer) {
    qn::Free(userBuffer);
    userBuffer = nullptr;
    userBufferSize = 0;
  }
  return QN_SUCCESS;
}

QNStorage* QNMemory::Clone(const char* text, QNStorageType type) const {
  if (type != QN_STORAGE_ANY && type != QN_STORAGE_MEMORY) return nullptr;
  return new QNMemory(text, nullptr, 0, QN_MIXED);
}

int16_t QNMemory::Truncate(int32_t length) {
  if (status.GetStatusCode() < 0) return status.GetStatusCode();
  if (!IsOpen()) {
    return status.SetError(QN_LOGIC_ERROR, "Attempt to truncate %s, which is not open",
                           name.GetSafeName());
  }
  // The flush drops the rest of a loaded block: a reader goes on from here.
  const int32_t offset = Tell();
  if (FlushBuffer() < 0) return status.GetStatusCode();
  if (length < 0 || length > size) {
    return status.SetError(QN_ILLEGAL_PARAMETER,
                           "Attempt to truncate %s to %ld bytes; it holds %ld bytes",
                           name.GetSafeName(), (long)length, (long)size);
  }
  if (userOwnsBuffer) {
    // The caller's block keeps its capacity; what lay beyond the cut is gone.
    std::memset(userBuffer + length, 0, userBufferSize - length);
  } else if (userBuffer) {
    // A library block ends at the cut, so that reads stop there. A failed
    // trim keeps the larger block; growth clears it again before use.
    void* trimmed = qn::Reallocate(userBuffer, length);
    if (trimmed) userBuffer = static_cast<uint8_t*>(trimmed);
    userBufferSize = length;
  }
  size = length;
  position = offset < length ? offset : length;
  return QN_SUCCESS;
}

void QNMemory::_LoadBuffer(int32_t offset) {
  std::memcpy(buffer, userBuffer + offset, loadedCount);
}

void QNMemory::_FlushBuffer(int32_t offset) {
  std::memcpy(userBuffer + offset, buffer, writeIndex);
}

int16_t QNMemory::GrowUserBuffer(int32_t newSize) {
  if (status.GetStatusCode() < 0) return status.GetStatusCode();
  if (userOwnsBuffer) {
    return status.SetError(QN_MEMORY_ALLOCATION_FAILURE,
                           "Attempt to write past the end of a user owned buffer for QNMemory %s",
                           name.GetSafeName());
  }
  int32_t grown = NextCapacity(userBufferSize);
  while (grown < newSize && grown < kBlockLimit)
    grown = NextCapacity(grown);
  void* block = nullptr;
  int32_t blockSize = grown;
  if (grown >= newSize) block = qn::Reallocate(userBuffer, grown);
  if (!block) {
    blockSize = newSize;
    block = qn::Reallocate(userBuffer, newSize);
  }
  if (!block) {
    return status.SetError(
        QN_MEMORY_ALLOCATION_FAILURE,
        "Allocation failure when attempting to allocate a buffer of %ld bytes for "
        "QNMemory %s",
        (long)newSize, name.GetSafeName());
  }
  userBuffer = static_cast<uint8_t*>(block);
  std::memset(userBuffer + userBufferSize, 0, blockSize - userBufferSize);
  userBufferSize = blockSize;
  return QN_SUCCESS;
}
