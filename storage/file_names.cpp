// Disk file names: renames, removal, and the lock, which holds only while
// the name still leads to the open file.
//
// Renames never lose a file: the target is replaced by one atomic rename (an
// unlink first would leave nothing behind if the rename then failed), the
// object's own file is never the one replaced, and without the delete flag an
// existing target is left alone.
#include "quarnelite/file.h"

#include <strings.h>

#include <cerrno>
#include <cstring>

#include "host/files.h"

namespace {

// Names compare exactly under QN_MIXED and without regard to ASCII case
// otherwise; names that differ can still reach one file (links, './a.zip'),
// so the files themselves are compared when both exist.
bool NameTheSameFile(const char* first, const char* second, QNCase policy) {
  bool sameText =
      policy == QN_MIXED ? std::strcmp(first, second) == 0 : strcasecmp(first, second) == 0;
  return sameText || qn::SameFile(first, second) == 1;
}

}  // namespace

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
