// Large transfers on an archive's disk file for the time of one step of a
// job that streams through it (QNFile::SetTransferBlock).
#ifndef QUARNELITE_ARCHIVE_TRANSFER_BLOCK_H_
#define QUARNELITE_ARCHIVE_TRANSFER_BLOCK_H_

#include <cstdint>

#include "archive/disk_file.h"
#include "quarnelite/file.h"

namespace qn {

// The block size of the streaming steps: a few hundred calls for an archive
// of thousands of small entries instead of one or more for each.
constexpr int32_t kStreamingTransferBlock = 256 * 1024;

// Gives an open disk file large transfers while it lives and puts back the
// setting it had; anything else is left alone. Declared after the step's
// open guard, so that the file is still open when the setting goes back (a
// file being written then writes what it gathered; a job that must see that
// write fail ends the setting itself, through a flush that reaches the file,
// before it takes its result).
class TransferBlock {
 public:
  TransferBlock(QNStorage* storage, int32_t bytes)
      : file_(DiskFileOf(storage)), before_(0) {
    if (file_ == nullptr || !file_->IsOpen()) {
      file_ = nullptr;
      return;
    }
    before_ = file_->GetTransferBlock();
    file_->SetTransferBlock(bytes);
  }
  ~TransferBlock() {
    if (file_ != nullptr && file_->IsOpen()) file_->SetTransferBlock(before_);
  }
  TransferBlock(const TransferBlock&) = delete;
  TransferBlock& operator=(const TransferBlock&) = delete;

 private:
  QNFile* file_;
  int32_t before_;
};

}  // namespace qn

#endif  // QUARNELITE_ARCHIVE_TRANSFER_BLOCK_H_
