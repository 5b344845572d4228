// Inner workings of the host layer's window system, shared by its sources:
// the records behind the handles of window.h and the lookups that turn a
// handle into a live record (or refuse it).
#ifndef QUARNELITE_HOST_WINDOW_SYSTEM_H_
#define QUARNELITE_HOST_WINDOW_SYSTEM_H_

#include <cstdint>

#include "host/system_font.h"
#include "quarnelite/base.h"
#include "quarnelite/window.h"

namespace qnhost {

struct WindowClass : public QNHeapObject {
  WNDCLASS info;  // lpszClassName points at `name`
  char* name;
  ATOM atom;
  int16_t windows;  // windows of this class that exist
  WindowClass* next;
};

struct Window : public QNHeapObject {
  WindowClass* windowClass;
  HINSTANCE instance;
  uint32_t style;
  bool visible;
  bool destroying;
  int16_t width;
  int16_t height;
  uint8_t* extra;
  int16_t extraSize;
  char* text;
  uint32_t* pixels;
  bool invalid;  // `update` holds the bounding box of the invalid region
  bool erase;
  RECT update;
  Window* next;
};

enum class GdiKind { kBrush, kFont };

struct GdiObject : public QNHeapObject {
  GdiKind kind;
  bool stock;
  COLORREF color;        // brushes
  const qn::Font* font;  // fonts
  GdiObject* next;       // brushes made by CreateSolidBrush
};

struct DeviceContext : public QNHeapObject {
  Window* window;  // null for an information context
  RECT clip;       // drawing stays inside it
  COLORREF textColor;
  COLORREF bkColor;
  HBRUSH brush;
  HFONT font;
};

}  // namespace qnhost

namespace qn {

// The live record of a handle, or null.
qnhost::Window* LiveWindow(qnhost::HWND window);
// The first live window, for the paint messages that PeekMessage makes.
qnhost::Window* FirstWindow();

// Forgets the messages posted to a window that goes away.
void DropPostedMessages(qnhost::HWND window);

// The colour a brush paints with: a brush object, or a system colour index
// + 1 given as a handle. False for a null brush.
bool BrushColor(qnhost::HBRUSH brush, qnhost::COLORREF* color);

// A device context drawing into the window, clipped to `clip`; null when
// memory runs out. Freed with FreeDeviceContext.
qnhost::DeviceContext* NewWindowContext(qnhost::Window* window, const qnhost::RECT& clip);
void FreeDeviceContext(qnhost::DeviceContext* dc);

}  // namespace qn

#endif  // QUARNELITE_HOST_WINDOW_SYSTEM_H_
