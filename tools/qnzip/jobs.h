// What the commands share: the messages, the toolkit for listing and raw
// copies, new archives built beside their target, the archive lock, an
// archive opened and its directory read, the choice of entries, the parts
// jobs run in. Exit codes are those of options.h.
#ifndef QNZIP_JOBS_H_
#define QNZIP_JOBS_H_

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "options.h"
#include "progress.h"
#include "quarnelite/archive.h"
#include "quarnelite/entrylist.h"
#include "quarnelite/pkarchive.h"
#include "quarnelite/status.h"
#include "quarnelite/toolkit.h"
#include "storage_objects.h"

class QNEntry;
class QNFile;

namespace qnzip {

// ---------------------------------------------------------------- messages

// Prints "qnzip: STATUS: DETAIL" on standard error.
void PrintStatus(const QNStatus& status);
// Prints "qnzip: STATUS: NAME: DETAIL" on standard error.
void PrintEntryStatus(const char* name, const QNStatus& status);
// Prints "qnzip: " and `format` (one %s, filled with `what`) on standard error.
void Warn(const char* format, const std::string& what);
// The safe name of the entry's storage object; "" without one.
const char* NameOf(const QNEntry& entry);
// Names the entries the library left out as duplicates, saying `why`;
// returns how many.
int ReportDuplicates(QNEntryList& list, JobMonitor& monitor, const char* why);
// The progress bar is drawn unless -q, and only on a terminal.
bool ShowBar(const Options& options);
// Prints that memory ran out; returns false.
bool OutOfMemory();

// ---------------------------------------------------------------- toolkits

// Storage objects only: listing and raw copying need no engines.
QNToolKit NameTools();

// ---------------------------------------------------------------- files

// The directory part of `path`: "." without one, "/" for the root.
std::string DirectoryOf(const std::string& path);
// The part of `path` after its last '/'.
std::string FinalComponent(const std::string& path);
// The mode of a new file under the current umask.
mode_t NewFileMode();

// ---------------------------------------------------------------- temporary archives

// A new archive is built beside its target under ".TARGET.qn-PID.tmp"
// (TARGET the target's final name, cut to fit, as the library names what
// its Create builds beside an archive) and renamed over the target once
// complete. Made without a name where the file system allows, it has
// that name only for the moment before the rename (or, on file systems
// without unnamed files and for jobs of several parts, while it is built);
// a run killed then leaves it behind, and the next command that builds an
// archive for the target removes it, and its journal beside it (where the
// file system keeps marks), once its process is gone; so does every job of
// the library that opens the archive.
//
// The temporary name of a new archive for `target`: what stands under it is
// removed when dropped, unless it was moved (a journal of it, left only
// where a part of the job failed, goes with the next run for the target).
class TemporaryFile {
 public:
  // Also removes what killed runs for `target` left beside it.
  explicit TemporaryFile(const std::string& target);
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  const std::string& Path() const { return path; }
  // Moves the file to `target` (atomically replacing it), synced to the disk
  // first (unless `synced`: it was synced since its last change) and its
  // directory after, so that a power loss leaves the old file or the whole
  // new one under the name. False on failure, with the reason printed; the
  // file is then still removed.
  bool MoveTo(const std::string& target, bool synced);
  // As MoveTo, but only while no file stands under `target`: whoever makes
  // the archive first keeps it. kTaken when another file took the name
  // meanwhile (nothing is printed; the file is still removed when dropped).
  enum class Placed { kPlaced, kTaken, kFailed };
  Placed MoveToFreeName(const std::string& target, bool synced);

 private:
  bool Synced(bool synced);
  void Moved(const std::string& target);
  static bool SyncPath(const std::string& name, int flags);
  std::string path;
};

// Gives a finished new archive the target's name. `old` is the target,
// locked for the job, or null when no file stood there as the job began:
// the name is then taken only while still free, and one that another run
// took meanwhile is replaced under that archive's lock, so that whatever a
// job reported as added to it was seen through before it goes. False on
// failure, with the reason printed.
bool PlaceNewArchive(TemporaryFile& temporary, bool synced, const std::string& target,
                     const QNFile* old);

// ---------------------------------------------------------------- locks

// Another qnzip (or another program of the library) changing the archive
// holds its lock for a moment: jobs that find it taken try again for a few
// seconds before they give up.
constexpr auto kLockPatience = std::chrono::seconds(5);
constexpr auto kLockRetryPause = std::chrono::milliseconds(20);

// True when `status` is a failure only for another process's lock.
bool IsBusy(const QNStatus& status);

// Runs `job` on the archive again while it fails only for the lock.
template <typename Job>
int16_t RetryWhileBusy(QNArchive& archive, Job job) {
  const auto giveUp = std::chrono::steady_clock::now() + kLockPatience;
  for (;;) {
    const int16_t result = job();
    if (result >= 0 || !IsBusy(archive.status) || std::chrono::steady_clock::now() > giveUp) {
      return result;
    }
    archive.status.SetError(QN_SUCCESS);
    archive.GetStorage()->status.SetError(QN_SUCCESS);
    std::this_thread::sleep_for(kLockRetryPause);
  }
}

// Opens the archive's file and holds an exclusive lock on it, for a command
// that reads the archive and then replaces or rewrites it: nobody may change
// it in between. False, with the reason printed, when it cannot.
bool LockForChange(QNFile& file);

// As LockForChange, with a shared lock, for a command that reads the archive
// over several jobs and must see the same archive in each.
bool LockForReading(QNFile& file);

// LockForChange for a command that replaces the archive without reading it.
// The lock needs the file open for writing: an archive this process may not
// write is replaced without one (true, nothing printed).
bool LockForReplacement(QNFile& file);

// ---------------------------------------------------------------- reading

// An archive read into a list: the file, the archive on it, the entries.
// Only an archive opened for writing may have its directory rewritten.
enum class Access { kRead, kWrite };

struct OpenedArchive {
  OpenedArchive(const std::string& name, QNMonitor* monitor, const QNToolKit& tools,
                Access access = Access::kRead)
      : file(access == Access::kRead ? new ArchiveReader(name.c_str())
                                     : new LargeBufferFile(name.c_str())),
        archive(new QNPkArchive(*file)),
        list(new QNEntryList(monitor, tools)) {}
  // The list before the archive, the archive before its file.
  ~OpenedArchive() {
    list.reset();
    archive.reset();
    file.reset();
  }
  std::unique_ptr<LargeBufferFile> file;
  std::unique_ptr<QNPkArchive> archive;
  std::unique_ptr<QNEntryList> list;
  int warnings = 0;  // printed while reading
};

// Reads the directory; prints the failure and returns false when it cannot.
// A read that succeeds with a detail in the archive's status (a count cut
// to 16 bits) prints it as a warning and counts it in `warnings`.
bool ReadArchive(OpenedArchive& opened);

// Marks the entries the patterns select (all without patterns), then clears
// those the exclusions match. Warns about every pattern that matched no
// entry and returns how many did not.
int SelectEntries(QNEntryList& list, const std::vector<std::string>& patterns, size_t first,
                  const std::vector<std::string>& excluded);

// Rewrites the directory of an archive with a new comment, under the lock;
// returns the exit code.
int SetArchiveComment(const std::string& name, const std::string& text);

// ---------------------------------------------------------------- jobs of many entries

// One job of the library takes at most this many marked entries; longer
// lists run in parts of this size.
constexpr int32_t kEntriesPerJob = QNArchive::kMostEntriesPerJob;

// ---------------------------------------------------------------- archive on standard input

// The archive a reading command opens: the file named, or for "-" a copy of
// standard input (a ZIP directory is found from the archive's end, which a
// pipe cannot seek to). The copy is a file without a name under $TMPDIR
// (else /tmp), readable by its owner only, gone when the source is dropped
// or the process ends; it holds at most the largest archive the library
// opens (2 GiB - 1 bytes). An interruption ends the copy.
class ArchiveSource {
 public:
  explicit ArchiveSource(const std::string& operand);
  ~ArchiveSource();
  ArchiveSource(const ArchiveSource&) = delete;
  ArchiveSource& operator=(const ArchiveSource&) = delete;
  // False when standard input could not be copied; the reason is printed.
  bool Ready() const { return ready; }
  // The name to open: the operand, or the copy's absolute name.
  const std::string& Path() const { return path; }
  bool IsStandardInput() const { return copied; }

 private:
  bool CopyStandardInput();
  // Prints "qnzip: WHAT: " and errno's text; false.
  static bool Failed(const std::string& what);
  std::string path;
  int spool = -1;  // the copy's descriptor
  bool copied = false;
  bool ready = true;
};

}  // namespace qnzip

#endif  // QNZIP_JOBS_H_
