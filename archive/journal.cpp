// The job lock and the rollback journal of archives on disk files.
#include "archive/journal.h"

#include <cerrno>
#include <climits>
#include <cstring>

#include "archive/disk_file.h"
#include "archive/replacement.h"
#include "foundation/allocator.h"
#include "host/files.h"
#include "storage/crc32.h"

namespace qn {

namespace {

const char kMagic[8] = {'Q', 'N', 'J', 'R', 'N', 'L', '1', '\0'};
const char kSuffix[] = "-journal";
const int32_t kHeaderSize = 40;
const int32_t kTrailerSize = 4;
const int32_t kLongestGuard = 4096;
// ReadBuffer and WriteBuffer move at most this many bytes per call.
const int32_t kLargestTransfer = 0xFFFF;

void PutLong(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    at[i] = static_cast<uint8_t>(value >> (8 * i));
}

void PutQuad(uint8_t* at, uint64_t value) {
  PutLong(at, static_cast<uint32_t>(value));
  PutLong(at + 4, static_cast<uint32_t>(value >> 32));
}

uint32_t GetLong(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
         static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

uint64_t GetQuad(const uint8_t* at) {
  return GetLong(at) | static_cast<uint64_t>(GetLong(at + 4)) << 32;
}

uint32_t Crc(const uint8_t* data, size_t length) {
  return ~UpdateCrc32(0xFFFFFFFFu, data, length);
}

// "<archive>-journal", or false when the name is too long for one.
bool JournalName(const QNFile& file, char (&name)[PATH_MAX]) {
  const char* archive = file.name.GetSafeName();
  const size_t length = std::strlen(archive);
  if (length == 0 || length + sizeof kSuffix > sizeof name) return false;
  std::memcpy(name, archive, length);
  std::memcpy(name + length, kSuffix, sizeof kSuffix);
  return true;
}

// Reads `length` bytes at `offset` of the archive; false when fewer came.
bool ReadArchiveBytes(QNFile& file, uint8_t* into, int32_t offset, int32_t length) {
  if (file.Seek(offset) < 0) return false;
  for (int32_t done = 0; done < length;) {
    const int32_t part = length - done < kLargestTransfer ? length - done : kLargestTransfer;
    const uint16_t got = file.ReadBuffer(into + done, static_cast<uint16_t>(part));
    if (got < part) return false;
    done += got;
  }
  return true;
}

// The CRC-32 of the guard, the bytes before `offset` that no change touches.
bool GuardCrc(QNFile& file, int32_t offset, int32_t guardLength, uint32_t* crc) {
  uint8_t guard[kLongestGuard];
  if (!ReadArchiveBytes(file, guard, offset - guardLength, guardLength)) return false;
  *crc = Crc(guard, static_cast<size_t>(guardLength));
  return true;
}

// A journal read whole into memory and checked against its archive.
class JournalImage {
 public:
  JournalImage() : bytes(nullptr), size(0) {}
  ~JournalImage() { Free(bytes); }
  JournalImage(const JournalImage&) = delete;
  JournalImage& operator=(const JournalImage&) = delete;

  // Reads the journal. -ENOENT when there is none; other negated errno
  // values when it cannot be read.
  int Load(const char* name) {
    const int fd = OpenForReading(name);
    if (fd < 0) return fd;
    const int64_t length = FileLength(fd);
    int result = length < 0 ? static_cast<int>(length) : 0;
    if (result == 0 && length > INT32_MAX) result = -EFBIG;
    if (result == 0) {
      size = static_cast<int32_t>(length);
      bytes = static_cast<uint8_t*>(Allocate(size > 0 ? static_cast<size_t>(size) : 1));
      if (!bytes) result = -ENOMEM;
    }
    if (result == 0) {
      const int32_t got = ReadAt(fd, bytes, size, 0);
      if (got < 0) result = got;
      if (got >= 0 && got < size) size = got;
    }
    CloseFile(fd);
    return result;
  }

  // True when the journal is whole and belongs to the archive as it is now.
  bool BelongsTo(QNFile& file) const {
    if (size < kHeaderSize + kTrailerSize || std::memcmp(bytes, kMagic, sizeof kMagic) != 0) {
      return false;
    }
    if (GetLong(bytes + size - kTrailerSize) != Crc(bytes, static_cast<size_t>(size - kTrailerSize)))
      return false;
    const uint32_t offset = GetLong(bytes + 24);
    const uint32_t oldLength = GetLong(bytes + 28);
    const uint32_t guardLength = GetLong(bytes + 32);
    if (offset > oldLength || oldLength > INT32_MAX || guardLength > kLongestGuard ||
        guardLength > offset || size - kHeaderSize - kTrailerSize != int64_t{oldLength} - offset) {
      return false;
    }
    FileStatus info;
    if (StatusOfName(file.name.GetSafeName(), &info) != 0) return false;
    if (info.identity.device != GetQuad(bytes + 8) || info.identity.inode != GetQuad(bytes + 16))
      return false;
    // A change only writes from the offset on: the archive still reaches it.
    if (info.size < offset) return false;
    uint32_t crc = 0;
    return GuardCrc(file, static_cast<int32_t>(offset), static_cast<int32_t>(guardLength), &crc) &&
           crc == GetLong(bytes + 36);
  }

  int32_t Offset() const { return static_cast<int32_t>(GetLong(bytes + 24)); }
  int32_t OldLength() const { return static_cast<int32_t>(GetLong(bytes + 28)); }
  const uint8_t* Saved() const { return bytes + kHeaderSize; }

 private:
  uint8_t* bytes;
  int32_t size;
};

// Writes the saved bytes back, cuts the archive to its old length and syncs
// it. Returns the file's status code.
int16_t WriteBack(QNFile& file, const uint8_t* saved, int32_t offset, int32_t oldLength) {
  // The file was opened to be read, and a reader's Seek may keep its loaded
  // block: emptying the buffer first makes the Seek a real one.
  file.FlushBuffer();
  file.Seek(offset);
  const int32_t length = oldLength - offset;
  for (int32_t done = 0; done < length && file.status.GetStatusCode() >= 0;) {
    const int32_t part = length - done < kLargestTransfer ? length - done : kLargestTransfer;
    file.WriteBuffer(saved + done, static_cast<uint16_t>(part));
    done += part;
  }
  if (file.FlushBuffer() < 0) return file.status.GetStatusCode();
  if (file.Truncate(oldLength) < 0) return file.status.GetStatusCode();
  return file.Sync();
}

}  // namespace

int16_t RollBackArchive(QNFile& file) {
  char name[PATH_MAX];
  if (!JournalName(file, name)) return 0;
  JournalImage journal;
  const int loaded = journal.Load(name);
  if (loaded == -ENOENT) return 0;
  if (loaded < 0) {
    return file.status.SetError(QN_CANT_OPEN_FILE,
                                "%s has an unfinished change, but its journal %s cannot be read: %s",
                                file.name.GetSafeName(), name, ErrorText(loaded));
  }
  if (!journal.BelongsTo(file)) {
    if (file.status.GetStatusCode() < 0) return file.status.GetStatusCode();
    RemoveFileDurably(name);  // torn or foreign: the archive was never touched by it
    return 0;
  }
  if (WriteBack(file, journal.Saved(), journal.Offset(), journal.OldLength()) < 0) {
    return file.status.GetStatusCode();
  }
  const int removed = RemoveFileDurably(name);
  if (removed < 0) {
    return file.status.SetError(QN_DELETE_ERROR,
                                "%s was rolled back, but its journal %s could not be removed: %s",
                                file.name.GetSafeName(), name, ErrorText(removed));
  }
  return 1;
}

JobLock::JobLock(QNStorage* storage)
    : file_(DiskFileOf(storage)), before_(file_ ? file_->GetLockMode() : QNFile::kUnlocked) {}

JobLock::~JobLock() {
  if (file_ != nullptr && file_->IsOpen() && file_->GetLockMode() != before_) file_->Lock(before_);
}

int16_t JobLock::Take(QNFile::LockMode mode) {
  if (file_ == nullptr || before_ >= mode) return QN_SUCCESS;
  if (file_->Lock(mode) < 0) return file_->status.GetStatusCode();
  RemoveStaleReplacements(*file_);
  char name[PATH_MAX];
  FileStatus journal;
  if (!JournalName(*file_, name) || StatusOfName(name, &journal) != 0) return QN_SUCCESS;
  // A journal seen under the lock was left by a job that died: no job that
  // is alive holds the archive.
  if (file_->Lock(QNFile::kExclusiveLock) < 0) return file_->status.GetStatusCode();
  if (RollBackArchive(*file_) < 0) return file_->status.GetStatusCode();
  return file_->Lock(mode);
}

Journal::Journal(QNStorage* storage) : file_(DiskFileOf(storage)), begun_(false) {}

int16_t Journal::Begin(const uint8_t* saved, int32_t offset, int32_t length, QNStatus& status) {
  if (file_ == nullptr) return QN_SUCCESS;
  char name[PATH_MAX];
  if (!JournalName(*file_, name)) {
    return status.SetError(QN_CANT_OPEN_FILE, "The name %s is too long for a journal beside it",
                           file_->name.GetSafeName());
  }
  FileStatus info;
  if (StatusOfName(file_->name.GetSafeName(), &info) != 0) {
    return status.SetError(QN_CANT_OPEN_FILE, "Couldn't get the identity of %s for its journal",
                           file_->name.GetSafeName());
  }
  if (length < 0 || length > INT32_MAX - kHeaderSize - kTrailerSize) {
    return status.SetError(QN_ILLEGAL_PARAMETER, "A journal of %ld bytes for %s is too long",
                           (long)length, file_->name.GetSafeName());
  }
  const int32_t guardLength = offset < kLongestGuard ? offset : kLongestGuard;
  uint32_t guardCrc = 0;
  if (!GuardCrc(*file_, offset, guardLength, &guardCrc)) {
    if (file_->status.GetStatusCode() < 0) {
      status = file_->status;
      return status.GetStatusCode();
    }
    return status.SetError(QN_READ_ERROR, "Couldn't read %s for its journal",
                           file_->name.GetSafeName());
  }
  const int32_t size = kHeaderSize + length + kTrailerSize;
  uint8_t* image = static_cast<uint8_t*>(Allocate(static_cast<size_t>(size)));
  if (image == nullptr) {
    return status.SetError(QN_MEMORY_ALLOCATION_FAILURE, "No memory for the journal of %s",
                           file_->name.GetSafeName());
  }
  std::memcpy(image, kMagic, sizeof kMagic);
  PutQuad(image + 8, info.identity.device);
  PutQuad(image + 16, info.identity.inode);
  PutLong(image + 24, static_cast<uint32_t>(offset));
  PutLong(image + 28, static_cast<uint32_t>(offset + length));
  PutLong(image + 32, static_cast<uint32_t>(guardLength));
  PutLong(image + 36, guardCrc);
  if (length > 0) std::memcpy(image + kHeaderSize, saved, static_cast<size_t>(length));
  PutLong(image + size - kTrailerSize, Crc(image, static_cast<size_t>(size - kTrailerSize)));
  const int written = WriteDurableFile(name, image, size);
  Free(image);
  if (written < 0) {
    return status.SetError(QN_WRITE_ERROR, "Write failure on the journal %s: %s", name,
                           ErrorText(written));
  }
  begun_ = true;
  return QN_SUCCESS;
}

int16_t Journal::Finish(QNStatus& status) {
  if (file_ == nullptr || !begun_) return QN_SUCCESS;
  // A storage whose job failed keeps its error for the caller; what is
  // synced here are bytes already written.
  const QNStatus kept = file_->status;
  file_->status.SetError(QN_SUCCESS);
  const int16_t synced = file_->Sync();
  const QNStatus syncStatus = file_->status;
  if (kept.GetStatusCode() < 0) file_->status = kept;
  if (synced < 0) {
    if (status.GetStatusCode() >= 0) status = syncStatus;
    return syncStatus.GetStatusCode();
  }
  char name[PATH_MAX];
  JournalName(*file_, name);
  const int removed = RemoveFileDurably(name);
  if (removed < 0) {
    if (status.GetStatusCode() >= 0) {
      status.SetError(QN_DELETE_ERROR, "Error deleting the journal %s: %s", name,
                      ErrorText(removed));
    }
    return QN_DELETE_ERROR;
  }
  begun_ = false;
  return QN_SUCCESS;
}

}  // namespace qn

QNArchive::SavedDirectory::~SavedDirectory() {
  qn::Free(bytes);
}
