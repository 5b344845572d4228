// Disk file storage. Transfers are positioned (the object's `position` is
// the file position), so a failed or partial write leaves nothing to undo:
// the pending bytes are simply written again at the same offset. Every name
// reaches the operating system through the host file layer.
//
// Renames never lose a file: the target is replaced by one atomic rename (an
// unlink first would leave nothing behind if the rename then failed), the
// object's own file is never the one replaced, and without the delete flag an
// existing target is left alone.
#include "quarnelite/file.h"

#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "foundation/allocator.h"
#include "foundation/path.h"
#include "host/files.h"

namespace {

const int32_t kLargestSize = INT32_MAX;
const int16_t kTemporaryNames = 1000;
// Room for the target of a link, its terminator included.
const int32_t kLinkRoom = 4096;

uint32_t ModeType(uint32_t mode) {
  return mode & qn::kModeTypeMask;
}

// True when a link named `name` pointing to `target` leads to a place beneath
// the directory the name starts from: the target is relative, and its '..'
// components all lead it (climbing the real directories the link was made
// in, never above that directory) before any name. A '..' after a name
// could climb out of whatever that name is, another link made earlier.
bool LinkStaysBeneath(const char* name, const char* target) {
  if (target[0] == '\0' || qn::IsSeparator(target[0])) return false;
  int32_t depth = 0;
  for (const char* at = name; *at != '\0';) {
    const char* end = at;
    while (*end != '\0' && !qn::IsSeparator(*end))
      ++end;
    const size_t length = static_cast<size_t>(end - at);
    if (*end == '\0') break;  // the link itself
    if (length == 2 && at[0] == '.' && at[1] == '.')
      --depth;
    else if (length > 0 && !(length == 1 && at[0] == '.'))
      ++depth;
    at = end + 1;
  }
  bool named = false;
  for (const char* at = target; *at != '\0';) {
    const char* end = at;
    while (*end != '\0' && !qn::IsSeparator(*end))
      ++end;
    const size_t length = static_cast<size_t>(end - at);
    if (length == 2 && at[0] == '.' && at[1] == '.') {
      if (named || --depth < 0) return false;
    } else if (length > 0 && !(length == 1 && at[0] == '.')) {
      named = true;
    }
    at = *end != '\0' ? end + 1 : end;
  }
  return true;
}

bool HasSeparator(const char* text) {
  return std::strpbrk(text, "/\\") != nullptr;
}

bool EndsInSeparator(const char* text) {
  size_t length = std::strlen(text);
  return length > 0 && qn::IsSeparator(text[length - 1]);
}

// Names compare exactly under QN_MIXED and without regard to ASCII case
// otherwise; names that differ can still reach one file (links, './a.zip'),
// so the files themselves are compared when both exist.
bool NameTheSameFile(const char* first, const char* second, QNCase policy) {
  bool sameText =
      policy == QN_MIXED ? std::strcmp(first, second) == 0 : strcasecmp(first, second) == 0;
  return sameText || qn::SameFile(first, second) == 1;
}

}  // namespace

QNFile::QNFile(const char* text, uint16_t buffer_size, QNCase policy)
    : QNStorage(text, buffer_size, QN_STORAGE_FILE, policy),
      confineToCurrentDirectory(0),
      keepLinks(0),
      createUnnamed(0),
      keepSpecialModeBits(0),
      writeBackEarly(0),
      handle(-1),
      holdUnnamed(0),
      heldStamped(false),
      heldStamp(),
      stampOnClose(0),
      unnamed(0),
      lockMode(kUnlocked),
      knownLength(-1),
      link(nullptr),
      transferBlock(0),
      ahead(nullptr),
      aheadStart(0),
      aheadCount(0),
      gathered(nullptr),
      gatheredStart(0),
      gatheredCount(0),
      writeback(nullptr) {}

QNFile::~QNFile() {
  if (handle != -1 || link != nullptr) Close();
}

// A failed Open or Create leaves the object closed, so that the caller can
// clear the status and try again.
int16_t QNFile::OpenFailure(int16_t code) {
  EndEarlyWriteback();
  if (handle != -1) qn::CloseFile(handle);
  handle = -1;
  stampOnClose = 0;
  heldStamped = false;
  unnamed = 0;
  lockMode = kUnlocked;
  knownLength = -1;
  qn::Free(link);
  link = nullptr;
  DropTransferBlocks();
  QNStorage::Close();
  return code;
}

int16_t QNFile::Open() {
  if (status.GetStatusCode() < 0) return status.GetStatusCode();
  // Before a descriptor is opened, so that none can leak.
  if (int16_t refused = RefuseIfOpen("Open")) return refused;

  const char* text = name.GetSafeName();
  if (keepLinks) {
    qn::FileStatus info;
    if (qn::StatusOfLink(text, &info) == 0 && ModeType(info.mode) == qn::kModeSymbolicLink) {
      return OpenLink();
    }
  }
  int fd = qn::OpenForUpdate(text);
  if (fd < 0) {
    return status.SetError(QN_CANT_OPEN_FILE, "File open failure.  Open of %s: %s", text,
                           qn::ErrorText(fd));
  }
  handle = fd;
  stampOnClose = 0;

  // One status call gives the size, the time stamp and the attributes.
  qn::FileStatus info;
  int result = qn::StatusOfOpenFile(handle, text, &info);
  if (result < 0) {
    return OpenFailure(status.SetError(
        QN_CANT_OPEN_FILE, "Couldn't get time, date, and size information for %s: %s", text,
        qn::ErrorText(result)));
  }
  if (info.size > kLargestSize) {
    return OpenFailure(status.SetError(
        QN_CANT_OPEN_FILE, "File open failure.  %s holds %lld bytes; the limit is %ld bytes", text,
        (long long)info.size, (long)kLargestSize));
  }
  if (QNStorage::Open() < 0) return OpenFailure(status.GetStatusCode());

  size = static_cast<int32_t>(info.size);
  knownLength = size;
  timeDate.SetTimeDate(&info.modified);
  TakeAttributeByte(info.attributes);
  exactTime = info.modifiedSeconds;
  unixMode = info.mode;
  return QN_SUCCESS;
}

// A link kept as a link: its target is the data, held in memory.
int16_t QNFile::OpenLink() {
  const char* text = name.GetSafeName();
  qn::FileStatus info;
  int result = qn::StatusOfLink(text, &info);
  link = static_cast<char*>(qn::Allocate(kLinkRoom));
  if (link == nullptr) {
    return OpenFailure(status.SetError(QN_CANT_ALLOCATE_BUFFER,
                                       "Allocation of the link target of %s failed", text));
  }
  if (result == 0) result = qn::ReadLinkTarget(text, link, kLinkRoom);
  if (result < 0) {
    return OpenFailure(status.SetError(
        QN_CANT_OPEN_FILE, "File open failure.  Reading the link %s: %s", text,
        qn::ErrorText(result)));
  }
  if (QNStorage::Open() < 0) return OpenFailure(status.GetStatusCode());
  stampOnClose = 0;
  size = result;
  timeDate.SetTimeDate(&info.modified);
  exactTime = info.modifiedSeconds;
  unixMode = info.mode;
  attributes.foreignAttributes = 0;
  attributes.readOnly = 0;
  attributes.system = 0;
  attributes.hidden = (info.attributes & qn::kAttributeHidden) ? -1 : 0;
  attributes.archive = -1;
  return QN_SUCCESS;
}

bool QNFile::MakesLink() const {
  return link != nullptr && stampOnClose;
}

int16_t QNFile::Create(int32_t expectedSize) {
  if (holdUnnamed) return CreateHeldFile(expectedSize);
  // The base refuses an open object before anything touches the file.
  QNStorage::Create(expectedSize);
  if (status.GetStatusCode() < 0) return status.GetStatusCode();

  const char* text = name.GetSafeName();
  if (text[0] == '\0') return CreateTemporaryFile();
  if (keepLinks && ModeType(unixMode) == qn::kModeSymbolicLink && !EndsInSeparator(text)) {
    link = static_cast<char*>(qn::Allocate(kLinkRoom));
    if (link == nullptr) {
      return OpenFailure(status.SetError(QN_CANT_ALLOCATE_BUFFER,
                                         "Allocation of the link target of %s failed", text));
    }
    std::memset(link, 0, kLinkRoom);
    stampOnClose = 1;
    return QN_SUCCESS;
  }
  if (attributes.directory || EndsInSeparator(text)) return CreateDirectoryObject();

  int fd = createUnnamed && !CreatesBeneath() ? qn::CreateUnnamedFile(text) : -EOPNOTSUPP;
  unnamed = fd >= 0;
  if (fd == -EOPNOTSUPP) fd = CreateNamedFile(text);
  if (fd < 0) return CreationFailure(fd);
  handle = fd;
  stampOnClose = 1;
  knownLength = 0;  // made new or emptied
  return QN_SUCCESS;
}

int16_t QNFile::CreateHeldFile(int32_t expectedSize) {
  const int16_t wasCreated = created;
  QNStorage::Create(expectedSize);
  created = wasCreated;  // not before it has its name
  if (status.GetStatusCode() < 0) return status.GetStatusCode();
  const char* text = name.GetSafeName();
  const bool plainFile = CreatesBeneath() && !attributes.directory &&
                         !(keepLinks && ModeType(unixMode) == qn::kModeSymbolicLink);
  const int fd = plainFile ? qn::CreateUnnamedFileBeneath(text) : -EOPNOTSUPP;
  if (fd < 0) return CreationFailure(fd);
  handle = fd;
  unnamed = 1;
  stampOnClose = 1;
  knownLength = 0;
  return QN_SUCCESS;
}

int QNFile::NameHeldFile(const char* kept, int* replaced) {
  if (!unnamed || !holdUnnamed || handle == -1) return -EBADF;
  const int result = qn::LinkUnnamedFileBeneath(handle, name.GetSafeName(), kept, replaced);
  if (result != 0) return result;
  unnamed = 0;
  created = 1;
  return 0;
}

// Nothing is flushed or stamped: the file goes with its descriptor.
int16_t QNFile::DropHeldFile() {
  EndEarlyWriteback();
  qn::CloseFile(handle);
  handle = -1;
  unnamed = 0;
  stampOnClose = 0;
  heldStamped = false;
  lockMode = kUnlocked;
  knownLength = -1;
  QNStorage::Close();
  return status.GetStatusCode();
}

// A worker stamps the file before its turn, so that naming it costs the
// calling thread no more calls where nothing changed meanwhile.
void QNFile::StampHeldFile() {
  if (handle == -1 || !stampOnClose) return;
  FlushBuffer();
  WriteGathered();
  Stamp();
  heldStamp = CurrentStampInputs();
  heldStamped = true;
}

int QNFile::CreateNamedFile(const char* text) {
  if (CreatesBeneath()) return qn::CreateFileBeneath(text);
  int fd = qn::CreateOrTruncateFile(text);
  if (fd == -ENOENT && HasSeparator(text) && MakeDirectory()) fd = qn::CreateOrTruncateFile(text);
  return fd;
}

// An object standing for a directory (an archive entry of one) has no file
// to write: the directories are made and the object stays open without a
// descriptor, so that guards and engines see an empty output.
int16_t QNFile::CreateDirectoryObject() {
  const char* text = name.GetSafeName();
  if (CreatesBeneath()) {
    const int made = qn::MakeDirectoriesBeneath(text);
    if (made < 0) return CreationFailure(made);
    return QN_SUCCESS;
  }
  MakeDirectory();
  // A trailing separator has made every directory; otherwise the last
  // component is the directory itself.
  int result = EndsInSeparator(text) ? 0 : qn::CreateDirectory(text);
  if (result == 0 || result == -EEXIST) {
    qn::FileStatus info;
    result = qn::StatusOfName(text, &info);
    if (result == 0 && !(info.attributes & qn::kAttributeDirectory)) result = -EEXIST;
  }
  if (result < 0) return CreationFailure(result);
  return QN_SUCCESS;
}

// A walk beneath the current directory answers a link on the path with
// ELOOP; by name, ELOOP is the system's own (a loop of links).
int16_t QNFile::CreationFailure(int error) {
  const char* text = name.GetSafeName();
  if (error == -ELOOP && CreatesBeneath()) {
    return OpenFailure(
        status.SetError(QN_CANT_OPEN_FILE,
                        "File creation failure.  %s refused: a symbolic link on its path", text));
  }
  return OpenFailure(status.SetError(
      QN_CANT_OPEN_FILE, "File creation failure.  Open of %s: %s", text, qn::ErrorText(error)));
}

bool QNFile::CreatesBeneath() const {
  return confineToCurrentDirectory && !qn::IsSeparator(name.GetSafeName()[0]);
}

int16_t QNFile::CreateTemporaryFile() {
  for (int16_t counter = 0; counter < kTemporaryNames; ++counter) {
    MakeTempName(counter);
    int fd = qn::CreateNewFile(name.GetSafeName());
    if (fd >= 0) {
      handle = fd;
      stampOnClose = 1;
      knownLength = 0;
      return QN_SUCCESS;
    }
    if (fd != -EEXIST && fd != -EACCES) {
      status.SetError(QN_CANT_OPEN_FILE,
                      "Temporary file creation failure.  Open of %s: %s", name.GetSafeName(),
                      qn::ErrorText(fd));
      name = "";
      return OpenFailure(status.GetStatusCode());
    }
  }
  status.SetError(QN_CANT_OPEN_FILE,
                  "Temporary file creation failure.  Tried 1000 times to open %s (or a name "
                  "something like that).",
                  name.GetSafeName());
  name = "";
  return OpenFailure(status.GetStatusCode());
}

int16_t QNFile::Close() {
  if (link != nullptr) return CloseLink();
  if (unnamed && holdUnnamed) return DropHeldFile();
  if (handle == -1) {
    // A directory object holds a buffer but no file; bytes written into it
    // have nowhere to go, and saying so here keeps a short write from
    // passing where a long one fails at its first flush.
    if (writeIndex > 0) FlushBuffer();
    QNStorage::Close();
    return status.GetStatusCode();
  }
  FlushBuffer();
  WriteGathered();
  DropTransferBlocks();
  // A file only read keeps the length it was opened with: asking again would
  // cost a call per entry, and would tell a length other than that of the
  // data read if the file grew meanwhile.
  int64_t length = knownLength >= 0 ? knownLength : qn::FileLength(handle);
  if (length >= 0 && length <= kLargestSize) size = static_cast<int32_t>(length);
  if (unnamed) GiveName();
  StampAndClose();
  QNStorage::Close();
  return status.GetStatusCode();
}

// The link is made once its whole target is known. A target that leads out
// of the directory the link's name starts from (absolute, or climbing above
// it with '..') is made only when keepLinks is 2.
int16_t QNFile::CloseLink() {
  const bool make = MakesLink();
  if (make) FlushBuffer();
  QNStorage::Close();
  const char* text = name.GetSafeName();
  if (make && status.GetStatusCode() >= 0) {
    if (keepLinks != 2 && !LinkStaysBeneath(text, link)) {
      status.SetError(QN_CANT_OPEN_FILE,
                      "Link creation refused.  %s would point to %s, outside the directory it "
                      "is extracted into",
                      text, link);
    } else {
      const int result = qn::CreateLinkBeneath(text, link);
      if (result == -ELOOP) {
        status.SetError(QN_CANT_OPEN_FILE,
                        "Link creation failure.  %s refused: a symbolic link on its path", text);
      } else if (result < 0) {
        status.SetError(QN_CANT_OPEN_FILE, "Link creation failure.  %s: %s", text,
                        qn::ErrorText(result));
      }
    }
  }
  qn::Free(link);
  link = nullptr;
  stampOnClose = 0;
  return status.GetStatusCode();
}

// An unnamed file takes its name synced, so that the name never shows a
// file whose data a power loss could still take away.
void QNFile::GiveName() {
  unnamed = 0;
  int result = qn::SyncFile(handle);
  if (result == 0) result = qn::LinkUnnamedFile(handle, name.GetSafeName());
  if (result < 0 && status.GetStatusCode() >= 0) {
    status.SetError(QN_WRITE_ERROR, "Can't give the new file its name %s: %s", name.GetSafeName(),
                    qn::ErrorText(result));
  }
}

bool QNFile::StampInputs::operator==(const StampInputs& other) const {
  return exact == other.exact && seconds == other.seconds && year == other.year &&
         dosDate == other.dosDate && dosTime == other.dosTime && mode == other.mode &&
         attributeByte == other.attributeByte && foreignAttributes == other.foreignAttributes &&
         special == other.special;
}

QNFile::StampInputs QNFile::CurrentStampInputs() const {
  StampInputs inputs{};
  inputs.exact = HasExactTime();
  inputs.seconds = exactTime;
  inputs.year = static_cast<uint16_t>(timeDate.year);
  inputs.dosDate = timeDate.GetDosDate();
  inputs.dosTime = timeDate.GetDosTime();
  inputs.mode = unixMode;
  inputs.attributeByte = static_cast<uint8_t>((attributes.readOnly ? 1 : 0) |
                                              (attributes.hidden ? 2 : 0) |
                                              (attributes.system ? 4 : 0) |
                                              (attributes.archive ? 8 : 0));
  inputs.foreignAttributes = attributes.foreignAttributes != 0;
  inputs.special = keepSpecialModeBits != 0;
  return inputs;
}

// The stamp goes through the descriptor before it is closed: by name
// afterwards it could reach another file that took the name meanwhile.
void QNFile::Stamp() {
  if (HasExactTime()) {
    qn::SetModificationSeconds(handle, exactTime);
  } else if (timeDate.year != 0) {
    qn::SetModificationTime(handle, timeDate.GetDosDate(), timeDate.GetDosTime());
  }
  // The mode of a link's entry is not a file's: such a file keeps the
  // permissions it was made with.
  const uint32_t type = ModeType(unixMode);
  if (unixMode != 0 && (type == qn::kModeRegular || type == 0)) {
    qn::SetPermissionBits(handle, unixMode, keepSpecialModeBits != 0);
  } else if (timeDate.year != 0) {
    WriteAttributesToFileSys();
  }
}

void QNFile::StampAndClose() {
  if (stampOnClose && !(heldStamped && heldStamp == CurrentStampInputs())) Stamp();
  int result = qn::CloseFile(handle);
  handle = -1;
  stampOnClose = 0;
  heldStamped = false;
  lockMode = kUnlocked;  // closing the descriptor released it
  knownLength = -1;
  if (result < 0 && status.GetStatusCode() >= 0) {
    status.SetError(QN_WRITE_ERROR, "Close failure on %s: %s", name.GetSafeName(),
                    qn::ErrorText(result));
  }
}

// A file that cannot be positioned (a FIFO, a terminal) answers positioned
// transfers with ESPIPE: that is a seek failure, whatever the transfer.
int16_t QNFile::SeekFailure(int error) {
  return status.SetError(QN_SEEK_ERROR, "Seek failure on %s: %s", name.GetSafeName(),
                         qn::ErrorText(error));
}

// A descriptor opened for reading only (writing was refused at Open) answers
// writes with EBADF; the refusal's own cause says more.
int QNFile::ReadOnlyCause(int error) const {
  if (error != -EBADF && error != -EINVAL) return error;
  const int cause = qn::CheckWritable(name.GetSafeName());
  return cause < 0 ? cause : error;
}

int16_t QNFile::WriteFailure(int32_t result, int32_t written) {
  if (result >= 0) {
    return status.SetError(QN_WRITE_ERROR, "Write failure on %s: %ld of %u bytes written",
                           name.GetSafeName(), (long)written, (unsigned)writeIndex);
  }
  return status.SetError(QN_WRITE_ERROR, "Write failure on %s: %s", name.GetSafeName(),
                         qn::ErrorText(ReadOnlyCause(result)));
}

int16_t QNFile::LoadBuffer(int32_t offset) {
  if (int16_t refused = BeginLoad(offset)) return refused;
  if (link != nullptr) {
    const int32_t length = MakesLink() ? 0 : size;
    if (offset >= length) {
      readIndex = loadedCount = 0;
      return QN_END_OF_FILE;
    }
    const int32_t count = length - offset < bufferSize ? length - offset : bufferSize;
    std::memcpy(buffer, link + offset, static_cast<size_t>(count));
    return FinishLoad(offset, static_cast<uint16_t>(count));
  }
  if (WriteGathered() < 0) return status.GetStatusCode();
  if (transferBlock > 0) {
    if (ahead == nullptr) ahead = static_cast<uint8_t*>(qn::Allocate(transferBlock));
    if (ahead != nullptr) return LoadAhead(offset);
  }
  int32_t count = qn::ReadAt(handle, buffer, bufferSize, offset);
  if (count == -ESPIPE) return SeekFailure(ESPIPE);
  if (count < 0) {
    return status.SetError(QN_READ_ERROR, "Read failure on %s: %s", name.GetSafeName(),
                           qn::ErrorText(count));
  }
  // An end met elsewhere than at the known length: the file has changed.
  if (knownLength >= 0 && (count == 0 ? offset < knownLength : offset + count > knownLength)) {
    knownLength = -1;
  }
  if (count == 0) {
    readIndex = loadedCount = 0;
    return QN_END_OF_FILE;
  }
  return FinishLoad(offset, static_cast<uint16_t>(count));
}

namespace {

// The length a file of known length `length` has once `count` bytes are
// written at `offset`; -1 where it was not known.
int32_t LengthAfterWrite(int32_t length, int32_t offset, int32_t count) {
  if (length < 0) return -1;
  const int64_t end = static_cast<int64_t>(offset) + count;
  if (end > INT32_MAX) return -1;
  return end > length ? static_cast<int32_t>(end) : length;
}

}  // namespace

int16_t QNFile::FlushBuffer() {
  if (int16_t refused = BeginFlush()) return refused;
  if (writeIndex > 0) {
    if (link != nullptr) {
      // The last byte of the room stays the target's terminator.
      if (!MakesLink() || position + writeIndex >= kLinkRoom) {
        return status.SetError(QN_WRITE_ERROR,
                               "Write failure on %s.  A link target holds at most "
                               "%ld bytes",
                               name.GetSafeName(), (long)(kLinkRoom - 1));
      }
      CountPendingCrc();
      std::memcpy(link + position, buffer, writeIndex);
      return FinishFlush();
    }
    if (handle == -1) {
      return status.SetError(QN_WRITE_ERROR, "Write failure on %s.  A directory holds no data",
                             name.GetSafeName());
    }
    CountPendingCrc();
    aheadCount = 0;
    if (transferBlock > 0) {
      const int16_t gather = GatherBuffer();
      if (gather < 0) return gather;
      if (gather > 0) return FinishFlush();
    }
    const int32_t length = knownLength;
    knownLength = -1;
    int32_t written = 0;
    int32_t result = qn::WriteAt(handle, buffer, writeIndex, position, &written);
    if (result == -ESPIPE) return SeekFailure(ESPIPE);
    // EFBIG is also a process's file size limit, which the system's text names.
    if (result == -EFBIG && static_cast<int64_t>(position) + writeIndex > kLargestSize) {
      return status.SetError(QN_WRITE_ERROR,
                             "Write failure on %s.  Writing %u bytes at %ld would pass the limit "
                             "of %ld bytes",
                             name.GetSafeName(), (unsigned)writeIndex, (long)position,
                             (long)kLargestSize);
    }
    if (result != writeIndex) return WriteFailure(result, written);
    knownLength = LengthAfterWrite(length, position, writeIndex);
  }
  return FinishFlush();
}

int16_t QNFile::Seek(int32_t offset) {
  FlushBuffer();
  if (status.GetStatusCode() < 0) return status.GetStatusCode();
  if (int16_t refused = RefuseNegativeOffset(offset)) return refused;
  if (offset != position && link == nullptr) {
    int result = qn::SeekFile(handle, offset);
    if (result < 0) return SeekFailure(-result);
  }
  position = offset;
  return QN_SUCCESS;
}

int32_t QNFile::CopyFrom(QNFile& source, int32_t count) {
  if (status.GetStatusCode() < 0 || source.status.GetStatusCode() < 0) return 0;
  if (!IsOpen() || !source.IsOpen() || link != nullptr || source.link != nullptr) return 0;
  if (handle == -1 || source.handle == -1 || crcEnabled || source.crcEnabled) return 0;
  if (source.writeIndex > 0 || count <= 0) return 0;
  const uint16_t loaded = static_cast<uint16_t>(source.loadedCount - source.readIndex);
  const uint16_t first = loaded < count ? loaded : static_cast<uint16_t>(count);
  const uint16_t taken = WriteBuffer(source.buffer + source.readIndex, first);
  source.readIndex = static_cast<uint16_t>(source.readIndex + taken);
  int32_t moved = taken;
  if (moved == count || taken < first || FlushBuffer() < 0) return moved;
  aheadCount = 0;
  if (transferBlock > 0 && source.transferBlock > 0) {
    source.readIndex = source.loadedCount = 0;
    return moved + CopyThroughBlocks(source, count - moved);
  }
  if (WriteGathered() < 0) return moved;
  const int32_t kBlockSize = 256 * 1024;
  uint8_t* block = static_cast<uint8_t*>(qn::Allocate(kBlockSize));
  if (block == nullptr) return moved;
  // The source's buffer is used up: its position is where its next byte lies.
  source.readIndex = source.loadedCount = 0;
  while (moved < count) {
    const int32_t want = count - moved < kBlockSize ? count - moved : kBlockSize;
    const int32_t got = qn::ReadAt(source.handle, block, want, source.position);
    if (got <= 0) break;
    source.knownLength = -1;
    int32_t written = 0;
    const int32_t length = knownLength;
    const int32_t result = qn::WriteAt(handle, block, got, position, &written);
    knownLength = result == got ? LengthAfterWrite(length, position, got) : -1;
    if (result != got) {
      status.SetError(QN_WRITE_ERROR, "Write failure on %s: %s", name.GetSafeName(),
                      result < 0 ? qn::ErrorText(ReadOnlyCause(result)) : "short write");
      break;
    }
    position += got;
    source.position += got;
    moved += got;
    source.YieldTime();
    if (got < want) break;
  }
  qn::Free(block);
  return moved;
}

// ---- Large transfers -------------------------------------------------------

int16_t QNFile::SetTransferBlock(int32_t bytes) {
  if (bytes < 0) bytes = 0;
  if (bytes > 0 && bytes < bufferSize) bytes = bufferSize;
  if (bytes == transferBlock) return status.GetStatusCode();
  if (WriteGathered() < 0) return status.GetStatusCode();
  DropTransferBlocks();
  transferBlock = bytes;
  return status.GetStatusCode();
}

void QNFile::DropTransferBlocks() {
  EndEarlyWriteback();
  qn::Free(ahead);
  qn::Free(gathered);
  ahead = gathered = nullptr;
  aheadCount = gatheredCount = 0;
  transferBlock = 0;
}

// Serves the load from the block read ahead, reading the next block when
// the one held does not cover a whole buffer from `offset` (a short block
// reached the end of the file and covers what there is).
int16_t QNFile::LoadAhead(int32_t offset) {
  const int64_t aheadEnd = int64_t{aheadStart} + aheadCount;
  const bool held = offset >= aheadStart && offset < aheadEnd &&
                    (aheadEnd - offset >= bufferSize || aheadCount < transferBlock);
  if (!held) {
    aheadCount = 0;
    const int32_t got = qn::ReadAt(handle, ahead, transferBlock, offset);
    if (got == -ESPIPE) return SeekFailure(ESPIPE);
    if (got < 0) {
      return status.SetError(QN_READ_ERROR, "Read failure on %s: %s", name.GetSafeName(),
                             qn::ErrorText(got));
    }
    aheadStart = offset;
    aheadCount = got;
  }
  const int32_t available = aheadStart + aheadCount - offset;
  const int32_t count = available < bufferSize ? available : bufferSize;
  if (knownLength >= 0 && (count == 0 ? offset < knownLength : offset + count > knownLength)) {
    knownLength = -1;
  }
  if (count == 0) {
    readIndex = loadedCount = 0;
    return QN_END_OF_FILE;
  }
  std::memcpy(buffer, ahead + (offset - aheadStart), static_cast<size_t>(count));
  return FinishLoad(offset, static_cast<uint16_t>(count));
}

// Takes the pending bytes into the gathered block: over gathered bytes when
// they fall inside them, else behind them when they follow on and fit (the
// block is written first when they do not). Returns 1 when taken, 0 when no
// block could be had (the bytes are then written as ever), or the error of
// writing the block, the bytes staying pending.
int16_t QNFile::GatherBuffer() {
  if (gathered == nullptr) gathered = static_cast<uint8_t*>(qn::Allocate(transferBlock));
  if (gathered == nullptr) return 0;
  const int64_t end = int64_t{gatheredStart} + gatheredCount;
  const int64_t last = int64_t{position} + writeIndex;
  if (gatheredCount > 0 && position >= gatheredStart && last <= end) {
    std::memcpy(gathered + (position - gatheredStart), buffer, writeIndex);
    return 1;
  }
  if (gatheredCount > 0 && (position != end || gatheredCount + writeIndex > transferBlock)) {
    if (WriteGathered() < 0) return status.GetStatusCode();
  }
  if (gatheredCount == 0) gatheredStart = position;
  std::memcpy(gathered + gatheredCount, buffer, writeIndex);
  gatheredCount += writeIndex;
  return 1;
}

// Appends up to `count` bytes at `position` to the gathered block, as many
// as it has room for once a full block (or one that does not end at
// `position`) is written, and moves `position` past them. Returns the count
// taken: 0 when the write failed.
int32_t QNFile::AppendGathered(const uint8_t* bytes, int32_t count) {
  if (gatheredCount > 0 &&
      (position != int64_t{gatheredStart} + gatheredCount || gatheredCount == transferBlock)) {
    if (WriteGathered() < 0) return 0;
  }
  if (gatheredCount == 0) gatheredStart = position;
  const int32_t room = transferBlock - gatheredCount;
  const int32_t take = count < room ? count : room;
  std::memcpy(gathered + gatheredCount, bytes, static_cast<size_t>(take));
  gatheredCount += take;
  position += take;
  return take;
}

int16_t QNFile::WriteGathered() {
  if (gatheredCount == 0) return QN_SUCCESS;
  if (int16_t refused = BeginFlush()) return refused;
  const int32_t length = knownLength;
  knownLength = -1;
  int32_t written = 0;
  const int32_t result = qn::WriteAt(handle, gathered, gatheredCount, gatheredStart, &written);
  if (result == -ESPIPE) return SeekFailure(ESPIPE);
  if (result == -EFBIG && int64_t{gatheredStart} + gatheredCount > kLargestSize) {
    return status.SetError(QN_WRITE_ERROR,
                           "Write failure on %s.  Writing %ld bytes at %ld would pass the limit "
                           "of %ld bytes",
                           name.GetSafeName(), (long)gatheredCount, (long)gatheredStart,
                           (long)kLargestSize);
  }
  if (result != gatheredCount) {
    if (result >= 0) {
      return status.SetError(QN_WRITE_ERROR, "Write failure on %s: %ld of %ld bytes written",
                             name.GetSafeName(), (long)written, (long)gatheredCount);
    }
    return status.SetError(QN_WRITE_ERROR, "Write failure on %s: %s", name.GetSafeName(),
                           qn::ErrorText(ReadOnlyCause(result)));
  }
  knownLength = LengthAfterWrite(length, gatheredStart, gatheredCount);
  if (writeBackEarly || unnamed) StartEarlyWriteback();
  gatheredCount = 0;
  return QN_SUCCESS;
}

// The gathered block just written goes to the writeback thread, started at
// the first full block (more are likely to follow); a file that never fills
// one starts its writeback itself, without the cost of a thread.
void QNFile::StartEarlyWriteback() {
  if (writeback == nullptr && gatheredCount == transferBlock) {
    writeback = qn::StartBackgroundWriteback(handle);
  }
  if (writeback != nullptr) {
    qn::QueueWriteback(writeback, gatheredStart, gatheredCount);
  } else {
    qn::StartWriteback(handle, gatheredStart, gatheredCount);
  }
}

void QNFile::EndEarlyWriteback() {
  qn::StopBackgroundWriteback(writeback);
  writeback = nullptr;
}

// Both buffers are empty: the bytes go from the source's block read ahead
// into this file's gathered block, a block read at a time. Returns the count
// moved; a source that ends or fails to read stops it, for the caller to
// meet again through the buffers.
int32_t QNFile::CopyThroughBlocks(QNFile& source, int32_t count) {
  if (gathered == nullptr) gathered = static_cast<uint8_t*>(qn::Allocate(transferBlock));
  if (source.ahead == nullptr) {
    source.ahead = static_cast<uint8_t*>(qn::Allocate(source.transferBlock));
  }
  if (gathered == nullptr || source.ahead == nullptr) return 0;
  int32_t moved = 0;
  while (moved < count) {
    const int64_t aheadEnd = int64_t{source.aheadStart} + source.aheadCount;
    if (source.position < source.aheadStart || source.position >= aheadEnd) {
      source.aheadCount = 0;
      const int32_t got =
          qn::ReadAt(source.handle, source.ahead, source.transferBlock, source.position);
      if (got <= 0) break;
      source.knownLength = -1;
      source.aheadStart = source.position;
      source.aheadCount = got;
      source.YieldTime();
    }
    const int32_t available = source.aheadStart + source.aheadCount - source.position;
    const int32_t take = count - moved < available ? count - moved : available;
    const int32_t taken =
        AppendGathered(source.ahead + (source.position - source.aheadStart), take);
    if (taken == 0) break;
    source.position += taken;
    moved += taken;
  }
  return moved;
}

int16_t QNFile::Truncate(int32_t length) {
  if (status.GetStatusCode() < 0) return status.GetStatusCode();
  if (!IsOpen() || handle == -1) {
    return status.SetError(QN_LOGIC_ERROR, "Attempt to truncate %s, which is not open",
                           name.GetSafeName());
  }
  int32_t offset = Tell();
  if (FlushBuffer() < 0 || WriteGathered() < 0) return status.GetStatusCode();
  aheadCount = 0;
  int64_t end = qn::FileLength(handle);
  if (end < 0) {
    return status.SetError(QN_WRITE_ERROR, "Truncate failure on %s: %s", name.GetSafeName(),
                           qn::ErrorText(static_cast<int>(end)));
  }
  if (length < 0 || length > end) {
    return status.SetError(QN_ILLEGAL_PARAMETER,
                           "Attempt to truncate %s to %ld bytes; it holds %lld bytes",
                           name.GetSafeName(), (long)length, (long long)end);
  }
  int result = qn::TruncateFile(handle, length);
  if (result < 0) {
    return status.SetError(QN_WRITE_ERROR, "Truncate failure on %s: %s", name.GetSafeName(),
                           qn::ErrorText(ReadOnlyCause(result)));
  }
  size = length;
  knownLength = length;
  // The flush emptied the buffer, so `position` alone says where the next
  // transfer goes: where it went before, unless that was cut away.
  position = offset < length ? offset : length;
  return QN_SUCCESS;
}

int16_t QNFile::Lock(LockMode mode) {
  if (handle == -1) {
    return status.SetError(QN_LOGIC_ERROR, "Attempt to lock %s, which is not open",
                           name.GetSafeName());
  }
  if (mode == lockMode) return QN_SUCCESS;
  const bool taking = mode > lockMode;
  if (taking && status.GetStatusCode() < 0) return status.GetStatusCode();
  const qn::FileLock wanted = mode == kUnlocked     ? qn::FileLock::kNone
                              : mode == kSharedLock ? qn::FileLock::kShared
                                                    : qn::FileLock::kExclusive;
  int result = qn::SetFileLock(handle, wanted);
  if (result == 0 && mode == kExclusiveLock && !StillNamed()) {
    qn::SetFileLock(handle, lockMode == kSharedLock ? qn::FileLock::kShared : qn::FileLock::kNone);
    result = -EAGAIN;
  }
  if (result == -EAGAIN) {
    return status.SetError(QN_CANT_OPEN_FILE, "%s is being changed by another process",
                           name.GetSafeName());
  }
  if (result == -EBADF && mode == kExclusiveLock) {
    return status.SetError(QN_WRITE_ERROR, "Write failure on %s: %s (open for reading only)",
                           name.GetSafeName(), qn::ErrorText(ReadOnlyCause(result)));
  }
  if (result < 0 && taking) {
    return status.SetError(QN_CANT_OPEN_FILE, "Lock failure on %s: %s", name.GetSafeName(),
                           qn::ErrorText(result));
  }
  if (result == 0) lockMode = mode;
  return QN_SUCCESS;
}

// True while the object's name still leads to its open file.
bool QNFile::StillNamed() const {
  qn::FileStatus open;
  qn::FileStatus named;
  return qn::StatusOfOpenFile(handle, nullptr, &open) == 0 &&
         qn::StatusOfName(name.GetSafeName(), &named) == 0 && open.identity == named.identity;
}

int16_t QNFile::Sync() {
  if (handle != -1 && (FlushBuffer() < 0 || WriteGathered() < 0)) return status.GetStatusCode();
  EndEarlyWriteback();  // the sync writes what is left
  const int result =
      handle != -1 ? qn::SyncFile(handle) : qn::SyncNamedFile(name.GetSafeName());
  if (result < 0) {
    return status.SetError(QN_WRITE_ERROR, "Sync failure on %s: %s", name.GetSafeName(),
                           qn::ErrorText(result));
  }
  return QN_SUCCESS;
}

int16_t QNFile::Rename(const char* newName, int16_t deleteFlag) {
  const char* source = newName ? name.GetSafeName() : name.GetSafeOldName();
  const char* target = newName ? newName : name.GetSafeName();
  // No 8.3 truncation here, so a long extension cannot make a rename land on
  // another file: any extension is accepted.
  if (deleteFlag) {
    if (NameTheSameFile(source, target, name.GetCasePolicy())) {
      return status.SetError(QN_RENAME_ERROR,
                             "Error attempting to rename %s to %s.  Can't rename to the same name!",
                             target, source);
    }
  }
  int result =
      deleteFlag ? qn::RenameFile(source, target) : qn::RenameFileNoReplace(source, target);
  if (result < 0) {
    return status.SetError(QN_RENAME_ERROR, "Error renaming %s to %s: %s", source, target,
                           qn::ErrorText(result));
  }
  if (newName) name = newName;
  return QN_SUCCESS;
}

int16_t QNFile::UnRename(int16_t deleteFlag) {
  const char* current = name.GetSafeName();
  const char* old = name.GetSafeOldName();
  if (old[0] == '\0') {
    return status.SetError(QN_RENAME_ERROR, "Error renaming %s back.  It has no old name.",
                           current);
  }
  if (NameTheSameFile(current, old, name.GetCasePolicy())) {
    return status.SetError(QN_RENAME_ERROR,
                           "Error attempting to rename %s to %s.  Can't rename to the same name!",
                           old, current);
  }
  int result = deleteFlag ? qn::RenameFile(current, old) : qn::RenameFileNoReplace(current, old);
  // A file missing under the current name only moves the name back.
  if (result < 0 && result != -ENOENT) {
    return status.SetError(QN_RENAME_ERROR, "Error renaming %s to %s: %s", current, old,
                           qn::ErrorText(result));
  }
  // The name copies the old text before it releases the old buffer.
  name = old;
  return QN_SUCCESS;
}

int16_t QNFile::RenameToBackup(int16_t deleteFlag) {
  name.ChangeExtension(".bak");
  int16_t result = Rename(nullptr, deleteFlag);
  // The file has not moved: the object keeps naming it, not the backup name.
  if (result < 0) name = name.GetSafeOldName();
  return result;
}

int16_t QNFile::Delete() {
  const char* text = name.GetSafeName();
  const int result = CreatesBeneath() ? qn::RemoveFileBeneath(text) : qn::RemoveFile(text);
  if (result == -ELOOP && CreatesBeneath()) {
    return status.SetError(QN_DELETE_ERROR,
                           "Error deleting file %s: refused, a symbolic link on its path", text);
  }
  if (result < 0) {
    return status.SetError(QN_DELETE_ERROR, "Error deleting file %s: %s", text,
                           qn::ErrorText(result));
  }
  return QN_SUCCESS;
}

QNStorage* QNFile::Clone(const char* text, QNStorageType type) const {
  if (type != QN_STORAGE_ANY && type != QN_STORAGE_FILE) return nullptr;
  return new QNFile(text, kDefaultBufferSize, QN_MIXED);
}

void QNFile::MakeTempName(int16_t counter) {
  char text[16];
  std::snprintf(text, sizeof text, "~qn~%03d.tmp", (int)counter);
  name = text;
}

// Walks the name component by component and makes each directory before the
// last component. Empty components (a leading '/' of an absolute name, a
// doubled separator) name no directory of their own and are passed over.
int16_t QNFile::MakeDirectory() {
  const char* text = name.GetSafeName();
  char* path = qn::DuplicateText(text, std::strlen(text) + 1);
  if (!path) return 0;
  int16_t result = 1;
  for (char* cut = path; (cut = std::strpbrk(cut, "/\\")) != nullptr; ++cut) {
    bool emptyComponent = cut == path || qn::IsSeparator(cut[-1]);
    if (!emptyComponent) {
      char separator = *cut;
      *cut = '\0';
      int made = qn::CreateDirectory(path);
      *cut = separator;
      // An existing directory answers EEXIST; EACCES is what a parent that
      // exists but may not be written answers for some file systems.
      if (made < 0 && made != -EEXIST && made != -EACCES) {
        result = 0;
        break;
      }
    }
    if (cut[1] == '\0') {
      result = 0;
      break;
    }
  }
  qn::Free(path);
  return result;
}

int16_t QNFile::ReadAttributesFromFileSys() {
  int byte;
  if (handle != -1) {
    qn::FileStatus info;
    int result = qn::StatusOfOpenFile(handle, name.GetSafeName(), &info);
    byte = result < 0 ? result : info.attributes;
  } else {
    byte = qn::GetAttributeByte(name.GetSafeName());
  }
  if (byte < 0) return QN_CANT_OPEN_FILE;
  TakeAttributeByte(static_cast<uint8_t>(byte));
  return QN_SUCCESS;
}

void QNFile::TakeAttributeByte(uint8_t byte) {
  attributes.foreignAttributes = 0;
  attributes.readOnly = (byte & qn::kAttributeReadOnly) ? -1 : 0;
  attributes.hidden = (byte & qn::kAttributeHidden) ? -1 : 0;
  attributes.system = (byte & qn::kAttributeSystem) ? -1 : 0;
  attributes.archive = (byte & qn::kAttributeArchive) ? -1 : 0;
}

void QNFile::WriteAttributesToFileSys() {
  if (attributes.foreignAttributes || handle == -1) return;
  uint8_t byte = 0;
  if (attributes.readOnly) byte |= qn::kAttributeReadOnly;
  if (attributes.hidden) byte |= qn::kAttributeHidden;
  if (attributes.system) byte |= qn::kAttributeSystem;
  if (attributes.archive) byte |= qn::kAttributeArchive;
  qn::SetAttributeByte(handle, byte);
}
