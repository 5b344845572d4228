// Disk file transfers: loads, flushes, seeks, copies between disk files,
// truncation and syncs. Transfers are positioned (the object's `position` is
// the file position), so a failed or partial write leaves nothing to undo:
// the pending bytes are simply written again at the same offset. Large
// transfers read a block ahead and gather written buffers into a block of
// their own; a block written can start its writeback at once.
#include "quarnelite/file.h"

#include <cerrno>
#include <cstring>

#include "foundation/allocator.h"
#include "host/files.h"
#include "storage/file_internal.h"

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
