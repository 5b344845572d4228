// The library's default monitor: a QNMonitor of type QN_MONITOR_OBJECT, built
// when the library is loaded and shared by every entry list made without a
// monitor of its own. Nobody deletes it.
#ifndef QUARNELITE_ARCHIVE_DEFAULT_MONITOR_H_
#define QUARNELITE_ARCHIVE_DEFAULT_MONITOR_H_

#include "quarnelite/monitor.h"

namespace qn {

QNMonitor* DefaultMonitor();

}  // namespace qn

#endif  // QUARNELITE_ARCHIVE_DEFAULT_MONITOR_H_
