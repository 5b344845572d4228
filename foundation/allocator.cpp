#include "foundation/allocator.h"

#include <cstdlib>
#include <cstring>

#include "quarnelite/base.h"

namespace qn {
namespace {

int failure_countdown = 0;

// True when the test hook makes this allocation fail.
bool InjectedFailure() {
  if (failure_countdown == 0) return false;
  return --failure_countdown == 0;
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

void FailAllocationAfter(int countdown) { failure_countdown = countdown < 0 ? 0 : countdown; }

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
