// Quarnelite: QNSimpleMonitor, a job monitor that shows its figures.
//
// A simple monitor passes a job's progress on, either to a function of the
// caller or to up to three windows of the caller: one shows the name of the
// entry being processed, the others the object and job percentages as
// decimal text. It is always a job monitor (QN_MONITOR_JOB), so the job
// percentage is computed. The one-call jobs and the directory arrays of the
// flat interface build one on the caller's function; NewQNSimpleMonitor
// builds one on three windows.
//
// A function receives two kinds of calls: (entry name, -1, -1) when an entry
// starts to be extracted, inserted or copied, and (null, object percentage,
// job percentage) for byte progress; a percentage that cannot be computed is
// -1. A window is updated only with a percentage that is not -1.
//
// Ownership: the monitor owns nothing; windows and function stay the
// caller's, and a window must live as long as the monitor may update it.
#ifndef QUARNELITE_SIMPLEMONITOR_H_
#define QUARNELITE_SIMPLEMONITOR_H_

#include <cstdint>

#include "quarnelite/base.h"
#include "quarnelite/codes.h"
#include "quarnelite/monitor.h"
#include "quarnelite/window.h"

// The caller's progress function; the same type as QNProgressFunction of
// the flat interface (flat.h).
typedef void (*QNProgressFunction)(const char* name, int16_t objectPercent, int16_t jobPercent);

class QN_EXPORT QNSimpleMonitor : public QNMonitor {
 public:
  // Reports to `callback` (null: nowhere); no windows.
  explicit QNSimpleMonitor(QNProgressFunction callback);
  // Reports to the three windows, each null for none; no function.
  QNSimpleMonitor(qnhost::HWND nameWindow, qnhost::HWND objectPercentWindow,
                  qnhost::HWND jobPercentWindow);
  ~QNSimpleMonitor() override;

 protected:
  // Computes the figures as QNMonitor does, then passes the object
  // percentage and the job percentage on.
  void Progress(int32_t offset, QNStorage& storage) override;
  // At QN_EXTRACT_BEGIN, QN_INSERT_BEGIN and QN_COPY_BEGIN: passes the safe
  // name of the entry's storage object on ("" without one). Other events
  // are ignored.
  void ArchiveOperation(QNArchiveOperation operation, QNArchive* archive, QNEntry* entry) override;

  QNProgressFunction callback;
  qnhost::HWND nameWindow;
  qnhost::HWND objectPercentWindow;
  qnhost::HWND jobPercentWindow;

 private:
  static void ShowNumber(qnhost::HWND window, int16_t value);
};

#endif  // QUARNELITE_SIMPLEMONITOR_H_
