// What QNArchive's jobs with worker threads share: the pool of workers,
// the recorder of a worker's progress figures (replayed on the calling
// thread), and the window of jobs in flight that bounds their memory.
#ifndef QUARNELITE_ARCHIVE_WORKER_POOL_H_
#define QUARNELITE_ARCHIVE_WORKER_POOL_H_

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "host/threads.h"
#include "quarnelite/base.h"
#include "quarnelite/file.h"
#include "quarnelite/monitor.h"
#include "quarnelite/storage.h"

namespace qn {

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
// A worker is woken only when one is idle, and the calling thread only when
// the job it waits for is done: with many small jobs every needless wake is
// a system call and a switch on both sides.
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
    CloseQueue();
    for (qn::HostThread& thread : threads_) qn::JoinThread(&thread);
  }
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // No more jobs that must run on a worker: each worker leaves once it
  // finds the queue empty, so that the workers end while the calling thread
  // still takes the last results, and the pool's end has little to wait
  // for. A job handed in later runs on a worker still there, if any.
  void CloseQueue() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (stopping_) return;
      stopping_ = true;
    }
    work_ready_.notify_all();
  }

  void Submit(void* job) { Hand(job, false); }

  // Before every job still pending: for one the calling thread needs soon.
  void SubmitFirst(void* job) { Hand(job, true); }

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
    awaited_ = job;
    job_done_.wait(hold, [&] { return IsDone(job); });
    awaited_ = nullptr;
  }

 private:
  struct Start : public QNHeapObject {
    Start(WorkerPool* p, int s) : pool(p), slot(s) {}
    WorkerPool* pool;
    int slot;
  };
  void Hand(void* job, bool first) {
    bool wake;
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (first) {
        pending_.push_front(job);
      } else {
        pending_.push_back(job);
      }
      wake = idle_ > 0;
    }
    if (wake) work_ready_.notify_one();
  }
  static void Run(void* argument) {
    Start start = *static_cast<Start*>(argument);
    delete static_cast<Start*>(argument);
    start.pool->Serve(start.slot);
  }
  void Serve(int slot) {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      while (!stopping_ && pending_.empty()) {
        ++idle_;
        work_ready_.wait(hold);
        --idle_;
      }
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
      if (job == awaited_) job_done_.notify_one();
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
  // The job the calling thread waits for, else null.
  void* awaited_ = nullptr;
  // Workers waiting for a job.
  int idle_ = 0;
  bool stopping_ = false;
};

// Jobs handed out and not yet back in the calling thread's hands.
inline int WindowOf(int workers) {
  return 2 * workers + 4;
}

}  // namespace qn

#endif  // QUARNELITE_ARCHIVE_WORKER_POOL_H_
