// The job lock and the rollback journal of archives on disk files.
#include "archive/journal.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "archive/disk_file.h"
#include "archive/replacement.h"
#include "foundation/allocator.h"
#include "host/files.h"
#include "storage/crc32.h"

namespace qn {

namespace {

const char kMagic[8] = {'Q', 'N', 'J', 'R', 'N', 'L', '1', '\0'};
const char kMarkKey[] = "user.quarnelite.journal";
const char kJournalEnd[] = ".qnjournal";
// Places tried beside the archive when others are taken by files that are
// not its journal.
const int kPlacesToTry = 8;
// The archive's name in its journal's is cut to this many bytes, so that the
// journal's name fits in the 255 a name may have with the longest identity.
const int kLongestNamePart = 190;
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

int IdentityOf(const QNFile& file, FileIdentity* identity) {
  FileStatus info;
  const int result = StatusOfOpenFile(DescriptorAccess::Of(file), nullptr, &info);
  if (result == 0) *identity = info.identity;
  return result;
}

// "<device>-<inode>": the part of a journal's name that ties it to its file.
void IdentityTag(const FileIdentity& identity, char (&tag)[48]) {
  std::snprintf(tag, sizeof tag, "%llu-%llu", static_cast<unsigned long long>(identity.device),
                static_cast<unsigned long long>(identity.inode));
}

const char* FinalComponent(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

// The `attempt`-th place for the journal beside the file's real path:
// ".<name>.<tag>[.<n>].qnjournal" where marks record it (one dot before a
// name that has one), ".<tag>.qnjournal" where they cannot, which every name
// of the file in that directory finds.
int PlaceBeside(const QNFile& file, const FileIdentity& identity, bool marked, int attempt,
                char (&place)[PATH_MAX]) {
  char real[PATH_MAX];
  const int resolved = RealPathOf(file.name.GetSafeName(), real);
  if (resolved < 0) return resolved;
  char tag[48];
  IdentityTag(identity, tag);
  const char* name = FinalComponent(real);
  const int directoryLength = static_cast<int>(name - real);
  char number[16] = "";
  if (attempt > 0) std::snprintf(number, sizeof number, ".%d", attempt + 1);
  // A hidden name keeps its one dot: the journal of ".NAME.qn-PID.tmp" then
  // begins as that name, and goes with it when a later job finds it stale.
  const char* dot = name[0] == '.' ? "" : ".";
  const int length =
      marked ? std::snprintf(place, sizeof place, "%.*s%s%.*s.%s%s%s", directoryLength, real, dot,
                             kLongestNamePart, name, tag, number, kJournalEnd)
             : std::snprintf(place, sizeof place, "%.*s.%s%s", directoryLength, real, tag,
                             kJournalEnd);
  return length < 0 || length >= static_cast<int>(sizeof place) ? -ENAMETOOLONG : 0;
}

// What the archive's mark says: 1 with the journal's place, 0 when the file
// has none (or one that names no place), -ENOTSUP where its file system keeps
// no marks, or another negated errno.
int ReadMark(const QNFile& file, char (&place)[PATH_MAX]) {
  const int length = ReadFileMark(DescriptorAccess::Of(file), kMarkKey, place, PATH_MAX);
  if (length == -ENODATA || length == -ERANGE) return 0;
  if (length < 0) return length;
  return place[0] == '/' && static_cast<size_t>(length) == std::strlen(place) ? 1 : 0;
}

// 1 when a regular file stands at `place`, 0 when nothing does (or
// something that cannot be a journal), or a negated errno.
int RegularFileAt(const char* place) {
  FileStatus info;
  const int found = StatusOfLink(place, &info);
  if (found == -ENOENT || found == -ENOTDIR) return 0;
  if (found < 0) return found;
  return (info.mode & kModeTypeMask) == kModeRegular ? 1 : 0;
}

// Earlier builds kept the journal at "<name as opened>-journal". One that a
// crash left there is still found, so that upgrading does not leave that
// archive torn; like any journal it is used only when it proves to be the
// archive's own, and anything else under that name is left alone.
int FindEarlierJournal(const QNFile& file, char (&place)[PATH_MAX]) {
  const int length = std::snprintf(place, PATH_MAX, "%s-journal", file.name.GetSafeName());
  if (length <= static_cast<int>(sizeof "-journal" - 1) || length >= PATH_MAX) return 0;
  // A name too long to take the suffix never had such a journal.
  const int found = RegularFileAt(place);
  return found == -ENAMETOOLONG ? 0 : found;
}

// A directory renamed with the archive in it takes the journal along, away
// from the place the mark records: where that place holds nothing, the
// journal's name is looked for beside the archive's real path. `place` holds
// the marked place, and the one found (1) when it is elsewhere.
int FindMovedJournal(const QNFile& file, char (&place)[PATH_MAX]) {
  char real[PATH_MAX];
  if (RealPathOf(file.name.GetSafeName(), real) < 0) return 0;
  const int directoryLength = static_cast<int>(FinalComponent(real) - real);
  char moved[PATH_MAX];
  const int length =
      std::snprintf(moved, sizeof moved, "%.*s%s", directoryLength, real, FinalComponent(place));
  if (length < 0 || length >= static_cast<int>(sizeof moved) || std::strcmp(moved, place) == 0) {
    return 0;
  }
  const int found = RegularFileAt(moved);
  if (found == 1) std::memcpy(place, moved, static_cast<size_t>(length) + 1);
  return found;
}

// Where a journal of the file would stand now: 1 with its place when a
// regular file stands there, 0 when nothing does (or something that cannot
// be a journal), or a negated errno.
int FindJournal(const QNFile& file, char (&place)[PATH_MAX]) {
  int marked = ReadMark(file, place);
  if (marked == -ENOTSUP) {
    FileIdentity identity{};
    marked = IdentityOf(file, &identity);
    if (marked == 0) marked = PlaceBeside(file, identity, false, 0, place);
    // A file whose name is gone since it was opened has no place to look.
    if (marked == -ENOENT) return 0;
    if (marked == 0) marked = 1;
  }
  if (marked < 0) return marked;
  int found = marked == 1 ? RegularFileAt(place) : 0;
  if (found == 0 && marked == 1) found = FindMovedJournal(file, place);
  return found == 0 ? FindEarlierJournal(file, place) : found;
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

// A journal read into memory and checked against its archive. Only a file
// whose header names the archive is read whole, so that any other file that
// stands at the place costs no more than its first bytes.
class JournalImage {
 public:
  JournalImage() : bytes(nullptr), size(0) {}
  ~JournalImage() { Free(bytes); }
  JournalImage(const JournalImage&) = delete;
  JournalImage& operator=(const JournalImage&) = delete;

  // Reads the journal at `place` when its header names the file `identity`:
  // 1 when it did (whole or torn), 0 when the file there is not one of its
  // journals (or gone), or the negated errno of a failure to read it.
  int Load(const char* place, const FileIdentity& identity) {
    const int fd = OpenForReading(place);
    if (fd < 0) return IsForeignOpenFailure(fd) ? 0 : fd;
    const int result = LoadFrom(fd, identity);
    CloseFile(fd);
    return result;
  }

  // True when the journal is whole and fits the archive as it is now.
  bool Applies(QNFile& file) const {
    const size_t checked = static_cast<size_t>(size - kTrailerSize);
    if (GetLong(bytes + size - kTrailerSize) != Crc(bytes, checked)) return false;
    const uint32_t offset = GetLong(bytes + 24);
    const uint32_t oldLength = GetLong(bytes + 28);
    const uint32_t guardLength = GetLong(bytes + 32);
    if (offset > oldLength || oldLength > INT32_MAX || guardLength > kLongestGuard ||
        guardLength > offset || size - kHeaderSize - kTrailerSize != int64_t{oldLength} - offset) {
      return false;
    }
    // A change only writes from the offset on: the archive still reaches it.
    if (FileLength(DescriptorAccess::Of(file)) < offset) return false;
    uint32_t crc = 0;
    return GuardCrc(file, static_cast<int32_t>(offset), static_cast<int32_t>(guardLength), &crc) &&
           crc == GetLong(bytes + 36);
  }

  int32_t Offset() const { return static_cast<int32_t>(GetLong(bytes + 24)); }
  int32_t OldLength() const { return static_cast<int32_t>(GetLong(bytes + 28)); }
  const uint8_t* Saved() const { return bytes + kHeaderSize; }

 private:
  // This process writes its journals readable by itself: a place it may not
  // open holds someone else's file.
  static bool IsForeignOpenFailure(int error) {
    return error == -ENOENT || error == -EACCES || error == -EPERM || error == -ELOOP ||
           error == -EISDIR || error == -ENXIO;
  }

  int LoadFrom(int fd, const FileIdentity& identity) {
    const int64_t length = FileLength(fd);
    if (length < 0) return static_cast<int>(length);
    if (length < kHeaderSize + kTrailerSize || length > INT32_MAX) return 0;
    uint8_t header[kHeaderSize];
    const int32_t got = ReadAt(fd, header, kHeaderSize, 0);
    if (got < 0) return got;
    if (got < kHeaderSize || std::memcmp(header, kMagic, sizeof kMagic) != 0 ||
        GetQuad(header + 8) != identity.device || GetQuad(header + 16) != identity.inode) {
      return 0;
    }
    size = static_cast<int32_t>(length);
    bytes = static_cast<uint8_t*>(Allocate(static_cast<size_t>(size)));
    if (bytes == nullptr) return -ENOMEM;
    const int32_t read = ReadAt(fd, bytes, size, 0);
    if (read < 0) return read;
    if (read < size) size = read;  // cut while read: torn, as Applies sees
    return size >= kHeaderSize + kTrailerSize ? 1 : 0;
  }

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

// Records why the archive's journal could not be looked for or read.
int16_t JournalFailure(QNFile& file, const char* place, int error) {
  if (file.status.GetStatusCode() < 0) return file.status.GetStatusCode();
  if (place == nullptr) {
    return file.status.SetError(QN_CANT_OPEN_FILE, "Couldn't look for a journal of %s: %s",
                                file.name.GetSafeName(), ErrorText(error));
  }
  return file.status.SetError(QN_CANT_OPEN_FILE, "The journal of %s cannot be read: %s (at %s)",
                              file.name.GetSafeName(), ErrorText(error), place);
}

// Finds the archive's journal and reads it when it proves to be the
// archive's, its header naming the open file: 1 with it in `journal` and its
// place in `place`, 0 when there is none (a file at the place that is not
// its journal is left alone), or the negative code recorded in the file's
// status.
int16_t FindOwnJournal(QNFile& file, char (&place)[PATH_MAX], JournalImage& journal) {
  const int found = FindJournal(file, place);
  if (found <= 0) return found == 0 ? 0 : JournalFailure(file, nullptr, found);
  FileIdentity identity{};
  const int known = IdentityOf(file, &identity);
  if (known < 0) return JournalFailure(file, nullptr, known);
  const int loaded = journal.Load(place, identity);
  return loaded < 0 ? JournalFailure(file, place, loaded) : static_cast<int16_t>(loaded);
}

// Removes the archive's own journal once it is applied, or when it cannot
// be (torn by a kill before the change began, or left from a content of the
// file that is gone). Returns the file's status code.
int16_t RemoveOwnJournal(QNFile& file, const char* place, bool applied) {
  if (file.status.GetStatusCode() < 0) return file.status.GetStatusCode();
  const int removed = RemoveFileDurably(place);
  if (removed < 0) {
    return file.status.SetError(QN_DELETE_ERROR,
                                "The journal of %s could not be removed: %s (at %s)",
                                file.name.GetSafeName(), ErrorText(removed), place);
  }
  return applied ? 1 : 0;
}

}  // namespace

int16_t RollBackArchive(QNFile& file) {
  char place[PATH_MAX];
  JournalImage journal;
  const int16_t own = FindOwnJournal(file, place, journal);
  if (own <= 0) return own;
  const bool applies = journal.Applies(file);
  if (applies && WriteBack(file, journal.Saved(), journal.Offset(), journal.OldLength()) < 0) {
    return file.status.GetStatusCode();
  }
  return RemoveOwnJournal(file, place, applies);
}

JobLock::JobLock(QNStorage* storage)
    : file_(DiskFileOf(storage)), before_(file_ ? file_->GetLockMode() : QNFile::kUnlocked) {}

JobLock::~JobLock() {
  if (file_ != nullptr && file_->IsOpen() && file_->GetLockMode() != before_) file_->Lock(before_);
}

int16_t JobLock::Take(QNFile::LockMode mode) {
  if (file_ == nullptr) return QN_SUCCESS;
  if (before_ < mode) {
    if (file_->Lock(mode) < 0) return file_->status.GetStatusCode();
    RemoveStaleReplacements(*file_);
  }
  // Under the lock no job that is alive changes the archive: a journal that
  // proves to be its own was left by one that died. It is looked for under
  // a lock held already too, as a caller that locks the file itself before
  // ReadDirectory does; no job of this process has begun a journal of its
  // own by the time it takes its lock.
  char place[PATH_MAX];
  JournalImage journal;
  const int16_t own = FindOwnJournal(*file_, place, journal);
  if (own <= 0) return own;
  if (!journal.Applies(*file_)) return RemoveOwnJournal(*file_, place, false);
  if (file_->Lock(QNFile::kExclusiveLock) < 0) return file_->status.GetStatusCode();
  if (RollBackArchive(*file_) < 0) return file_->status.GetStatusCode();
  return file_->Lock(mode > before_ ? mode : before_);
}

Journal::Journal(QNStorage* storage) : file_(DiskFileOf(storage)), begun_(false) {
  place_[0] = '\0';
}

int16_t Journal::Begin(const uint8_t* saved, int32_t offset, int32_t length, QNStatus& status) {
  if (file_ == nullptr) return QN_SUCCESS;
  FileIdentity identity{};
  if (IdentityOf(*file_, &identity) != 0) {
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
  PutQuad(image + 8, identity.device);
  PutQuad(image + 16, identity.inode);
  PutLong(image + 24, static_cast<uint32_t>(offset));
  PutLong(image + 28, static_cast<uint32_t>(offset + length));
  PutLong(image + 32, static_cast<uint32_t>(guardLength));
  PutLong(image + 36, guardCrc);
  if (length > 0) std::memcpy(image + kHeaderSize, saved, static_cast<size_t>(length));
  PutLong(image + size - kTrailerSize, Crc(image, static_cast<size_t>(size - kTrailerSize)));
  const int16_t placed = Place(identity, image, size, status);
  Free(image);
  if (placed < 0) return placed;
  begun_ = true;
  return QN_SUCCESS;
}

// Writes the journal at the first free place beside the archive's real
// path, marking the archive with that place first (and syncing the mark)
// unless the mark holds it already: a journal is only ever where the mark
// leads. A file at a place is never touched: the next place is taken. So a
// renamed, moved or copied archive gets a place beside its new name at its
// next change. Where marks cannot be kept, the one place beside the real
// path.
int16_t Journal::Place(const FileIdentity& identity, const uint8_t* image, int32_t size,
                       QNStatus& status) {
  char mark[PATH_MAX];
  int result = ReadMark(*file_, mark);
  if (result == -ENOTSUP) {
    result = PlaceBeside(*file_, identity, false, 0, place_);
    if (result == 0) result = WriteNewDurableFile(place_, image, size);
    return result == 0 ? int16_t{QN_SUCCESS} : PlaceFailure(result, status);
  }
  if (result < 0) return PlaceFailure(result, status);
  if (result == 0) mark[0] = '\0';
  for (int attempt = 0; attempt < kPlacesToTry; ++attempt) {
    result = PlaceBeside(*file_, identity, true, attempt, place_);
    if (result < 0) break;
    FileStatus taken;
    if (StatusOfLink(place_, &taken) != -ENOENT) {
      result = -EEXIST;
      continue;
    }
    if (std::strcmp(place_, mark) != 0) {
      result = WriteFileMark(DescriptorAccess::Of(*file_), kMarkKey, place_);
      if (result == 0) result = SyncFile(DescriptorAccess::Of(*file_));
      if (result < 0) break;
      std::strcpy(mark, place_);
    }
    result = WriteNewDurableFile(place_, image, size);
    if (result != -EEXIST) break;
  }
  return result == 0 ? int16_t{QN_SUCCESS} : PlaceFailure(result, status);
}

int16_t Journal::PlaceFailure(int error, QNStatus& status) const {
  if (error == -EEXIST) {
    return status.SetError(QN_WRITE_ERROR,
                           "Can't write the journal of %s: a file that is not its journal stands "
                           "at %s",
                           file_->name.GetSafeName(), place_);
  }
  return status.SetError(QN_WRITE_ERROR, "Write failure on the journal of %s: %s (at %s)",
                         file_->name.GetSafeName(), ErrorText(error), place_);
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
  const int removed = RemoveFileDurably(place_);
  if (removed < 0) {
    if (status.GetStatusCode() >= 0) {
      status.SetError(QN_DELETE_ERROR, "Error deleting the journal of %s: %s (at %s)",
                      file_->name.GetSafeName(), ErrorText(removed), place_);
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
