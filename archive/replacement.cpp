// Replacing an archive on disk by a new file built beside it.
#include "archive/replacement.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "archive/disk_file.h"
#include "archive/journal.h"
#include "foundation/path.h"
#include "host/files.h"
#include "host/processes.h"

namespace qn {

namespace {

const char kMark[] = ".qn-";
const char kEnd[] = ".tmp";
// A job that appends to a temporary archive (qnzip's jobs of several parts
// do) keeps its journal beside it, ".NAME.qn-PID.tmp.DEVICE-INODE.qnjournal"
// (journal.h).
const char kJournalEnd[] = ".qnjournal";
// The archive's final name is cut to this many bytes in the temporary one.
const size_t kLongestKeptPart = 200;

// "DIRECTORY/.NAME.qn-" for the archive `name`, with `owner` and ".tmp"
// after it unless `owner` is negative; false when it does not fit.
bool TemporaryName(const char* name, int64_t owner, char (&into)[PATH_MAX]) {
  const char* final = FinalComponent(name);
  const int directory = static_cast<int>(final - name);
  const int kept = static_cast<int>(std::strlen(final) < kLongestKeptPart ? std::strlen(final)
                                                                          : kLongestKeptPart);
  const int length = owner < 0 ? std::snprintf(into, sizeof into, "%.*s.%.*s%s", directory, name,
                                               kept, final, kMark)
                               : std::snprintf(into, sizeof into, "%.*s.%.*s%s%lld%s", directory,
                                               name, kept, final, kMark, (long long)owner, kEnd);
  return length > 0 && static_cast<size_t>(length) < sizeof into;
}

// True when `end`, what follows the process number in a name, is that of
// a temporary archive's journal: ".tmp.", its identity, ".qnjournal".
bool IsJournalEnd(const char* end) {
  const size_t length = std::strlen(end);
  const size_t tail = sizeof kJournalEnd - 1;
  return std::strncmp(end, kEnd, sizeof kEnd - 1) == 0 && end[sizeof kEnd - 1] == '.' &&
         length > sizeof kEnd + tail && std::strcmp(end + length - tail, kJournalEnd) == 0;
}

// The process that made the temporary file `found` (a final name) of the
// archive whose temporary names begin with `prefix`; 0 when it is not one.
int64_t OwnerOf(const char* found, const char* prefix) {
  const size_t length = std::strlen(prefix);
  if (std::strncmp(found, prefix, length) != 0) return 0;
  const char* digits = found + length;
  if (*digits < '0' || *digits > '9') return 0;
  char* end = nullptr;
  const long long owner = std::strtoll(digits, &end, 10);
  const bool ends = std::strcmp(end, kEnd) == 0 || IsJournalEnd(end);
  return ends && owner > 0 ? owner : 0;
}

// True when `name` leads to a regular file that holds data (within the
// 2 GiB that a file object opens) and that this process may write: the one
// case in which Create replaces a file.
bool HoldsAnArchive(const char* name) {
  FileStatus link;
  if (StatusOfLink(name, &link) != 0 || (link.mode & kModeTypeMask) != kModeRegular) return false;
  return link.size > 0 && link.size <= INT32_MAX && CheckWritable(name) == 0;
}

// True where the file system makes files without a name beside `name`.
bool CanMakeUnnamedBeside(const char* name) {
  const int probe = CreateUnnamedFile(name);
  if (probe < 0) return false;
  CloseFile(probe);
  return true;
}

// Where no file can be made without a name, the new one is named while it
// is built: made here first with `mode`'s permission bits, so that it never
// shows others more (Create then only empties it).
void MakeNamedFile(const char* name, uint32_t mode) {
  RemoveFile(name);
  const int made = CreateNewFile(name);
  if (made < 0) return;  // Create reports what stands in the way
  SetPermissionBits(made, mode, false);
  CloseFile(made);
}

}  // namespace

Replacement::Replacement(QNStorage* storage)
    : file_(DiskFileOf(storage)),
      createUnnamedBefore_(0),
      namedWhileBuilt_(false),
      active_(false) {}

Replacement::~Replacement() {
  if (active_) Undo();
}

bool Replacement::Replaces(QNStorage* storage) {
  const QNFile* file = DiskFileOf(storage);
  if (file == nullptr || file->IsOpen() || file->confineToCurrentDirectory ||
      file->attributes.directory) {
    return false;
  }
  const char* name = file->name.GetSafeName();
  const size_t length = std::strlen(name);
  return length > 0 && !IsSeparator(name[length - 1]) && HoldsAnArchive(name);
}

int16_t Replacement::Begin() {
  if (file_ == nullptr) return QN_SUCCESS;
  if (!Replaces(file_) ||
      !TemporaryName(file_->name.GetSafeName(), CurrentProcessId(), temporary_)) {
    return QN_SUCCESS;
  }
  if (LockOldArchive() < 0) return file_->status.GetStatusCode();
  file_->name = temporary_;
  if (std::strcmp(file_->name.GetSafeName(), temporary_) != 0) {
    // No memory for the name, or a case policy that folds it: the storage
    // would not reach the file made for it.
    const bool absent = file_->name.IsAbsent();
    GiveNameBack();
    old_.Close();
    if (!absent) return QN_SUCCESS;
    return file_->status.SetError(QN_MEMORY_ALLOCATION_FAILURE,
                                  "No memory for the name of a new archive beside %s",
                                  target_.GetSafeName());
  }
  active_ = true;
  // The new file gets the old one's permission bits: Close stamps them
  // before it names an unnamed file.
  file_->unixMode = old_.unixMode;
  createUnnamedBefore_ = file_->createUnnamed;
  file_->createUnnamed = 1;
  namedWhileBuilt_ = !CanMakeUnnamedBeside(target_.GetSafeName());
  if (namedWhileBuilt_) MakeNamedFile(temporary_, old_.unixMode);
  return QN_SUCCESS;
}

// The old archive is held from here until it has been replaced (or the job
// failed), as every job that changes it holds it.
int16_t Replacement::LockOldArchive() {
  old_.name = file_->name;
  target_ = file_->name;
  if (old_.name.IsAbsent() || target_.IsAbsent()) {
    return file_->status.SetError(QN_MEMORY_ALLOCATION_FAILURE,
                                  "No memory for the names of a new archive beside %s",
                                  file_->name.GetSafeName());
  }
  if (old_.Open() >= 0 && old_.Lock(QNFile::kExclusiveLock) >= 0) {
    // A change a crash left unfinished is rolled back first, so that its
    // journal does not outlive the name, and any other name of the old file
    // still leads to a whole archive. The new archive needs nothing of it.
    if (RollBackArchive(old_) < 0) old_.status.SetError(QN_SUCCESS);
    return QN_SUCCESS;
  }
  file_->status = old_.status;
  old_.Close();
  return file_->status.GetStatusCode();
}

// The storage gets its name back before the rename: giving it back may
// fail for memory, and then the old archive must still be there.
int16_t Replacement::Finish(int16_t result, QNStatus& status) {
  if (!active_) return result;
  if (result < 0 || file_->status.GetStatusCode() < 0) {
    if (result >= 0) status = file_->status;
    Undo();
    return status.GetStatusCode();
  }
  GiveNameBack();
  if (file_->name.IsAbsent()) {
    status.SetError(QN_MEMORY_ALLOCATION_FAILURE,
                    "No memory for the name %s of the new archive; the old one stays",
                    target_.GetSafeName());
    Undo();
    return status.GetStatusCode();
  }
  // An unnamed file was synced before it took its temporary name.
  int done = namedWhileBuilt_ ? SyncNamedFile(temporary_) : 0;
  if (done == 0) done = RenameFile(temporary_, target_.GetSafeName());
  if (done < 0) {
    status.SetError(QN_RENAME_ERROR, "Error renaming the new archive %s to %s: %s", temporary_,
                    target_.GetSafeName(), ErrorText(done));
    Undo();
    return status.GetStatusCode();
  }
  SyncDirectoryOf(target_.GetSafeName());
  file_->createUnnamed = createUnnamedBefore_;
  old_.Close();
  active_ = false;
  return result;
}

void Replacement::Undo() {
  if (!file_->IsOpen()) RemoveFile(temporary_);
  if (std::strcmp(file_->name.GetSafeName(), target_.GetSafeName()) != 0) GiveNameBack();
  file_->createUnnamed = createUnnamedBefore_;
  old_.Close();
  active_ = false;
}

void Replacement::GiveNameBack() {
  file_->name = target_;
}

void RemoveStaleReplacements(const QNFile& file) {
  const char* name = file.name.GetSafeName();
  char prefix[PATH_MAX];
  char pattern[PATH_MAX];
  if (name[0] == '\0' || !TemporaryName(name, -1, prefix)) return;
  if (std::snprintf(pattern, sizeof pattern, "%s*%s*", prefix, kEnd) >= PATH_MAX) return;
  FindRecord* record = NewFindRecord();
  if (record == nullptr) return;
  const char* finalPrefix = FinalComponent(prefix);
  const size_t directory = static_cast<size_t>(finalPrefix - prefix);
  char stale[PATH_MAX];
  for (int found = FindFirst(pattern, 0, record); found == 0; found = FindNext(record)) {
    const int64_t owner = OwnerOf(record->name, finalPrefix);
    if (owner == 0 || owner == CurrentProcessId() || !ProcessIsGone(owner)) continue;
    if (directory + std::strlen(record->name) >= sizeof stale) continue;
    std::memcpy(stale, prefix, directory);
    std::strcpy(stale + directory, record->name);
    RemoveFile(stale);
  }
  DeleteFindRecord(record);
}

}  // namespace qn
