// Quarnelite: QNMonitor, the receiver of an archive job's progress.
//
// A monitor hears two things: byte progress, through Progress, which a
// storage object calls from its YieldTime after every buffer it loads or
// flushes while the monitor is attached to it; and job events, through
// ArchiveOperation, which an archive sends when a job, an entry or the
// directory starts and ends. From the byte progress it computes a percentage
// of the current object or, for a job monitor, of the whole job. This base
// class computes and shows nothing; subclasses show the figures.
//
// The archive drives the figures: it sets jobSoFar (and jobSize for a job
// monitor) at the start of a job, objectStart and objectSize before each
// object, attaches the monitor to the storage whose position measures the
// progress, and advances jobSoFar after the object.
//
// Ownership: nobody owns a monitor but its maker, who deletes it after every
// entry list and storage object that points to it. The library keeps one
// default monitor of type QN_MONITOR_OBJECT for entry lists made without one;
// it lives as long as the library is loaded. Every thread's lists share it,
// so jobs never attach it to a storage nor change its figures (nothing reads
// them): it stays as built, and jobs on several threads do not race on it.
// A monitor of the caller's hears only the jobs of the thread running them;
// giving one monitor to jobs on two threads at once shares an object.
#ifndef QUARNELITE_MONITOR_H_
#define QUARNELITE_MONITOR_H_

#include <cstdint>

#include "quarnelite/base.h"
#include "quarnelite/codes.h"

class QNArchive;
class QNEntry;
class QNStorage;

class QN_EXPORT QNMonitor : public QNHeapObject {
 public:
  // Stores the type; objectStart 0, objectSize -1 (taken from the storage at
  // the first Progress). The job figures are the archive's to set.
  explicit QNMonitor(QNMonitorType type);
  virtual ~QNMonitor();

  QNMonitor(const QNMonitor&) = delete;
  QNMonitor& operator=(const QNMonitor&) = delete;

  // The percentage rule: -1 for a base of 0 or below; count * 100 / base for
  // a base below 1,000,000; count / (base / 100) from there on. Computed
  // without overflow, truncated toward zero, kept in 16 bits.
  static int16_t Percentage(int32_t count, int32_t base);

  // Total bytes of the job (job monitors only).
  int32_t jobSize;
  // Bytes of the objects already finished in this job.
  int32_t jobSoFar;
  // Size of the current object; -1: take it from the storage at the next
  // Progress.
  int32_t objectSize;
  // Offset in the monitored storage at which the current object begins.
  int32_t objectStart;
  // Last computed progress: bytes of the current object, plus jobSoFar for a
  // job monitor.
  int32_t bytesSoFar;
  // Last computed percentage; -1 when it cannot be computed.
  int16_t percentDone;
  const QNMonitorType monitorType;

 protected:
  // Byte progress: `offset` is the storage's Tell(). Updates bytesSoFar and
  // percentDone.
  virtual void Progress(int32_t offset, QNStorage& storage);

  // A job event; `entry` is null for job and directory events. The base
  // does nothing.
  virtual void ArchiveOperation(QNArchiveOperation operation, QNArchive* archive, QNEntry* entry);

  friend class QNStorage;
  friend class QNArchive;
};

#endif  // QUARNELITE_MONITOR_H_
