// Flat functions of monitors: a simple monitor on three windows, and the
// deletion of any monitor.
#include "quarnelite/flat.h"
#include "quarnelite/monitor.h"
#include "quarnelite/simplemonitor.h"

QNMonitorHandle NewQNSimpleMonitor(QNWindowHandle nameWindow, QNWindowHandle objectPercentWindow,
                                   QNWindowHandle jobPercentWindow) {
  return new QNSimpleMonitor(nameWindow, objectPercentWindow, jobPercentWindow);
}

void DeleteQNMonitor(QNMonitorHandle monitor) { delete monitor; }
