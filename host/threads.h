// Threads of the host: the library starts its worker threads through here,
// so that a thread that cannot be made is an error code (the library is
// built without exceptions) and the caller can do the work itself instead.
#ifndef QUARNELITE_HOST_THREADS_H_
#define QUARNELITE_HOST_THREADS_H_

#include <cstdint>

namespace qn {

// A started thread, to be joined exactly once.
struct HostThread {
  uintptr_t id;
};

// Starts `body(argument)` on a new thread. Returns 0, or the negated errno
// of the failure (no thread was started).
int StartThread(HostThread* thread, void (*body)(void*), void* argument);

// Waits for the thread to end.
void JoinThread(HostThread* thread);

// The number of processors this process may run on (its affinity mask),
// at least 1.
int16_t UsableProcessorCount();

}  // namespace qn

#endif  // QUARNELITE_HOST_THREADS_H_
