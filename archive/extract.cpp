// QNArchive::Extract: the archived entries back into their storage objects.
//
// For each marked entry the archive storage goes to the entry's record, the
// format skips its header, the entry's storage object is created and the
// decompressor inflates exactly the compressed size into it; closing a disk
// file gives it the stored time stamp and attributes, and the CRC-32 of what
// was written is compared with the stored one. The decompressor gets the
// entry's segment table and the archive's worker count, so that one large
// entry can be inflated on several cores.
//
// Creating an output truncates whatever file had its name, so nothing is
// created unless the archive is healthy at that moment: a job whose archive
// cannot be opened, or fails on the way, stops before the next output. A
// disk file is never created under a name that is empty or climbs out of its
// directory with a '..' component; such an entry gets its own error and the
// job goes on; nor over the archive's own file, which would be emptied
// while it is being read. A disk file of a relative name is created beneath
// the current directory (QNFile::confineToCurrentDirectory): a symbolic link
// on its path, even one planted while the job runs, is refused as that
// entry's error, and a link standing under its name is replaced, never
// written through. A file or link standing under the name keeps it until
// the new file is whole: that is made without a name, synced and renamed
// over it (see QNFile::confineToCurrentDirectory), at every worker count,
// so a kill or an interruption leaves the old file or the new one. A CRC
// error still replaces it, as unzip keeps such a file; data that cannot be
// read or decoded, or a write that fails, leave the old one.
#include <cstdint>
#include <cstring>
#include <vector>

#include "archive/default_monitor.h"
#include "archive/disk_file.h"
#include "archive/entry_counts.h"
#include "archive/journal.h"
#include "archive/worker_pool.h"
#include "foundation/path.h"
#include "host/files.h"
#include "quarnelite/archive.h"
#include "quarnelite/engine.h"
#include "quarnelite/entry.h"
#include "quarnelite/file.h"
#include "quarnelite/monitor.h"
#include "quarnelite/storage.h"

namespace {

// True when one component of `name` (between separators) is "..".
bool ClimbsOut(const char* name) {
  for (const char* start = name;; ++start) {
    const char* end = start;
    while (*end != '\0' && !qn::IsSeparator(*end))
      ++end;
    if (end - start == 2 && start[0] == '.' && start[1] == '.') return true;
    if (*end == '\0') return false;
    start = end;
  }
}

// Creates an entry's output; a disk file only beneath the current directory,
// unless the caller gave it an absolute name.
void CreateOutput(QNStorage& output) {
  QNFile* file = qn::DiskFileOf(&output);
  if (file == nullptr) {
    output.Create(output.size);
    return;
  }
  const int16_t confined = file->confineToCurrentDirectory;
  file->confineToCurrentDirectory = 1;
  file->Create(file->size);
  file->confineToCurrentDirectory = confined;
}

// The archive's options for a disk file output, from its creation to its
// close: links made as links, set-id and sticky bits kept or dropped.
class OutputOptions {
 public:
  OutputOptions(QNStorage& output, int16_t links, int16_t special)
      : file(qn::DiskFileOf(&output)),
        keptLinks(file != nullptr ? file->keepLinks : 0),
        keptSpecial(file != nullptr ? file->keepSpecialModeBits : 0) {
    if (file == nullptr) return;
    file->keepLinks = links;
    file->keepSpecialModeBits = special;
  }
  ~OutputOptions() {
    if (file == nullptr) return;
    file->keepLinks = keptLinks;
    file->keepSpecialModeBits = keptSpecial;
  }
  OutputOptions(const OutputOptions&) = delete;
  OutputOptions& operator=(const OutputOptions&) = delete;

 private:
  QNFile* file;
  int16_t keptLinks;
  int16_t keptSpecial;
};

// A directory entry that names only the archive's root ('./') has nothing
// to make.
bool IsRootDirectory(const QNStorage& storage) {
  return storage.storageType == QN_STORAGE_FILE && storage.name.GetSafeName()[0] == '\0' &&
         (storage.attributes.directory ||
          (storage.unixMode & qn::kModeTypeMask) == qn::kModeDirectory);
}

}  // namespace

namespace {

int16_t RefuseOverArchive(QNStorage& output) {
  return output.status.SetError(QN_ILLEGAL_PARAMETER,
                                "Refused to extract %s over the archive it comes from",
                                output.name.GetSafeName());
}

}  // namespace

// Records the refusal on the entry's own storage object, so that the other
// entries are still extracted and the status scan names this one.
int16_t QNArchive::RefuseUnsafeOutput(QNEntry& entry) {
  if (RefuseUnsafeName(entry) < 0) return entry.GetStorage()->status.GetStatusCode();
  QNStorage& output = *entry.GetStorage();
  if (output.storageType == QN_STORAGE_FILE && storage->storageType == QN_STORAGE_FILE &&
      qn::SameFile(output.name.GetSafeName(), storage->name.GetSafeName()) == 1) {
    return RefuseOverArchive(output);
  }
  return QN_SUCCESS;
}

// The refusals the name alone decides. A file held for its turn meets the
// archive's own file, if that stands under its name, as it takes the name.
int16_t QNArchive::RefuseUnsafeName(QNEntry& entry) {
  QNStorage& output = *entry.GetStorage();
  if (output.storageType != QN_STORAGE_FILE) return QN_SUCCESS;
  const char* name = output.name.GetSafeName();
  if (name[0] == '\0') {
    return output.status.SetError(QN_ILLEGAL_PARAMETER,
                                  "Refused to extract the entry at offset %ld: its name is empty",
                                  (long)entry.GetCompressedPosition());
  }
  if (ClimbsOut(name)) {
    return output.status.SetError(QN_ILLEGAL_PARAMETER,
                                  "Refused to extract %s: a '..' in its name leaves its directory",
                                  name);
  }
  return QN_SUCCESS;
}

// An entry whose size fields do not fit the signed 32-bit sizes has no
// engines; it is refused alone, before its output is created.
int16_t QNArchive::RefuseOversizedOutput(QNEntry& entry) {
  QNStorage* output = entry.GetStorage();
  if (output == nullptr || !entry.IsOversized()) return QN_SUCCESS;
  return output->status.SetError(
      QN_ILLEGAL_PARAMETER,
      "Refused to extract %s: its sizes (%lu bytes, %lu stored) pass the largest this library "
      "handles, %ld bytes",
      output->name.GetSafeName(), (unsigned long)entry.GetStoredSize(),
      (unsigned long)entry.GetStoredCompressedSize(), (long)INT32_MAX);
}

// One marked entry, from its record to the CRC comparison. A negative result
// stops the job (its code is then in the archive status); errors of the entry
// alone stay on its storage object and give QN_SUCCESS here. The decompressor
// is held to the size the directory declares, so that damaged or hostile data
// cannot write more than that.
int16_t QNArchive::ExtractEntry(QNEntryList& list, QNEntry& entry) {
  QNMonitor* monitor = qn::JobMonitor(list);
  storage->SeekForReading(entry.GetCompressedPosition());
  const bool oversized = RefuseOversizedOutput(entry) < 0;
  if (!oversized) PreDecompress(entry);
  if (monitor != nullptr) {
    monitor->objectStart = storage->Tell();
    monitor->objectSize = entry.GetCompressedSize();
  }
  storage->monitor = monitor;

  QNDecompressor* decompressor = entry.GetDecompressor();
  QNStorage* output = entry.GetStorage();
  if (output != nullptr && IsRootDirectory(*output) && output->status.GetStatusCode() >= 0) {
    storage->monitor = nullptr;
    return QN_SUCCESS;
  }
  if (decompressor == nullptr && !oversized) {
    storage->monitor = nullptr;
    char reason[80];
    DescribeMissingEngine(entry, reason, sizeof reason);
    return status.SetError(QN_CANT_CREATE_ENGINE,
                           "Attempt to decompress without a decompressor: %s: %s",
                           output != nullptr ? output->name.GetSafeName() : "", reason);
  }
  if (output == nullptr) {
    storage->monitor = nullptr;
    return status.SetError(QN_CANT_CREATE_STORAGE_OBJECT,
                           "No storage object for decompression engine");
  }
  // An archive that cannot be read must not go on truncating outputs.
  if (storage->status.GetStatusCode() < 0) {
    storage->monitor = nullptr;
    return TakeStorageStatus();
  }

  // The format's hook may have refused the entry (a bad local header).
  if (output->status.GetStatusCode() >= 0 && RefuseUnsafeOutput(entry) >= 0) {
    InflateEntry(*storage, entry);
    PostDecompress(entry);
  }

  storage->YieldTime();
  if (monitor != nullptr)
    monitor->jobSoFar = qn::AddJobBytes(monitor->jobSoFar, entry.GetCompressedSize());
  storage->monitor = nullptr;
  return QN_SUCCESS;
}

namespace {

// An output that could not be created or written already holds the more
// telling error; a CRC error would only hide it.
void CheckWrittenCrc(QNStorage& output, const QNDecompressor& decompressor, const QNEntry& entry,
                     uint32_t written) {
  if (decompressor.status.GetStatusCode() < 0 && output.status.GetStatusCode() >= 0) {
    output.status = decompressor.status;
  }
  if (output.status.GetStatusCode() >= 0 && written != entry.GetCrc32()) {
    // The CRC-32 values as listings show them: the registers complemented.
    output.status.SetError(QN_CRC_ERROR, "CRC32 was supposed to be %08lx, was %08lx",
                           (unsigned long)(~entry.GetCrc32() & 0xFFFFFFFFu),
                           (unsigned long)(~written & 0xFFFFFFFFu));
  }
}

}  // namespace

// The data from `input`, which stands at its first byte.
void QNArchive::InflateEntry(QNStorage& input, QNEntry& entry) {
  QNDecompressor* decompressor = entry.GetDecompressor();
  QNStorage* output = entry.GetStorage();
  // The engine's verdict is this extraction's alone.
  decompressor->status.SetError(QN_SUCCESS);
  decompressor->SetExpectedSize(output->size);
  decompressor->SetSegments(&entry.GetSegments(), workerCount);
  {
    OutputOptions options(*output, static_cast<int16_t>(extractLinks),
                          static_cast<int16_t>(keepSpecialModeBits));
    CreateOutput(*output);
    decompressor->Decompress(input, *output, entry.GetCompressedSize());
    decompressor->SetExpectedSize(-1);
    decompressor->SetSegments(nullptr, 1);
    // Data that could not be read or decoded whole (an interruption among
    // them) never take the place of a file that stood under the name.
    QNFile* file = qn::DiskFileOf(output);
    if (file != nullptr &&
        (decompressor->status.GetStatusCode() < 0 || input.status.GetStatusCode() < 0)) {
      file->DropReplacement();
    }
    output->Close();
  }
  CheckWrittenCrc(*output, *decompressor, entry, output->GetCrc32());
}

// InflateEntry on a worker for a disk file: the data go into a file without
// a name, so that nothing of the entry shows before its turn, and the file
// gets its time and mode here. False, with nothing made, where no such file
// can be made.
bool QNArchive::InflateIntoHeldFile(QNStorage& input, QNEntry& entry, QNFile& file,
                                    uint32_t& crc32) {
  QNDecompressor* decompressor = entry.GetDecompressor();
  decompressor->status.SetError(QN_SUCCESS);
  OutputOptions options(file, static_cast<int16_t>(extractLinks),
                        static_cast<int16_t>(keepSpecialModeBits));
  file.holdUnnamed = 1;
  const int32_t size = file.size;
  CreateOutput(file);
  if (!file.IsOpen()) {
    file.holdUnnamed = 0;
    return false;
  }
  decompressor->SetExpectedSize(size);
  decompressor->Decompress(input, file, entry.GetCompressedSize());
  decompressor->SetExpectedSize(-1);
  file.StampHeldFile();
  crc32 = file.GetCrc32();
  return true;
}

// The rest of InflateEntry at the entry's turn: the held file takes its name
// as its creation would have made it now, and is closed (stamped again only
// where the monitor changed its time or mode at the event). Where the name
// stands for the archive's own file, the entry is refused as without
// workers and the held file dropped. Where the name cannot be given there,
// the file is dropped and the entry is extracted as without workers,
// meeting what stands in the way itself; `synced` when a worker synced the
// file for the replacement it expected. A file the name replaces is left
// open in `replaced` (-1 before), for a worker to close: its blocks are
// freed then, and the calling thread need not wait for that.
QNArchive::HeldName QNArchive::NameHeldFile(QNEntry& entry, QNFile& file,
                                            const QNStatus& outputStatus, uint32_t crc32,
                                            int& replaced, bool synced) {
  const char* archiveName =
      storage->storageType == QN_STORAGE_FILE ? storage->name.GetSafeName() : nullptr;
  const int result = file.NameHeldFile(archiveName, &replaced, synced);
  if (result == 0) {
    file.holdUnnamed = 0;
    file.status = outputStatus;
  }
  {
    OutputOptions options(file, static_cast<int16_t>(extractLinks),
                          static_cast<int16_t>(keepSpecialModeBits));
    file.Close();
  }
  file.holdUnnamed = 0;
  if (result == 1) {
    RefuseOverArchive(file);
    return HeldName::kRefused;
  }
  if (result != 0) return HeldName::kNotNamed;
  CheckWrittenCrc(file, *entry.GetDecompressor(), entry, crc32);
  return HeldName::kNamed;
}

// Steps up to the data, as ExtractEntry takes them, for an entry a worker
// may inflate: true when nothing refused it. The refusals stay where they
// are, and ExtractEntry reports them again at the entry's turn.
bool QNArchive::ReadyToInflate(QNEntry& entry) {
  storage->SeekForReading(entry.GetCompressedPosition());
  if (RefuseOversizedOutput(entry) < 0) return false;
  PreDecompress(entry);
  QNStorage* output = entry.GetStorage();
  if (output == nullptr || entry.GetDecompressor() == nullptr) return false;
  if (IsRootDirectory(*output) || storage->status.GetStatusCode() < 0) return false;
  return output->status.GetStatusCode() >= 0 && RefuseOnWorker(entry) >= 0;
}

// What a worker checks before it inflates: a disk file, held for its turn,
// leaves the comparison with the archive's file to its naming (a look-up of
// a name still missing would wait for the directory the calling thread
// names files in).
int16_t QNArchive::RefuseOnWorker(QNEntry& entry) {
  if (qn::DiskFileOf(entry.GetStorage()) != nullptr) return RefuseUnsafeName(entry);
  return RefuseUnsafeOutput(entry);
}

bool QNArchive::MayInflate(QNEntry& entry) const {
  const QNStorage* output = entry.GetStorage();
  return output != nullptr && entry.GetDecompressor() != nullptr && !entry.IsOversized() &&
         !IsRootDirectory(*output) && output->status.GetStatusCode() >= 0;
}

int16_t QNArchive::Extract(QNEntryList& list) {
  if (storage == nullptr) return status.GetStatusCode();
  if (RefuseOversizedJob(list, "Extract()") < 0) return status.GetStatusCode();

  QNOpenInputFile guard(storage);
  Report(list, QN_JOB_BEGIN, nullptr);
  if (storage->status.GetStatusCode() < 0) return TakeStorageStatus();
  qn::JobLock lock(storage);
  if (lock.Take(QNFile::kSharedLock) < 0) return TakeStorageStatus();
  StartJobFigures(list, JobSize::kCompressed);
  qn::WalkedDirectoriesOfJob walked;

  int16_t count = 0;
  if (workerCount > 1 && storage->storageType == QN_STORAGE_FILE && WorthWorkers(list)) {
    if (ExtractInParallel(list, count) < 0) return status.GetStatusCode();
    return FinishExtract(list, count);
  }
  for (QNEntry* entry = list.GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry()) {
    if (stripOnExtract && entry->GetStorage() != nullptr) entry->GetStorage()->name.StripPath();
    if (!entry->GetMark()) continue;
    ++count;
    Report(list, QN_EXTRACT_BEGIN, entry);
    if (entry->NameWasMadeSafe()) Report(list, QN_NAME_MADE_SAFE, entry);
    if (ExtractEntry(list, *entry) < 0) return status.GetStatusCode();
    Report(list, QN_EXTRACT_END, entry);
  }
  return FinishExtract(list, count);
}

int16_t QNArchive::FinishExtract(QNEntryList& list, int16_t count) {
  RestoreDirectoryModes(list);
  Report(list, QN_JOB_END, nullptr);
  ScanStatus(list);
  if (status.GetStatusCode() < 0) return status.GetStatusCode();
  return count;
}

namespace {

// The time a directory entry gives its directory: the exact time of its
// extra fields, else its DOS date and time as local time.
int64_t DirectorySeconds(const QNStorage& output) {
  if (output.HasExactTime()) return output.exactTime;
  if (output.timeDate.year == 0) return qn::kNoSeconds;
  return qn::SecondsOfDosTime(output.timeDate.GetDosDate(), output.timeDate.GetDosTime());
}

}  // namespace

// Directories get their stored modes and times once everything inside them
// is made (a directory without write permission could take nothing more,
// and every name made inside moves its time), the innermost first: in
// reverse list order, where parents come before their contents. Relative
// names only, reached through the tree as the files were; a directory that
// cannot be reached keeps the mode and time it was made with, and one whose
// entry holds no Unix directory mode keeps its permission bits.
// One walk picks them out, so that a job of many files pays one pass.
void QNArchive::RestoreDirectoryModes(QNEntryList& list) {
  std::vector<const QNStorage*> directories;
  for (QNEntry* entry = list.GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry()) {
    const QNStorage* output = entry->GetStorage();
    if (!entry->GetMark() || output == nullptr || output->storageType != QN_STORAGE_FILE) continue;
    if (output->status.GetStatusCode() < 0 || !qn::NamesDirectory(*output)) continue;
    const char* name = output->name.GetSafeName();
    if (name[0] == '\0' || qn::IsSeparator(name[0])) continue;
    directories.push_back(output);
  }
  for (auto it = directories.rbegin(); it != directories.rend(); ++it) {
    const QNStorage& output = **it;
    const bool hasMode = (output.unixMode & qn::kModeTypeMask) == qn::kModeDirectory;
    qn::SetDirectoryModeBeneath(output.name.GetSafeName(), hasMode ? output.unixMode : 0,
                                keepSpecialModeBits != 0, DirectorySeconds(output));
  }
}
