// Quarnelite: the in-process window system of the host layer.
//
// The library runs among its caller's windows: long storage operations empty
// the message queue after every buffer (PumpMessages), and the progress gauge
// control (gauge.h) is a window class drawn with the graphics functions here.
// This header is that window system: a message queue with posted and sent
// messages, window classes, windows with extra bytes and text, painting with
// an invalid region, and a graphics layer that draws into a 32-bit pixel
// buffer per window (colours are 0x00BBGGRR), with a built-in bitmap system
// font for printable ASCII. A window's pixels can be saved as a PNG file.
//
// Ownership: the window system owns classes, windows, their pixel buffers and
// the stock objects. A window lives from CreateWindow to DestroyWindow; a
// device context from BeginPaint to EndPaint, or from CreateIC to DeleteDC.
// Handles of windows that no longer exist are refused (functions return 0,
// false or null), never followed.
//
// Threads: windows and the message queue are per thread, as on the host this
// system follows: a thread's queue holds the messages posted on it, its pump
// (PumpMessages, a job's YieldTime) dispatches them to its own windows, and
// the handle of another thread's window is refused like a stale one. Window
// classes, brushes and information contexts are the process's, kept under
// locks, so any thread may register, use and delete them; a class with a
// window on any thread is not unregistered. Stock objects are constants.
#ifndef QUARNELITE_WINDOW_H_
#define QUARNELITE_WINDOW_H_

#include <cstdint>

#include "quarnelite/base.h"

namespace qnhost {

struct Window;
struct DeviceContext;
struct GdiObject;
struct Cursor;

using HWND = Window*;
using HDC = DeviceContext*;
using HGDIOBJ = GdiObject*;
using HBRUSH = GdiObject*;
using HFONT = GdiObject*;
using HCURSOR = const Cursor*;
using HINSTANCE = void*;  // the caller's instance; any value, compared only
using ATOM = uint16_t;
using COLORREF = uint32_t;  // 0x00BBGGRR

// Message parameters and results are pointer-sized, because some messages
// carry handles or addresses (WM_CREATE, WM_SETFONT, WM_GETFONT).
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;

using WNDPROC = LRESULT (*)(HWND window, uint16_t message, WPARAM wParam, LPARAM lParam);

struct POINT {
  int16_t x;
  int16_t y;
};

struct SIZE {
  int16_t cx;
  int16_t cy;
};

// A rectangle in client coordinates; right and bottom are exclusive.
struct RECT {
  int16_t left;
  int16_t top;
  int16_t right;
  int16_t bottom;
};

struct MSG {
  HWND hwnd;
  uint16_t message;
  WPARAM wParam;
  LPARAM lParam;
};

struct WNDCLASS {
  uint16_t style;
  WNDPROC lpfnWndProc;
  int16_t cbClsExtra;
  int16_t cbWndExtra;
  HINSTANCE hInstance;
  const void* hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;  // a brush, or a system colour index + 1
  const char* lpszMenuName;
  const char* lpszClassName;
};

// What WM_CREATE carries in its long parameter.
struct CREATESTRUCT {
  void* lpCreateParams;
  HINSTANCE hInstance;
  HWND hwndParent;
  int16_t cx;
  int16_t cy;
  uint32_t style;
  const char* lpszName;
  const char* lpszClass;
};

struct PAINTSTRUCT {
  HDC hdc;
  bool fErase;  // true when the background still needs erasing
  RECT rcPaint;
};

// Messages.
const uint16_t WM_NULL = 0x0000;
const uint16_t WM_CREATE = 0x0001;
const uint16_t WM_DESTROY = 0x0002;
const uint16_t WM_SETTEXT = 0x000C;
const uint16_t WM_GETTEXT = 0x000D;
const uint16_t WM_GETTEXTLENGTH = 0x000E;
const uint16_t WM_PAINT = 0x000F;
const uint16_t WM_CLOSE = 0x0010;
const uint16_t WM_QUIT = 0x0012;
const uint16_t WM_ERASEBKGND = 0x0014;
const uint16_t WM_SHOWWINDOW = 0x0018;
const uint16_t WM_SETFONT = 0x0030;
const uint16_t WM_GETFONT = 0x0031;
const uint16_t WM_USER = 0x0400;

// PeekMessage flags.
const uint16_t PM_NOREMOVE = 0x0000;
const uint16_t PM_REMOVE = 0x0001;

// Class styles.
const uint16_t CS_VREDRAW = 0x0001;
const uint16_t CS_HREDRAW = 0x0002;
const uint16_t CS_GLOBALCLASS = 0x4000;

// Window styles and ShowWindow commands.
const uint32_t WS_VISIBLE = 0x10000000;
const int16_t SW_HIDE = 0;
const int16_t SW_SHOW = 5;

// System colour indexes (GetSysColor; a class background of index + 1).
const int16_t COLOR_WINDOW = 5;
const int16_t COLOR_WINDOWTEXT = 8;

// Stock objects.
const int16_t WHITE_BRUSH = 0;
const int16_t BLACK_BRUSH = 4;
const int16_t NULL_BRUSH = 5;
const int16_t SYSTEM_FONT = 13;

// Cursors.
const int16_t IDC_ARROW = 32512;

// ExtTextOut options.
const uint16_t ETO_OPAQUE = 0x0002;
const uint16_t ETO_CLIPPED = 0x0004;

// GetDeviceCaps indexes.
const int16_t BITSPIXEL = 12;
const int16_t PLANES = 14;

// ---- Message queue ----

// Appends a message for `window` (or for no window, when null) to the queue.
// False when the window does not exist or the queue cannot grow.
QN_EXPORT bool PostMessage(HWND window, uint16_t message, WPARAM wParam, LPARAM lParam);

// Calls the window's procedure at once and returns its result; 0 for a window
// that does not exist.
QN_EXPORT LRESULT SendMessage(HWND window, uint16_t message, WPARAM wParam, LPARAM lParam);

// Looks for a message: the oldest posted message whose window matches the
// filter (null: every window and none) and whose number lies in first..last
// (0..0: every message); else a WM_PAINT for a visible window with an
// invalid region. True when one is found; PM_REMOVE takes a posted message
// off the queue. Never waits.
QN_EXPORT bool PeekMessage(MSG* message, HWND window, uint16_t first, uint16_t last,
                           uint16_t flags);

// There is no keyboard: nothing to translate. Returns false.
QN_EXPORT bool TranslateMessage(const MSG* message);

// Hands the message to its window's procedure and returns the result; 0 for
// a message of no window or of a window that no longer exists.
QN_EXPORT LRESULT DispatchMessage(const MSG* message);

// Posts WM_QUIT with `exitCode`.
QN_EXPORT void PostQuitMessage(int16_t exitCode);

// Dispatches every waiting message and returns when the queue is empty:
// PeekMessage(no window, 0, 0, PM_REMOVE), TranslateMessage and
// DispatchMessage while a message comes. This is what storage objects run
// after each buffer they load or flush.
QN_EXPORT void PumpMessages();

// ---- Window classes ----

// Registers a class. Returns a nonzero atom; 0 when the name or procedure is
// missing, the name is taken (by a global class, or by a class of the same
// instance), or memory runs out. Class names compare without case.
QN_EXPORT ATOM RegisterClass(const WNDCLASS* windowClass);

// Removes the class `name` of `instance`. False when there is none or a
// window of it still exists.
QN_EXPORT bool UnregisterClass(const char* name, HINSTANCE instance);

// Copies the class `name` as `instance` sees it into `windowClass`.
QN_EXPORT bool GetClassInfo(HINSTANCE instance, const char* name, WNDCLASS* windowClass);

// The standard cursors; only IDC_ARROW exists. Null for other names.
QN_EXPORT HCURSOR LoadCursor(HINSTANCE instance, int16_t name);

// ---- Windows ----

// Creates a window of the class `className` (a class of `instance` or a
// global class) with a client area of width x height pixels, filled with
// the class background and invalid. Sends WM_CREATE with a CREATESTRUCT
// whose lpCreateParams is `createParams`; when the procedure answers -1 the
// window is destroyed again and the result is null. Null also when the class
// does not exist, the size is negative or memory runs out.
QN_EXPORT HWND CreateWindow(const char* className, const char* windowName, uint32_t style,
                            int16_t width, int16_t height, HWND parent, HINSTANCE instance,
                            void* createParams);

// Sends WM_DESTROY, then frees the window and drops its posted messages.
QN_EXPORT bool DestroyWindow(HWND window);

// True while `window` exists.
QN_EXPORT bool IsWindow(HWND window);
QN_EXPORT bool IsWindowVisible(HWND window);

// Shows (SW_SHOW) or hides (SW_HIDE) the window and sends WM_SHOWWINDOW.
// Returns whether it was visible before.
QN_EXPORT bool ShowWindow(HWND window, int16_t command);

// The window text goes through WM_SETTEXT and WM_GETTEXT, which
// DefWindowProc answers from the window's own copy.
QN_EXPORT bool SetWindowText(HWND window, const char* text);
QN_EXPORT int16_t GetWindowText(HWND window, char* buffer, int16_t capacity);
QN_EXPORT int16_t GetWindowTextLength(HWND window);

// The client rectangle: 0, 0, width, height.
QN_EXPORT bool GetClientRect(HWND window, RECT* rect);

// Window long values at byte offsets of the window's extra bytes: 32-bit and
// pointer-sized. Set returns the previous value. Offsets outside the extra
// bytes read as 0 and write nothing.
QN_EXPORT int32_t GetWindowLong(HWND window, int16_t offset);
QN_EXPORT int32_t SetWindowLong(HWND window, int16_t offset, int32_t value);
QN_EXPORT intptr_t GetWindowLongPtr(HWND window, int16_t offset);
QN_EXPORT intptr_t SetWindowLongPtr(HWND window, int16_t offset, intptr_t value);

// Default processing: WM_SETTEXT, WM_GETTEXT and WM_GETTEXTLENGTH on the
// window text, WM_ERASEBKGND fills with the class background (answers 1),
// WM_PAINT validates, WM_CLOSE destroys the window. Other messages: 0.
QN_EXPORT LRESULT DefWindowProc(HWND window, uint16_t message, WPARAM wParam, LPARAM lParam);

// ---- Painting ----

// Adds `rect` (null: the whole client area) to the invalid region; with
// `erase` the next BeginPaint erases the background first.
QN_EXPORT bool InvalidateRect(HWND window, const RECT* rect, bool erase);

// Removes `rect` (null: all) from the invalid region.
QN_EXPORT bool ValidateRect(HWND window, const RECT* rect);

// Sends WM_PAINT at once when the window is visible and has an invalid region.
QN_EXPORT bool UpdateWindow(HWND window);

// Starts painting: a device context clipped to the invalid region, erased
// through WM_ERASEBKGND if asked; the region becomes valid. Null when the
// window does not exist or memory runs out.
QN_EXPORT HDC BeginPaint(HWND window, PAINTSTRUCT* paint);
QN_EXPORT bool EndPaint(HWND window, const PAINTSTRUCT* paint);

// ---- Rectangles ----

QN_EXPORT bool SetRect(RECT* rect, int16_t left, int16_t top, int16_t right, int16_t bottom);
// Grows the rectangle by dx on the left and right, dy on the top and bottom
// (negative values shrink it).
QN_EXPORT bool InflateRect(RECT* rect, int16_t dx, int16_t dy);
QN_EXPORT bool IntersectRect(RECT* result, const RECT* a, const RECT* b);
QN_EXPORT bool IsRectEmpty(const RECT* rect);

// ---- Graphics ----

QN_EXPORT COLORREF GetSysColor(int16_t index);
// The stock object `index`; null for an unknown index.
QN_EXPORT HGDIOBJ GetStockObject(int16_t index);
// A solid brush of `color`; free it with DeleteObject. Null when memory runs out.
QN_EXPORT HBRUSH CreateSolidBrush(COLORREF color);
// Frees a brush made by CreateSolidBrush; stock objects stay. False otherwise.
QN_EXPORT bool DeleteObject(HGDIOBJ object);

// Selects a brush or font into the context; returns the one it replaces,
// null on failure.
QN_EXPORT HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
// Set the colours of text and of opaque backgrounds; return the previous one.
QN_EXPORT COLORREF SetTextColor(HDC dc, COLORREF color);
QN_EXPORT COLORREF SetBkColor(HDC dc, COLORREF color);

// Fills the rectangle with the brush (a brush, or a system colour index + 1).
QN_EXPORT bool FillRect(HDC dc, const RECT* rect, HBRUSH brush);
// Draws a 1-pixel border along the inside of the rectangle with the brush.
QN_EXPORT bool FrameRect(HDC dc, const RECT* rect, HBRUSH brush);

// Width and height of the first `count` characters in the selected font.
QN_EXPORT bool GetTextExtentPoint(HDC dc, const char* text, int16_t count, SIZE* size);

// Writes `count` characters with their top left corner at x, y in the text
// colour. ETO_OPAQUE fills `rect` with the background colour first;
// ETO_CLIPPED keeps all drawing inside `rect`.
QN_EXPORT bool ExtTextOut(HDC dc, int16_t x, int16_t y, uint16_t options, const RECT* rect,
                          const char* text, int16_t count);

// An information context; only the driver "DISPLAY" exists. Null otherwise
// or when memory runs out.
QN_EXPORT HDC CreateIC(const char* driver, const char* device, const char* output,
                       const void* initData);
// BITSPIXEL and PLANES of the display; 0 for other indexes.
QN_EXPORT int16_t GetDeviceCaps(HDC dc, int16_t index);
// Frees an information context.
QN_EXPORT bool DeleteDC(HDC dc);

// Chooses what the display reports (24 bits in 1 plane at start; 1 and 1
// make a monochrome display). Drawing always keeps 32-bit pixels.
QN_EXPORT void SetDisplayFormat(int16_t bitsPerPixel, int16_t planes);

// ---- Pixels ----

// The window's pixels, row by row (width x height, 0x00BBGGRR); null for a
// window that does not exist. Valid until the window is destroyed.
QN_EXPORT const uint32_t* GetWindowPixels(HWND window, int16_t* width, int16_t* height);
// One pixel; 0xFFFFFFFF outside the client area.
QN_EXPORT COLORREF GetWindowPixel(HWND window, int16_t x, int16_t y);

// Writes width x height pixels as an 8-bit RGB PNG file. False on any failure.
QN_EXPORT bool SavePixelsAsPng(const uint32_t* pixels, int16_t width, int16_t height,
                               const char* path);
QN_EXPORT bool SaveWindowAsPng(HWND window, const char* path);

}  // namespace qnhost

#endif  // QUARNELITE_WINDOW_H_
