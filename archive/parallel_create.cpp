// QNArchive's Create and Append with worker threads (SetWorkerCount):
// workers take batches of consecutive entries, read and deflate each into
// memory, and the calling thread writes them in list order, so that the
// archive's bytes are those of the job without workers.
//
// The calling thread keeps everything the job without workers does in list
// order: the format's hooks, the archive's storage, the events and progress
// figures (a worker's storage reports to a recorder, replayed afterwards),
// the status scan. A worker touches only the entries handed to it, and an
// entry is back in the calling thread's hands once its job is done.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "archive/default_monitor.h"
#include "archive/disk_file.h"
#include "archive/entry_counts.h"
#include "archive/input_file.h"
#include "archive/worker_pool.h"
#include "quarnelite/archive.h"
#include "quarnelite/engine.h"
#include "quarnelite/entry.h"
#include "quarnelite/file.h"
#include "quarnelite/memory.h"
#include "quarnelite/monitor.h"
#include "quarnelite/storage.h"

using qn::ProgressRecorder;
using qn::ScopedFileOption;
using qn::WindowOf;
using qn::WorkerPool;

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
  // The input's file changed while the worker read it.
  bool changed = false;
  ProgressRecorder progress;
};

// Consecutive entries one worker compresses in turn. It does `done` of
// them: all, unless the job stopped or the batch holds kCompressBatchBytes
// before its end; the worker then hands the rest on, first in line, so that
// it is under way while the calling thread writes what came before.
struct QNArchive::CompressBatch {
  CompressJob* first;
  size_t count;
  size_t done = 0;
  bool collected = false;
};

// What the calling thread and the workers share: the batches, formed by
// the calling thread and split by the workers, at most `window` of them in
// flight (formed and not yet collected) except the rest of a cut batch.
// Each batch holds at least one entry that no other batch holds: the room
// reserved for one batch per entry keeps the batches where they are.
struct QNArchive::CompressContext {
  CompressContext(size_t entries, size_t window, size_t workers)
      : window_(window), workers_(workers) {
    batches_.reserve(entries);
  }

  CompressBatch& AddBatch(CompressJob* first, size_t count) {
    std::lock_guard<std::mutex> hold(lock_);
    return Add(first, count);
  }
  // Hands on the entries `batch` did not do, first in line. A batch is cut
  // at large entries, so the rest goes to as many idle workers as the
  // window has room for, in parts, instead of one worker after another.
  void HandOnRest(CompressBatch& batch) {
    std::lock_guard<std::mutex> hold(lock_);
    const size_t left = batch.count - batch.done;
    CompressJob* first = batch.first + batch.done;
    batch.count = batch.done;
    const size_t room = window_ > InFlight() ? window_ - InFlight() : 1;
    const size_t parts = std::min({left, room, workers_});
    const size_t firstPart = batches_.size();
    for (size_t part = 0, given = 0; part < parts; ++part) {
      const size_t take = (left - given) / (parts - part);
      Add(first + given, take);
      given += take;
    }
    // Each goes in front of those after it.
    for (size_t part = parts; part-- > 0;) pool->SubmitFirst(&batches_[firstPart + part]);
  }
  size_t Window() const { return window_; }
  bool HasRoom() {
    std::lock_guard<std::mutex> hold(lock_);
    return InFlight() < window_;
  }
  // Of an entry the calling thread reached: were it split off, that
  // happened before the batch it came from was collected.
  CompressBatch& BatchOf(const CompressJob& job) {
    std::lock_guard<std::mutex> hold(lock_);
    return batches_[job.batch];
  }
  // Once the calling thread has waited for `batch`.
  void Collect(CompressBatch& batch) {
    std::lock_guard<std::mutex> hold(lock_);
    batch.collected = true;
    ++collected_;
  }

  std::atomic<bool> stopped{false};
  WorkerPool* pool = nullptr;

 private:
  CompressBatch& Add(CompressJob* first, size_t count) {
    batches_.push_back(CompressBatch{first, count});
    for (size_t i = 0; i < count; ++i) first[i].batch = batches_.size() - 1;
    return batches_.back();
  }
  size_t InFlight() const { return batches_.size() - collected_; }

  std::mutex lock_;
  std::vector<CompressBatch> batches_;
  size_t collected_ = 0;
  const size_t window_;
  const size_t workers_;
};

namespace {

int64_t CompressWeightOf(int32_t size) {
  return size > QNArchive::kCompressEntryWeight ? size : QNArchive::kCompressEntryWeight;
}

// How many entries the next batch takes: sizes are known only once the
// workers open the files, so the mean weight of those written so far
// decides, once there are `sample` of them (a tree's first entry is its
// directory); until then batches take one entry each.
size_t EntriesPerBatch(int64_t weightSoFar, size_t entriesSoFar, size_t sample) {
  if (entriesSoFar < sample) return 1;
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
    if (context.stopped.load()) return;
    if (weight >= kCompressBatchBytes) {
      context.HandOnRest(batch);
      return;
    }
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
  job.changed = file.Changed();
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
  CompressContext context(count, static_cast<size_t>(WindowOf(workerCount)),
                          static_cast<size_t>(workerCount));
  {
    WorkerPool pool(CompressOnWorker, &context, workerCount);
    context.pool = &pool;
    size_t formed = 0;  // entries given to batches
    int64_t weightSoFar = 0;
    for (size_t next = 0; next < count; ++next) {
      while (formed < count && context.HasRoom()) {
        const size_t wanted = EntriesPerBatch(weightSoFar, next, context.Window());
        const size_t take = count - formed < wanted ? count - formed : wanted;
        pool.Submit(&context.AddBatch(&jobs[formed], take));
        formed += take;
      }
      CompressBatch& batch = context.BatchOf(jobs[next]);
      if (!batch.collected) {
        pool.WaitFor(&batch);
        context.Collect(batch);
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
    // The link option as the job without workers has it, while the format's
    // writer may read the input again (stored, not smaller).
    ScopedFileOption links(input, &QNFile::keepLinks, storeLinks ? 1 : 0);
    PostCompress(entry);
  }
  if (monitor != nullptr) monitor->jobSoFar = qn::AddJobBytes(monitor->jobSoFar, input->size);
  entry.changedWhileRead = job.changed;
  if (entry.changedWhileRead) Report(list, QN_FILE_CHANGED, &entry);
  Report(list, QN_INSERT_END, &entry);
  return status.GetStatusCode();
}

// Replays a worker's recorded progress figures on the calling thread (for
// Extract too).
int16_t QNArchive::ReplayProgress(QNEntryList& list, QNStorage& reporter, const int32_t* offsets,
                                  size_t count) {
  QNMonitor* monitor = qn::JobMonitor(list);
  if (monitor == nullptr) return reporter.status.GetStatusCode();
  for (size_t i = 0; i < count && reporter.status.GetStatusCode() >= 0; ++i) {
    monitor->Progress(offsets[i], reporter);
  }
  return reporter.status.GetStatusCode();
}
