// Syncs and durable writes on POSIX: files, names and directories synced to
// the disk, the writeback of written ranges started early (at once, or on a
// thread of its own), and files written or removed so that a power loss
// keeps the whole change or none of it.
#include "host/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <mutex>

#include "host/files_internal.h"
#include "host/threads.h"
#include "quarnelite/base.h"

namespace qn {

int SyncFile(int fd) {
  CountChange();
  for (;;) {
    if (fsync(fd) == 0) return 0;
    if (errno != EINTR) return Failure();
  }
}

int StartWriteback(int fd, int32_t offset, int32_t count) {
  if (offset < 0 || count <= 0) return 0;
  for (;;) {
    if (sync_file_range(fd, offset, count, SYNC_FILE_RANGE_WRITE) == 0) return 0;
    if (errno != EINTR) return 0;  // advisory: a failure shows at the sync
  }
}

struct BackgroundWriteback : public QNHeapObject {
  int fd = -1;
  HostThread thread{};
  std::mutex lock;
  std::condition_variable wake;
  int64_t start = 0;  // the waiting range; empty when end == start
  int64_t end = 0;
  bool stop = false;
};

namespace {

void RunWriteback(void* argument) {
  BackgroundWriteback& writeback = *static_cast<BackgroundWriteback*>(argument);
  std::unique_lock<std::mutex> held(writeback.lock);
  for (;;) {
    writeback.wake.wait(held, [&] { return writeback.stop || writeback.end > writeback.start; });
    if (writeback.stop) return;
    const int64_t start = writeback.start;
    const int64_t count = writeback.end - start;
    writeback.start = writeback.end = 0;
    held.unlock();
    StartWriteback(writeback.fd, static_cast<int32_t>(start), static_cast<int32_t>(count));
    held.lock();
  }
}

}  // namespace

BackgroundWriteback* StartBackgroundWriteback(int fd) {
  BackgroundWriteback* writeback = new BackgroundWriteback();
  if (writeback == nullptr) return nullptr;
  writeback->fd = fd;
  if (StartThread(&writeback->thread, RunWriteback, writeback) != 0) {
    delete writeback;
    return nullptr;
  }
  return writeback;
}

void QueueWriteback(BackgroundWriteback* writeback, int32_t offset, int32_t count) {
  if (offset < 0 || count <= 0) return;
  {
    std::lock_guard<std::mutex> held(writeback->lock);
    const int64_t end = int64_t{offset} + count;
    if (writeback->end > writeback->start) {
      writeback->start = std::min<int64_t>(writeback->start, offset);
      writeback->end = std::max(writeback->end, end);
    } else {
      writeback->start = offset;
      writeback->end = end;
    }
  }
  writeback->wake.notify_one();
}

void StopBackgroundWriteback(BackgroundWriteback* writeback) {
  if (writeback == nullptr) return;
  {
    std::lock_guard<std::mutex> held(writeback->lock);
    writeback->stop = true;
  }
  writeback->wake.notify_one();
  JoinThread(&writeback->thread);
  delete writeback;
}

int SyncNamedFile(const char* name) {
  const int fd = OpenForReading(name);
  if (fd < 0) return fd;
  const int result = SyncFile(fd);
  CloseFile(fd);
  return result;
}

int SyncDirectoryOf(const char* name) {
  HostName host(name);
  if (host.error()) return host.error();
  const char* text = host.text();
  char directory[PATH_MAX];
  if (int error = DirectoryHolding(text, directory)) return error;
  const int fd = OpenRetrying(directory, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return fd;
  int result = SyncFile(fd);
  CloseFile(fd);
  // Some file systems keep no directory data of their own to sync.
  if (result == -EINVAL || result == -ENOTSUP) result = 0;
  return result;
}

int WriteDurableFile(const char* name, const void* data, int32_t count) {
  const int fd = CreateOrTruncateFile(name);
  if (fd < 0) return fd;
  int result = WriteAt(fd, data, count, 0);
  if (result >= 0) result = SyncFile(fd);
  const int closed = CloseFile(fd);
  if (result >= 0) result = closed;
  if (result >= 0) result = SyncDirectoryOf(name);
  if (result < 0) RemoveFile(name);
  return result < 0 ? result : 0;
}

int RemoveFileDurably(const char* name) {
  const int result = RemoveFile(name);
  if (result < 0 && result != -ENOENT) return result;
  return SyncDirectoryOf(name);
}

}  // namespace qn
