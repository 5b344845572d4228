#include "foundation/allocator.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "quarnelite/base.h"

namespace qn {
namespace {

// Counts every thread's allocations, so that a test can fail one of a job's
// whichever thread makes it; atomic so that counting threads never race.
std::atomic<int> failure_countdown{0};

// True when the test hook makes this allocation fail.
bool InjectedFailure() {
  int left = failure_countdown.load(std::memory_order_relaxed);
  while (left > 0) {
    if (failure_countdown.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
      return left == 1;
    }
  }
  return false;
}

}  // namespace

void* Allocate(std::size_t size) {
  if (InjectedFailure()) return nullptr;
  return std::malloc(size ? size : 1);
}

void* Reallocate(void* block, std::size_t size) {
  if (InjectedFailure()) return nullptr;
  return std::realloc(block, size ? size : 1);
}

void Free(void* block) { std::free(block); }

void FailAllocationAfter(int countdown) {
  failure_countdown.store(countdown < 0 ? 0 : countdown, std::memory_order_relaxed);
}

char* DuplicateText(const char* text, std::size_t size) {
  char* copy = static_cast<char*>(Allocate(size));
  if (copy) std::memcpy(copy, text, size);
  return copy;
}

}  // namespace qn

void* QNHeapObject::operator new(std::size_t size) noexcept { return qn::Allocate(size); }
void* QNHeapObject::operator new[](std::size_t size) noexcept { return qn::Allocate(size); }
void QNHeapObject::operator delete(void* block) noexcept { qn::Free(block); }
void QNHeapObject::operator delete[](void* block) noexcept { qn::Free(block); }
