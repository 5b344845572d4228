#include "quarnelite/monitor.h"

#include "archive/default_monitor.h"
#include "quarnelite/storage.h"

QNMonitor::QNMonitor(QNMonitorType type)
    : jobSize(0),
      jobSoFar(0),
      objectSize(-1),
      objectStart(0),
      bytesSoFar(0),
      percentDone(-1),
      monitorType(type) {}

QNMonitor::~QNMonitor() {}

int16_t QNMonitor::Percentage(int32_t count, int32_t base) {
  if (base <= 0) return -1;
  // 64 bits keep count * 100 exact for every 32-bit count; the large-base
  // form stays as designed so that results near the switch are unchanged.
  int64_t result = base < 1000000 ? int64_t{count} * 100 / base : int64_t{count} / (base / 100);
  return static_cast<int16_t>(result);
}

void QNMonitor::Progress(int32_t offset, QNStorage& storage) {
  bytesSoFar = offset - objectStart;
  if (objectSize == -1) objectSize = storage.size;
  if (monitorType == QN_MONITOR_JOB) {
    bytesSoFar += jobSoFar;
    percentDone = Percentage(bytesSoFar, jobSize);
  } else {
    percentDone = Percentage(bytesSoFar, objectSize);
  }
}

void QNMonitor::ArchiveOperation(QNArchiveOperation, QNArchive*, QNEntry*) {}

namespace qn {
namespace {

// Built by the library's static initialisation when it is loaded; it holds
// no resources, so nothing needs to run at unload.
QNMonitor default_monitor(QN_MONITOR_OBJECT);

}  // namespace

QNMonitor* DefaultMonitor() {
  return &default_monitor;
}

}  // namespace qn
