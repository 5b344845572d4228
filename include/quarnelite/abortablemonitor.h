// Quarnelite: QNAbortableMonitor, a job monitor whose caller can stop the job.
//
// The monitor passes a job's progress to a function of the caller, with the
// calls a QNSimpleMonitor's function receives: (entry name, -1, -1) when an
// entry starts to be extracted, inserted or copied, and (null, object
// percentage, job percentage) for byte progress, -1 where a percentage cannot
// be computed. The function answers 0 to go on; any other answer stops the
// job.
//
// Stopping works as an interrupted qnzip run: the monitor records
// QN_USER_ABORT ("Stopped by the progress function") on the storage object
// the job is working through (the entry's data while inserting, the archive
// while extracting, the destination while copying), so the job ends at its
// next buffer with QN_USER_ABORT and undoes its work as it does after any
// failure of that storage: an Append restores the old directory, a Delete
// leaves the archive as it was, an Extract stops before its next output.
// After the stop the function is not called again, and every later event of
// the job (or of a job started with the same monitor) is stopped too.
//
// Ownership: the monitor owns nothing; the function stays the caller's.
#ifndef QUARNELITE_ABORTABLEMONITOR_H_
#define QUARNELITE_ABORTABLEMONITOR_H_

#include <cstdint>

#include "quarnelite/base.h"
#include "quarnelite/codes.h"
#include "quarnelite/monitor.h"

// The caller's function; the same type as QNAbortableProgressFunction of the
// flat interface (flat.h).
typedef int16_t (*QNAbortableProgressFunction)(const char* name, int16_t objectPercent,
                                               int16_t jobPercent);

class QN_EXPORT QNAbortableMonitor : public QNMonitor {
 public:
  // Reports to `callback` (null: nowhere, and the job is never stopped).
  explicit QNAbortableMonitor(QNAbortableProgressFunction callback);
  ~QNAbortableMonitor() override;

  // 1 once the function has asked to stop, else 0.
  int16_t Stopped() const { return stopped; }

 protected:
  // Computes the figures as QNMonitor does, then asks the function.
  void Progress(int32_t offset, QNStorage& storage) override;
  // At QN_EXTRACT_BEGIN, QN_INSERT_BEGIN and QN_COPY_BEGIN: asks the function
  // with the safe name of the entry's storage object ("" without one).
  void ArchiveOperation(QNArchiveOperation operation, QNArchive* archive, QNEntry* entry) override;

 private:
  // Calls the function unless the job is already stopped; records the stop.
  void Ask(const char* name, int16_t objectPercent, int16_t jobPercent);
  // Records QN_USER_ABORT on `storage` unless it holds an error already.
  static void Abort(QNStorage* storage);

  QNAbortableProgressFunction callback;
  int16_t stopped;
};

#endif  // QUARNELITE_ABORTABLEMONITOR_H_
