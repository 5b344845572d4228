#include "storage_objects.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qnzip {

QNStorage* LargeBufferFile::Clone(const char* text, QNStorageType type) const {
  if (type != QN_STORAGE_ANY && type != QN_STORAGE_FILE) return nullptr;
  return new LargeBufferFile(text, bufferSize);
}

int16_t LargeBufferFile::LoadBuffer(int32_t offset) {
  // Large transfers read ahead in the library's own way.
  if (created || size < 0 || handle < 0 || GetTransferBlock() > 0) {
    return QNFile::LoadBuffer(offset);
  }
  if (int16_t refused = BeginLoad(offset)) return refused;
  if (offset >= size) {
    readIndex = loadedCount = 0;
    return QN_END_OF_FILE;
  }
  const int32_t left = size - offset;
  const size_t wanted = left < bufferSize ? static_cast<size_t>(left) : bufferSize;
  ssize_t got;
  do {
    got = pread(handle, buffer, wanted, offset);
  } while (got < 0 && errno == EINTR);
  // The library's own reading reports failures in its words, and an end
  // before the size the file had as a change of its length.
  if (got <= 0) return QNFile::LoadBuffer(offset);
  return FinishLoad(offset, static_cast<uint16_t>(got));
}

int16_t NewArchiveFile::Open() {
  syncedWhenNamed = false;
  return LargeBufferFile::Open();
}

int16_t NewArchiveFile::Create(int32_t expectedSize) {
  syncedWhenNamed = false;
  const int16_t result = LargeBufferFile::Create(expectedSize);
  if (result >= 0 && handle >= 0) fchmod(handle, static_cast<mode_t>(mode));
  return result;
}

int16_t NewArchiveFile::Close() {
  const bool named = IsOpen() && IsUnnamed();
  const int16_t result = LargeBufferFile::Close();
  syncedWhenNamed = named && result >= 0;
  return result;
}

int16_t DirectoryEntrySource::Open() {
  struct stat info;
  if (stat(name.GetSafeName(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return status.SetError(QN_CANT_OPEN_FILE, "File open failure.  Open of %s: %s",
                           name.GetSafeName(), std::strerror(errno != 0 ? errno : ENOTDIR));
  }
  if (QNStorage::Open() < 0) return status.GetStatusCode();
  size = 0;
  unixMode = static_cast<uint32_t>(info.st_mode);
  SetExactTime(static_cast<int64_t>(info.st_mtime));
  attributes.directory = -1;
  attributes.readOnly = (info.st_mode & S_IWUSR) ? 0 : -1;
  return QN_SUCCESS;
}

int16_t DirectoryEntrySource::Close() {
  return QNStorage::Close();
}

int16_t DirectoryEntrySource::LoadBuffer(int32_t offset) {
  if (int16_t refused = BeginLoad(offset)) return refused;
  loadedCount = 0;
  readIndex = 0;
  return QN_END_OF_FILE;
}

QNStorage* DirectoryEntrySource::Clone(const char* text, QNStorageType type) const {
  if (type != QN_STORAGE_ANY && type != QN_STORAGE_FILE) return nullptr;
  return new DirectoryEntrySource(text);
}

// Only a buffer that is being read and that no CRC covers is reused: a
// writer expects Seek to leave it empty, and a CRC counts each block once.
int16_t ArchiveReader::Seek(int32_t offset) {
  const int32_t blockStart = position - loadedCount;
  if (IsOpen() && status.GetStatusCode() >= 0 && writeIndex == 0 && !crcEnabled &&
      loadedCount > 0 && offset >= blockStart && offset < position) {
    readIndex = static_cast<uint16_t>(offset - blockStart);
    return QN_SUCCESS;
  }
  return LargeBufferFile::Seek(offset);
}

// A sink is no disk file: it calls itself a memory object, so that nothing
// that looks after disk files (names, stamps, attributes) concerns it.
CheckSink::CheckSink(const char* text, uint16_t size)
    : QNStorage(text, size, QN_STORAGE_MEMORY, QN_MIXED), received(0) {}

CheckSink::~CheckSink() {
  if (IsOpen()) Close();
}

int16_t CheckSink::Create(int32_t expectedSize) {
  received = 0;
  return QNStorage::Create(expectedSize);
}

int16_t CheckSink::Close() {
  if (IsOpen()) FlushBuffer();
  return QNStorage::Close();
}

int16_t CheckSink::LoadBuffer(int32_t offset) {
  if (int16_t refused = BeginLoad(offset)) return refused;
  loadedCount = 0;
  readIndex = 0;
  return QN_END_OF_FILE;
}

int16_t CheckSink::FlushBuffer() {
  if (int16_t refused = BeginFlush()) return refused;
  if (writeIndex > 0) {
    CountPendingCrc();
    received += writeIndex;
    const int32_t end = position + writeIndex;
    if (end > size) size = end;
  }
  return FinishFlush();
}

int16_t CheckSink::Seek(int32_t offset) {
  FlushBuffer();
  if (status.GetStatusCode() < 0) return status.GetStatusCode();
  if (int16_t refused = RefuseNegativeOffset(offset)) return refused;
  position = offset;
  return QN_SUCCESS;
}

int16_t CheckSink::Rename(const char* newName, int16_t) {
  if (newName != nullptr) name = newName;
  return QN_SUCCESS;
}

int16_t CheckSink::UnRename(int16_t) {
  name = name.GetSafeOldName();
  return QN_SUCCESS;
}

int16_t CheckSink::RenameToBackup(int16_t) {
  name.ChangeExtension(".bak");
  return QN_SUCCESS;
}

int16_t CheckSink::Delete() {
  return QN_SUCCESS;
}

QNStorage* CheckSink::Clone(const char* text, QNStorageType type) const {
  if (type != QN_STORAGE_ANY && type != QN_STORAGE_MEMORY) return nullptr;
  return new CheckSink(text, bufferSize);
}

QNStorage* EntrySink::Clone(const char* text, QNStorageType type) const {
  if (type != QN_STORAGE_ANY && type != QN_STORAGE_FILE && type != QN_STORAGE_MEMORY) {
    return nullptr;
  }
  return new EntrySink(text, bufferSize);
}

StandardOutputSink::~StandardOutputSink() {
  if (IsOpen()) Close();
}

// The pending bytes go out before CheckSink counts them and empties the
// buffer; the CRC counts them once however often the flush is tried.
int16_t StandardOutputSink::FlushBuffer() {
  if (int16_t refused = BeginFlush()) return refused;
  if (writeIndex > 0) CountPendingCrc();
  for (uint16_t done = 0; done < writeIndex;) {
    const ssize_t put = write(STDOUT_FILENO, buffer + done, writeIndex - done);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) {
      return status.SetError(QN_WRITE_ERROR, "can't write %s to standard output: %s",
                             name.GetSafeName(), std::strerror(errno));
    }
    done = static_cast<uint16_t>(done + put);
  }
  return CheckSink::FlushBuffer();
}

QNStorage* StandardOutputSink::Clone(const char* text, QNStorageType type) const {
  if (type != QN_STORAGE_ANY && type != QN_STORAGE_MEMORY) return nullptr;
  return new StandardOutputSink(text, bufferSize);
}

}  // namespace qnzip
