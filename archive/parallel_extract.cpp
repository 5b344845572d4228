// QNArchive's Extract with worker threads (SetWorkerCount): workers take
// batches of consecutive entries, read their local records where the format
// allows, and inflate each through their own clone of the archive's storage
// object; a disk file is written without a name and takes it at its entry's
// turn on the calling thread, after the entry's QN_EXTRACT_BEGIN, as the job
// without workers would create it then: a file standing under the name is
// replaced by a rename once the new one is synced, and never by data that
// could not be decoded whole. The calling thread replays the
// events and progress figures in list order.
#include <atomic>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "archive/default_monitor.h"
#include "archive/disk_file.h"
#include "archive/entry_counts.h"
#include "archive/worker_pool.h"
#include "foundation/path.h"
#include "host/files.h"
#include "quarnelite/archive.h"
#include "quarnelite/engine.h"
#include "quarnelite/entry.h"
#include "quarnelite/file.h"
#include "quarnelite/monitor.h"
#include "quarnelite/storage.h"

using qn::DiskFileOf;
using qn::NamesDirectory;
using qn::ProgressRecorder;
using qn::WindowOf;
using qn::WorkerPool;

namespace {

// Files replaced by Extract's names go to a worker to be closed this many
// at a time.
const size_t kReplacedPerClosing = 32;

// An Extract entry on a worker holds its disk file open until its turn: the
// window's batches together hold at most a quarter of the descriptors the
// process may open, and at most kHeldFiles. Other outputs hold none, and
// their batches are bounded by their weight alone.
size_t HeldFilesPerBatch(size_t window) {
  const int kHeldFiles = 1024;
  const int quarter = qn::OpenDescriptorLimit() / 4;
  const size_t held = static_cast<size_t>(quarter < kHeldFiles ? quarter : kHeldFiles);
  return held / window > 0 ? held / window : 1;
}

}  // namespace

// What a worker leaves for an entry's turn beyond the common case: made
// only for a disk file held for its turn or a reader that failed, so that
// the many entries of a job into sinks or memory need no more than their
// small job records.
struct ExtractOutcome {
  // The archive's status when its reader failed.
  QNStatus readerStatus;
  // A held disk file's status meanwhile (its output shows the status it
  // had before) and the name the worker checked.
  QNStatus outputStatus;
  std::string heldName;
};

struct QNArchive::ExtractJob {
  QNArchive* archive;
  QNEntry* entry;
  // Inflated by a worker from dataStart; else ExtractEntry does it in turn.
  bool onWorker = false;
  // The worker reads the local record itself and sets dataStart.
  bool headerOnWorker = false;
  // Waits for every entry before it and holds back every entry after it.
  bool barrier = false;
  // Set by the worker: it left the entry to its turn (ExtractEntry then does
  // it all, as without workers); it created an output other than a disk
  // file.
  bool inTurn = false;
  bool created = false;
  int32_t dataStart = 0;
  uint32_t crc32 = 0;  // of what a held file received
  size_t batch = 0;
  // The progress figures the worker's reader reported for this entry: a
  // run of its batch's recorder.
  ProgressRecorder* progress = nullptr;
  uint32_t firstOffset = 0;
  uint32_t offsetCount = 0;
  // A disk file output holds its data in a file without a name until the
  // entry's turn.
  QNFile* held = nullptr;
  // What the held file's name replaced, open until a worker closes it.
  int replaced = -1;
  // The held file was synced on the worker, for the file it is to replace.
  bool synced = false;
  std::unique_ptr<ExtractOutcome> outcome;

  ExtractOutcome& Outcome() {
    if (!outcome) outcome.reset(new ExtractOutcome);
    return *outcome;
  }
  int16_t ReaderCode() const { return outcome ? outcome->readerStatus.GetStatusCode() : 0; }
};

// Consecutive entries one worker extracts in turn; those not on a worker
// are left to the calling thread.
struct QNArchive::ExtractBatch {
  ExtractBatch(ExtractJob* f, size_t c) : first(f), count(c) {}
  ExtractJob* first;
  size_t count;
  // The progress its entries' reader reported, one run per entry.
  ProgressRecorder progress;
  // Files the calling thread's names replaced, kept open: the worker's
  // close frees their blocks (a batch of these holds no entries).
  std::vector<int> replaced;
  bool closed = false;
};

namespace {

struct ExtractContext {
  QNStorage* archiveStorage;
  std::atomic<bool> stopped{false};
  // Set once a held file replaced one that stood under its name: the job
  // goes over files that exist, and workers sync the files they hold where
  // a file stands under the name, many at once, instead of the calling
  // thread one at a time at their turns. Never set for new names, which
  // need no sync and no look-up.
  std::atomic<bool> replacing{false};
  // One reader per slot, each made and used by its own thread.
  std::vector<QNStorage*> readers;
};

QNStorage* ReaderOf(ExtractContext& context, int slot) {
  QNStorage*& reader = context.readers[static_cast<size_t>(slot)];
  if (reader != nullptr) return reader;
  QNStorage& archive = *context.archiveStorage;
  reader = archive.Clone(archive.name.GetSafeName(), QN_STORAGE_FILE);
  if (reader != nullptr) reader->Open();
  return reader;
}

bool IsLink(const QNStorage& output) {
  return (output.unixMode & 0170000) == 0120000;
}

// What a batch holds: an entry's compressed data, and at least the cost of
// creating its output.
int32_t WeightOf(const QNEntry& entry) {
  const int32_t size = entry.GetCompressedSize();
  return size > QNArchive::kExtractEntryWeight ? size : QNArchive::kExtractEntryWeight;
}

}  // namespace

// Few or tiny entries: handing them over would cost more than it gains.
bool QNArchive::WorthWorkers(QNEntryList& list) const {
  int64_t weight = 0;
  for (QNEntry* entry = list.GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry()) {
    if (entry->GetMark()) weight += WeightOf(*entry);
    if (weight >= 2 * int64_t{kExtractBatchBytes}) return true;
  }
  return false;
}

void QNArchive::ExtractOnWorker(void* argument, void* batchArgument, int slot) {
  auto& context = *static_cast<ExtractContext*>(argument);
  auto& batch = *static_cast<ExtractBatch*>(batchArgument);
  CloseReplacedFiles(batch);
  for (size_t i = 0; i < batch.count; ++i) {
    ExtractJob& job = batch.first[i];
    if (!job.onWorker) continue;
    if (context.stopped.load()) return;
    QNStorage* reader = ReaderOf(context, slot);
    if (reader == nullptr) {
      job.Outcome().readerStatus.SetError(QN_CANT_CREATE_STORAGE_OBJECT, "No reader for %s",
                                          context.archiveStorage->name.GetSafeName());
      return;
    }
    job.archive->ExtractWith(*reader, job);
    if (context.replacing.load(std::memory_order_relaxed)) SyncForReplacement(job);
    // The job stops at this entry: the reader is of no more use.
    if (job.ReaderCode() < 0) return;
  }
}

// A look-up by name is only a hint: the naming syncs whatever was not.
void QNArchive::SyncForReplacement(ExtractJob& job) {
  if (job.held == nullptr) return;
  qn::FileStatus standing;
  if (qn::StatusOfLink(job.outcome->heldName.c_str(), &standing) != 0) return;
  job.synced = qn::SyncFile(job.held->handle) == 0;
}

void QNArchive::CloseReplacedFiles(ExtractBatch& batch) {
  if (batch.closed) return;
  for (int fd : batch.replaced) qn::CloseFile(fd);
  batch.closed = true;
}

// Whatever the worker finds wrong with the entry's record or name is left to
// the entry's turn, where ExtractEntry meets it again as without workers:
// the monitor hears of nothing before the entry's event.
void QNArchive::ExtractWith(QNStorage& reader, ExtractJob& job) {
  QNEntry& entry = *job.entry;
  QNStorage& output = *entry.GetStorage();
  const QNStatus before = output.status;
  if (reader.status.GetStatusCode() >= 0) {
    reader.SeekForReading(job.headerOnWorker ? entry.GetCompressedPosition() : job.dataStart);
  }
  if (job.headerOnWorker && reader.status.GetStatusCode() >= 0) {
    PreDecompressFrom(reader, entry);
    job.dataStart = reader.Tell();
  }
  if (reader.status.GetStatusCode() < 0) {
    job.Outcome().readerStatus = reader.status;
    return;
  }
  if (job.headerOnWorker && (output.status.GetStatusCode() < 0 || RefuseOnWorker(entry) < 0)) {
    output.status = before;
    job.inTurn = true;
    return;
  }
  std::vector<int32_t>& offsets = job.progress->offsets;
  job.firstOffset = static_cast<uint32_t>(offsets.size());
  reader.monitor = job.progress;
  QNFile* file = DiskFileOf(&output);
  if (file != nullptr) {
    const int32_t size = output.size;
    ExtractOutcome& outcome = job.Outcome();
    if (InflateIntoHeldFile(reader, entry, *file, job.crc32)) {
      job.held = file;
      outcome.heldName = output.name.GetSafeName();
    } else {
      job.inTurn = true;
      offsets.resize(job.firstOffset);
    }
    outcome.outputStatus = output.status;
    output.status = before;
    output.size = size;
  } else {
    job.created = true;
    InflateEntry(reader, entry);
  }
  reader.monitor = nullptr;
  job.offsetCount = static_cast<uint32_t>(offsets.size() - job.firstOffset);
  if (reader.status.GetStatusCode() < 0) job.Outcome().readerStatus = reader.status;
}

namespace {

// The name's components without empty and "." ones, joined by '/': what it
// makes on the disk.
std::string PlainName(const char* name) {
  std::string plain = qn::IsSeparator(name[0]) ? "/" : "";
  const char* start = name;
  for (const char* c = name;; ++c) {
    if (*c != '\0' && !qn::IsSeparator(*c)) continue;
    const size_t length = static_cast<size_t>(c - start);
    if (length > 0 && !(length == 1 && *start == '.')) {
      if (!plain.empty() && plain.back() != '/') plain += '/';
      plain.append(start, length);
    }
    if (*c == '\0') return plain;
    start = c + 1;
  }
}

// The names the entries so far make: files, and directories (those of
// directory entries and every directory on a path).
class NamesMade {
 public:
  explicit NamesMade(size_t names) { files.reserve(names); }

  // Adds the name; true when it meets one made before as something else: a
  // file where a directory belongs or the other way round, or a file again.
  // The file's own look-up and its insertion are one step.
  bool Add(const std::string& name, bool directory) {
    bool meets = false;
    for (size_t cut = name.find('/', 1); cut != std::string::npos; cut = name.find('/', cut + 1)) {
      if (files.count(name.substr(0, cut)) != 0) meets = true;
    }
    if (directory) {
      meets = meets || files.count(name) != 0;
      directories.insert(name);
    } else {
      meets = !files.insert(name).second || meets || directories.count(name) != 0;
    }
    // The directories of a path come in from the innermost: one already
    // known has its own parents known too, and a tree's many files share
    // them.
    for (size_t cut = name.rfind('/'); cut != std::string::npos && cut > 0;
         cut = name.rfind('/', cut - 1)) {
      if (!directories.insert(name.substr(0, cut)).second) break;
    }
    return meets;
  }

 private:
  std::unordered_set<std::string> files;
  std::unordered_set<std::string> directories;
};

}  // namespace

// Links made as links, a name that repeats an earlier one, and a name that
// meets an earlier one as a file where the other has a directory ('a' and
// 'a/b', in either order) wait for the entries before them: the sequential
// order decides what they meet. Outputs that are not disk files (memory,
// a test's checking sinks) make no names and never wait.
void QNArchive::MarkBarriers(ExtractJob* jobs, size_t count) const {
  NamesMade made(count);
  for (size_t i = 0; i < count; ++i) {
    QNStorage* output = jobs[i].entry->GetStorage();
    if (DiskFileOf(output) == nullptr) continue;
    const bool meets = made.Add(PlainName(output->name.GetSafeName()), NamesDirectory(*output));
    jobs[i].barrier = meets || (extractLinks != 0 && IsLink(*output));
  }
}

// Where the format reads its local records on workers, the calling thread
// only looks at the entry; else it steps to the data as ExtractEntry does.
void QNArchive::ClassifyExtractJob(ExtractJob& job, bool headersOnWorkers) {
  // An entry cut into segments is inflated by workers of its own, from the
  // calling thread at its turn.
  if (job.barrier || job.entry->GetSegments().GetCount() > 1) return;
  if (headersOnWorkers) {
    job.headerOnWorker = job.onWorker = MayInflate(*job.entry);
    return;
  }
  job.onWorker = ReadyToInflate(*job.entry);
  if (job.onWorker) job.dataStart = storage->Tell();
}

int16_t QNArchive::ExtractInParallel(QNEntryList& list, int16_t& count) {
  std::vector<ExtractJob> jobs(static_cast<size_t>(qn::CountMarkedEntries(list)));
  size_t total = 0;
  for (QNEntry* entry = list.GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry()) {
    if (stripOnExtract && entry->GetStorage() != nullptr) entry->GetStorage()->name.StripPath();
    if (!entry->GetMark()) continue;
    jobs[total].archive = this;
    jobs[total++].entry = entry;
  }
  MarkBarriers(jobs.data(), total);
  const bool headersOnWorkers = PreDecompressesOnWorkers();
  ExtractContext context;
  context.archiveStorage = storage;
  context.readers.assign(static_cast<size_t>(workerCount) + 1, nullptr);
  const size_t window = static_cast<size_t>(WindowOf(workerCount));
  const size_t heldFilesPerBatch = HeldFilesPerBatch(window);
  // Never more batches than entries: the batches stay where they are.
  std::deque<ExtractBatch> batches;
  // Files replaced, handed to the workers a few at a time to be closed;
  // a deque keeps those handed out where they are.
  std::deque<ExtractBatch> closings;
  std::vector<int> replaced;
  size_t next = 0;
  {
    WorkerPool pool(ExtractOnWorker, &context, workerCount);
    // Before every entry still pending: the files stay open until then.
    auto handOverReplaced = [&] {
      if (replaced.empty()) return;
      closings.emplace_back(nullptr, 0);
      closings.back().replaced.swap(replaced);
      pool.SubmitFirst(&closings.back());
    };
    size_t classified = 0;
    size_t waited = 0;  // batches before this one are done
    bool queueClosed = false;
    for (; next < total; ++next) {
      while (classified < total && batches.size() - waited < window) {
        // A barrier is taken alone at its turn, and holds back the rest.
        if (jobs[classified].barrier) {
          if (classified == next) ++classified;
          break;
        }
        batches.emplace_back(&jobs[classified], 0);
        ExtractBatch& batch = batches.back();
        int64_t weight = 0;
        size_t heldFiles = 0;
        while (classified < total && !jobs[classified].barrier && weight < kExtractBatchBytes &&
               heldFiles < heldFilesPerBatch) {
          ExtractJob& job = jobs[classified++];
          ++batch.count;
          ClassifyExtractJob(job, headersOnWorkers);
          if (!job.onWorker) continue;
          job.batch = batches.size() - 1;
          job.progress = &batch.progress;
          weight += WeightOf(*job.entry);
          if (DiskFileOf(job.entry->GetStorage()) != nullptr) ++heldFiles;
        }
        if (weight > 0) {
          pool.Submit(&batch);
        } else {
          batches.pop_back();
        }
      }
      // Every batch is handed in: the workers end as they run out of them.
      if (classified == total && !queueClosed) {
        pool.CloseQueue();
        queueClosed = true;
      }
      ExtractJob& job = jobs[next];
      if (job.onWorker && job.batch >= waited) {
        pool.WaitFor(&batches[job.batch]);
        waited = job.batch + 1;
      }
      ++count;
      Report(list, QN_EXTRACT_BEGIN, job.entry);
      if (job.entry->NameWasMadeSafe()) Report(list, QN_NAME_MADE_SAFE, job.entry);
      const int16_t finished = FinishExtractJob(list, job);
      if (job.replaced != -1) {
        context.replacing.store(true, std::memory_order_relaxed);
        replaced.push_back(job.replaced);
        if (replaced.size() >= kReplacedPerClosing) handOverReplaced();
      }
      if (finished < 0) {
        context.stopped.store(true);
        break;
      }
      Report(list, QN_EXTRACT_END, job.entry);
    }
    handOverReplaced();
  }
  // Where no worker could start, or none was left, the calling thread
  // closes them.
  for (ExtractBatch& closing : closings) CloseReplacedFiles(closing);
  for (QNStorage* reader : context.readers) delete reader;
  // Files of entries whose turn never came: they go without ever having a
  // name, and a file that stood under it before stays as it was.
  for (ExtractJob& job : jobs) DropHeldFile(job);
  if (next >= total) return status.GetStatusCode();
  // Outputs of entries the monitor never heard of: the job stopped before.
  if (!jobs[next].onWorker || !jobs[next].created) ++next;
  for (size_t later = next; later < total; ++later) {
    if (jobs[later].created) RemoveUnannouncedOutput(*jobs[later].entry);
  }
  return status.GetStatusCode();
}

// The entry's turn on the calling thread: the events, progress and checks
// ExtractEntry gives, around what the worker did. A negative result stops
// the job.
int16_t QNArchive::FinishExtractJob(QNEntryList& list, ExtractJob& job) {
  QNEntry& entry = *job.entry;
  if (!job.onWorker || job.inTurn) return ExtractEntry(list, entry);
  // Stopped by the monitor at the event: the entry is not to be made.
  if (storage->status.GetStatusCode() < 0) return TakeStorageStatus();
  if (job.ReaderCode() < 0) {
    status = job.outcome->readerStatus;
    return status.GetStatusCode();
  }
  QNStorage* output = entry.GetStorage();
  if (job.held != nullptr && output != job.held) {
    // The monitor gave the entry another object at the event; the one held
    // drops its file when it is closed or deleted.
    job.held = nullptr;
    return ExtractEntry(list, entry);
  }
  // Refused by the monitor at the event (an error on its output), or given
  // a name that must be refused: the held file goes unnamed.
  bool refused =
      job.held != nullptr &&
      (output->status.GetStatusCode() < 0 ||
       (job.outcome->heldName != output->name.GetSafeName() && RefuseUnsafeName(entry) < 0));
  if (refused) DropHeldFile(job);
  // Data that could not be decoded or written whole must not replace a file
  // standing under the name: the entry goes as without workers, which keeps
  // that file and leaves a new name what it leaves.
  if (job.held != nullptr && (entry.GetDecompressor()->status.GetStatusCode() < 0 ||
                              job.outcome->outputStatus.GetStatusCode() < 0)) {
    DropHeldFile(job);
    return ExtractEntry(list, entry);
  }
  bool named = false;
  if (job.held != nullptr) {
    QNFile& file = *job.held;
    job.held = nullptr;
    const HeldName naming =
        NameHeldFile(entry, file, job.outcome->outputStatus, job.crc32, job.replaced, job.synced);
    if (naming == HeldName::kNotNamed) return ExtractEntry(list, entry);
    refused = naming == HeldName::kRefused;
    named = naming == HeldName::kNamed;
  }
  QNMonitor* monitor = qn::JobMonitor(list);
  if (monitor != nullptr) {
    monitor->objectStart = job.dataStart;
    monitor->objectSize = entry.GetCompressedSize();
  }
  storage->monitor = monitor;
  if (!refused) {
    // The worker's reader loads whole blocks from wherever it starts: its
    // offsets are held to the entry's data, as the job's figures count.
    const int32_t end = job.dataStart + entry.GetCompressedSize();
    int32_t* offsets = job.progress->offsets.data() + job.firstOffset;
    for (uint32_t i = 0; i < job.offsetCount; ++i) {
      offsets[i] = offsets[i] < job.dataStart ? job.dataStart : offsets[i] > end ? end : offsets[i];
    }
    // A monitor that stops the job here stops it after this entry: a file
    // already named is whole, and its entry keeps its own outcome.
    const int16_t replayed = ReplayProgress(list, *storage, offsets, job.offsetCount);
    if (replayed < 0 && !named && output->status.GetStatusCode() >= 0) {
      output->status = storage->status;
    }
    PostDecompress(entry);
  }
  if (job.headerOnWorker) {
    // The storage is never read here: the figure its YieldTime would give,
    // at the entry's end, is replayed instead.
    const int32_t end = job.dataStart + (refused ? 0 : entry.GetCompressedSize());
    ReplayProgress(list, *storage, &end, 1);
    storage->monitor = nullptr;
  } else {
    storage->SeekForReading(job.dataStart + entry.GetCompressedSize());
  }
  storage->YieldTime();
  if (monitor != nullptr)
    monitor->jobSoFar = qn::AddJobBytes(monitor->jobSoFar, entry.GetCompressedSize());
  storage->monitor = nullptr;
  return QN_SUCCESS;
}

void QNArchive::DropHeldFile(ExtractJob& job) {
  if (job.held == nullptr) return;
  job.held->Close();
  job.held->holdUnnamed = 0;
  job.held = nullptr;
}

void QNArchive::RemoveUnannouncedOutput(QNEntry& entry) {
  QNStorage* output = entry.GetStorage();
  if (output == nullptr) return;
  QNFile* file = DiskFileOf(output);
  if (file == nullptr) {
    output->Delete();
    return;
  }
  const int16_t confined = file->confineToCurrentDirectory;
  file->confineToCurrentDirectory = 1;
  file->Delete();
  file->confineToCurrentDirectory = confined;
}
