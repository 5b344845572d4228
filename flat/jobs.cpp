// The one-call jobs: a whole Create or Append of the disk files that a
// wildcard specification names, in one function call. Each call builds its
// monitor, archive and entry list, runs the job and destroys them again, so
// nothing lives on between calls and only the job's status code comes back.
#include "quarnelite/flat.h"

#include <algorithm>
#include <cstdint>

#include "archive/archive_names.h"
#include "archive/entry_counts.h"
#include "flat/flat_internal.h"
#include "quarnelite/entrylist.h"
#include "quarnelite/pkarchive.h"
#include "quarnelite/simplemonitor.h"
#include "quarnelite/toolkit.h"

namespace {

enum class Job { kCreate, kAppend };

// PkCompressFileTools holds a deflate and a copy compressor and one file
// prototype; a list whose copy of it has fewer lost a clone for want of
// memory, and would store files uncompressed or not at all.
bool HasAllTools(const QNEntryList& list) {
  return list.toolkit.CompressorCount() == 2 && list.toolkit.StorageObjectCount() == 1;
}

// Adds the files of `specification`. False when a file found got no entry:
// the list drops such names without a trace, and the job would then report
// success on an archive that lacks them.
bool AddFiles(QNEntryList& list, const char* specification, bool strip) {
  const int16_t found = list.AddWildCardFiles(specification, 0);
  // The count of names found stops at 32,767.
  if (std::min<int32_t>(qn::CountEntries(list), INT16_MAX) != found) return false;
  // Of repeated names only the last stays marked, without an error, so
  // that the job's own duplicate check finds nothing to fail on. Names are
  // compared as the archive will store them: with the strip flag, 'A.TXT'
  // and 'SUB/A.TXT' are one name.
  list.UnmarkDuplicates(list, nullptr, strip ? qn::ZipStoredPathlessName : qn::ZipStoredName);
  return true;
}

int16_t RunOnList(QNArchive& archive, QNEntryList& list, const char* specification, bool strip,
                  Job job) {
  if (!HasAllTools(list) || !AddFiles(list, specification, strip)) {
    return QN_MEMORY_ALLOCATION_FAILURE;
  }
  return job == Job::kCreate ? archive.Create(list) : archive.Append(list);
}

int16_t RunWithMonitor(QNMonitor& monitor, const char* archiveName, const char* specification,
                       int16_t strip, Job job) {
  QNPkArchive* archive = new QNPkArchive(archiveName);
  if (!archive) return QN_MEMORY_ALLOCATION_FAILURE;
  archive->SetStripOnInsert(strip & 1);
  QNEntryList* list = new QNEntryList(&monitor, PkCompressFileTools(6, 15, 8));
  int16_t result = QN_MEMORY_ALLOCATION_FAILURE;
  if (list) result = RunOnList(*archive, *list, qn::flat::Text(specification), strip & 1, job);
  delete list;
  delete archive;
  return result;
}

// Runs the job and destroys the monitor, which the caller made for it.
int16_t RunJob(QNSimpleMonitor* monitor, const char* archiveName, const char* specification,
               int16_t strip, Job job) {
  // A file object without a name creates a temporary file: the archive would
  // be written under a name the caller never learns, and left behind.
  int16_t result = QN_CANT_OPEN_FILE;
  if (!monitor) {
    result = QN_MEMORY_ALLOCATION_FAILURE;
  } else if (qn::flat::Text(archiveName)[0] != '\0') {
    result = RunWithMonitor(*monitor, archiveName, specification, strip, job);
  }
  delete monitor;
  // The count of entries written is not passed on.
  return result < 0 ? result : int16_t{QN_SUCCESS};
}

}  // namespace

int16_t QNCreate(const char* archiveName, const char* specifications, int16_t strip,
                 QNProgressFunction progress) {
  return RunJob(new QNSimpleMonitor(progress), archiveName, specifications, strip, Job::kCreate);
}

int16_t QNCreateVB(const char* archiveName, const char* specifications, int16_t strip,
                   QNWindowHandle nameWindow, QNWindowHandle objectPercentWindow,
                   QNWindowHandle jobPercentWindow) {
  return RunJob(new QNSimpleMonitor(nameWindow, objectPercentWindow, jobPercentWindow),
                archiveName, specifications, strip, Job::kCreate);
}

int16_t QNAppend(const char* archiveName, const char* specifications, int16_t strip,
                 QNProgressFunction progress) {
  return RunJob(new QNSimpleMonitor(progress), archiveName, specifications, strip, Job::kAppend);
}

int16_t QNAppendVB(const char* archiveName, const char* specifications, int16_t strip,
                   QNWindowHandle nameWindow, QNWindowHandle objectPercentWindow,
                   QNWindowHandle jobPercentWindow) {
  return RunJob(new QNSimpleMonitor(nameWindow, objectPercentWindow, jobPercentWindow),
                archiveName, specifications, strip, Job::kAppend);
}
