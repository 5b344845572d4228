// QNArchive's jobs with worker threads (SetWorkerCount): Create and Append
// deflate entries on workers into memory while the calling thread writes
// them in list order; Extract inflates entries on workers, each reading the
// archive through its own clone of the archive's storage object.
//
// The calling thread keeps everything the job without workers does in list
// order: the format's hooks, the archive's storage, the events and progress
// figures (a worker's storage reports to a recorder, replayed afterwards),
// the status scan. A worker touches only the entries handed to it, and an
// entry is back in the calling thread's hands once its job is done. A window
// of workers + 4 jobs keeps memory bounded. Extract hands its workers
// batches of consecutive entries, so that many small entries cost one
// hand-off per batch, and, for a format that can, the workers read the
// local records too: the calling thread then only replays the events.
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "archive/default_monitor.h"
#include "archive/entry_counts.h"
#include "archive/input_file.h"
#include "foundation/path.h"
#include "host/files.h"
#include "host/threads.h"
#include "quarnelite/archive.h"
#include "quarnelite/engine.h"
#include "quarnelite/entry.h"
#include "quarnelite/file.h"
#include "quarnelite/memory.h"
#include "quarnelite/monitor.h"
#include "quarnelite/storage.h"

namespace {

// Keeps the offsets a storage object reports while a worker uses it.
class ProgressRecorder : public QNMonitor {
 public:
  ProgressRecorder() : QNMonitor(QN_MONITOR_OBJECT) {}
  std::vector<int32_t> offsets;

 protected:
  void Progress(int32_t offset, QNStorage&) override { offsets.push_back(offset); }
};

// Workers taking jobs in the order they were handed in. The calling thread
// waits for one job at a time; a job no worker has taken yet it runs
// itself, so that the job goes on even where no thread could be started.
class WorkerPool {
 public:
  // `work(context, job, slot)`: slot 0 is the calling thread, 1... the
  // workers, so that a worker can keep state of its own.
  using Work = void (*)(void* context, void* job, int slot);
  WorkerPool(Work work, void* context, int workers) : work_(work), context_(context) {
    for (int slot = 1; slot <= workers; ++slot) {
      Start* start = new Start{this, slot};
      qn::HostThread thread;
      if (start == nullptr || qn::StartThread(&thread, Run, start) != 0) {
        delete start;
        break;
      }
      threads_.push_back(thread);
    }
  }
  ~WorkerPool() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stopping_ = true;
    }
    work_ready_.notify_all();
    for (qn::HostThread& thread : threads_) qn::JoinThread(&thread);
  }
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void Submit(void* job) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      pending_.push_back(job);
    }
    work_ready_.notify_one();
  }

  // Before every job still pending: for one the calling thread needs soon.
  void SubmitFirst(void* job) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      pending_.push_front(job);
    }
    work_ready_.notify_one();
  }

  // Returns once `job` is done; a job still pending is taken out and run here.
  void WaitFor(void* job) {
    std::unique_lock<std::mutex> hold(lock_);
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
      if (*it != job) continue;
      pending_.erase(it);
      hold.unlock();
      work_(context_, job, 0);
      return;
    }
    job_done_.wait(hold, [&] { return IsDone(job); });
  }

 private:
  struct Start : public QNHeapObject {
    Start(WorkerPool* p, int s) : pool(p), slot(s) {}
    WorkerPool* pool;
    int slot;
  };
  static void Run(void* argument) {
    Start start = *static_cast<Start*>(argument);
    delete static_cast<Start*>(argument);
    start.pool->Serve(start.slot);
  }
  void Serve(int slot) {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      work_ready_.wait(hold, [&] { return stopping_ || !pending_.empty(); });
      if (pending_.empty()) return;
      void* job = pending_.front();
      pending_.pop_front();
      running_.push_back(job);
      hold.unlock();
      work_(context_, job, slot);
      hold.lock();
      for (auto it = running_.begin(); it != running_.end(); ++it) {
        if (*it == job) {
          running_.erase(it);
          break;
        }
      }
      job_done_.notify_all();
    }
  }
  bool IsDone(void* job) const {
    for (void* running : running_) {
      if (running == job) return false;
    }
    return true;
  }

  Work work_;
  void* context_;
  std::vector<qn::HostThread> threads_;
  std::mutex lock_;
  std::condition_variable work_ready_;
  std::condition_variable job_done_;
  std::deque<void*> pending_;
  std::vector<void*> running_;
  bool stopping_ = false;
};

int WindowOf(int workers) {
  return workers + 4;
}

// Files replaced by Extract's names go to a worker to be closed this many
// at a time.
const size_t kReplacedPerClosing = 32;

// An Extract entry on a worker holds its disk file open until its turn: the
// window's batches together hold at most a quarter of the descriptors the
// process may open, and at most kHeldFiles.
size_t EntriesPerBatch(size_t window) {
  const int kHeldFiles = 1024;
  const int quarter = qn::OpenDescriptorLimit() / 4;
  const size_t held = static_cast<size_t>(quarter < kHeldFiles ? quarter : kHeldFiles);
  return held / window > 0 ? held / window : 1;
}

QNFile* DiskFileOf(QNStorage* storage) {
  return dynamic_cast<QNFile*>(storage);
}

}  // namespace

// ---- Create and Append ---------------------------------------------------

struct QNArchive::CompressJob {
  QNArchive* archive;
  QNEntry* entry;
  // Done by the calling thread as without workers: too large, of unknown
  // size, without engine or input, or never reached by a worker.
  bool sequential = true;
  // The data is the input's bytes, to be stored (StoresInstead).
  bool stored = false;
  size_t batch = 0;
  QNMemory* data = nullptr;
  uint32_t crc32 = 0;
  int32_t inputSize = 0;
  ProgressRecorder progress;
};

// Consecutive entries one worker compresses in turn. It does `done` of
// them: all, unless the job stopped or the batch holds kCompressBatchBytes
// before its end; the rest go into a batch of their own.
struct QNArchive::CompressBatch {
  CompressJob* first;
  size_t count;
  size_t done = 0;
  bool collected = false;
};

namespace {

struct CompressContext {
  std::atomic<bool> stopped{false};
};

int64_t CompressWeightOf(int32_t size) {
  return size > QNArchive::kCompressEntryWeight ? size : QNArchive::kCompressEntryWeight;
}

// How many entries the next batch takes: sizes are known only once the
// workers open the files, so the mean weight of those written so far
// decides; the first batches take one entry each.
size_t EntriesPerBatch(int64_t weightSoFar, size_t entriesSoFar) {
  if (entriesSoFar == 0) return 1;
  const int64_t mean = weightSoFar / static_cast<int64_t>(entriesSoFar);
  const int64_t fitting = QNArchive::kCompressBatchBytes / (mean > 0 ? mean : 1);
  const int64_t most = QNArchive::kMostEntriesPerBatch;
  return static_cast<size_t>(fitting < 1 ? 1 : fitting < most ? fitting : most);
}

}  // namespace

void QNArchive::CompressOnWorker(void* argument, void* batchArgument, int) {
  auto& context = *static_cast<CompressContext*>(argument);
  auto& batch = *static_cast<CompressBatch*>(batchArgument);
  int64_t weight = 0;
  for (; batch.done < batch.count; ++batch.done) {
    if (context.stopped.load() || weight >= kCompressBatchBytes) return;
    CompressJob& job = batch.first[batch.done];
    job.archive->CompressJobOnWorker(job);
    weight += CompressWeightOf(job.inputSize);
  }
}

namespace {

// Reads the rest of `input` into `plain` through the input's own buffer,
// block by block as an engine reads it, so that the input reports the same
// progress; then opens `plain` for reading, unless it stayed empty (a
// memory object cannot be opened empty) or the input failed.
void ReadInto(QNMemory& plain, QNStorage& input) {
  uint8_t piece[0x4000];
  for (;;) {
    const uint16_t got = input.ReadBuffer(piece, sizeof piece);
    if (got > 0) plain.WriteBuffer(piece, got);
    if (got < sizeof piece) break;
  }
  plain.Close();
  if (plain.size > 0 && input.status.GetStatusCode() >= 0) plain.Open();
}

QNMemory* NewMemory(int32_t expectedSize) {
  QNMemory* memory = new QNMemory("");
  if (memory != nullptr && memory->Create(expectedSize) < 0) {
    delete memory;
    return nullptr;
  }
  return memory;
}

}  // namespace

// Reads one entry's input into memory and deflates it from there; leaves
// everything it cannot do so to the calling thread. When the format would
// store the entry instead (StoresInstead), the bytes read are the stored
// data: the input is read once.
void QNArchive::CompressJobOnWorker(CompressJob& job) {
  QNStorage* input = job.entry->GetStorage();
  QNCompressor* compressor = job.entry->GetCompressor();
  job.sequential = true;
  if (input == nullptr || compressor == nullptr) return;
  InputFile file(*input, storeLinks != 0);
  job.inputSize = input->size;
  if (input->size < 0 || input->size > QNArchive::kLargestParallelEntry) return;
  QNMemory* plain = NewMemory(input->size + 1);
  QNMemory* data = plain != nullptr ? NewMemory(input->size / 2 + 1024) : nullptr;
  if (data == nullptr) {
    delete plain;
    return;
  }
  job.sequential = false;
  job.data = data;
  // The input reports its progress as it does to an engine, closing
  // included.
  input->monitor = &job.progress;
  {
    QNOpenInputFile guard(input);
    ReadInto(*plain, *input);
  }
  // An input that failed gives its error to the engine, as it does when
  // the engine reads it.
  QNStorage& source = plain->IsOpen() ? *plain : *input;
  compressor->Compress(source, *data);
  job.crc32 = source.GetCrc32();
  file.Close();
  input->monitor = nullptr;
  data->Close();
  if (compressor->status.GetStatusCode() >= 0 && data->status.GetStatusCode() >= 0 &&
      StoresInstead(*job.entry, data->size)) {
    KeepStored(job, plain);
    return;
  }
  delete plain;
}

// What StoreIfNotSmaller does after the calling thread wrote the deflated
// data, done here: the entry's engine becomes a copy, and the data the
// input's bytes.
void QNArchive::KeepStored(CompressJob& job, QNMemory* plain) {
  QNCopyCompressor* copy = new QNCopyCompressor;
  if (copy == nullptr) {
    delete plain;  // the deflated data stays; PostCompress tries again
    return;
  }
  if (plain->IsOpen()) plain->Close();
  QNCompressor* deflater = job.entry->GetCompressor();
  job.entry->SetCompressor(copy);
  delete deflater;
  delete job.data;
  job.data = plain;
  job.stored = true;
}

namespace {

// Keeps a disk file's link option as the job without workers has it while
// the format's writer may read the input again (stored, not smaller).
class LinkOption {
 public:
  LinkOption(QNStorage* input, bool keep) : file(DiskFileOf(input)) {
    if (file == nullptr) return;
    kept = file->keepLinks;
    file->keepLinks = keep ? 1 : 0;
  }
  ~LinkOption() {
    if (file != nullptr) file->keepLinks = kept;
  }
  LinkOption(const LinkOption&) = delete;
  LinkOption& operator=(const LinkOption&) = delete;

 private:
  QNFile* file;
  int16_t kept = 0;
};

}  // namespace

int16_t QNArchive::CompressInParallel(QNEntryList& list) {
  QNMonitor* monitor = qn::JobMonitor(list);
  if (monitor != nullptr) monitor->objectStart = 0;
  std::vector<CompressJob> jobs(static_cast<size_t>(qn::CountMarkedEntries(list)));
  size_t count = 0;
  for (QNEntry* entry = list.GetFirstEntry(); entry != nullptr; entry = entry->GetNextEntry()) {
    if (!entry->GetMark()) continue;
    jobs[count].archive = this;
    jobs[count++].entry = entry;
  }
  // Each batch holds at least one entry that no other batch holds: the room
  // reserved keeps the batches handed out where they are.
  std::vector<CompressBatch> batches;
  batches.reserve(count);
  auto addBatch = [&batches](CompressJob* first, size_t size) -> CompressBatch& {
    batches.push_back(CompressBatch{first, size});
    for (size_t i = 0; i < size; ++i) first[i].batch = batches.size() - 1;
    return batches.back();
  };
  const size_t window = static_cast<size_t>(WindowOf(workerCount));
  CompressContext context;
  {
    WorkerPool pool(CompressOnWorker, &context, workerCount);
    size_t formed = 0;     // entries given to batches
    size_t collected = 0;  // batches done and looked at
    int64_t weightSoFar = 0;
    for (size_t next = 0; next < count; ++next) {
      while (formed < count && batches.size() - collected < window) {
        const size_t take = EntriesPerBatch(weightSoFar, next);
        pool.Submit(&addBatch(&jobs[formed], count - formed < take ? count - formed : take));
        formed += batches.back().count;
      }
      CompressBatch& batch = batches[jobs[next].batch];
      if (!batch.collected) {
        pool.WaitFor(&batch);
        batch.collected = true;
        ++collected;
        // Stopped at its size: the rest is needed next, before any other batch.
        if (batch.done > 0 && batch.done < batch.count) {
          pool.SubmitFirst(&addBatch(batch.first + batch.done, batch.count - batch.done));
          batch.count = batch.done;
        }
      }
      weightSoFar += CompressWeightOf(jobs[next].inputSize);
      const int16_t result = WriteCompressedJob(list, jobs[next]);
      delete jobs[next].data;
      jobs[next].data = nullptr;
      if (result < 0) {
        context.stopped.store(true);
        break;
      }
    }
    // The pool's end waits for the workers; their data is dropped below.
  }
  for (CompressJob& job : jobs) delete job.data;
  return status.GetStatusCode();
}

// One entry as CompressEntry writes it, the data taken from the worker's
// memory object.
int16_t QNArchive::WriteCompressedJob(QNEntryList& list, CompressJob& job) {
  if (job.sequential) return CompressEntry(list, *job.entry);
  QNEntry& entry = *job.entry;
  QNMonitor* monitor = qn::JobMonitor(list);
  QNStorage* input = entry.GetStorage();
  QNCompressor* compressor = entry.GetCompressor();
  ++entryCount;
  entry.compressedPosition = storage->Tell();
  Report(list, QN_INSERT_BEGIN, &entry);
  if (monitor != nullptr) monitor->objectSize = -1;
  PreCompress(entry);
  // Stopped by the monitor at the event: the engine then fails on the input.
  if (input->status.GetStatusCode() < 0 ||
      ReplayProgress(list, *input, job.progress.offsets.data(), job.progress.offsets.size()) < 0) {
    status = input->status;
    return status.GetStatusCode();
  }
  const uint8_t* bytes = job.data->GetBlock();
  int32_t left = job.data->size;
  while (left > 0 && storage->status.GetStatusCode() >= 0) {
    const uint16_t piece = left < 0x7FFF ? static_cast<uint16_t>(left) : 0x7FFF;
    storage->WriteBuffer(bytes, piece);
    bytes += piece;
    left -= piece;
  }
  entry.crc32 = job.crc32;
  if (storage->status.GetStatusCode() < 0 && compressor->status.GetStatusCode() >= 0) {
    compressor->status = storage->status;
  }
  if (compressor->status.GetStatusCode() < 0) {
    status = compressor->status;
    return status.GetStatusCode();
  }
  entry.compressedSize = storage->Tell() - entry.compressedPosition;
  {
    LinkOption links(input, storeLinks);
    PostCompress(entry);
  }
  if (monitor != nullptr) monitor->jobSoFar = qn::AddJobBytes(monitor->jobSoFar, input->size);
  Report(list, QN_INSERT_END, &entry);
  return status.GetStatusCode();
}

int16_t QNArchive::ReplayProgress(QNEntryList& list, QNStorage& reporter, const int32_t* offsets,
                                  size_t count) {
  QNMonitor* monitor = qn::JobMonitor(list);
  if (monitor == nullptr) return reporter.status.GetStatusCode();
  for (size_t i = 0; i < count && reporter.status.GetStatusCode() >= 0; ++i) {
    monitor->Progress(offsets[i], reporter);
  }
  return reporter.status.GetStatusCode();
}

// ---- Extract ---------------------------------------------------------------

struct QNArchive::ExtractJob {
  QNArchive* archive;
  QNEntry* entry;
  // Inflated by a worker from dataStart; else ExtractEntry does it in turn.
  bool onWorker = false;
  // The worker reads the local record itself and sets dataStart.
  bool headerOnWorker = false;
  // Waits for every entry before it and holds back every entry after it.
  bool barrier = false;
  size_t batch = 0;
  int32_t dataStart = 0;
  // Set by the worker: it left the entry to its turn (ExtractEntry then does
  // it all, as without workers); it created an output other than a disk
  // file; the archive's status when its reader failed.
  bool inTurn = false;
  bool created = false;
  QNStatus readerStatus;
  ProgressRecorder progress;
  // A disk file output holds its data in a file without a name until the
  // entry's turn; meanwhile the output shows the status it had before, and
  // the worker's is kept here with the CRC-32 of what was written.
  QNFile* held = nullptr;
  std::string heldName;  // the name the worker checked
  QNStatus outputStatus;
  uint32_t crc32 = 0;
  // What the held file's name replaced, open until a worker closes it.
  int replaced = -1;
};

// Consecutive entries one worker extracts in turn; those not on a worker
// are left to the calling thread.
struct QNArchive::ExtractBatch {
  ExtractJob* first;
  size_t count;
  // Files the calling thread's names replaced, kept open: the worker's
  // close frees their blocks (a batch of these holds no entries).
  std::vector<int> replaced;
  bool closed = false;
};

namespace {

struct ExtractContext {
  QNStorage* archiveStorage;
  std::atomic<bool> stopped{false};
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
      job.readerStatus.SetError(QN_CANT_CREATE_STORAGE_OBJECT, "No reader for %s",
                                context.archiveStorage->name.GetSafeName());
      return;
    }
    job.archive->ExtractWith(*reader, job);
    // The job stops at this entry: the reader is of no more use.
    if (job.readerStatus.GetStatusCode() < 0) return;
  }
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
    job.readerStatus = reader.status;
    return;
  }
  if (job.headerOnWorker && (output.status.GetStatusCode() < 0 || RefuseOnWorker(entry) < 0)) {
    output.status = before;
    job.inTurn = true;
    return;
  }
  reader.monitor = &job.progress;
  QNFile* file = DiskFileOf(&output);
  if (file != nullptr) {
    const int32_t size = output.size;
    if (InflateIntoHeldFile(reader, entry, *file, job.crc32)) {
      job.held = file;
      job.heldName = output.name.GetSafeName();
    } else {
      job.inTurn = true;
      job.progress.offsets.clear();
    }
    job.outputStatus = output.status;
    output.status = before;
    output.size = size;
  } else {
    job.created = true;
    InflateEntry(reader, entry);
  }
  reader.monitor = nullptr;
  if (reader.status.GetStatusCode() < 0) job.readerStatus = reader.status;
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

bool NamesDirectory(const QNStorage& output) {
  const char* name = output.name.GetSafeName();
  const size_t length = std::strlen(name);
  return output.attributes.directory || (length > 0 && qn::IsSeparator(name[length - 1]));
}

// The names the entries so far make: files, and directories (those of
// directory entries and every directory on a path).
class NamesMade {
 public:
  // True when the name meets one made before as something else: a file
  // where a directory belongs or the other way round, or a file again.
  bool Conflicts(const std::string& name, bool directory) const {
    if (files.count(name) != 0 || (!directory && directories.count(name) != 0)) return true;
    for (size_t cut = name.find('/', 1); cut != std::string::npos; cut = name.find('/', cut + 1)) {
      if (files.count(name.substr(0, cut)) != 0) return true;
    }
    return false;
  }
  void Add(const std::string& name, bool directory) {
    (directory ? directories : files).insert(name);
    for (size_t cut = name.find('/', 1); cut != std::string::npos; cut = name.find('/', cut + 1)) {
      directories.insert(name.substr(0, cut));
    }
  }

 private:
  std::unordered_set<std::string> files;
  std::unordered_set<std::string> directories;
};

}  // namespace

// Links made as links, a name that repeats an earlier one, and a name that
// meets an earlier one as a file where the other has a directory ('a' and
// 'a/b', in either order) wait for the entries before them: the sequential
// order decides what they meet.
void QNArchive::MarkBarriers(ExtractJob* jobs, size_t count) const {
  NamesMade made;
  for (size_t i = 0; i < count; ++i) {
    const QNStorage* output = jobs[i].entry->GetStorage();
    if (output == nullptr) continue;
    const std::string name = PlainName(output->name.GetSafeName());
    const bool directory = NamesDirectory(*output);
    jobs[i].barrier = made.Conflicts(name, directory) || (extractLinks != 0 && IsLink(*output));
    made.Add(name, directory);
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
  const size_t entriesPerBatch = EntriesPerBatch(window);
  // Never more batches than entries: the batches stay where they are.
  std::vector<ExtractBatch> batches;
  batches.reserve(total);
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
      closings.push_back(ExtractBatch{nullptr, 0, {}, false});
      closings.back().replaced.swap(replaced);
      pool.SubmitFirst(&closings.back());
    };
    size_t classified = 0;
    size_t waited = 0;  // batches before this one are done
    for (; next < total; ++next) {
      while (classified < total && batches.size() - waited < window) {
        // A barrier is taken alone at its turn, and holds back the rest.
        if (jobs[classified].barrier) {
          if (classified == next) ++classified;
          break;
        }
        batches.push_back(ExtractBatch{&jobs[classified], 0, {}, false});
        ExtractBatch& batch = batches.back();
        int64_t weight = 0;
        while (classified < total && !jobs[classified].barrier && weight < kExtractBatchBytes &&
               batch.count < entriesPerBatch) {
          ExtractJob& job = jobs[classified++];
          ++batch.count;
          ClassifyExtractJob(job, headersOnWorkers);
          if (!job.onWorker) continue;
          job.batch = batches.size() - 1;
          weight += WeightOf(*job.entry);
        }
        if (weight > 0) {
          pool.Submit(&batch);
        } else {
          batches.pop_back();
        }
      }
      ExtractJob& job = jobs[next];
      if (job.onWorker && job.batch >= waited) {
        pool.WaitFor(&batches[job.batch]);
        waited = job.batch + 1;
      }
      ++count;
      Report(list, QN_EXTRACT_BEGIN, job.entry);
      const int16_t finished = FinishExtractJob(list, job);
      if (job.replaced != -1) {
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
  // Where no worker could start, the calling thread closes them.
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
  if (job.readerStatus.GetStatusCode() < 0) {
    status = job.readerStatus;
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
       (job.heldName != output->name.GetSafeName() && RefuseUnsafeName(entry) < 0));
  if (refused) DropHeldFile(job);
  if (job.held != nullptr) {
    QNFile& file = *job.held;
    job.held = nullptr;
    const HeldName named = NameHeldFile(entry, file, job.outputStatus, job.crc32, job.replaced);
    if (named == HeldName::kNotNamed) return ExtractEntry(list, entry);
    refused = named == HeldName::kRefused;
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
    for (int32_t& offset : job.progress.offsets) {
      offset = offset < job.dataStart ? job.dataStart : offset > end ? end : offset;
    }
    const int16_t replayed =
        ReplayProgress(list, *storage, job.progress.offsets.data(), job.progress.offsets.size());
    if (replayed < 0 && output->status.GetStatusCode() >= 0) output->status = storage->status;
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
