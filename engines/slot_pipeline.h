// A ring of slots and the worker threads that work on them, for the engines
// that cut a stream into pieces. The calling thread fills the slot of piece
// n (slot n % slots) and queues it; the workers take the queued pieces in
// order, each running its own Worker (made from the Settings) on the slot;
// the calling thread takes the pieces back in order once they are done and
// releases each slot for piece n + slots. So the memory stays at the ring's
// and the output keeps the stream's order, whatever the workers' speed.
// When no thread can be started, Queue works the piece on the calling
// thread. The slots are made zeroed and destroyed after the workers have
// stopped, so that a slot can free its own buffers.
#ifndef QUARNELITE_ENGINES_SLOT_PIPELINE_H_
#define QUARNELITE_ENGINES_SLOT_PIPELINE_H_

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>

#include "foundation/allocator.h"
#include "host/threads.h"

namespace qn {

// Worker: constructible from `const Settings&`, with `void Run(Slot&)`.
template <typename Slot, typename Worker, typename Settings>
class SlotPipeline {
 public:
  SlotPipeline(const Settings& settings, uint32_t slots, int16_t workers)
      : settings_(settings), slotCount_(slots), wanted_(workers), inline_(settings) {}

  ~SlotPipeline() {
    Stop();
    if (entries_ != nullptr) {
      for (uint32_t i = 0; i < slotCount_; ++i) entries_[i].~Entry();
    }
    Free(entries_);
    Free(threads_);
  }
  SlotPipeline(const SlotPipeline&) = delete;
  SlotPipeline& operator=(const SlotPipeline&) = delete;

  // Allocates the ring; false when memory runs out.
  bool Allocate() {
    entries_ = static_cast<Entry*>(qn::Allocate(sizeof(Entry) * slotCount_));
    if (entries_ != nullptr) {
      for (uint32_t i = 0; i < slotCount_; ++i) new (&entries_[i]) Entry();
    }
    threads_ = static_cast<HostThread*>(qn::Allocate(sizeof(HostThread) * wanted_));
    return entries_ != nullptr && threads_ != nullptr;
  }

  // Starts as many workers as the host lets it; with none, Queue works on
  // the calling thread.
  void StartWorkers() {
    while (started_ < wanted_ && StartThread(&threads_[started_], Work, this) == 0) ++started_;
  }

  uint32_t SlotCount() const { return slotCount_; }
  Slot& SlotOf(uint64_t piece) { return EntryOf(piece).slot; }

  // Hands on the filled slot of the next piece.
  void Queue(uint64_t piece) {
    if (started_ == 0) {
      Entry& entry = EntryOf(piece);
      inline_.Run(entry.slot);
      entry.done = true;
      return;
    }
    std::lock_guard<std::mutex> hold(lock_);
    queuedUpTo_ = piece + 1;
    work_.notify_one();
  }

  // Waits until the piece is done.
  Slot& Finished(uint64_t piece) {
    Entry& entry = EntryOf(piece);
    std::unique_lock<std::mutex> hold(lock_);
    done_.wait(hold, [&entry] { return entry.done; });
    return entry.slot;
  }

  void Release(uint64_t piece) {
    std::lock_guard<std::mutex> hold(lock_);
    EntryOf(piece).done = false;
  }

  // Workers finish the piece they are on and take no more.
  void Stop() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stopping_ = true;
      work_.notify_all();
    }
    for (int16_t i = 0; i < started_; ++i) JoinThread(&threads_[i]);
    started_ = 0;
  }

 private:
  struct Entry {
    Slot slot;
    bool done;  // worked, not yet released; under lock_ while workers run
  };

  Entry& EntryOf(uint64_t piece) { return entries_[piece % slotCount_]; }

  static void Work(void* self) { static_cast<SlotPipeline*>(self)->WorkLoop(); }

  void WorkLoop() {
    Worker worker(settings_);
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      work_.wait(hold, [this] { return stopping_ || nextToWork_ < queuedUpTo_; });
      if (stopping_) return;
      Entry& entry = EntryOf(nextToWork_++);
      hold.unlock();
      worker.Run(entry.slot);
      hold.lock();
      entry.done = true;
      done_.notify_all();
    }
  }

  const Settings settings_;
  const uint32_t slotCount_;
  const int16_t wanted_;
  Entry* entries_ = nullptr;
  HostThread* threads_ = nullptr;
  int16_t started_ = 0;
  std::mutex lock_;
  std::condition_variable work_;
  std::condition_variable done_;
  uint64_t nextToWork_ = 0;
  uint64_t queuedUpTo_ = 0;
  bool stopping_ = false;
  Worker inline_;
};

}  // namespace qn

#endif  // QUARNELITE_ENGINES_SLOT_PIPELINE_H_
