// create and append: the files the operands name become entries
// (add_files.cpp), compressed in jobs of at most kEntriesPerJob
// (compress_parts.cpp); a new archive is built beside its target and moved
// into place, an archive appended to is added to where it stands or, when
// entries are replaced, rebuilt beside it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "commands.h"
#include "create_append.h"
#include "jobs.h"
#include "output.h"
#include "progress.h"
#include "quarnelite/entry.h"
#include "storage_objects.h"

namespace qnzip {

namespace {

// What can be known of the archive before any file is looked for: its
// directory takes new files (the archive is written beside it and moved into
// place) and no directory stands under its name; an existing archive that is
// appended to may be written.
bool ArchiveCanBeWritten(const std::string& target, bool appending) {
  struct stat info;
  const bool exists = stat(target.c_str(), &info) == 0;
  int error = 0;
  if (exists && S_ISDIR(info.st_mode)) {
    error = EISDIR;
  } else if (access(appending ? target.c_str() : DirectoryOf(target).c_str(),
                    appending ? W_OK : W_OK | X_OK) != 0) {
    error = errno;
  }
  if (error == 0) return true;
  PrintTo(stderr, "qnzip: can't write %s: %s\n", target.c_str(), std::strerror(error));
  return false;
}

// A ZIP archive begins with a local header or, when empty, with its end
// record; one with data in front (a self-extractor) still ends with its end
// record: 22 bytes and a comment of up to 65,535.
bool HoldsZipSignature(int fd, off_t size) {
  const size_t kEndRecordSize = 22;
  const size_t kReach = kEndRecordSize + 65535;
  char head[4] = {};
  if (pread(fd, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head)) return false;
  if (std::memcmp(head, "PK\3\4", 4) == 0 || std::memcmp(head, "PK\5\6", 4) == 0) return true;
  const size_t span = static_cast<size_t>(size) < kReach ? static_cast<size_t>(size) : kReach;
  std::string tail(span, '\0');
  if (pread(fd, &tail[0], span, size - static_cast<off_t>(span)) != static_cast<ssize_t>(span)) {
    return false;
  }
  const size_t end = tail.rfind(std::string("PK\5\6", 4));
  return end != std::string::npos && end + kEndRecordSize <= span;
}

// create replaces an archive, never a file of other data (`qnzip create
// main.c *.c` would lose the source) unless told to; an empty file holds
// nothing to lose. True when the target may be replaced; else the reason
// is printed.
bool MayReplace(const std::string& target, const Options& options) {
  struct stat info;
  if (options.replaceAnyFile || stat(target.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
      info.st_size == 0) {
    return true;
  }
  const int fd = open(target.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    PrintTo(stderr,
            "qnzip: can't read %s to see whether it is a ZIP archive: %s; not replaced "
            "(--replace-any-file replaces it)\n",
            target.c_str(), std::strerror(errno));
    return false;
  }
  const bool archive = HoldsZipSignature(fd, info.st_size);
  close(fd);
  if (!archive) {
    PrintTo(stderr,
            "qnzip: %s is not a ZIP archive; not replaced (--replace-any-file replaces "
            "it)\n",
            target.c_str());
  }
  return archive;
}

void ListAdded(QNEntryList& list) {
  for (QNEntry* entry = list.GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry()) {
    if (!entry->GetMark()) continue;
    const int16_t ratio = entry->CompressionRatio();
    Print("  adding: %s (%s %d%%)\n", NameOf(*entry),
          entry->GetCompressor() != nullptr &&
                  entry->GetCompressor()->GetCompressionType() == QN_COMPRESSION_DEFLATE
              ? "deflated"
              : "stored",
          ratio < 0 ? 0 : 100 - ratio);
  }
}

// ---------------------------------------------------------------- finishing

// An archive for standard output is built in the temporary directory.
std::string OutputScratchTarget() {
  const char* directory = std::getenv("TMPDIR");
  return std::string(directory != nullptr && directory[0] == '/' ? directory : "/tmp") +
         "/qnzip-output.zip";
}

// Copies the finished archive to standard output; false, with the reason
// printed, when it cannot.
bool CopyToOutput(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    PrintTo(stderr, "qnzip: can't read %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  std::unique_ptr<char[]> block(new char[kLargeBufferSize]);
  bool copied = true;
  for (;;) {
    const ssize_t got = read(fd, block.get(), kLargeBufferSize);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      copied = got == 0;
      break;
    }
    for (ssize_t done = 0; copied && done < got;) {
      const ssize_t put = write(STDOUT_FILENO, block.get() + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      copied = put > 0;
      if (copied) done += put;
    }
    if (!copied) break;
  }
  if (!copied) {
    PrintTo(stderr, "qnzip: can't write the archive to standard output: %s\n",
            std::strerror(errno));
  }
  close(fd);
  return copied;
}

// Tests every entry of the new archive as the test command does.
bool TestsWell(const std::string& path) {
  Options test;
  test.command = "test";
  test.quiet = true;
  test.operands.push_back(path);
  return RunTest(test) == kExitSuccess;
}

// Removes the files that are now in the archive (-m): the entries that went
// in, the files up to date, then the directories walked that are left empty,
// deepest first. Returns the number that could not be removed.
int RemoveMoved(QNEntryList& list, const Found& found) {
  int kept = 0;
  auto remove = [&](const char* name) {
    const size_t length = std::strlen(name);
    if (length == 0 || name[length - 1] == '/') return;  // directories go last
    if (ChangedWhileRead(name)) {                        // its newer data is not in the archive
      PrintTo(stderr, "qnzip: %s changed while it was read; not removed\n", Escaped(name).c_str());
      ++kept;
      return;
    }
    if (unlink(name) != 0 && errno != ENOENT) {
      PrintTo(stderr, "qnzip: can't remove %s: %s\n", name, std::strerror(errno));
      ++kept;
    }
  };
  for (QNEntry* entry = list.GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry()) {
    if (entry->GetMark()) remove(NameOf(*entry));
  }
  for (const std::string& name : found.upToDate)
    remove(name.c_str());
  for (auto directory = found.directories.rbegin(); directory != found.directories.rend();
       ++directory) {
    rmdir(directory->c_str());  // one that still holds files stays
  }
  return kept;
}

// What Commit answers when a new archive for append lost the race for a
// name that stood free when the job began: another run made the archive
// meanwhile, so the files are appended to it instead.
constexpr int kArchiveAppeared = -1;

// Gives the new archive the target's name (see PlaceNewArchive); an append
// that finds the name taken after all answers kArchiveAppeared instead, so
// that its files are appended to what another run made there.
bool PlaceArchive(TemporaryFile& temporary, bool synced, const std::string& target,
                  const QNFile* old, bool appending, bool& appeared) {
  appeared = false;
  if (!appending || old != nullptr) return PlaceNewArchive(temporary, synced, target, old);
  const TemporaryFile::Placed placed = temporary.MoveToFreeName(target, synced);
  appeared = placed == TemporaryFile::Placed::kTaken;
  return placed == TemporaryFile::Placed::kPlaced;
}

// Gives a finished new archive its place: tested first with -T, then moved
// over the target (see PlaceArchive), or copied to standard output for '-';
// then -m removes the files (`synced`: the new archive is on the disk
// already). Returns the exit code, `failed` counting the entries that
// failed, or kArchiveAppeared.
int Commit(const Options& options, TemporaryFile& temporary, bool synced, const std::string& target,
           const QNFile* old, QNEntryList& list, const Found& found, int failed) {
  const bool toOutput = target == "-";
  if (options.testAfter && !TestsWell(temporary.Path())) {
    PrintTo(stderr, "qnzip: the test of the new archive failed; %s\n",
            toOutput ? "nothing was written to standard output"
                     : (target + " is left as it was").c_str());
    return kExitArchiveFailed;
  }
  if (Interruption() != 0) return kExitArchiveFailed;  // nothing has taken the name yet
  bool appeared = false;
  const bool placed = toOutput ? CopyToOutput(temporary.Path())
                               : PlaceArchive(temporary, synced, target, old,
                                              options.command == "append", appeared);
  if (appeared) return kArchiveAppeared;
  if (!placed) return kExitArchiveFailed;
  NoteCommitted(toOutput ? "standard output" : target);
  if (options.verbose) ListAdded(list);
  if (options.move) failed += RemoveMoved(list, found);
  return failed > 0 ? kExitEntriesFailed : kExitSuccess;
}

// Builds the new archive beside the target and moves it there. An archive
// that stands there is locked for the whole job, as every change locks it:
// an append that waits for the lock then finds the new archive under the
// name and adds to it, so nothing it reports is lost.
int WriteNewArchive(const Options& options, const std::string& target) {
  const bool toOutput = target == "-";
  if (toOutput && isatty(STDOUT_FILENO)) {
    PrintTo(stderr, "qnzip: won't write an archive to a terminal; redirect standard output\n");
    return kExitUsage;
  }
  if (!toOutput && !ArchiveCanBeWritten(target, false)) return kExitArchiveFailed;
  if (options.command == "create" && !toOutput && !MayReplace(target, options)) {
    return kExitArchiveFailed;
  }
  JobMonitor monitor(ShowBar(options));
  QNEntryList list(&monitor, CompressTools(options.level, WorkerCount(options)));
  Found found;
  int failed = AddFiles(list, options, target, found);
  if (failed < 0) return ExitOfAddFiles(failed);
  if (!FitsOneDirectory(CountStoredNames(list, options.junkPaths), target)) {
    return kExitArchiveFailed;
  }

  // An append makes the archive only where none stands: one that another
  // run made since the append looked is appended to.
  struct stat info;
  const bool replacing = !toOutput && stat(target.c_str(), &info) == 0;
  if (replacing && options.command == "append") return kArchiveAppeared;
  std::unique_ptr<LargeBufferFile> old(replacing ? new LargeBufferFile(target.c_str()) : nullptr);
  if (replacing && (!old || !LockForReplacement(*old))) return kExitArchiveFailed;
  const mode_t mode =
      replacing && stat(target.c_str(), &info) == 0 ? (info.st_mode & 07777) : NewFileMode();
  TemporaryFile temporary(toOutput ? OutputScratchTarget() : target);
  NewArchiveFile file(temporary.Path().c_str(), mode);
  QNPkArchive archive(file);
  SetInsertOptions(archive, options);
  if (options.commentGiven) archive.SetComment(options.comment.c_str());

  int parts = 0;
  const JobEnd end = CompressInParts(archive, list, monitor, failed, options, false, parts);
  if (end != JobEnd::kComplete) return kExitArchiveFailed;
  // Every file failed: no empty archive takes the name (nor an old one's place).
  if (list.GetFirstEntry() == nullptr) {
    Warn("nothing to add to %s", target);
    return kExitEntriesFailed;
  }
  failed += ReportDuplicates(list, monitor, "a second file of this name in the archive; left out");
  return Commit(options, temporary, file.SyncedWhenNamed(), target, old.get(), list, found, failed);
}

// The number of entries in an archive; -1 when it cannot be read (the
// reason is printed).
long EntriesIn(const std::string& name) {
  OpenedArchive opened(name, nullptr, NameTools());
  if (!ReadArchive(opened)) return -1;
  return CountAll(*opened.list);
}

// ---------------------------------------------------------------- appending

// The name an entry gets in the archive: its path goes with -j.
std::string StoredNameOf(const QNEntry& entry, bool junkPaths) {
  JobNames names{junkPaths, {}};
  names.Add(NameOf(entry));
  return *names.seen.begin();
}

// The time an old entry keeps of its file, in seconds since 1970, and how
// far off it may be (a DOS time stamp keeps even seconds only).
time_t ArchivedTime(const QNStorage& storage, time_t& slack) {
  slack = 0;
  if (storage.HasExactTime()) return static_cast<time_t>(storage.exactTime);
  slack = 2;
  struct tm calendar;
  storage.timeDate.GetTimeDate(&calendar);
  calendar.tm_isdst = -1;
  return mktime(&calendar);
}

// True when the file of a new entry differs from the old entry of its
// name: newer than the entry's time, or of another size. A directory entry
// never does.
bool ChangedSince(const QNEntry& entry, const QNStorage& archived, bool storeLinks) {
  const char* name = NameOf(entry);
  const size_t length = std::strlen(name);
  if (length > 0 && name[length - 1] == '/') return false;
  struct stat info;
  if ((storeLinks ? lstat(name, &info) : stat(name, &info)) != 0) return true;
  time_t slack = 0;
  const time_t when = ArchivedTime(archived, slack);
  return info.st_mtime > when + slack || static_cast<int64_t>(info.st_size) != archived.size;
}

// What append makes of the new files against the old entries: unchanged
// files are up to date and dropped; changed ones replace their entries
// (their old entries are unmarked) with -u and -f, else are reported and
// dropped; new names are dropped with -f. Returns the number reported;
// `replaced` counts the entries replaced.
int Compare(QNEntryList& list, QNEntryList& old, const Options& options, Found& found,
            int& replaced) {
  std::unordered_map<std::string, std::vector<QNEntry*>> archived;
  for (QNEntry* entry = old.GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry())
    archived[NameOf(*entry)].push_back(entry);
  int reported = 0;
  replaced = 0;
  for (QNEntry* entry = list.GetFirstEntry(); entry != nullptr;) {
    QNEntry* next = entry->GetNextEntry();
    const auto same = archived.find(StoredNameOf(*entry, options.junkPaths));
    bool keep = same == archived.end() ? !options.freshen : false;
    if (same != archived.end()) {
      const QNStorage& last = *same->second.back()->GetStorage();
      if (!ChangedSince(*entry, last, options.storeLinks)) {
        found.upToDate.push_back(NameOf(*entry));
        if (options.verbose) Print("  up to date: %s\n", NameOf(*entry));
      } else if (options.update || options.freshen) {
        for (QNEntry* replacedEntry : same->second)
          replacedEntry->ClearMark();
        ++replaced;
        keep = true;
      } else {
        Warn("%s: changed since it was archived; not replaced (-u replaces it)", NameOf(*entry));
        ++reported;
      }
    }
    if (!keep) delete entry;
    entry = next;
  }
  return reported;
}

// Adds the list to the archive where it stands: the library's own append,
// which keeps the archive as it was when it stops.
int AppendInPlace(const Options& options, const std::string& target, QNEntryList& list,
                  JobMonitor& monitor, const Found& found, int failed) {
  // One job refuses a directory that would grow too large by itself; parts
  // are checked before the first of them goes in.
  const int32_t adding = CountAll(list);
  if (adding > kEntriesPerJob) {
    const long present = EntriesIn(target);
    if (present < 0) return kExitArchiveFailed;
    if (!FitsOneDirectory(present + adding, target)) return kExitArchiveFailed;
  }
  LargeBufferFile file(target.c_str());
  QNPkArchive archive(file);
  SetInsertOptions(archive, options);
  int parts = 0;
  const JobEnd end = CompressInParts(archive, list, monitor, failed, options, true, parts);
  if (end != JobEnd::kComplete) {
    if (parts > 0) {
      PrintTo(stderr, "qnzip: part of the entries were added to %s before the job stopped\n",
              target.c_str());
    }
    return kExitArchiveFailed;
  }
  NoteCommitted(target);
  failed += ReportDuplicates(list, monitor, "already in the archive; not added");
  if (options.verbose) ListAdded(list);
  if (options.commentGiven && SetArchiveComment(target, options.comment) != kExitSuccess) {
    PrintTo(stderr, "qnzip: the entries were added to %s, but its comment could not be written\n",
            target.c_str());
    return kExitEntriesFailed;
  }
  if (options.move) failed += RemoveMoved(list, found);
  return failed > 0 ? kExitEntriesFailed : kExitSuccess;
}

// Builds the changed archive beside the old one, which stays locked: the
// old entries that stay are copied unchanged, the new files compressed
// after them; the result is tested with -T and takes the archive's name
// only when complete.
int Rebuild(const Options& options, const std::string& target, OpenedArchive& old,
            QNEntryList& list, JobMonitor& monitor, const Found& found, int failed) {
  int32_t kept = 0;
  for (QNEntry* entry = old.list->GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry())
    kept += entry->GetMark() ? 1 : 0;
  if (kept > kEntriesPerJob) {
    PrintTo(stderr, "qnzip: %s holds more than %ld entries: qnzip replaces entries and tests "
            "archives before they change only up to that many\n", target.c_str(),
            (long)kEntriesPerJob);
    return kExitArchiveFailed;
  }
  if (!FitsOneDirectory(kept + CountAll(list), target)) return kExitArchiveFailed;
  struct stat info;
  const mode_t mode = stat(target.c_str(), &info) == 0 ? (info.st_mode & 07777) : NewFileMode();
  TemporaryFile temporary(target);
  NewArchiveFile file(temporary.Path().c_str(), mode);
  QNPkArchive archive(file);
  SetInsertOptions(archive, options);
  archive.SetComment(options.commentGiven ? options.comment.c_str() : old.archive->GetComment());
  if (archive.Create(*old.archive, *old.list) < 0) {
    monitor.ClearLine();
    PrintStatus(archive.status);
    return kExitArchiveFailed;
  }
  if (list.GetFirstEntry() != nullptr) {
    int parts = 0;
    const JobEnd end = CompressInParts(archive, list, monitor, failed, options, true, parts);
    if (end != JobEnd::kComplete) return kExitArchiveFailed;
  }
  failed += ReportDuplicates(list, monitor, "already in the archive; not added");
  return Commit(options, temporary, file.SyncedWhenNamed(), target, old.file.get(), list, found,
                failed);
}

}  // namespace

// ---------------------------------------------------------------- commands

int RunCreate(const Options& options) {
  return WriteNewArchive(options, options.operands[0]);
}

int RunAppend(const Options& options) {
  const std::string& target = options.operands[0];
  struct stat info;
  if (stat(target.c_str(), &info) != 0 && errno == ENOENT) {
    if (options.freshen) {
      Warn("%s: no such archive; nothing to freshen", target);
      return kExitArchiveFailed;
    }
    const int made = WriteNewArchive(options, target);
    if (made != kArchiveAppeared) return made;
  }

  if (!ArchiveCanBeWritten(target, true)) return kExitArchiveFailed;
  JobMonitor monitor(ShowBar(options));
  QNEntryList list(&monitor, CompressTools(options.level, WorkerCount(options)));
  Found found;
  int failed = AddFiles(list, options, target, found);
  if (failed < 0) return ExitOfAddFiles(failed);

  // The old entries are compared and, when some are replaced, copied under
  // the lock, so that nobody changes them in between.
  auto old = std::make_unique<OpenedArchive>(target, nullptr, NameTools(), Access::kWrite);
  if (old->file && !LockForChange(*old->file)) return kExitArchiveFailed;
  if (!ReadArchive(*old)) return kExitArchiveFailed;
  int replaced = 0;
  const int changed = Compare(list, *old->list, options, found, replaced);
  failed += changed;
  if (list.GetFirstEntry() == nullptr && !options.commentGiven) {
    if (!options.quiet && changed == 0) Print("%s is up to date\n", target.c_str());
    if (options.move) failed += RemoveMoved(list, found);
    return failed > 0 ? kExitEntriesFailed : kExitSuccess;
  }
  if (replaced > 0 || options.testAfter) {
    return Rebuild(options, target, *old, list, monitor, found, failed);
  }
  old.reset();  // the library's append takes the lock itself
  if (list.GetFirstEntry() == nullptr) {
    if (SetArchiveComment(target, options.comment) != kExitSuccess) return kExitArchiveFailed;
    return failed > 0 ? kExitEntriesFailed : kExitSuccess;
  }
  return AppendInPlace(options, target, list, monitor, found, failed);
}

}  // namespace qnzip
