#include "progress.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>

#include "output.h"
#include "quarnelite/archive.h"
#include "quarnelite/entry.h"
#include "quarnelite/storage.h"

namespace qnzip {

namespace {

volatile sig_atomic_t caughtSignal = 0;
volatile double caughtAt = 0;  // written by the handler alone
std::string committed;
// The files whose length or time changed while a job read them.
std::set<std::string> changedWhileRead;

double Now() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec + now.tv_nsec / 1e9;
}

// One sender may signal the process and its process group at once (timeout
// does, and so may a job control): a repeat within a quarter of a second is
// that same interruption. A later one ends the program at once.
void OnSignal(int signal) {
  const double now = Now();
  if (caughtSignal == 0) {
    caughtSignal = signal;
    caughtAt = now;
    return;
  }
  if (now - caughtAt < 0.25) return;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  sigaction(signal, &action, nullptr);
  raise(signal);  // delivered once the handler returns
}

int TerminalWidth() {
  winsize size;
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col >= 20) return size.ws_col;
  return 80;
}

std::string Rate(double bytesPerSecond) {
  const char* units[] = {"B/s", "KB/s", "MB/s", "GB/s"};
  int unit = 0;
  while (bytesPerSecond >= 1000 && unit < 3) {
    bytesPerSecond /= 1000;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", bytesPerSecond, units[unit]);
  return text;
}

}  // namespace

void CatchInterrupts() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnSignal;
  // The handlers never interrupt each other.
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP})
    sigaddset(&action.sa_mask, signal);
  // Restarted system calls: the library's file calls never see EINTR.
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGINT, SIGTERM, SIGHUP})
    sigaction(signal, &action, nullptr);
  // A file size limit then fails the write (EFBIG) instead of killing the
  // run, so that the file it cut short is removed.
  signal(SIGXFSZ, SIG_IGN);
}

void NoteCommitted(const std::string& archive) {
  committed = archive;
}

const std::string& Committed() {
  return committed;
}

bool ChangedWhileRead(const std::string& name) {
  return changedWhileRead.count(name) != 0;
}

bool AnyChangedWhileRead() {
  return !changedWhileRead.empty();
}

int Interruption() {
  return caughtSignal;
}

void DieOfInterruption() {
  const int signal = caughtSignal != 0 ? caughtSignal : SIGINT;
  std::fflush(stdout);
  std::fprintf(stderr, "qnzip: interrupted\n");
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  sigaction(signal, &action, nullptr);
  raise(signal);
  _exit(128 + signal);
}

JobMonitor::JobMonitor(bool bar)
    : QNMonitor(bar ? QN_MONITOR_JOB : QN_MONITOR_OBJECT),
      showBar(bar),
      lineDrawn(false),
      jobStarted(0),
      lastDrawn(0) {}

JobMonitor::~JobMonitor() {
  ClearLine();
}

void JobMonitor::Abort(QNStorage& storage) {
  if (storage.status.GetStatusCode() < 0) return;
  storage.status.SetError(QN_USER_ABORT, "interrupted by signal %d", (int)caughtSignal);
}

void JobMonitor::Progress(int32_t offset, QNStorage& storage) {
  if (caughtSignal != 0) Abort(storage);
  if (!showBar) return;
  QNMonitor::Progress(offset, storage);
  Draw(false);
}

// The storage a job reads from when the event arrives: the entry's data
// while compressing, the archive while extracting, the destination while
// copying (which the copy checks after every entry).
void JobMonitor::ArchiveOperation(QNArchiveOperation operation, QNArchive* archive,
                                  QNEntry* entry) {
  if (operation == QN_EXTRACT_BEGIN && onExtractBegin && entry != nullptr && caughtSignal == 0) {
    onExtractBegin(*entry);
  }
  switch (operation) {
    case QN_JOB_BEGIN:
      jobStarted = Now();
      break;
    case QN_INSERT_BEGIN:
    case QN_EXTRACT_BEGIN:
    case QN_COPY_BEGIN:
      if (caughtSignal != 0) {
        QNStorage* storage =
            operation == QN_INSERT_BEGIN ? entry->GetStorage() : archive->GetStorage();
        if (storage != nullptr) Abort(*storage);
      }
      if (showBar && entry != nullptr) {
        current = Escaped(displayName ? displayName(*entry)
                                      : std::string(entry->GetStorage() != nullptr
                                                        ? entry->GetStorage()->name.GetSafeName()
                                                        : ""));
        bytesSoFar = jobSoFar;
        Draw(false);
      }
      break;
    case QN_EXTRACT_END:
      if (onExtractEnd && entry != nullptr) onExtractEnd(*entry);
      break;
    case QN_NAME_MADE_SAFE:
      if (onNameMadeSafe && entry != nullptr) onNameMadeSafe(*entry);
      break;
    case QN_FILE_CHANGED:
      if (entry != nullptr && entry->GetStorage() != nullptr) {
        const std::string name = entry->GetStorage()->name.GetSafeName();
        ClearLine();
        PrintTo(stderr, "qnzip: %s changed while it was read\n", Escaped(name).c_str());
        changedWhileRead.insert(name);
      }
      break;
    case QN_JOB_END:
      ClearLine();
      break;
    default:
      break;
  }
}

// At most ten times a second: the bar, the entry's and the job's share, the
// speed, and as much of the entry's name as fits.
void JobMonitor::Draw(bool force) {
  const double now = Now();
  if (!force && now - lastDrawn < 0.1) return;
  lastDrawn = now;
  const int32_t entryBytes = bytesSoFar - jobSoFar;
  const int16_t entryPercent = objectSize > 0 ? Percentage(entryBytes, objectSize) : 100;
  const int16_t jobPercent = percentDone;
  const double elapsed = now - jobStarted;
  const std::string rate = elapsed > 0.05 ? Rate(bytesSoFar / elapsed) : std::string("");

  constexpr int kBarWidth = 20;
  const int filled = jobPercent > 0 ? (jobPercent > 100 ? 100 : jobPercent) * kBarWidth / 100 : 0;
  std::string line = "[" + std::string(filled, '#') + std::string(kBarWidth - filled, '.') + "]";
  char figures[64];
  std::snprintf(figures, sizeof figures, " %3d%% job %3d%% entry %10s  ",
                jobPercent < 0 ? 0 : (int)jobPercent,
                entryPercent < 0 ? 0 : (entryPercent > 100 ? 100 : (int)entryPercent),
                rate.c_str());
  line += figures;
  const size_t room = static_cast<size_t>(TerminalWidth() - 1);
  if (line.size() + 4 <= room) {
    const size_t left = room - line.size();
    line += current.size() <= left ? current : "..." + current.substr(current.size() - left + 3);
  }
  if (line.size() > room) line.resize(room);
  std::fprintf(stderr, "\r%s\033[K", line.c_str());
  std::fflush(stderr);
  lineDrawn = true;
}

void JobMonitor::ClearLine() {
  if (!lineDrawn) return;
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
  lineDrawn = false;
}

}  // namespace qnzip
