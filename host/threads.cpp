/*
 * Starts and joins POSIX threads and counts the processors open to the process. StartThread passes
 * the body and its argument to the new thread in a heap record, which Run copies and deletes
 * before it calls the body.
 */
#include "host/threads.h"

#include <pthread.h>
#include <cerrno>
#include <sched.h>

#include "foundation/allocator.h"
#include "quarnelite/base.h"

namespace qn {
namespace {

struct Start : public QNHeapObject {
  void (*body)(void*);
  void* argument;
};

void* Run(void* start) {
  Start copy = *static_cast<Start*>(start);
  delete static_cast<Start*>(start);
  copy.body(copy.argument);
  return nullptr;
}

}  // namespace

int StartThread(HostThread* thread, void (*body)(void*), void* argument) {
  Start* start = new Start();
  if (!start) return -ENOMEM;
  start->body = body;
  start->argument = argument;
  pthread_t id;
  int error = pthread_create(&id, nullptr, Run, start);
  if (error != 0) {
    // No thread exists to run Run, so the record is still owned here.
    delete start;
    return -error;
  }
  thread->id = static_cast<uintptr_t>(id);
  return 0;
}

void JoinThread(HostThread* thread) {
  pthread_join(static_cast<pthread_t>(thread->id), nullptr);
}

int16_t UsableProcessorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  int count = CPU_COUNT(&set);
  if (count < 1) return 1;
  // Capped so that the count fits int16_t.
  return static_cast<int16_t>(count > 1024 ? 1024 : count);
}

}  // namespace qn
