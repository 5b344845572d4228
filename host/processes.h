// Processes of the host: what the library needs to know of them to tell a
// file that a running job owns from one that a killed job left behind.
#ifndef QUARNELITE_HOST_PROCESSES_H_
#define QUARNELITE_HOST_PROCESSES_H_

#include <cstdint>

namespace qn {

// The identifier of the calling process.
int64_t CurrentProcessId();

// True only when no process of that identifier exists (one that exists but
// may not be signalled by this process counts as existing).
bool ProcessIsGone(int64_t id);

}  // namespace qn

#endif  // QUARNELITE_HOST_PROCESSES_H_
