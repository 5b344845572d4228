// The storage objects qnzip makes: disk files with a larger I/O buffer than
// the library's default, a sink that checks data without keeping it, and
// one that passes them on to standard output.
#ifndef QNZIP_STORAGE_OBJECTS_H_
#define QNZIP_STORAGE_OBJECTS_H_

#include <cstdint>

#include "quarnelite/file.h"
#include "quarnelite/storage.h"

namespace qnzip {

// Every read and write of a disk file moves this many bytes at once: fewer
// system calls, and zlib gets longer runs of input and room for output. A
// load reports its count in 16 signed bits, so a buffer stays below 32 KB.
constexpr uint16_t kLargeBufferSize = 28672;

// A disk file whose clones keep its buffer size, so that a toolkit holding
// one as its prototype hands out large-buffer files for every entry.
class LargeBufferFile : public QNFile {
 public:
  explicit LargeBufferFile(const char* name, uint16_t size = kLargeBufferSize)
      : QNFile(name, size, QN_MIXED) {}

  QNStorage* Clone(const char* name, QNStorageType type) const override;

  // True once Create was called (also when it failed to make the file),
  // unless Close dropped a file made to replace another (the old one stays).
  bool WasCreated() const { return created != 0; }

  // A file opened for reading is read up to the size it had when opened, in
  // one call per block, without a last call to find its end.
  int16_t LoadBuffer(int32_t offset) override;
};

// A new archive under a temporary name beside its target: made without a
// name where the file system allows (QNFile::createUnnamed), so that a
// killed run leaves nothing, and given the permission bits `mode` as soon as
// it exists.
class NewArchiveFile : public LargeBufferFile {
 public:
  NewArchiveFile(const char* name, unsigned mode) : LargeBufferFile(name), mode(mode) {
    createUnnamed = 1;
  }

  int16_t Open() override;
  int16_t Create(int32_t expectedSize = -1) override;
  int16_t Close() override;

  // True when the last Close gave the file its name, synced to the disk
  // before, and nothing failed: it then needs no second sync.
  bool SyncedWhenNamed() const { return syncedWhenNamed; }

 private:
  const unsigned mode;
  bool syncedWhenNamed = false;
};

// An archive that is only read (listed, tested, extracted, copied from). Its
// entries lie close together, so the next one is often in the block already
// loaded: Seek then moves within the buffer instead of dropping it.
class ArchiveReader : public LargeBufferFile {
 public:
  explicit ArchiveReader(const char* name) : LargeBufferFile(name) {}

  int16_t Seek(int32_t offset) override;
};

// The source of a directory entry: a directory of the tree that create -r
// stores by itself (its name ends in '/'). Opened, it holds no data and has
// the directory's mode and time stamp.
class DirectoryEntrySource : public LargeBufferFile {
 public:
  explicit DirectoryEntrySource(const char* name) : LargeBufferFile(name, 512) {}

  int16_t Open() override;
  int16_t Close() override;
  int16_t LoadBuffer(int32_t offset) override;
  QNStorage* Clone(const char* name, QNStorageType type) const override;
};

// Accepts whatever is written into it and keeps only the count and, through
// the storage's own CRC, the checksum: `test` decompresses every entry into
// one. Reading it yields no data.
class CheckSink : public QNStorage {
 public:
  explicit CheckSink(const char* name, uint16_t size = kLargeBufferSize);
  ~CheckSink() override;

  int16_t Create(int32_t expectedSize = -1) override;
  int16_t Close() override;
  int16_t LoadBuffer(int32_t offset) override;
  int16_t FlushBuffer() override;
  int16_t Seek(int32_t offset) override;
  int16_t Rename(const char* newName, int16_t deleteFlag) override;
  int16_t UnRename(int16_t deleteFlag) override;
  int16_t RenameToBackup(int16_t deleteFlag) override;
  int16_t Delete() override;
  QNStorage* Clone(const char* name, QNStorageType type) const override;

  // Bytes written since the last Create.
  int64_t BytesReceived() const { return received; }

  // The size the entry's record declares (-1: unknown), to compare with.
  void SetExpectedSize(int32_t bytes) { expectedSize = bytes; }
  int32_t ExpectedSize() const { return expectedSize; }

 private:
  int64_t received;
  int32_t expectedSize = -1;
};

// The storage object of every entry `test` reads from the directory: its
// sink from the start, instead of a disk-file object that would only be
// replaced. Clones answer requests for files too, which is what the
// directory reader asks for.
class EntrySink : public CheckSink {
 public:
  explicit EntrySink(const char* name, uint16_t size = kLargeBufferSize) : CheckSink(name, size) {}
  QNStorage* Clone(const char* name, QNStorageType type) const override;
};

// A CheckSink that also writes every block to standard output as it comes,
// in one buffer's worth of memory: `extract -p` decompresses into one. A
// failed write is the entry's QN_WRITE_ERROR.
class StandardOutputSink : public CheckSink {
 public:
  explicit StandardOutputSink(const char* name, uint16_t size = kLargeBufferSize)
      : CheckSink(name, size) {}
  ~StandardOutputSink() override;

  int16_t FlushBuffer() override;
  QNStorage* Clone(const char* name, QNStorageType type) const override;
};

}  // namespace qnzip

#endif  // QNZIP_STORAGE_OBJECTS_H_
