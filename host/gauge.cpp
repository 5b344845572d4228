// The progress gauge control: the "QNGauge" class, its window procedure and
// its painting. The bar area is painted by two opaque text outputs of the
// percentage, one clipped to the empty part and one, with the colours
// swapped, clipped to the filled part; together they cover the whole area,
// so there is nothing to erase and nothing flickers.
#include <cstdio>
#include <mutex>

#include "host/gauge_internal.h"
#include "quarnelite/gauge.h"

using namespace qnhost;

namespace {

const char kClassName[] = "QNGauge";
const uint16_t kClassStyle = CS_GLOBALCLASS | CS_HREDRAW | CS_VREDRAW;  // 0x4003
const int16_t kStateOffset = 0;
// The state pointer is a pointer-sized window long: a 64-bit address cut to
// 32 bits would not come back.
const int16_t kWindowExtra = sizeof(void*);
const int16_t kBarInset = 2;

// The registration is the process's: the first QNGaugeInit on any thread
// makes it, under the lock, and gauges made afterwards on any thread read the
// default colours under it too.
std::mutex initialisation;
int16_t initialised = 0;
COLORREF defaultBarColor = 0;
COLORREF defaultBackColor = 0;

void DefaultColors(COLORREF* bar, COLORREF* back) {
  std::lock_guard<std::mutex> hold(initialisation);
  *bar = defaultBarColor;
  *back = defaultBackColor;
}

struct GaugeState : public QNHeapObject {
  int16_t range;
  int16_t position;
  int16_t direction;
  HFONT font;
  COLORREF barColor;
  COLORREF backColor;
};

GaugeState* StateOf(HWND window) {
  return reinterpret_cast<GaugeState*>(GetWindowLongPtr(window, kStateOffset));
}

HFONT SystemFont() {
  return static_cast<HFONT>(GetStockObject(SYSTEM_FONT));
}

// The word parameter carries a 16-bit value.
int16_t Word(WPARAM wParam) {
  return static_cast<int16_t>(static_cast<uint16_t>(wParam));
}

void Redraw(HWND window) {
  RECT inner;
  GetClientRect(window, &inner);
  InflateRect(&inner, -kBarInset, -kBarInset);
  InvalidateRect(window, &inner, false);
  UpdateWindow(window);
}

void Correct(GaugeState* state) {
  if (state->range <= 0) state->range = 1;
  if (state->position > state->range) state->position = state->range;
  if (state->position < 0) state->position = 0;
}

// Splits the bar area into its filled and empty parts by the direction.
void Split(const GaugeState& state, const RECT& inner, RECT* filled, RECT* empty) {
  int32_t width = inner.right - inner.left;
  int32_t height = inner.bottom - inner.top;
  int16_t xfill = static_cast<int16_t>(width * state.position / state.range);
  int16_t yfill = static_cast<int16_t>(height * state.position / state.range);
  *filled = inner;
  *empty = inner;
  switch (state.direction) {
    case QN_GAUGE_RIGHT_TO_LEFT:
      filled->left = empty->right = static_cast<int16_t>(inner.right - xfill);
      break;
    case QN_GAUGE_BOTTOM_TO_TOP:
      filled->top = empty->bottom = static_cast<int16_t>(inner.bottom - yfill);
      break;
    case QN_GAUGE_TOP_TO_BOTTOM:
      filled->bottom = empty->top = static_cast<int16_t>(inner.top + yfill);
      break;
    default:
      filled->right = empty->left = static_cast<int16_t>(inner.left + xfill);
      break;
  }
}

void Paint(HWND window, GaugeState* state) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  if (!dc) return;
  SetTextColor(dc, state->barColor);
  SetBkColor(dc, state->backColor);
  HGDIOBJ keptFont = SelectObject(dc, state->font);

  RECT inner;
  GetClientRect(window, &inner);
  FrameRect(dc, &inner, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  InflateRect(&inner, -kBarInset, -kBarInset);

  Correct(state);
  RECT filled;
  RECT empty;
  Split(*state, inner, &filled, &empty);

  char text[16];
  int32_t percent = static_cast<int32_t>(state->position) * 100 / state->range;
  int length = std::snprintf(text, sizeof text, "%3d%%", static_cast<int>(percent));
  SIZE extent = {0, 0};
  GetTextExtentPoint(dc, text, static_cast<int16_t>(length), &extent);
  int16_t x = static_cast<int16_t>((inner.right - inner.left - extent.cx) / 2 + 1);
  int16_t y = static_cast<int16_t>((inner.bottom - inner.top - extent.cy) / 2 + 1);

  ExtTextOut(dc, x, y, ETO_OPAQUE | ETO_CLIPPED, &empty, text, static_cast<int16_t>(length));
  SetBkColor(dc, state->barColor);
  SetTextColor(dc, state->backColor);
  ExtTextOut(dc, x, y, ETO_OPAQUE | ETO_CLIPPED, &filled, text, static_cast<int16_t>(length));

  if (keptFont) SelectObject(dc, keptFont);
  EndPaint(window, &paint);
}

// WM_CREATE: without its state block a gauge cannot exist, so creation fails.
LRESULT Create(HWND window, WPARAM wParam, LPARAM lParam) {
  if (StateOf(window)) return DefWindowProc(window, WM_CREATE, wParam, lParam);
  GaugeState* state = new GaugeState();
  if (!state) return -1;
  state->range = 100;
  state->position = 0;
  state->direction = QN_GAUGE_LEFT_TO_RIGHT;
  state->font = SystemFont();
  DefaultColors(&state->barColor, &state->backColor);
  SetWindowLongPtr(window, kStateOffset, reinterpret_cast<intptr_t>(state));
  SendMessage(window, WM_SETFONT, 0, 0);
  return DefWindowProc(window, WM_CREATE, wParam, lParam);
}

LRESULT Destroy(HWND window, WPARAM wParam, LPARAM lParam) {
  delete StateOf(window);
  SetWindowLongPtr(window, kStateOffset, 0);
  return DefWindowProc(window, WM_DESTROY, wParam, lParam);
}

LRESULT SetFont(HWND window, GaugeState* state, WPARAM wParam, LPARAM lParam) {
  state->font = wParam ? reinterpret_cast<HFONT>(wParam) : SystemFont();
  if (static_cast<uint16_t>(lParam) != 0) {
    InvalidateRect(window, nullptr, true);
    UpdateWindow(window);
  }
  return 0;
}

// The class's own messages and the standard ones that need the state.
LRESULT Handle(HWND window, GaugeState* state, uint16_t message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case QN_GAUGE_SET_RANGE:
      state->range = Word(wParam);
      Redraw(window);
      return 0;
    case QN_GAUGE_GET_RANGE:
      return state->range;
    case QN_GAUGE_SET_POSITION:
      state->position = Word(wParam);
      Redraw(window);
      return 0;
    case QN_GAUGE_GET_POSITION:
      return state->position;
    case QN_GAUGE_SET_DIRECTION:
      state->direction = Word(wParam);
      Redraw(window);
      return 0;
    case QN_GAUGE_GET_DIRECTION:
      return state->direction;
    case QN_GAUGE_SET_BAR_COLOR:
      state->barColor = static_cast<COLORREF>(lParam);
      return 0;
    case QN_GAUGE_GET_BAR_COLOR:
      return static_cast<LRESULT>(state->barColor);
    case QN_GAUGE_SET_BACK_COLOR:
      state->backColor = static_cast<COLORREF>(lParam);
      return 0;
    case QN_GAUGE_GET_BACK_COLOR:
      return static_cast<LRESULT>(state->backColor);
    case QN_GAUGE_ADVANCE:
      state->position = static_cast<int16_t>(state->position + Word(wParam));
      Redraw(window);
      return 0;
    case WM_PAINT:
      Paint(window, state);
      return 0;
    case WM_SETFONT:
      return SetFont(window, state, wParam, lParam);
    case WM_GETFONT:
      return state->font == SystemFont() ? 0 : reinterpret_cast<LRESULT>(state->font);
    default:
      return DefWindowProc(window, message, wParam, lParam);
  }
}

bool IsGaugeMessage(uint16_t message) {
  return message >= QN_GAUGE_SET_RANGE && message <= QN_GAUGE_ADVANCE;
}

bool RegisterGaugeClass(HINSTANCE instance) {
  WNDCLASS windowClass = {};
  windowClass.style = kClassStyle;
  windowClass.lpfnWndProc = GaugeWndProc;
  windowClass.cbClsExtra = 0;
  windowClass.cbWndExtra = kWindowExtra;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(COLOR_WINDOW + 1));
  windowClass.lpszClassName = kClassName;
  return RegisterClass(&windowClass) != 0;
}

}  // namespace

int16_t QNGaugeInit(HINSTANCE instance, HINSTANCE previousInstance) {
  std::lock_guard<std::mutex> hold(initialisation);
  if (initialised) return 1;
  if (!previousInstance && !RegisterGaugeClass(instance)) return 0;
  HDC display = CreateIC("DISPLAY", nullptr, nullptr, nullptr);
  if (!display) {
    UnregisterClass(kClassName, instance);
    return 0;
  }
  if (GetDeviceCaps(display, BITSPIXEL) == 1 && GetDeviceCaps(display, PLANES) == 1) {
    defaultBarColor = 0x00FFFFFF;
    defaultBackColor = 0x00000000;
  } else {
    defaultBarColor = 0x00FF0000;
    defaultBackColor = 0x00FFFFFF;
  }
  DeleteDC(display);
  initialised = 1;
  return 1;
}

LRESULT GaugeWndProc(HWND window, uint16_t message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CREATE) return Create(window, wParam, lParam);
  if (message == WM_DESTROY) return Destroy(window, wParam, lParam);
  GaugeState* state = StateOf(window);
  if (state) return Handle(window, state, message, wParam, lParam);
  // A window without its state (its creation failed or it is being
  // destroyed) answers its own messages with 0 and paints nothing.
  if (IsGaugeMessage(message) || message == WM_GETFONT || message == WM_SETFONT) return 0;
  return DefWindowProc(window, message, wParam, lParam);
}

namespace qn {

void ForgetGaugeInitialisation() {
  std::lock_guard<std::mutex> hold(initialisation);
  initialised = 0;
}

}  // namespace qn
