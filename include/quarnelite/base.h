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
//
// Threads: objects of the library may be used from several threads at once
// as long as no object is shared. A thread may run jobs on its own archives,
// lists, storage objects, engines and monitors while other threads run
// theirs; one object used by two threads at a time needs the caller's own
// lock. What the library shares behind the caller's back is safe for that:
// each thread has its own message queue and windows (window.h), window
// classes, brushes and the gauge registration are the process's under locks,
// the default monitor is never written by jobs (monitor.h), and the host
// string service is switched atomically (host.h). Objects may move between
// threads; a job runs on the thread that called it, and so do its monitor's
// calls and the message pump. The parallel deflate engine (deflate.h) runs
// worker threads of its own inside one Compress call.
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
