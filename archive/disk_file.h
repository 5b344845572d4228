// What a job's storage object stands for on the disk: a disk file (the
// archive's own, an input, an extraction's output), one of its options set
// for a scope, and the name of a directory.
#ifndef QUARNELITE_ARCHIVE_DISK_FILE_H_
#define QUARNELITE_ARCHIVE_DISK_FILE_H_

#include <cstring>

#include "foundation/path.h"
#include "quarnelite/file.h"
#include "quarnelite/storage.h"

namespace qn {

// The disk file behind `storage`; null for storage of other kinds. Only a
// file-type object can be one: the type check spares the cast's walk
// through the class names of other objects (a sink of the caller's, in
// another module, compares them as strings).
inline QNFile* DiskFileOf(QNStorage* storage) {
  if (storage == nullptr || storage->storageType != QN_STORAGE_FILE) return nullptr;
  return dynamic_cast<QNFile*>(storage);
}

// The host descriptor of an open disk file (-1 while closed), for the host
// calls that work on the open file rather than its name.
struct DescriptorAccess {
  static int Of(const QNFile& file) { return file.handle; }
};

// Sets one option of the disk file behind `storage` for a scope and puts
// back what it was; storage of other kinds is left alone.
class ScopedFileOption {
 public:
  ScopedFileOption(QNStorage* storage, int16_t QNFile::*option, int16_t value)
      : file_(DiskFileOf(storage)), option_(option), before_(file_ ? file_->*option : 0) {
    if (file_ != nullptr) file_->*option_ = value;
  }
  ~ScopedFileOption() {
    if (file_ != nullptr) file_->*option_ = before_;
  }
  ScopedFileOption(const ScopedFileOption&) = delete;
  ScopedFileOption& operator=(const ScopedFileOption&) = delete;

 private:
  QNFile* file_;
  int16_t QNFile::*option_;
  int16_t before_;
};

// An output that makes a directory: marked as one, or named with a final
// separator.
inline bool NamesDirectory(const QNStorage& output) {
  const char* name = output.name.GetSafeName();
  const size_t length = std::strlen(name);
  return output.attributes.directory || (length > 0 && IsSeparator(name[length - 1]));
}

}  // namespace qn

#endif  // QUARNELITE_ARCHIVE_DISK_FILE_H_
