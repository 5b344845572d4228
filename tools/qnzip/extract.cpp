// extract and test: the chosen entries are decompressed in jobs of at most
// kEntriesPerJob, to files beneath the current directory (extract) or to
// sinks that only check them (test); the failures are reported entry by
// entry.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "commands.h"
#include "jobs.h"
#include "output.h"
#include "progress.h"
#include "quarnelite/deflate.h"
#include "quarnelite/engine.h"
#include "quarnelite/entry.h"
#include "storage_objects.h"

namespace qnzip {

namespace {

// Prints the error of every entry whose storage object holds one (an abort
// is the interruption's, not the entry's) and returns how many did. With
// `filesKept` a CRC error says that the extracted file stays.
int ReportEntryErrors(QNEntryList& list, JobMonitor& monitor, bool filesKept = false) {
  monitor.ClearLine();
  int failed = 0;
  for (QNEntry* entry = list.GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry()) {
    const QNStorage* storage = entry->GetStorage();
    if (storage == nullptr || storage->status.GetStatusCode() >= 0) continue;
    if (storage->status.GetStatusCode() == QN_USER_ABORT) continue;
    if (filesKept && storage->status.GetStatusCode() == QN_CRC_ERROR) {
      PrintTo(stderr, "qnzip: %s: %s: %s (the file is kept)\n", storage->status.GetStatusString(),
              NameOf(*entry), storage->status.GetStatusDetail());
    } else {
      PrintEntryStatus(NameOf(*entry), storage->status);
    }
    ++failed;
  }
  return failed;
}

// ---------------------------------------------------------------- toolkits

QNToolKit DecompressTools() {
  LargeBufferFile file("");
  QNPkDecompressor inflate;
  QNCopyDecompressor copy;
  QNToolKit tools(inflate);
  tools + copy + file;
  return tools;
}

// The library stops a whole extraction at an entry it has no decompressor
// for (a method other than store and deflate). Such entries fail alone
// instead: each keeps the reason on its storage object and loses its mark.
// Returns how many there were.
int RefuseUndecodable(const QNArchive& archive, QNEntryList& list) {
  int refused = 0;
  for (QNEntry* entry = list.GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry()) {
    if (!entry->GetMark() || entry->GetDecompressor() != nullptr) continue;
    if (entry->GetStorage() == nullptr) continue;
    if (entry->IsOversized()) continue;  // the library refuses it, saying why
    char reason[80];
    archive.DescribeMissingEngine(*entry, reason, sizeof reason);
    entry->GetStorage()->status.SetError(QN_CANT_CREATE_ENGINE, "no decompressor: %s", reason);
    entry->ClearMark();
    ++refused;
  }
  return refused;
}

// ---------------------------------------------------------------- extracting

bool IsSeparator(char c) {
  return c == '/' || c == '\\';
}

bool NamesDirectory(const QNStorage& storage) {
  const char* name = storage.name.GetSafeName();
  const size_t length = std::strlen(name);
  return storage.attributes.directory || (length > 0 && IsSeparator(name[length - 1]));
}

// True when the failure came once the entry's file had been made: a file
// that could not be created, or was never tried, is not the entry's. A CRC
// error keeps the file, every byte of which was written, as unzip does.
bool FailedWhileWriting(const LargeBufferFile& file) {
  const int16_t code = file.status.GetStatusCode();
  return file.WasCreated() && code < 0 && code != QN_CRC_ERROR && code != QN_CANT_OPEN_FILE &&
         code != QN_CANT_ALLOCATE_BUFFER;
}

// An entry that failed while its file was being written (a full disk, a
// size limit, data that cannot be decoded, an interruption) leaves no
// partial file. The removal reaches the file beneath the current directory
// as its creation did, so a link planted on the path meanwhile is refused,
// not followed. The entry keeps its own failure for the report.
void RemovePartialOutput(QNEntry& entry) {
  LargeBufferFile* file = dynamic_cast<LargeBufferFile*>(entry.GetStorage());
  if (file == nullptr || NamesDirectory(*file) || !FailedWhileWriting(*file)) return;
  const QNStatus failure = file->status;
  const int16_t confined = file->confineToCurrentDirectory;
  file->confineToCurrentDirectory = 1;
  file->status.SetError(QN_SUCCESS);
  file->Delete();
  file->confineToCurrentDirectory = confined;
  file->status = failure;
}

std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) return path;
  std::string result = real;
  std::free(real);
  return result;
}

bool MakeDirectories(const std::string& path) {
  std::string partial;
  for (size_t index = 0; index <= path.size(); ++index) {
    if (index == path.size() || path[index] == '/') {
      if (!partial.empty() && mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
    if (index < path.size()) partial += path[index];
  }
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::vector<QNEntry*> MarkedEntries(QNEntryList& list) {
  std::vector<QNEntry*> marked;
  for (QNEntry* entry = list.GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry()) {
    if (entry->GetMark()) marked.push_back(entry);
  }
  return marked;
}

// Extracts the marked entries in jobs of at most kEntriesPerJob, one part of
// them marked at a time; stops when the archive itself fails or at an
// interruption. The marks are as before at the end, and the archive status
// as the first failing job left it. Returns that job's result, else the
// last one's.
int16_t ExtractInParts(QNArchive& archive, QNEntryList& list) {
  const std::vector<QNEntry*> chosen = MarkedEntries(list);
  int16_t result = QN_SUCCESS;
  QNStatus failure;
  for (size_t first = 0; first < chosen.size(); first += kEntriesPerJob) {
    const size_t end = std::min(chosen.size(), first + kEntriesPerJob);
    list.ClearMarks(nullptr);
    for (size_t index = first; index < end; ++index)
      chosen[index]->SetMark();
    archive.status.SetError(QN_SUCCESS);
    const int16_t done = archive.Extract(list);
    if (done < 0 && result >= 0) failure = archive.status;
    if (result >= 0) result = done;
    if (archive.GetStorage()->status.GetStatusCode() < 0 || Interruption() != 0) break;
  }
  for (QNEntry* entry : chosen)
    entry->SetMark();
  if (result < 0) archive.status = failure;
  return result;
}

}  // namespace

// ---------------------------------------------------------------- commands

int RunExtract(const Options& options) {
  JobMonitor monitor(ShowBar(options));
  OpenedArchive opened(AbsolutePath(options.operands[0]), &monitor, DecompressTools());
  if (!ReadArchive(opened)) return kExitArchiveFailed;
  QNEntryList& list = *opened.list;
  int failed = SelectEntries(list, options.operands, 1, options.excluded);
  RefuseUndecodable(*opened.archive, list);  // reported with the other entry errors

  if (!options.directory.empty()) {
    if (!MakeDirectories(options.directory) || chdir(options.directory.c_str()) != 0) {
      PrintTo(stderr, "qnzip: can't extract into %s: %s\n", options.directory.c_str(),
              std::strerror(errno));
      return kExitArchiveFailed;
    }
  }

  for (QNEntry* entry = list.GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry()) {
    if (!entry->GetMark()) continue;
    QNStorage& storage = *entry->GetStorage();
    if (options.junkPaths) {
      if (NamesDirectory(storage)) {
        entry->ClearMark();
        continue;
      }
      storage.name.StripPath();
    }
  }
  monitor.onExtractEnd = RemovePartialOutput;

  opened.archive->SetExtractLinks(options.unsafeLinks ? 2 : 1);
  opened.archive->SetWorkerCount(WorkerCount(options));
  ExtractInParts(*opened.archive, list);
  if (Interruption() != 0) return kExitArchiveFailed;
  const int entryErrors = ReportEntryErrors(list, monitor, true);
  failed += entryErrors;
  const QNStatus& archiveStatus = opened.file->status;
  if (archiveStatus.GetStatusCode() < 0) {
    PrintStatus(archiveStatus);
    return kExitArchiveFailed;
  }
  // A job failure that no entry accounts for is the archive's (a pattern
  // that matched nothing does not account for it).
  const int16_t code = opened.archive->status.GetStatusCode();
  if (code < 0 && code != QN_CRC_ERROR && entryErrors == 0) {
    PrintStatus(opened.archive->status);
    return kExitArchiveFailed;
  }
  if (options.verbose) {
    for (QNEntry* entry = list.GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry()) {
      if (entry->GetMark() && entry->GetStorage()->status.GetStatusCode() >= 0) {
        Print("  extracted: %s\n", NameOf(*entry));
      }
    }
  }
  return failed > 0 ? kExitEntriesFailed : kExitSuccess;
}

int RunTest(const Options& options) {
  JobMonitor monitor(ShowBar(options));
  OpenedArchive opened(options.operands[0], &monitor, DecompressTools());
  if (!ReadArchive(opened)) return kExitArchiveFailed;
  QNEntryList& list = *opened.list;
  int failed = SelectEntries(list, options.operands, 1, options.excluded);
  const int undecodable = RefuseUndecodable(*opened.archive, list);
  if (undecodable > 0) ReportEntryErrors(list, monitor);

  // Every marked entry decompresses into a sink of its own name.
  std::unordered_map<QNEntry*, int32_t> expectedSizes;
  for (QNEntry* entry = list.GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry()) {
    if (!entry->GetMark()) continue;
    QNStorage* original = entry->GetStorage();
    CheckSink* sink = new CheckSink(original->name.GetSafeName());
    if (sink == nullptr) {
      OutOfMemory();
      return kExitArchiveFailed;
    }
    expectedSizes[entry] = original->size;
    sink->size = original->size;  // the library holds the data to it
    entry->SetStorage(sink);
    delete original;
  }

  opened.archive->SetWorkerCount(WorkerCount(options));
  const int16_t result = ExtractInParts(*opened.archive, list);
  if (Interruption() != 0) return kExitArchiveFailed;
  monitor.ClearLine();
  int tested = undecodable;
  int bad = undecodable;
  for (QNEntry* entry = list.GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry()) {
    if (!entry->GetMark()) continue;
    ++tested;
    CheckSink& sink = *static_cast<CheckSink*>(entry->GetStorage());
    const int32_t expected = expectedSizes[entry];
    if (sink.status.GetStatusCode() >= 0 && expected >= 0 && sink.BytesReceived() != expected) {
      sink.status.SetError(QN_READ_ERROR, "size was supposed to be %ld, was %lld", (long)expected,
                           (long long)sink.BytesReceived());
    }
    if (sink.status.GetStatusCode() < 0) {
      PrintEntryStatus(sink.name.GetSafeName(), sink.status);
      ++bad;
    } else if (options.verbose) {
      Print("    testing: %-50s OK\n", sink.name.GetSafeName());
    }
  }
  if (opened.file->status.GetStatusCode() < 0 ||
      (result < 0 && bad == 0 && opened.archive->status.GetStatusCode() != QN_SUCCESS)) {
    PrintStatus(opened.file->status.GetStatusCode() < 0 ? opened.file->status
                                                        : opened.archive->status);
    return kExitArchiveFailed;
  }
  failed += bad;
  if (!options.quiet) {
    if (bad == 0) {
      Print("No errors detected in %d %s of %s.\n", tested, tested == 1 ? "entry" : "entries",
            options.operands[0].c_str());
    } else {
      Print("%d of %d %s of %s failed the test.\n", bad, tested, tested == 1 ? "entry" : "entries",
            options.operands[0].c_str());
    }
  }
  return failed > 0 ? kExitEntriesFailed : kExitSuccess;
}

}  // namespace qnzip
