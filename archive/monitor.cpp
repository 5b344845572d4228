#include "quarnelite/monitor.h"

#include <climits>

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

namespace {

// The figures are 32-bit and a damaged directory can claim any size, so the
// job's byte count can pass the largest value: it stays there instead.
int32_t Saturated(int64_t value) {
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

}  // namespace

void QNMonitor::Progress(int32_t offset, QNStorage& storage) {
  bytesSoFar = Saturated(int64_t{offset} - objectStart);
  if (objectSize == -1) objectSize = storage.size;
  if (monitorType == QN_MONITOR_JOB) {
    bytesSoFar = Saturated(int64_t{bytesSoFar} + jobSoFar);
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

QNMonitor* JobMonitor(const QNEntryList& list) {
  return list.monitor == &default_monitor ? nullptr : list.monitor;
}

}  // namespace qn
