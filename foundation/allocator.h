// The library's allocator. Every library object and every buffer that a
// library object owns comes from here. A null result means out of memory;
// callers take their own error path for it.
#ifndef QUARNELITE_FOUNDATION_ALLOCATOR_H_
#define QUARNELITE_FOUNDATION_ALLOCATOR_H_

#include <cstddef>

namespace qn {

void* Allocate(std::size_t size);
void* Reallocate(void* block, std::size_t size);
void Free(void* block);

// Test hook: the `countdown`-th allocation or reallocation from now on fails
// (1 makes the very next one fail); 0 switches failures off. Only one
// failure is pending at a time. Allocations of every thread count.
void FailAllocationAfter(int countdown);

// Allocates `size` bytes and copies `text` into them.
char* DuplicateText(const char* text, std::size_t size);

}  // namespace qn

#endif  // QUARNELITE_FOUNDATION_ALLOCATOR_H_
