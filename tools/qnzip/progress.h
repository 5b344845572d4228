// Progress and interruption. The monitor of every qnzip job draws the
// one-line progress bar (only when standard error is a terminal) and turns a
// caught SIGINT, SIGTERM or SIGHUP into QN_USER_ABORT on the storage object
// the job is working through, which makes the job stop at its next buffer.
#ifndef QNZIP_PROGRESS_H_
#define QNZIP_PROGRESS_H_

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

#include "quarnelite/monitor.h"

class QNArchive;
class QNEntry;
class QNStorage;

namespace qnzip {

// Installs the handlers. The first signal only sets a flag (and so does a
// repeat of it that one sender delivers at the same moment); a later one
// ends the program at once.
void CatchInterrupts();
// The signal caught, or 0.
int Interruption();
// Ends the program the way the caught signal would have.
[[noreturn]] void DieOfInterruption();
// A command that has made its change of `archive` durable says so: an
// interruption after that point no longer undoes anything, and the run ends
// with the command's own exit code and a note that the change is complete.
void NoteCommitted(const std::string& archive);
// The archive named by NoteCommitted; "" before.
const std::string& Committed();

// Whether the file of `name` (or any file) changed its length or time while
// a job read it into an archive (QN_FILE_CHANGED, which the job monitor
// reports as it comes). The entry holds the bytes read; the run exits 1.
bool ChangedWhileRead(const std::string& name);
bool AnyChangedWhileRead();

class JobMonitor : public QNMonitor {
 public:
  // `showBar` draws the bar; the percentage then covers the whole job.
  explicit JobMonitor(bool showBar);
  ~JobMonitor() override;

  // Erases the bar, so that messages start on a clean line.
  void ClearLine();

  // Called before an entry is extracted (QN_EXTRACT_BEGIN), with the entry,
  // unless the run was interrupted.
  std::function<void(QNEntry&)> onExtractBegin;
  // Called after an entry was extracted (QN_EXTRACT_END), with the entry.
  std::function<void(QNEntry&)> onExtractEnd;
  // Called when an entry is extracted under its name made safe
  // (QN_NAME_MADE_SAFE), with the entry.
  std::function<void(QNEntry&)> onNameMadeSafe;
  // The name to show for an entry; its storage name when not set.
  std::function<std::string(QNEntry&)> displayName;

 protected:
  void Progress(int32_t offset, QNStorage& storage) override;
  void ArchiveOperation(QNArchiveOperation operation, QNArchive* archive, QNEntry* entry) override;

 private:
  void Abort(QNStorage& storage);
  void Draw(bool force);

  const bool showBar;
  bool lineDrawn;
  std::string current;
  double jobStarted;
  double lastDrawn;
};

}  // namespace qnzip

#endif  // QNZIP_PROGRESS_H_
