// Disk file storage: opening, creating and closing a disk file. Every name
// reaches the operating system through the host file layer. A file is made
// by name, beneath the current directory (no link on its path followed),
// without a name until it is complete, as a temporary file, as a directory
// or as a link kept as a link; closing stamps its time, mode and attributes
// through the descriptor. Transfers are in file_transfer.cpp; renames,
// removal and locks in file_names.cpp.
#include "quarnelite/file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "foundation/allocator.h"
#include "foundation/path.h"
#include "host/files.h"
#include "storage/file_internal.h"

namespace {

const int16_t kTemporaryNames = 1000;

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
      openedLength(-1),
      openedSeconds(0),
      openedNanoseconds(0),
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
  openedLength = info.size;
  openedSeconds = info.modifiedSeconds;
  openedNanoseconds = info.modifiedNanoseconds;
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

int QNFile::NameHeldFile(const char* kept, int* replaced, bool synced) {
  if (!unnamed || !holdUnnamed || handle == -1) return -EBADF;
  const int result = qn::LinkUnnamedFileBeneath(handle, name.GetSafeName(), kept, replaced, synced);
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
  if (CreatesBeneath()) {
    bool replacing = false;
    const int fd = qn::CreateFileBeneath(text, &replacing);
    if (fd >= 0 && replacing) unnamed = kReplacingBeneath;
    return fd;
  }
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
  if (unnamed == kReplacingBeneath) {
    TakeNameOver();
  } else if (unnamed) {
    // Stamped first: the name never shows the file with other permissions
    // than its own, and the sync before the naming covers them.
    StampHeldFile();
    GiveName();
  }
  StampAndClose();
  QNStorage::Close();
  openedLength = -1;
  return status.GetStatusCode();
}

// Asked of the descriptor, so that the answer is about the file being read
// even when its name now names another.
bool QNFile::ChangedSinceOpen() const {
  if (handle == -1 || link != nullptr || openedLength < 0) return false;
  qn::FileStatus info;
  if (qn::StatusOfOpenFile(handle, nullptr, &info) < 0) return false;
  // A pipe or device changes its time with every write; only a regular
  // file's stamp says its data changed.
  if ((info.mode & qn::kModeTypeMask) != qn::kModeRegular) return false;
  return info.size != openedLength || info.modifiedSeconds != openedSeconds ||
         info.modifiedNanoseconds != openedNanoseconds;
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

// A file made to replace another takes the name complete and stamped, so
// that the name shows the old file or the new one, whole. One whose writing
// failed goes unnamed and leaves the old file as it was: it was never
// created, for whoever would remove a partial output.
void QNFile::TakeNameOver() {
  unnamed = 0;
  if (status.GetStatusCode() < 0) {
    stampOnClose = 0;
    created = 0;
    return;
  }
  if (stampOnClose) Stamp();
  stampOnClose = 0;
  const int result = qn::LinkUnnamedFileBeneath(handle, name.GetSafeName());
  if (result < 0) {
    created = 0;
    status.SetError(QN_WRITE_ERROR, "Can't give the new file its name %s: %s", name.GetSafeName(),
                    qn::ErrorText(result));
  }
}

int16_t QNFile::DropReplacement() {
  if (unnamed != kReplacingBeneath || handle == -1) return status.GetStatusCode();
  created = 0;
  return DropHeldFile();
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
