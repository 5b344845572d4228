// extract and test: the chosen entries are decompressed in jobs of at most
// kEntriesPerJob, to files beneath the current directory (extract), to
// standard output (extract -p) or to sinks that only check them (test); the
// failures are reported entry by entry.
//
// A file that exists already is dealt with as the entry's extraction begins
// (QN_EXTRACT_BEGIN), just before the library would create it, so that
// entries of one archive that share a name are seen too: asked about on a
// terminal, replaced (-o), kept (-n), or kept and reported. On workers too:
// an entry's file has no name before its event, so the files seen then are
// those the job without workers would see. A kept entry's storage object
// holds an error from then to QN_EXTRACT_END, which stops the library from
// creating its output; then the error is taken back, so that the job's
// status knows nothing of it.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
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
              Escaped(NameOf(*entry)).c_str(), storage->status.GetStatusDetail());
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

// What test reads the directory with: every entry's storage object is its
// sink from the start.
QNToolKit TestTools() {
  EntrySink sink("");
  QNPkDecompressor inflate;
  QNCopyDecompressor copy;
  QNToolKit tools(inflate);
  tools + copy + sink;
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
// partial file. A file it was to replace is not touched: the library never
// gave such an output its name, and counts it as not created. The removal
// reaches the file beneath the current directory as its creation did, so a
// link planted on the path meanwhile is refused, not followed. The entry
// keeps its own failure for the report.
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

// ---------------------------------------------------------------- existing files

// True when something other than a directory stands under `name`: a file, a
// link, a device. The directories on the way are walked from the current
// one (or the root) without following a link, as the library creates files
// beneath the current directory; a path through a link, a missing directory
// or a '..', which the library refuses or makes, names nothing here.
bool OutputExists(const std::string& name) {
  // Where nothing answers to the name even through links, the walk would
  // find nothing either: one call for the usual case of a new file.
  struct stat quick;
  if (fstatat(AT_FDCWD, name.c_str(), &quick, AT_SYMLINK_NOFOLLOW) != 0 &&
      (errno == ENOENT || errno == ENOTDIR)) {
    return false;
  }
  int directory = open(!name.empty() && IsSeparator(name[0]) ? "/" : ".",
                       O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) return false;
  std::string component;
  bool exists = false;
  for (size_t index = 0; index <= name.size(); ++index) {
    if (index < name.size() && !IsSeparator(name[index])) {
      component += name[index];
      continue;
    }
    if (component.empty() || component == ".") continue;
    if (component == "..") break;
    if (index == name.size()) {
      struct stat info;
      exists = fstatat(directory, component.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
               !S_ISDIR(info.st_mode);
      break;
    }
    const int next =
        openat(directory, component.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(directory);
    directory = next;
    if (directory < 0) return false;
    component.clear();
  }
  close(directory);
  return exists;
}

// One line from the terminal, without its newline. False at the end of the
// input or at an interruption: poll, unlike a read, is not restarted after
// the signal, so that the first Ctrl-C ends the question.
bool ReadAnswer(std::string& line) {
  line.clear();
  for (;;) {
    pollfd input = {STDIN_FILENO, POLLIN, 0};
    if (poll(&input, 1, -1) < 0) {
      if (errno == EINTR && Interruption() == 0) continue;
      return false;
    }
    char c;
    const ssize_t got = read(STDIN_FILENO, &c, 1);
    if (got < 0 && errno == EINTR && Interruption() == 0) continue;
    if (got <= 0) return false;
    if (c == '\n') return true;
    line += c;
  }
}

// What becomes of the entries whose files exist already (see the top of
// this file). Kept entries are either silent (-n, or the user's answer) or
// reported once the job is done.
class OverwritePolicy {
 public:
  OverwritePolicy(Options::Overwrite overwrite, bool terminal, JobMonitor& monitor)
      : mode(overwrite == Options::Overwrite::kAlways  ? Mode::kReplace
             : overwrite == Options::Overwrite::kNever ? Mode::kKeep
             : terminal                                ? Mode::kAsk
                                                       : Mode::kKeepAndReport),
        monitor(monitor) {}

  void Begin(QNEntry& entry) {
    QNStorage* output = entry.GetStorage();
    if (output == nullptr || output->storageType != QN_STORAGE_FILE) return;
    if (output->status.GetStatusCode() < 0 || entry.IsOversized() || NamesDirectory(*output)) {
      return;  // the library refuses it, or makes a directory
    }
    while (mode != Mode::kReplace && OutputExists(output->name.GetSafeName())) {
      const Mode answer = mode == Mode::kAsk ? Ask(*output) : mode;
      if (answer == Mode::kAsk) continue;  // renamed: the new name is looked at
      if (answer == Mode::kReplace) return;
      Keep(entry, answer == Mode::kKeepAndReport);
      return;
    }
  }

  void End(QNEntry& entry) {
    if (kept.count(&entry) != 0) entry.GetStorage()->status.SetError(QN_SUCCESS);
  }

  bool WasKept(QNEntry* entry) const { return kept.count(entry) != 0; }
  const std::vector<QNEntry*>& Reported() const { return reported; }

 private:
  // kAsk stands for "ask again" as an answer.
  enum class Mode { kAsk, kReplace, kKeep, kKeepAndReport };

  // One question; "A" and "N" also answer all the questions to come, and
  // the end of the input leaves the rest to the default without a terminal.
  Mode Ask(QNStorage& output) {
    monitor.ClearLine();
    PrintTo(stderr, "replace %s? [y]es, [n]o, [A]ll, [N]one, [r]ename: ",
            Escaped(output.name.GetSafeName()).c_str());
    std::fflush(stderr);
    std::string answer;
    if (!ReadAnswer(answer)) return EndOfAnswers();
    const char first = answer.empty() ? '\0' : answer[0];
    switch (first) {
      case 'y':
      case 'Y':
        return Mode::kReplace;
      case 'n':
        return Mode::kKeep;
      case 'A':
        mode = Mode::kReplace;
        return Mode::kReplace;
      case 'N':
        mode = Mode::kKeep;
        return Mode::kKeep;
      case 'r':
      case 'R':
        return Rename(output);
      default:
        PrintTo(stderr, "error: invalid response [%s]\n", Escaped(answer).c_str());
        return Mode::kAsk;
    }
  }

  Mode Rename(QNStorage& output) {
    std::string name;
    do {
      PrintTo(stderr, "new name: ");
      std::fflush(stderr);
      if (!ReadAnswer(name)) return EndOfAnswers();
    } while (name.empty());
    output.name = name.c_str();
    return Mode::kAsk;
  }

  Mode EndOfAnswers() {
    std::fputc('\n', stderr);
    mode = Mode::kKeepAndReport;
    return mode;
  }

  // The library creates no output for an entry whose storage object holds
  // an error.
  void Keep(QNEntry& entry, bool report) {
    entry.GetStorage()->status.SetError(QN_ILLEGAL_PARAMETER, "exists already; kept");
    kept.insert(&entry);
    if (report) reported.push_back(&entry);
  }

  Mode mode;
  JobMonitor& monitor;
  std::unordered_set<QNEntry*> kept;
  std::vector<QNEntry*> reported;
};

size_t CountMarked(QNEntryList& list) {
  size_t count = 0;
  for (QNEntry* entry = list.GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry()) {
    if (entry->GetMark()) ++count;
  }
  return count;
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
int16_t ExtractInParts(QNArchive& archive, QNEntryList& list, int16_t workers) {
  archive.SetWorkerCount(workers);
  if (CountMarked(list) <= static_cast<size_t>(kEntriesPerJob)) {
    // One job takes them all, under the marks as they are.
    archive.status.SetError(QN_SUCCESS);
    return archive.Extract(list);
  }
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

// ---------------------------------------------------------------- sinks

// A sink's buffer: the entry's size where that is smaller than the usual
// buffer, so that small entries each take a small block of memory.
uint16_t SinkBufferFor(int32_t size) {
  const int32_t kSmallest = 512;
  if (size < kSmallest) return kSmallest;
  return size < kLargeBufferSize ? static_cast<uint16_t>(size) : kLargeBufferSize;
}

// Every marked entry decompresses into a sink of its own name that passes
// the data on to standard output, which the library holds to the entry's
// size; the sink keeps that size to be compared with what it receives.
// False when memory ran out (said).
bool DecompressToStandardOutput(QNEntryList& list) {
  for (QNEntry* entry = list.GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry()) {
    if (!entry->GetMark()) continue;
    QNStorage* original = entry->GetStorage();
    auto* sink =
        new StandardOutputSink(original->name.GetSafeName(), SinkBufferFor(original->size));
    if (sink == nullptr) return OutOfMemory();
    sink->SetExpectedSize(original->size);
    sink->size = original->size;
    entry->SetStorage(sink);
    delete original;
  }
  return true;
}

// The sinks test's directory read made: each is to receive the size its
// entry's record declares.
void ExpectDeclaredSizes(QNEntryList& list) {
  for (QNEntry* entry = list.GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry()) {
    if (!entry->GetMark()) continue;
    CheckSink& sink = *static_cast<CheckSink*>(entry->GetStorage());
    sink.SetExpectedSize(sink.size);
  }
}

// Reports every marked entry whose sink failed or received another size
// than the directory declares, and with `verbose` names the others as OK.
// Returns how many failed; `checked`, where given, grows by the number of
// sinks looked at.
int ReportSinks(QNEntryList& list, bool verbose, int* checked = nullptr) {
  int bad = 0;
  for (QNEntry* entry = list.GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry()) {
    if (!entry->GetMark()) continue;
    if (checked != nullptr) ++*checked;
    CheckSink& sink = *static_cast<CheckSink*>(entry->GetStorage());
    const int32_t expected = sink.ExpectedSize();
    if (sink.status.GetStatusCode() >= 0 && expected >= 0 && sink.BytesReceived() != expected) {
      sink.status.SetError(QN_READ_ERROR, "size was supposed to be %ld, was %lld", (long)expected,
                           (long long)sink.BytesReceived());
    }
    if (sink.status.GetStatusCode() < 0) {
      PrintEntryStatus(sink.name.GetSafeName(), sink.status);
      ++bad;
    } else if (verbose) {
      Print("    testing: %-50s OK\n", Escaped(sink.name.GetSafeName()).c_str());
    }
  }
  return bad;
}

// True, with the failure printed, when the archive itself failed: its file,
// or a job failure that no entry accounts for.
bool ArchiveFailed(const OpenedArchive& opened, int16_t result, int entryFailures) {
  const bool fileFailed = opened.file->status.GetStatusCode() < 0;
  if (!fileFailed &&
      (result >= 0 || entryFailures > 0 || opened.archive->status.GetStatusCode() == QN_SUCCESS)) {
    return false;
  }
  PrintStatus(fileFailed ? opened.file->status : opened.archive->status);
  return true;
}

// extract -p: the data of the marked entries, one after the other, on
// standard output; directories have none.
int ExtractToStandardOutput(OpenedArchive& opened, int failed) {
  QNEntryList& list = *opened.list;
  for (QNEntry* entry = list.GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry()) {
    if (entry->GetMark() && NamesDirectory(*entry->GetStorage())) entry->ClearMark();
  }
  if (!DecompressToStandardOutput(list)) return kExitArchiveFailed;
  const int16_t result = ExtractInParts(*opened.archive, list, 1);
  if (Interruption() != 0) return kExitArchiveFailed;
  const int bad = ReportSinks(list, false);
  if (ArchiveFailed(opened, result, bad)) return kExitArchiveFailed;
  return failed + bad > 0 ? kExitEntriesFailed : kExitSuccess;
}

// Names the files kept because they existed, and how to choose otherwise.
void ReportKept(const OverwritePolicy& policy) {
  for (QNEntry* entry : policy.Reported())
    PrintTo(stderr, "qnzip: %s exists already; kept\n", Escaped(NameOf(*entry)).c_str());
  if (!policy.Reported().empty()) {
    PrintTo(stderr, "qnzip: -o replaces existing files, -n keeps them without a word\n");
  }
}

}  // namespace

// ---------------------------------------------------------------- commands

int RunExtract(const Options& options) {
  const bool toOutput = options.toStandardOutput;
  JobMonitor monitor(ShowBar(options) && !toOutput);
  ArchiveSource source(options.operands[0]);
  if (!source.Ready()) return kExitArchiveFailed;
  OpenedArchive opened(AbsolutePath(source.Path()), &monitor, DecompressTools());
  if (!ReadArchive(opened)) return kExitArchiveFailed;
  QNEntryList& list = *opened.list;
  int failed = SelectEntries(list, options.operands, 1, options.excluded) + opened.warnings;
  RefuseUndecodable(*opened.archive, list);  // reported with the other entry errors
  if (toOutput) {
    const int undecodable = ReportEntryErrors(list, monitor);
    return ExtractToStandardOutput(opened, failed + undecodable);
  }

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
  // Standard input holding the archive answers no questions.
  OverwritePolicy policy(options.overwrite, isatty(STDIN_FILENO) && !source.IsStandardInput(),
                         monitor);
  monitor.onExtractBegin = [&policy](QNEntry& entry) { policy.Begin(entry); };
  monitor.onExtractEnd = [&policy](QNEntry& entry) {
    policy.End(entry);
    RemovePartialOutput(entry);
  };
  int namesMadeSafe = 0;
  monitor.onNameMadeSafe = [&monitor, &namesMadeSafe](QNEntry& entry) {
    monitor.ClearLine();
    PrintTo(stderr, "qnzip: warning: %s: unsafe name; extracted as %s\n",
            Escaped(entry.GetDecodedName()).c_str(), Escaped(NameOf(entry)).c_str());
    ++namesMadeSafe;
  };

  opened.archive->SetExtractLinks(options.unsafeLinks ? 2 : 1);
  ExtractInParts(*opened.archive, list, WorkerCount(options));
  if (Interruption() != 0) return kExitArchiveFailed;
  const int entryErrors = ReportEntryErrors(list, monitor, true);
  failed += entryErrors;
  ReportKept(policy);
  failed += static_cast<int>(policy.Reported().size()) + namesMadeSafe;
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
      if (!entry->GetMark() || entry->GetStorage()->status.GetStatusCode() < 0) continue;
      Print("  %s: %s\n", policy.WasKept(entry) ? "kept" : "extracted",
            Escaped(NameOf(*entry)).c_str());
    }
  }
  return failed > 0 ? kExitEntriesFailed : kExitSuccess;
}

int RunTest(const Options& options) {
  JobMonitor monitor(ShowBar(options));
  ArchiveSource source(options.operands[0]);
  if (!source.Ready()) return kExitArchiveFailed;
  OpenedArchive opened(source.Path(), &monitor, TestTools());
  if (!ReadArchive(opened)) return kExitArchiveFailed;
  QNEntryList& list = *opened.list;
  int failed = SelectEntries(list, options.operands, 1, options.excluded) + opened.warnings;
  const int undecodable = RefuseUndecodable(*opened.archive, list);
  if (undecodable > 0) ReportEntryErrors(list, monitor);

  ExpectDeclaredSizes(list);
  const int16_t result = ExtractInParts(*opened.archive, list, WorkerCount(options));
  if (Interruption() != 0) return kExitArchiveFailed;
  monitor.ClearLine();
  int tested = undecodable;
  const int bad = undecodable + ReportSinks(list, options.verbose, &tested);
  if (ArchiveFailed(opened, result, bad)) return kExitArchiveFailed;
  failed += bad;
  if (!options.quiet) {
    const char* archive =
        source.IsStandardInput() ? "standard input" : options.operands[0].c_str();
    if (bad == 0) {
      Print("No errors detected in %d %s of %s.\n", tested, tested == 1 ? "entry" : "entries",
            archive);
    } else {
      Print("%d of %d %s of %s failed the test.\n", bad, tested, tested == 1 ? "entry" : "entries",
            archive);
    }
  }
  return failed > 0 ? kExitEntriesFailed : kExitSuccess;
}

}  // namespace qnzip
