// The library's default monitor: a QNMonitor of type QN_MONITOR_OBJECT, built
// when the library is loaded and shared by every entry list made without a
// monitor of its own. Nobody deletes it.
//
// Jobs never attach it nor write its figures (JobMonitor): it is shared by
// every thread, and nothing reads what it would compute, so its figures stay
// as they were built and jobs on several threads never race on it.
#ifndef QUARNELITE_ARCHIVE_DEFAULT_MONITOR_H_
#define QUARNELITE_ARCHIVE_DEFAULT_MONITOR_H_

#include "quarnelite/entrylist.h"
#include "quarnelite/monitor.h"

namespace qn {

QNMonitor* DefaultMonitor();

// The monitor a job on `list` reports to: the list's own, or null for the
// default monitor.
QNMonitor* JobMonitor(const QNEntryList& list);

}  // namespace qn

#endif  // QUARNELITE_ARCHIVE_DEFAULT_MONITOR_H_
