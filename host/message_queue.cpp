// The message queue: posted messages wait here in order until PeekMessage
// takes them; WM_PAINT is never queued but made for a visible window with an
// invalid region once nothing else waits, as the window system has always
// done, so that painting comes after the messages that caused it.
//
// Every thread has its own queue, as it has its own windows (window.cpp): a
// job's YieldTime pumps the messages of the thread that runs the job, and
// jobs on several threads never touch each other's queues.
#include <cstring>

#include "foundation/allocator.h"
#include "host/window_system.h"

namespace qnhost {
namespace {

struct MessageQueue {
  MSG* messages = nullptr;
  int queued = 0;
  int capacity = 0;
  ~MessageQueue() { qn::Free(messages); }
};

thread_local MessageQueue queue;

bool Grow() {
  int larger = queue.capacity ? queue.capacity * 2 : 16;
  void* block = qn::Reallocate(queue.messages, sizeof(MSG) * larger);
  if (!block) return false;
  queue.messages = static_cast<MSG*>(block);
  queue.capacity = larger;
  return true;
}

bool InRange(uint16_t message, uint16_t first, uint16_t last) {
  if (first == 0 && last == 0) return true;
  return message >= first && message <= last;
}

void RemoveAt(int index) {
  std::memmove(queue.messages + index, queue.messages + index + 1,
               sizeof(MSG) * (queue.queued - index - 1));
  --queue.queued;
}

// A WM_PAINT for the first visible window (of the filter) that needs one.
bool PaintMessage(MSG* message, HWND filter) {
  for (Window* window = qn::FirstWindow(); window; window = window->next) {
    if (filter && window != filter) continue;
    if (!window->visible || !window->invalid) continue;
    *message = MSG{window, WM_PAINT, 0, 0};
    return true;
  }
  return false;
}

}  // namespace

bool PostMessage(HWND window, uint16_t message, WPARAM wParam, LPARAM lParam) {
  if (window && !qn::LiveWindow(window)) return false;
  if (queue.queued == queue.capacity && !Grow()) return false;
  queue.messages[queue.queued++] = MSG{window, message, wParam, lParam};
  return true;
}

void PostQuitMessage(int16_t exitCode) {
  PostMessage(nullptr, WM_QUIT, static_cast<WPARAM>(exitCode), 0);
}

bool PeekMessage(MSG* message, HWND window, uint16_t first, uint16_t last, uint16_t flags) {
  if (!message) return false;
  for (int index = 0; index < queue.queued; ++index) {
    const MSG& waiting = queue.messages[index];
    if (window && waiting.hwnd != window) continue;
    if (!InRange(waiting.message, first, last)) continue;
    *message = waiting;
    if (flags & PM_REMOVE) RemoveAt(index);
    return true;
  }
  return InRange(WM_PAINT, first, last) && PaintMessage(message, window);
}

bool TranslateMessage(const MSG*) {
  return false;
}

LRESULT DispatchMessage(const MSG* message) {
  if (!message || !message->hwnd) return 0;
  Window* window = qn::LiveWindow(message->hwnd);
  if (!window) return 0;
  LRESULT result = window->windowClass->info.lpfnWndProc(window, message->message, message->wParam,
                                                         message->lParam);
  // A procedure that leaves its window invalid would get the same WM_PAINT
  // for ever, and the pump would never find the queue empty.
  if (message->message == WM_PAINT && qn::LiveWindow(message->hwnd)) {
    ValidateRect(message->hwnd, nullptr);
  }
  return result;
}

void PumpMessages() {
  MSG message;
  while (PeekMessage(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessage(&message);
  }
}

}  // namespace qnhost

namespace qn {

void DropPostedMessages(qnhost::HWND window) {
  qnhost::MessageQueue& queue = qnhost::queue;
  int kept = 0;
  for (int index = 0; index < queue.queued; ++index) {
    if (queue.messages[index].hwnd != window) queue.messages[kept++] = queue.messages[index];
  }
  queue.queued = kept;
}

}  // namespace qn
