// Flat functions of monitors: a simple monitor on three windows, a monitor
// whose function may stop the job, and the deletion of any monitor.
#include "quarnelite/abortablemonitor.h"
#include "quarnelite/flat.h"
#include "quarnelite/monitor.h"
#include "quarnelite/simplemonitor.h"

QNMonitorHandle NewQNSimpleMonitor(QNWindowHandle nameWindow, QNWindowHandle objectPercentWindow,
                                   QNWindowHandle jobPercentWindow) {
  return new QNSimpleMonitor(nameWindow, objectPercentWindow, jobPercentWindow);
}

QNMonitorHandle NewQNAbortableMonitor(QNAbortableProgressFunction progress) {
  return new QNAbortableMonitor(progress);
}

void DeleteQNMonitor(QNMonitorHandle monitor) { delete monitor; }
