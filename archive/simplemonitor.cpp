/*
 * Reports a job's progress either to a callback or to up to three windows, depending on the
 * constructor used; outlets left null are skipped. Names go out when an entry's extraction,
 * insertion or copying begins, percentages with each progress call.
 */
#include "quarnelite/simplemonitor.h"

#include <cstdio>

#include "quarnelite/entry.h"
#include "quarnelite/storage.h"

QNSimpleMonitor::QNSimpleMonitor(QNProgressFunction function)
    : QNMonitor(QN_MONITOR_JOB),
      callback(function),
      nameWindow(nullptr),
      objectPercentWindow(nullptr),
      jobPercentWindow(nullptr) {}

QNSimpleMonitor::QNSimpleMonitor(qnhost::HWND name, qnhost::HWND objectPercent,
                                 qnhost::HWND jobPercent)
    : QNMonitor(QN_MONITOR_JOB),
      callback(nullptr),
      nameWindow(name),
      objectPercentWindow(objectPercent),
      jobPercentWindow(jobPercent) {}

QNSimpleMonitor::~QNSimpleMonitor() {}

void QNSimpleMonitor::ShowNumber(qnhost::HWND window, int16_t value) {
  // At -1 the window keeps its last text, whereas the callback is handed the -1.
  if (!window || value == -1) return;
  char text[28];
  std::snprintf(text, sizeof text, "%d", value);
  qnhost::SetWindowText(window, text);
}

void QNSimpleMonitor::Progress(int32_t offset, QNStorage& storage) {
  // Must come first: percentDone is read below, after the base class has seen this offset.
  QNMonitor::Progress(offset, storage);
  // The object's own share, whatever the job figures say.
  const int16_t objectPercent =
      Percentage(static_cast<int32_t>(int64_t{offset} - objectStart), objectSize);
  if (callback) callback(nullptr, objectPercent, percentDone);
  ShowNumber(objectPercentWindow, objectPercent);
  ShowNumber(jobPercentWindow, percentDone);
}

void QNSimpleMonitor::ArchiveOperation(QNArchiveOperation operation, QNArchive*, QNEntry* entry) {
  if (operation != QN_EXTRACT_BEGIN && operation != QN_INSERT_BEGIN &&
      operation != QN_COPY_BEGIN) {
    return;
  }
  const QNStorage* storage = entry ? entry->GetStorage() : nullptr;
  const char* name = storage ? storage->name.GetSafeName() : "";
  // Progress sends a null name with its figures; here the name is never null, merely empty without
  // an entry or storage, and both figures are -1.
  if (callback) callback(name, -1, -1);
  if (nameWindow) qnhost::SetWindowText(nameWindow, name);
}
