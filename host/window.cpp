// Window classes, windows and painting. Classes and windows are kept in two
// lists; a handle is the address of a record and is looked up in its list
// before use, so that a stale handle is refused rather than followed.
//
// Windows belong to the thread that made them: each thread keeps its own
// list, so a thread sees, paints and sends to its own windows only, and the
// handle of another thread's window is refused as a stale one is. Classes
// are the process's, as on the host this system follows: one list for every
// thread, under a lock, each class counting its windows on every thread so
// that it is never unregistered while one exists.
#include <strings.h>

#include <cstring>
#include <mutex>

#include "foundation/allocator.h"
#include "host/window_system.h"

namespace qnhost {
namespace {

std::mutex classLock;  // guards `classes`, `nextAtom` and every class's `windows`
WindowClass* classes = nullptr;
ATOM nextAtom = 0xC000;
// Linked newest first; it needs no lock because each thread reaches only its own list.
thread_local Window* windows = nullptr;

// Only the address matters: even an empty object has one of its own, which LoadCursor hands out as
// the arrow's handle.
struct ArrowCursor {
} const arrowCursor = {};

// Class names match without regard to case, so "Box" and "BOX" name the same class.
bool SameName(const char* a, const char* b) {
  return strcasecmp(a, b) == 0;
}

bool IsGlobal(const WindowClass* windowClass) {
  return (windowClass->info.style & CS_GLOBALCLASS) != 0;
}

// The class `name` as `instance` sees it: its own class first, then a global one.
WindowClass* FindClass(const char* name, HINSTANCE instance) {
  WindowClass* global = nullptr;
  for (WindowClass* c = classes; c; c = c->next) {
    if (!SameName(c->name, name)) continue;
    if (c->info.hInstance == instance) return c;
    // A global match is only remembered, because the instance's own class may stand later in the
    // list. If instance 1 registers "Box" and instance 2 then registers a global "Box", the global
    // one comes first, yet instance 1 must still get its own. The caller holds classLock.
    if (IsGlobal(c)) global = c;
  }
  return global;
}

// A global class blocks its name for every instance that registers later; any other class blocks
// it only for its own instance. The caller holds classLock, and keeps it until the new class is
// linked.
bool NameTaken(const char* name, HINSTANCE instance) {
  for (WindowClass* c = classes; c; c = c->next) {
    if (SameName(c->name, name) && (IsGlobal(c) || c->info.hInstance == instance)) return true;
  }
  return false;
}

// The class for a new window, counted at once so that no other thread can
// unregister it in between; null when there is no such class.
WindowClass* ReserveClass(const char* name, HINSTANCE instance) {
  std::lock_guard<std::mutex> hold(classLock);
  WindowClass* windowClass = FindClass(name, instance);
  if (windowClass) ++windowClass->windows;
  return windowClass;
}

// Gives back the count taken by ReserveClass, once for each reservation. After this another thread
// may unregister the class, so the caller must not use the record again on the strength of that
// count.
void ReleaseClass(WindowClass* windowClass) {
  std::lock_guard<std::mutex> hold(classLock);
  --windowClass->windows;
}

// `link` points at the pointer that leads to the current window, either the list head or a `next`
// field, so removing the first window needs no case of its own.
void Unlink(Window* window) {
  for (Window** link = &windows; *link; link = &(*link)->next) {
    if (*link == window) {
      *link = window->next;
      return;
    }
  }
}

// Frees a linked window without sending it a message. Its posted messages go first, so that none
// is left naming a freed record, and the class is released while the window can still tell which
// one it is.
void FreeWindow(Window* window) {
  qn::DropPostedMessages(window);
  Unlink(window);
  ReleaseClass(window->windowClass);
  qn::Free(window->extra);
  qn::Free(window->text);
  qn::Free(window->pixels);
  delete window;
}

RECT ClientRect(const Window* window) {
  return RECT{0, 0, window->width, window->height};
}

// Allocates the record, its extra bytes and its pixels, filled with the
// class background.
Window* NewWindow(WindowClass* windowClass, uint32_t style, int16_t width, int16_t height,
                  HINSTANCE instance) {
  // The record is neither linked nor counted here: the caller has already reserved the class, and
  // must release it if this returns null.
  Window* window = new Window();
  if (!window) return nullptr;
  window->windowClass = windowClass;
  window->instance = instance;
  window->style = style;
  window->visible = (style & WS_VISIBLE) != 0;
  window->width = width;
  window->height = height;
  window->extraSize = windowClass->info.cbWndExtra;
  window->extra = static_cast<uint8_t*>(qn::Allocate(window->extraSize));
  window->pixels = static_cast<uint32_t*>(qn::Allocate(sizeof(uint32_t) * width * height));
  if (!window->extra || !window->pixels) {
    qn::Free(window->extra);
    qn::Free(window->pixels);
    delete window;
    return nullptr;
  }
  std::memset(window->extra, 0, window->extraSize);
  COLORREF background = 0x00FFFFFF;
  qn::BrushColor(windowClass->info.hbrBackground, &background);
  for (int i = 0; i < width * height; ++i)
    window->pixels[i] = background;
  // A new window starts wholly invalid with an erase pending, so once it is visible PeekMessage
  // makes a WM_PAINT for it.
  window->invalid = true;
  window->erase = true;
  window->update = ClientRect(window);
  return window;
}

// Copies a value out of the extra bytes, by memcpy because the offset need not be aligned. The
// whole value must fit: with 8 extra bytes an int32_t may start at 0 to 4, while 5 is refused
// since 5 + 4 exceeds 8. A refused read gives 0.
template <typename Value>
Value ReadExtra(HWND handle, int16_t offset) {
  Window* window = qn::LiveWindow(handle);
  Value value = 0;
  if (!window || offset < 0 || offset + static_cast<int>(sizeof(Value)) > window->extraSize) {
    return value;
  }
  std::memcpy(&value, window->extra + offset, sizeof(Value));
  return value;
}

// Returns the value that was there before. A refused write also returns 0, so the result alone
// does not tell a failure from an earlier 0.
template <typename Value>
Value WriteExtra(HWND handle, int16_t offset, Value value) {
  Value previous = ReadExtra<Value>(handle, offset);
  Window* window = qn::LiveWindow(handle);
  if (!window || offset < 0 || offset + static_cast<int>(sizeof(Value)) > window->extraSize) {
    return 0;
  }
  std::memcpy(window->extra + offset, &value, sizeof(Value));
  return previous;
}

// The capacity includes the NUL, while the result does not: "Hello" with capacity 4 is stored as
// "Hel" and returns 3. Capacity 0 is turned away first, as it has no room even for the NUL.
LRESULT CopyTextOut(const Window* window, WPARAM capacity, LPARAM buffer) {
  char* out = reinterpret_cast<char*>(buffer);
  if (!out || capacity == 0) return 0;
  const char* text = window->text ? window->text : "";
  size_t length = std::strlen(text);
  if (length > capacity - 1) length = capacity - 1;
  std::memcpy(out, text, length);
  out[length] = '\0';
  return static_cast<LRESULT>(length);
}

// The copy is made before the old text is freed, so a failed allocation leaves the window with its
// old text. Null is stored as an empty text.
LRESULT StoreText(Window* window, LPARAM text) {
  const char* source = text ? reinterpret_cast<const char*>(text) : "";
  char* copy = qn::DuplicateText(source, std::strlen(source) + 1);
  if (!copy) return 0;
  qn::Free(window->text);
  window->text = copy;
  return 1;
}

// A result of 0 means that nothing was erased, and BeginPaint passes that on to the painter as
// fErase.
LRESULT EraseBackground(Window* window, HDC dc) {
  if (!window->windowClass->info.hbrBackground) return 0;
  RECT all = ClientRect(window);
  return FillRect(dc, &all, window->windowClass->info.hbrBackground) ? 1 : 0;
}

}  // namespace

ATOM RegisterClass(const WNDCLASS* windowClass) {
  if (!windowClass || !windowClass->lpszClassName || !windowClass->lpfnWndProc) return 0;
  // The window's extra size is later used as an allocation and memset length, where a negative
  // number would turn into a huge one.
  if (windowClass->cbWndExtra < 0 || windowClass->cbClsExtra < 0) return 0;
  // Held from the name check until the class is linked, so that two threads cannot both register
  // the same name.
  std::lock_guard<std::mutex> hold(classLock);
  if (NameTaken(windowClass->lpszClassName, windowClass->hInstance)) return 0;
  WindowClass* record = new WindowClass();
  if (!record) return 0;
  const char* name = windowClass->lpszClassName;
  record->name = qn::DuplicateText(name, std::strlen(name) + 1);
  if (!record->name) {
    delete record;
    return 0;
  }
  record->info = *windowClass;
  // The record points at its own copy of the name, so the caller's string may go away after
  // registration. The menu name is not copied, so its pointer is dropped.
  record->info.lpszClassName = record->name;
  record->info.lpszMenuName = nullptr;
  record->atom = nextAtom++;
  record->next = classes;
  classes = record;
  return record->atom;
}

bool UnregisterClass(const char* name, HINSTANCE instance) {
  if (!name) return false;
  std::lock_guard<std::mutex> hold(classLock);
  for (WindowClass** link = &classes; *link; link = &(*link)->next) {
    WindowClass* c = *link;
    // The instance must match even for a global class, so only the instance that registered a
    // class can remove it.
    if (!SameName(c->name, name) || c->info.hInstance != instance) continue;
    // Each window keeps a pointer to its class record, on whatever thread it lives, so the record
    // must outlast them all.
    if (c->windows > 0) return false;
    *link = c->next;
    qn::Free(c->name);
    delete c;
    return true;
  }
  return false;
}

// The name in the result points into the class record, so it is good only until the class is
// unregistered.
bool GetClassInfo(HINSTANCE instance, const char* name, WNDCLASS* windowClass) {
  std::lock_guard<std::mutex> hold(classLock);
  WindowClass* found = name ? FindClass(name, instance) : nullptr;
  if (!found || !windowClass) return false;
  *windowClass = found->info;
  return true;
}

HCURSOR LoadCursor(HINSTANCE, int16_t name) {
  return name == IDC_ARROW ? reinterpret_cast<HCURSOR>(&arrowCursor) : nullptr;
}

// Makes a window in a fixed order: reserve the class, build the record, link it, store the text,
// send WM_CREATE. Each failure undoes the steps before it. The parent is only passed on in the
// CREATESTRUCT and is not kept.
HWND CreateWindow(const char* className, const char* windowName, uint32_t style, int16_t width,
                  int16_t height, HWND parent, HINSTANCE instance, void* createParams) {
  if (!className || width < 0 || height < 0) return nullptr;
  WindowClass* windowClass = ReserveClass(className, instance);
  if (!windowClass) return nullptr;
  Window* window = NewWindow(windowClass, style, width, height, instance);
  if (!window) {
    ReleaseClass(windowClass);
    return nullptr;
  }
  // Linked before WM_CREATE, because SendMessage and the calls a procedure makes find the window
  // through this list.
  window->next = windows;
  windows = window;
  if (windowName && !StoreText(window, reinterpret_cast<LPARAM>(windowName))) {
    // The procedure has not yet heard of this window, so it is freed without a WM_DESTROY.
    FreeWindow(window);
    return nullptr;
  }
  CREATESTRUCT create = {createParams, instance, parent,     width,
                         height,       style,    windowName, windowClass->name};
  // A procedure refuses creation by returning -1. It has then seen WM_CREATE, so DestroyWindow is
  // used to send the matching WM_DESTROY; that call looks the handle up again, so a window the
  // procedure has already destroyed is not freed twice.
  if (SendMessage(window, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
    DestroyWindow(window);
    return nullptr;
  }
  return window;
}

bool DestroyWindow(HWND handle) {
  Window* window = qn::LiveWindow(handle);
  if (!window || window->destroying) return false;
  // Set before the message, so that a procedure calling DestroyWindow again from WM_DESTROY is
  // refused and the record is freed once. The window stays live during the message, and its text
  // and extra bytes can still be read.
  window->destroying = true;
  SendMessage(window, WM_DESTROY, 0, 0);
  FreeWindow(window);
  return true;
}

bool IsWindow(HWND window) {
  return qn::LiveWindow(window) != nullptr;
}

bool IsWindowVisible(HWND handle) {
  Window* window = qn::LiveWindow(handle);
  return window && window->visible;
}

// Returns whether the window was visible before, not whether the call worked. WM_SHOWWINDOW is
// sent only on a change, after the new state is set.
bool ShowWindow(HWND handle, int16_t command) {
  Window* window = qn::LiveWindow(handle);
  if (!window) return false;
  bool wasVisible = window->visible;
  bool show = command != SW_HIDE;
  if (show != wasVisible) {
    window->visible = show;
    SendMessage(window, WM_SHOWWINDOW, show ? 1 : 0, 0);
  }
  return wasVisible;
}

// Goes through the window's procedure, so a procedure that handles WM_SETTEXT itself decides what
// is stored; DefWindowProc stores the text in the window.
bool SetWindowText(HWND window, const char* text) {
  return SendMessage(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) != 0;
}

int16_t GetWindowText(HWND window, char* buffer, int16_t capacity) {
  if (capacity <= 0) return 0;
  return static_cast<int16_t>(SendMessage(window, WM_GETTEXT, static_cast<WPARAM>(capacity),
                                          reinterpret_cast<LPARAM>(buffer)));
}

int16_t GetWindowTextLength(HWND window) {
  return static_cast<int16_t>(SendMessage(window, WM_GETTEXTLENGTH, 0, 0));
}

bool GetClientRect(HWND handle, RECT* rect) {
  Window* window = qn::LiveWindow(handle);
  if (!window || !rect) return false;
  *rect = ClientRect(window);
  return true;
}

int32_t GetWindowLong(HWND window, int16_t offset) {
  return ReadExtra<int32_t>(window, offset);
}

int32_t SetWindowLong(HWND window, int16_t offset, int32_t value) {
  return WriteExtra<int32_t>(window, offset, value);
}

intptr_t GetWindowLongPtr(HWND window, int16_t offset) {
  return ReadExtra<intptr_t>(window, offset);
}

intptr_t SetWindowLongPtr(HWND window, int16_t offset, intptr_t value) {
  return WriteExtra<intptr_t>(window, offset, value);
}

// Calls the procedure at once on the calling thread, past the queue. A refused handle gives 0,
// just as a procedure may. The procedure can destroy the window, so callers must look the handle
// up again before touching the record.
LRESULT SendMessage(HWND handle, uint16_t message, WPARAM wParam, LPARAM lParam) {
  Window* window = qn::LiveWindow(handle);
  if (!window) return 0;
  return window->windowClass->info.lpfnWndProc(window, message, wParam, lParam);
}

LRESULT DefWindowProc(HWND handle, uint16_t message, WPARAM wParam, LPARAM lParam) {
  Window* window = qn::LiveWindow(handle);
  if (!window) return 0;
  switch (message) {
    case WM_SETTEXT:
      return StoreText(window, lParam);
    case WM_GETTEXT:
      return CopyTextOut(window, wParam, lParam);
    case WM_GETTEXTLENGTH:
      return window->text ? static_cast<LRESULT>(std::strlen(window->text)) : 0;
    case WM_ERASEBKGND:
      return EraseBackground(window, reinterpret_cast<HDC>(wParam));
    case WM_PAINT: {
      PAINTSTRUCT paint;
      // Even with nothing to draw, the pair erases the background if asked and clears the invalid
      // region, so the window does not keep getting WM_PAINT.
      if (BeginPaint(window, &paint)) EndPaint(window, &paint);
      return 0;
    }
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    default:
      return 0;
  }
}

bool InvalidateRect(HWND handle, const RECT* rect, bool erase) {
  Window* window = qn::LiveWindow(handle);
  if (!window) return false;
  RECT all = ClientRect(window);
  RECT area;
  if (!rect) {
    area = all;
  } else if (!IntersectRect(&area, rect, &all)) {
    // The rectangle misses the client area, so there is nothing to repaint, which still counts as
    // success.
    return true;
  }
  // The box grows to hold both areas: {0, 0, 10, 10} and {50, 50, 60, 60} become {0, 0, 60, 60},
  // including the part between them.
  if (window->invalid) {
    RECT& u = window->update;
    if (area.left < u.left) u.left = area.left;
    if (area.top < u.top) u.top = area.top;
    if (area.right > u.right) u.right = area.right;
    if (area.bottom > u.bottom) u.bottom = area.bottom;
  } else {
    window->update = area;
    window->invalid = true;
  }
  // Passing false does not withdraw an earlier erase request; that lasts until the window is
  // validated or painted.
  if (erase) window->erase = true;
  return true;
}

bool ValidateRect(HWND handle, const RECT* rect) {
  Window* window = qn::LiveWindow(handle);
  if (!window) return false;
  // The invalid region is kept as one box: validating part of it keeps the
  // box unless the part covers it.
  RECT& u = window->update;
  if (!rect || (rect->left <= u.left && rect->top <= u.top && rect->right >= u.right &&
                rect->bottom >= u.bottom)) {
    window->invalid = false;
    window->erase = false;
  }
  return true;
}

// Sends WM_PAINT directly, ahead of anything still queued. A hidden or valid window gets no
// message, and the call still returns true.
bool UpdateWindow(HWND handle) {
  Window* window = qn::LiveWindow(handle);
  if (!window) return false;
  if (window->visible && window->invalid) SendMessage(window, WM_PAINT, 0, 0);
  return true;
}

HDC BeginPaint(HWND handle, PAINTSTRUCT* paint) {
  Window* window = qn::LiveWindow(handle);
  if (!window || !paint) return nullptr;
  // Copied now because the window's state is cleared below. A window with nothing invalid gets an
  // empty rectangle.
  RECT update = window->invalid ? window->update : RECT{0, 0, 0, 0};
  bool erase = window->invalid && window->erase;
  HDC dc = qn::NewWindowContext(window, update);
  if (!dc) return nullptr;
  // Cleared only once a context exists, so a failure leaves the region pending, and before
  // WM_ERASEBKGND, so that an InvalidateRect made by its handler is not wiped here.
  window->invalid = false;
  window->erase = false;
  paint->hdc = dc;
  paint->rcPaint = update;
  // True only when an erase was due and the procedure answered 0, which leaves the erasing to the
  // painter.
  paint->fErase = erase && SendMessage(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) == 0;
  return dc;
}

// Only frees the context, since BeginPaint has already cleared the invalid region. Each successful
// BeginPaint needs one call.
bool EndPaint(HWND, const PAINTSTRUCT* paint) {
  if (!paint || !paint->hdc) return false;
  qn::FreeDeviceContext(paint->hdc);
  return true;
}

// The pixels remain the window's and last until it is destroyed. Rows follow one another without
// padding. A refused handle leaves width and height untouched.
const uint32_t* GetWindowPixels(HWND handle, int16_t* width, int16_t* height) {
  Window* window = qn::LiveWindow(handle);
  if (!window) return nullptr;
  if (width) *width = window->width;
  if (height) *height = window->height;
  return window->pixels;
}

COLORREF GetWindowPixel(HWND handle, int16_t x, int16_t y) {
  Window* window = qn::LiveWindow(handle);
  if (!window || x < 0 || y < 0 || x >= window->width || y >= window->height) return 0xFFFFFFFF;
  // In a window 100 wide, x 5 and y 2 give index 205.
  return window->pixels[y * window->width + x];
}

}  // namespace qnhost

namespace qn {

// Compares addresses only and does not follow the handle, so a stale one can be passed in.
qnhost::Window* LiveWindow(qnhost::HWND window) {
  if (!window) return nullptr;
  for (qnhost::Window* w = qnhost::windows; w; w = w->next) {
    if (w == window) return w;
  }
  return nullptr;
}

// This is the window made last, as CreateWindow links at the head; PaintMessage therefore offers
// newer windows their WM_PAINT first.
qnhost::Window* FirstWindow() {
  return qnhost::windows;
}

}  // namespace qn
