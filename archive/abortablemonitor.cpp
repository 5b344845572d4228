#include "quarnelite/abortablemonitor.h"

#include "quarnelite/archive.h"
#include "quarnelite/entry.h"
#include "quarnelite/storage.h"

QNAbortableMonitor::QNAbortableMonitor(QNAbortableProgressFunction function)
    : QNMonitor(QN_MONITOR_JOB), callback(function), stopped(0) {}

QNAbortableMonitor::~QNAbortableMonitor() {}

void QNAbortableMonitor::Ask(const char* name, int16_t objectPercent, int16_t jobPercent) {
  if (stopped || !callback) return;
  if (callback(name, objectPercent, jobPercent) != 0) stopped = 1;
}

void QNAbortableMonitor::Abort(QNStorage* storage) {
  if (storage == nullptr || storage->status.GetStatusCode() < 0) return;
  storage->status.SetError(QN_USER_ABORT, "Stopped by the progress function");
}

void QNAbortableMonitor::Progress(int32_t offset, QNStorage& storage) {
  QNMonitor::Progress(offset, storage);
  const int16_t objectPercent =
      Percentage(static_cast<int32_t>(int64_t{offset} - objectStart), objectSize);
  Ask(nullptr, objectPercent, percentDone);
  if (stopped) Abort(&storage);
}

// The storage a job reads from or writes through when the event arrives: the
// entry's data while inserting, the archive's storage otherwise (while
// copying, the destination's, which the copy checks after every entry).
void QNAbortableMonitor::ArchiveOperation(QNArchiveOperation operation, QNArchive* archive,
                                          QNEntry* entry) {
  if (operation != QN_EXTRACT_BEGIN && operation != QN_INSERT_BEGIN && operation != QN_COPY_BEGIN) {
    return;
  }
  const QNStorage* storage = entry ? entry->GetStorage() : nullptr;
  Ask(storage ? storage->name.GetSafeName() : "", -1, -1);
  if (!stopped) return;
  if (operation == QN_INSERT_BEGIN) {
    Abort(entry ? entry->GetStorage() : nullptr);
  } else {
    Abort(archive ? archive->GetStorage() : nullptr);
  }
}
