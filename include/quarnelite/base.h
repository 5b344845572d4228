// Quarnelite: a class library for ZIP archives.
//
// base.h: what every class of the library shares.
//
// QN_EXPORT marks the classes and functions that the shared library exports;
// everything else stays inside it. QNHeapObject gives a class the library's
// allocation operators: a `new` expression on a library class allocates from
// the library's allocator and yields null when memory runs out (it never
// throws), so objects made on one side of the library boundary can be deleted
// on the other, and allocation failures follow each class's error paths.
#ifndef QUARNELITE_BASE_H_
#define QUARNELITE_BASE_H_

#include <cstddef>
#include <cstdint>

#define QN_EXPORT __attribute__((visibility("default")))

// printf-style format checking; the index counts `this` for members.
#define QN_PRINTF(format_index, first_arg) \
  __attribute__((format(printf, format_index, first_arg)))

class QN_EXPORT QNHeapObject {
 public:
  static void* operator new(std::size_t size) noexcept;
  static void* operator new[](std::size_t size) noexcept;
  static void operator delete(void* block) noexcept;
  static void operator delete[](void* block) noexcept;
  static void* operator new(std::size_t, void* where) noexcept { return where; }
  static void operator delete(void*, void*) noexcept {}
};

#endif  // QUARNELITE_BASE_H_
