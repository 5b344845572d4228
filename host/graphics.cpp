// The graphics layer: device contexts that draw into a window's pixel buffer,
// stock objects, brushes, rectangles and text in the system font. Every
// drawing operation stays inside the context's clip rectangle, which is the
// invalid region of a paint (or the whole window) cut to the client area.
//
// Stock objects are constants; brushes made by CreateSolidBrush and
// information contexts are the process's, each list under its own lock, so
// that any thread may make, use and delete them. Device contexts of paints
// belong to the thread painting its window.
#include <atomic>
#include <cstring>
#include <mutex>

#include "foundation/allocator.h"
#include "host/window_system.h"

namespace qnhost {
namespace {

// The stock font names no face of its own: text drawn with it, or with no
// font, uses the built-in system font.
GdiObject whiteBrush = {{}, GdiKind::kBrush, true, 0x00FFFFFF, nullptr, nullptr};
GdiObject blackBrush = {{}, GdiKind::kBrush, true, 0x00000000, nullptr, nullptr};
// The white here is a placeholder: FillRect and FrameRect recognise this brush by its address and
// paint nothing.
GdiObject nullBrush = {{}, GdiKind::kBrush, true, 0x00FFFFFF, nullptr, nullptr};
GdiObject systemFont = {{}, GdiKind::kFont, true, 0, nullptr, nullptr};

// Guards the list of made brushes. IsMadeBrush takes it, and through it IsObject and BrushColor,
// so none of them may be called with it held.
std::mutex brushLock;
GdiObject* madeBrushes = nullptr;

// QNGaugeInit picks its monochrome default colours only when both values are 1; with these
// defaults it takes the coloured pair.
std::atomic<int16_t> displayBits{24};
std::atomic<int16_t> displayPlanes{1};

// Colours of the system colour indexes that a class background can name.
const COLORREF kSystemColors[] = {
    0x00C0C0C0,  // 0 scroll bar
    0x00808000,  // 1 background
    0x00800000,  // 2 active caption
    0x00C0C0C0,  // 3 inactive caption
    0x00C0C0C0,  // 4 menu
    0x00FFFFFF,  // 5 window
    0x00000000,  // 6 window frame
    0x00000000,  // 7 menu text
    0x00000000,  // 8 window text
};
const int kSystemColorCount = sizeof(kSystemColors) / sizeof(kSystemColors[0]);

// Compares addresses without reading through the handle, so a value that is no object at all can
// be passed in.
bool IsMadeBrush(HGDIOBJ object) {
  std::lock_guard<std::mutex> hold(brushLock);
  for (GdiObject* b = madeBrushes; b; b = b->next) {
    if (b == object) return true;
  }
  return false;
}

bool IsObject(HGDIOBJ object) {
  return object == &whiteBrush || object == &blackBrush || object == &nullBrush ||
         object == &systemFont || IsMadeBrush(object);
}

// Information contexts are kept apart from paint contexts, so that a handle
// can be checked before DeleteDC frees it.
std::mutex infoContextLock;
// The first infoContextCount entries are in use, in no particular order.
DeviceContext* infoContexts[64];
int infoContextCount = 0;

// Right and bottom edges are exclusive: {0,0,10,10} and {10,0,20,10} give left = right = 10, which
// counts as empty. An empty result is set to all zeros, so callers never see an inverted
// rectangle. Each field is computed from the same field of the inputs, so `result` may be one of
// them.
bool Intersect(RECT* result, const RECT& a, const RECT& b) {
  result->left = a.left > b.left ? a.left : b.left;
  result->top = a.top > b.top ? a.top : b.top;
  result->right = a.right < b.right ? a.right : b.right;
  result->bottom = a.bottom < b.bottom ? a.bottom : b.bottom;
  if (result->left >= result->right || result->top >= result->bottom) {
    *result = RECT{0, 0, 0, 0};
    return false;
  }
  return true;
}

// Fills `area`, cut to the clip, with one colour.
void Fill(HDC dc, const RECT& area, COLORREF color) {
  RECT cut;
  // This cut is the only bounds check on the pixel writes below. It suffices because
  // NewWindowContext has already cut the clip to the window's buffer.
  if (!Intersect(&cut, area, dc->clip)) return;
  Window* window = dc->window;
  for (int y = cut.top; y < cut.bottom; ++y) {
    uint32_t* row = window->pixels + y * window->width;
    for (int x = cut.left; x < cut.right; ++x)
      row[x] = color;
  }
}

// A context without a window can be measured with and selected into, but the drawing calls refuse
// it.
bool Drawable(HDC dc) {
  return dc && dc->window && qn::LiveWindow(dc->window);
}

// The stock font carries a null font pointer and so ends at the built-in font as well.
const qn::Font& FontOf(HDC dc) {
  if (dc->font && dc->font->kind == GdiKind::kFont && dc->font->font) return *dc->font->font;
  return qn::SystemFont();
}

// Null text counts as empty whatever `count` says, so ExtTextOut can fill a rectangle without
// drawing any text. A negative count means the text ends at its terminator.
int CountOf(const char* text, int16_t count) {
  if (!text) return 0;
  return count < 0 ? static_cast<int>(std::strlen(text)) : count;
}

// Paints whole cells, background pixels included, so text covers what was under it even without
// ETO_OPAQUE. `limit` must lie within the window, since it alone bounds the pixel index. Positions
// are computed as int, so a long text runs past the limit instead of wrapping round in 16 bits.
void DrawGlyphs(HDC dc, int16_t x, int16_t y, const RECT& limit, const char* text, int count) {
  const qn::Font& font = FontOf(dc);
  Window* window = dc->window;
  for (int i = 0; i < count; ++i) {
    int left = x + i * font.cellWidth;
    for (int row = 0; row < font.cellHeight; ++row) {
      int py = y + row;
      if (py < limit.top || py >= limit.bottom) continue;
      for (int column = 0; column < font.cellWidth; ++column) {
        int px = left + column;
        if (px < limit.left || px >= limit.right) continue;
        // Without the cast, bytes above 127 could turn into negative glyph numbers.
        bool ink = qn::GlyphPixel(static_cast<unsigned char>(text[i]), column, row);
        window->pixels[py * window->width + px] = ink ? dc->textColor : dc->bkColor;
      }
    }
  }
}

}  // namespace

COLORREF GetSysColor(int16_t index) {
  if (index < 0 || index >= kSystemColorCount) return 0;
  return kSystemColors[index];
}

HGDIOBJ GetStockObject(int16_t index) {
  switch (index) {
    case WHITE_BRUSH:
      return &whiteBrush;
    case BLACK_BRUSH:
      return &blackBrush;
    case NULL_BRUSH:
      return &nullBrush;
    case SYSTEM_FONT:
      return &systemFont;
    default:
      return nullptr;
  }
}

HBRUSH CreateSolidBrush(COLORREF color) {
  GdiObject* brush = new GdiObject();
  if (!brush) return nullptr;
  brush->kind = GdiKind::kBrush;
  brush->color = color;
  // The brush is filled in before it is linked, so another thread walking the list never meets a
  // half-made one.
  std::lock_guard<std::mutex> hold(brushLock);
  brush->next = madeBrushes;
  madeBrushes = brush;
  return brush;
}

// Only brushes on the made list are freed; stock objects and null return false. Walking by the
// address of each link lets the head be unlinked like any other entry.
bool DeleteObject(HGDIOBJ object) {
  std::lock_guard<std::mutex> hold(brushLock);
  for (GdiObject** link = &madeBrushes; *link; link = &(*link)->next) {
    if (*link == object) {
      *link = object->next;
      delete object;
      return true;
    }
  }
  return false;
}

// The object's kind chooses the slot it replaces. The previous object is returned so that the
// caller can put it back, as the gauge's Paint does with its font.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  if (!dc || !IsObject(object)) return nullptr;
  HGDIOBJ* slot = object->kind == GdiKind::kFont ? &dc->font : &dc->brush;
  HGDIOBJ previous = *slot;
  *slot = object;
  return previous;
}

COLORREF SetTextColor(HDC dc, COLORREF color) {
  if (!dc) return 0;
  COLORREF previous = dc->textColor;
  dc->textColor = color;
  return previous;
}

COLORREF SetBkColor(HDC dc, COLORREF color) {
  if (!dc) return 0;
  COLORREF previous = dc->bkColor;
  dc->bkColor = color;
  return previous;
}

bool FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
  COLORREF color;
  if (!Drawable(dc) || !rect || !qn::BrushColor(brush, &color)) return false;
  if (brush != &nullBrush) Fill(dc, *rect, color);
  return true;
}

bool FrameRect(HDC dc, const RECT* rect, HBRUSH brush) {
  COLORREF color;
  if (!Drawable(dc) || !rect || !qn::BrushColor(brush, &color)) return false;
  // An empty rectangle has to stop here, because the strips below are one pixel thick whatever its
  // size: with left = right = 5 the left strip would still paint column 5.
  if (brush == &nullBrush || rect->left >= rect->right || rect->top >= rect->bottom) return true;
  const RECT& r = *rect;
  // The frame lies inside the rectangle: {0,0,10,5} paints rows 0 and 4 and columns 0 and 9.
  Fill(dc, RECT{r.left, r.top, r.right, static_cast<int16_t>(r.top + 1)}, color);
  Fill(dc, RECT{r.left, static_cast<int16_t>(r.bottom - 1), r.right, r.bottom}, color);
  Fill(dc, RECT{r.left, r.top, static_cast<int16_t>(r.left + 1), r.bottom}, color);
  Fill(dc, RECT{static_cast<int16_t>(r.right - 1), r.top, r.right, r.bottom}, color);
  return true;
}

// Needs no window, so an information context can measure text too.
bool GetTextExtentPoint(HDC dc, const char* text, int16_t count, SIZE* size) {
  if (!dc || !size || (!text && count > 0)) return false;
  const qn::Font& font = FontOf(dc);
  size->cx = static_cast<int16_t>(CountOf(text, count) * font.cellWidth);
  size->cy = font.cellHeight;
  return true;
}

bool ExtTextOut(HDC dc, int16_t x, int16_t y, uint16_t options, const RECT* rect, const char* text,
                int16_t count) {
  if (!Drawable(dc)) return false;
  if ((options & (ETO_OPAQUE | ETO_CLIPPED)) && !rect) return false;
  RECT limit = dc->clip;
  if (options & ETO_CLIPPED) {
    // An empty clipping rectangle clips everything away.
    if (!Intersect(&limit, dc->clip, *rect)) return true;
  }
  // ETO_OPAQUE alone limits only the fill; the text may still run beyond `rect`, up to the
  // context's clip.
  if (options & ETO_OPAQUE) {
    RECT opaque;
    if (Intersect(&opaque, *rect, limit)) Fill(dc, opaque, dc->bkColor);
  }
  DrawGlyphs(dc, x, y, limit, text, CountOf(text, count));
  return true;
}

HDC CreateIC(const char* driver, const char*, const char*, const void*) {
  if (!driver || std::strcmp(driver, "DISPLAY") != 0) return nullptr;
  std::lock_guard<std::mutex> hold(infoContextLock);
  // A full table is refused before anything is allocated; DeleteDC makes room again.
  if (infoContextCount == static_cast<int>(sizeof(infoContexts) / sizeof(infoContexts[0]))) {
    return nullptr;
  }
  DeviceContext* dc = new DeviceContext();
  if (!dc) return nullptr;
  dc->textColor = 0x00000000;
  dc->bkColor = 0x00FFFFFF;
  dc->brush = &whiteBrush;
  dc->font = &systemFont;
  infoContexts[infoContextCount++] = dc;
  return dc;
}

int16_t GetDeviceCaps(HDC dc, int16_t index) {
  if (!dc) return 0;
  if (index == BITSPIXEL) return displayBits;
  if (index == PLANES) return displayPlanes;
  return 0;
}

// Paint contexts are not in this table, so they are refused and left alone.
bool DeleteDC(HDC dc) {
  std::lock_guard<std::mutex> hold(infoContextLock);
  for (int i = 0; i < infoContextCount; ++i) {
    if (infoContexts[i] != dc) continue;
    // The last entry fills the gap: deleting entry 0 of three moves entry 2 into its place.
    infoContexts[i] = infoContexts[--infoContextCount];
    delete dc;
    return true;
  }
  return false;
}

// The gauge reads the format once, in QNGaugeInit, so a later change leaves its default colours as
// they are until ForgetGaugeInitialisation and another init.
void SetDisplayFormat(int16_t bitsPerPixel, int16_t planes) {
  displayBits = bitsPerPixel;
  displayPlanes = planes;
}

bool SetRect(RECT* rect, int16_t left, int16_t top, int16_t right, int16_t bottom) {
  if (!rect) return false;
  *rect = RECT{left, top, right, bottom};
  return true;
}

// Negative amounts shrink: -2 turns {0,0,100,20} into {2,2,98,18}. Shrinking too far inverts the
// rectangle, {0,0,3,3} becoming {2,2,1,1}, which IsRectEmpty and Intersect treat as empty.
bool InflateRect(RECT* rect, int16_t dx, int16_t dy) {
  if (!rect) return false;
  rect->left = static_cast<int16_t>(rect->left - dx);
  rect->right = static_cast<int16_t>(rect->right + dx);
  rect->top = static_cast<int16_t>(rect->top - dy);
  rect->bottom = static_cast<int16_t>(rect->bottom + dy);
  return true;
}

// False means either a null argument, with the result untouched, or no overlap, with the result
// zeroed.
bool IntersectRect(RECT* result, const RECT* a, const RECT* b) {
  if (!result || !a || !b) return false;
  return Intersect(result, *a, *b);
}

bool IsRectEmpty(const RECT* rect) {
  return !rect || rect->left >= rect->right || rect->top >= rect->bottom;
}

}  // namespace qnhost

namespace qn {

// A brush handle may also be a system colour index plus one, as in the gauge's window class: the
// value 6 gives index 5, white. That range is tested first because such a value is not a pointer,
// and IsObject must pass before the object's kind is read.
bool BrushColor(qnhost::HBRUSH brush, qnhost::COLORREF* color) {
  uintptr_t value = reinterpret_cast<uintptr_t>(brush);
  if (value >= 1 && value <= static_cast<uintptr_t>(qnhost::kSystemColorCount)) {
    *color = qnhost::GetSysColor(static_cast<int16_t>(value - 1));
    return true;
  }
  if (!brush || !qnhost::IsObject(brush) || brush->kind != qnhost::GdiKind::kBrush) return false;
  *color = brush->color;
  return true;
}

qnhost::DeviceContext* NewWindowContext(qnhost::Window* window, const qnhost::RECT& clip) {
  qnhost::DeviceContext* dc = new qnhost::DeviceContext();
  if (!dc) return nullptr;
  dc->window = window;
  // Every later drawing call relies on this cut to stay inside the pixel buffer. A clip wholly
  // outside the window becomes empty, and drawing then changes nothing.
  qnhost::Intersect(&dc->clip, clip, qnhost::RECT{0, 0, window->width, window->height});
  dc->textColor = 0x00000000;
  dc->bkColor = 0x00FFFFFF;
  dc->brush = &qnhost::whiteBrush;
  dc->font = &qnhost::systemFont;
  return dc;
}

// For contexts from NewWindowContext. An information context must go through DeleteDC instead, or
// its table entry would outlive it.
void FreeDeviceContext(qnhost::DeviceContext* dc) {
  delete dc;
}

}  // namespace qn
