// Quarnelite: memory storage objects, QNMemoryBase and QNMemory.
//
// A memory object keeps its data in a block of memory instead of a file, so
// that the same engines and archives compress from and extract into memory.
// The block is either the caller's (handed to the constructor; never grown,
// trimmed or freed by the library) or the library's own (allocated by Create,
// grown as data is written, trimmed to the data by Close, freed by Delete or
// the destructor). A library block grows in steps of 16,384 bytes up to
// 65,536 and then doubles, so that writing N bytes costs O(N); it holds at
// most INT32_MAX bytes (2 GiB), the largest size of a storage object. A
// caller's block may be as large as the caller's buffer, up to the same
// limit.
//
// `size` is the number of data bytes: the highest offset written while
// writing, the whole block after Open. Library blocks are zero-filled, so
// reading past the written data never shows old heap contents.
//
// QNMemoryBase implements the storage protocol against an abstract block
// reached through _LoadBuffer, _FlushBuffer and GrowUserBuffer; QNMemory is
// the block as one contiguous allocation.
#ifndef QUARNELITE_MEMORY_H_
#define QUARNELITE_MEMORY_H_

#include <cstdint>

#include "quarnelite/base.h"
#include "quarnelite/codes.h"
#include "quarnelite/name.h"
#include "quarnelite/storage.h"

class QN_EXPORT QNMemoryBase : public QNStorage {
 public:
  // A 4096-byte buffer and QN_STORAGE_MEMORY; the block is the subclass's.
  QNMemoryBase(const char* name, QNCase policy);
  // Pending written bytes are not flushed: close the object first.
  ~QNMemoryBase() override;

  // The base Open; the subclass sets `size`.
  int16_t Open() override;
  // The base Create; an object without a name is named "QN.TMP".
  int16_t Create(int32_t expectedSize = -1) override;
  // Flushes (when open) and frees the I/O buffer, also after a failed flush.
  // Returns the status code.
  int16_t Close() override;

  // Loads from the block. QN_SEEK_ERROR beyond the block's end or below 0
  // ("Attempt to read past end of the buffer in QNMemoryBase %s").
  int16_t LoadBuffer(int32_t offset) override;
  // Copies the pending bytes into the block, growing a library block first
  // (QN_MEMORY_ALLOCATION_FAILURE when it cannot grow or the data would pass
  // INT32_MAX bytes; the bytes stay pending). Raises `size` to the end of the
  // data written.
  int16_t FlushBuffer() override;
  // QN_SEEK_ERROR for an offset below 0 or beyond the block's end.
  int16_t Seek(int32_t offset) override;

  // Memory has no medium to move: only the name changes (Rename with null
  // changes nothing; UnRename takes the old name, "" when absent). The
  // delete flag is not used. Each returns QN_SUCCESS.
  int16_t Rename(const char* newName, int16_t deleteFlag) override;
  int16_t UnRename(int16_t deleteFlag) override;
  int16_t RenameToBackup(int16_t deleteFlag) override;

  // 1: the block is the caller's; 0: the library's.
  int16_t userOwnsBuffer;
  // Capacity of the block in bytes; 0 whenever there is no block.
  int32_t userBufferSize;

 protected:
  // Copy loadedCount bytes from the block at `offset` into the I/O buffer,
  // and writeIndex pending bytes from the I/O buffer into the block at
  // `offset`. The callers have checked the offsets.
  virtual void _LoadBuffer(int32_t offset) = 0;
  virtual void _FlushBuffer(int32_t offset) = 0;
  // Makes the block reach `newSize` bytes. QN_SUCCESS or a recorded
  // QN_MEMORY_ALLOCATION_FAILURE.
  virtual int16_t GrowUserBuffer(int32_t newSize) = 0;
};

class QN_EXPORT QNMemory : public QNMemoryBase {
 public:
  // With a block, the object works in the caller's `blockSize` bytes at
  // `block` (a negative size counts as 0); without (null), the library
  // allocates its own block at Create.
  QNMemory(const char* name, void* block = nullptr, int32_t blockSize = 0,
           QNCase policy = QN_MIXED);
  // Frees a library block; flushes nothing.
  ~QNMemory() override;

  // Reads the whole block: `size` becomes the block size. QN_CANT_OPEN_FILE
  // when there is no block ("Attempt to open QNMemory %s with no buffer
  // allocated").
  int16_t Open() override;
  // Writes from offset 0 into the block present, or into a new library block
  // of `expectedSize` bytes (any negative size: 16,384; at most 1 MiB up
  // front, since an expected size read from an archive may never be
  // filled: the block grows from there). A failed allocation gives
  // QN_MEMORY_ALLOCATION_FAILURE.
  int16_t Create(int32_t expectedSize = -1) override;
  // Flushes and closes; a library block is then trimmed to exactly `size`
  // bytes (freed when no data was written).
  int16_t Close() override;
  // Frees a library block (a caller's block is left alone). QN_SUCCESS.
  int16_t Delete() override;
  // A new QNMemory without a block, case policy QN_MIXED, for QN_STORAGE_ANY
  // and QN_STORAGE_MEMORY; null for other types.
  QNStorage* Clone(const char* name, QNStorageType type) const override;
  // Cuts the data after `length` bytes: a library block is trimmed to it, so
  // that reads end there; a caller's block keeps its capacity and has the
  // bytes from there on cleared.
  int16_t Truncate(int32_t length) override;

  // The block holding the object's data (null when there is none) and its
  // capacity; after Close a library block holds exactly the data written.
  const uint8_t* GetBlock() const { return userBuffer; }
  int32_t GetBlockSize() const { return userBufferSize; }

 protected:
  void _LoadBuffer(int32_t offset) override;
  void _FlushBuffer(int32_t offset) override;
  int16_t GrowUserBuffer(int32_t newSize) override;

  // The block; owned when userOwnsBuffer is 0.
  uint8_t* userBuffer;
};

#endif  // QUARNELITE_MEMORY_H_
