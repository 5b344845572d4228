// The in-process window system and graphics layer that the gauge control and
// the callers' windows run on.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/allocator.h"
#include "host/system_font.h"
#include "quarnelite/window.h"

namespace {

using namespace qnhost;

// The addresses of these two variables serve as distinct instance handles; their values are not
// used.
int instance;
int otherInstance;

// A window procedure that records the messages it sees and can be told to
// refuse its creation or to leave WM_PAINT unanswered.
struct Log {
  std::vector<uint16_t> messages;
  // The last argument of CreateWindow as it arrived with WM_CREATE.
  void* createParams = nullptr;
  bool refuseCreate = false;
  bool ignorePaint = false;
  int paints = 0;
  bool erasedBeforePaint = false;
};
// The procedure has no access to the fixture, so it reaches the running test's log through this
// pointer. While it is null, messages get just the default handling.
Log* current = nullptr;

LRESULT Logging(HWND window, uint16_t message, WPARAM wParam, LPARAM lParam) {
  if (current) {
    // Recorded before any early return, so refused creations and unanswered paints are counted as
    // well.
    current->messages.push_back(message);
    if (message == WM_CREATE) {
      // For WM_CREATE, lParam points to the creation structure.
      current->createParams = reinterpret_cast<CREATESTRUCT*>(lParam)->lpCreateParams;
      if (current->refuseCreate) return -1;
    }
    if (message == WM_PAINT) {
      ++current->paints;
      // Skipping DefWindowProc leaves the update region as it is, so the window stays in need of
      // painting.
      if (current->ignorePaint) return 0;
    }
  }
  return DefWindowProc(window, message, wParam, lParam);
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    current = &log;
    WNDCLASS c = {};
    c.lpfnWndProc = Logging;
    // Room for a 32-bit long at offset 8 behind an 8-byte pointer at offset 0; the test of window
    // longs depends on this size.
    c.cbWndExtra = 12;
    c.hInstance = &instance;
    // A class may name a system colour instead of a brush by giving its index plus one; the
    // addition keeps index 0 apart from a null brush.
    c.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(COLOR_WINDOW + 1));
    c.lpszClassName = "Logging";
    ASSERT_NE(RegisterClass(&c), 0);
  }

  void TearDown() override {
    // An assertion that leaves a test early may have left a failure armed, which would disturb the
    // calls below.
    qn::FailAllocationAfter(0);
    // Windows that a test destroyed itself may still be listed; destroying them again just returns
    // false.
    for (HWND window : made)
      DestroyWindow(window);
    EXPECT_TRUE(UnregisterClass("Logging", &instance));
    // Cleared after the windows are gone, so their last messages are still logged, and before the
    // log ends with the fixture.
    current = nullptr;
  }

  // Windows made here are destroyed by TearDown. A test that calls CreateWindow directly has to
  // destroy the window itself, or the class cannot be unregistered.
  HWND Make(uint32_t style = WS_VISIBLE, int16_t width = 40, int16_t height = 30) {
    HWND window =
        CreateWindow("Logging", "title", style, width, height, nullptr, &instance, nullptr);
    if (window) made.push_back(window);
    return window;
  }

  int Count(uint16_t message) const {
    int count = 0;
    for (uint16_t m : log.messages)
      count += m == message;
    return count;
  }

  Log log;
  std::vector<HWND> made;
};

TEST_F(WindowTest, ClassNamesAreUniquePerInstanceUnlessGlobal) {
  WNDCLASS c = {};
  c.lpfnWndProc = Logging;
  c.hInstance = &instance;
  c.lpszClassName = "LOGGING";  // names compare without case
  EXPECT_EQ(RegisterClass(&c), 0);
  c.hInstance = &otherInstance;
  // The same name is free for another instance, since this class is not global.
  EXPECT_NE(RegisterClass(&c), 0);
  EXPECT_TRUE(UnregisterClass("logging", &otherInstance));

  c.lpszClassName = "Shared";
  c.style = CS_GLOBALCLASS;
  // The instance is still otherInstance here, so that is the owner of the global class.
  ASSERT_NE(RegisterClass(&c), 0);
  c.hInstance = &instance;
  c.style = 0;
  EXPECT_EQ(RegisterClass(&c), 0);  // a global class owns its name everywhere
  // An instance that does not own the global class can still create windows from it.
  HWND shared = CreateWindow("Shared", "", 0, 5, 5, nullptr, &instance, nullptr);
  ASSERT_NE(shared, nullptr);
  EXPECT_FALSE(UnregisterClass("Shared", &otherInstance));  // a window still exists
  DestroyWindow(shared);
  EXPECT_FALSE(UnregisterClass("Shared", &instance));  // not that instance's class
  EXPECT_TRUE(UnregisterClass("Shared", &otherInstance));
  EXPECT_EQ(CreateWindow("Shared", "", 0, 5, 5, nullptr, &instance, nullptr), nullptr);

  // It has a name but no window procedure, and is refused for that.
  WNDCLASS incomplete = {};
  incomplete.lpszClassName = "NoProcedure";
  EXPECT_EQ(RegisterClass(&incomplete), 0);
  EXPECT_EQ(RegisterClass(nullptr), 0);
}

TEST_F(WindowTest, CreateSendsCreateWithItsParametersAndDestroySendsDestroy) {
  // Just its address matters: it must come back unchanged through WM_CREATE.
  int parameters;
  HWND window = CreateWindow("Logging", "t", 0, 10, 10, nullptr, &instance, &parameters);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(log.createParams, &parameters);
  EXPECT_TRUE(IsWindow(window));
  EXPECT_TRUE(DestroyWindow(window));
  EXPECT_EQ(Count(WM_DESTROY), 1);
  EXPECT_FALSE(IsWindow(window));
  // The stale handle is recognized: a second destroy fails, and a message sent to it yields 0.
  EXPECT_FALSE(DestroyWindow(window));
  EXPECT_EQ(SendMessage(window, WM_GETTEXTLENGTH, 0, 0), 0);
}

TEST_F(WindowTest, ACreateAnsweredWithMinusOneLeavesNoWindow) {
  log.refuseCreate = true;
  EXPECT_EQ(Make(), nullptr);
  // A refused window still gets WM_DESTROY, so a procedure can release there what it set up before
  // refusing.
  EXPECT_EQ(Count(WM_DESTROY), 1);
  log.refuseCreate = false;
}

TEST_F(WindowTest, AllocationFailuresDuringCreationLeaveNoWindow) {
  // Makes the first, second, third and fourth allocation of a creation fail in turn. Each round
  // must give null, so the bound also requires that creating a titled window allocates at least
  // four times.
  for (int failing = 1; failing <= 4; ++failing) {
    SCOPED_TRACE(failing);
    qn::FailAllocationAfter(failing);
    HWND window = CreateWindow("Logging", "title", 0, 10, 10, nullptr, &instance, nullptr);
    qn::FailAllocationAfter(0);
    EXPECT_EQ(window, nullptr);
  }
  // TearDown's unregistration fails if a window of the class survived.
}

TEST_F(WindowTest, WindowTextGoesThroughTheWindowProcedure) {
  HWND window = Make();
  char buffer[8];
  EXPECT_EQ(GetWindowTextLength(window), 5);
  EXPECT_EQ(GetWindowText(window, buffer, sizeof buffer), 5);
  EXPECT_STREQ(buffer, "title");
  EXPECT_TRUE(SetWindowText(window, "a longer text"));
  // Eight bytes hold seven characters and the terminator, and the result counts the characters
  // without the terminator.
  EXPECT_EQ(GetWindowText(window, buffer, sizeof buffer), 7);  // cut to fit, terminated
  EXPECT_STREQ(buffer, "a longe");
  // One for the SetWindowText above; the title given at creation did not arrive as WM_SETTEXT.
  EXPECT_EQ(Count(WM_SETTEXT), 1);
  qn::FailAllocationAfter(1);
  EXPECT_FALSE(SetWindowText(window, "other"));
  qn::FailAllocationAfter(0);
  // "a longer text" has 13 characters, so the failed change did not disturb it.
  EXPECT_EQ(GetWindowTextLength(window), 13);  // the old text stays
}

TEST_F(WindowTest, WindowLongsStayWithinTheExtraBytes) {
  HWND window = Make();
  EXPECT_EQ(GetWindowLong(window, 0), 0);
  // Offset 8 is the last place where four bytes fit into 12. The setter returns the value it
  // replaces, hence 0 first and -12345 next.
  EXPECT_EQ(SetWindowLong(window, 8, -12345), 0);
  EXPECT_EQ(SetWindowLong(window, 8, 7), -12345);
  EXPECT_EQ(GetWindowLong(window, 8), 7);
  intptr_t pointer = reinterpret_cast<intptr_t>(&instance);
  EXPECT_EQ(SetWindowLongPtr(window, 0, pointer), 0);
  EXPECT_EQ(GetWindowLongPtr(window, 0), pointer);  // every bit of the pointer comes back
  EXPECT_EQ(GetWindowLong(window, 8), 7);
  // One offset lies before the extra bytes, 9 would end at byte 13, and the other two start past
  // the end. Writes there do nothing and reads give 0.
  const int16_t outside[] = {-1, 9, 12, 100};
  for (int16_t offset : outside) {
    SCOPED_TRACE(offset);
    EXPECT_EQ(SetWindowLong(window, offset, 99), 0);
    EXPECT_EQ(GetWindowLong(window, offset), 0);
  }
  // A pointer-sized value that would end one byte past the 12 extra bytes.
  const int16_t pastTheEnd = static_cast<int16_t>(12 - sizeof(intptr_t) + 1);
  // With 8-byte pointers the offset is 5, and 5 + 8 = 13 is one too many. The whole write is
  // refused, so the pointer at 0, which overlaps it, survives.
  EXPECT_EQ(SetWindowLongPtr(window, pastTheEnd, 1), 0);
  EXPECT_EQ(GetWindowLongPtr(window, pastTheEnd), 0);
  EXPECT_EQ(GetWindowLongPtr(window, 0), pointer);
  const int16_t lastFitting = static_cast<int16_t>(12 - sizeof(intptr_t));
  // With 8-byte pointers this writes bytes 4 to 11, which also destroys the upper half of the
  // pointer at 0.
  SetWindowLongPtr(window, lastFitting, -1);  // overwrites the long at 8
  EXPECT_EQ(GetWindowLongPtr(window, lastFitting), -1);
  EXPECT_EQ(GetWindowLong(window, 8), -1);
}

TEST_F(WindowTest, UpdatePaintsOnlyVisibleInvalidWindows) {
  // Style 0 lacks WS_VISIBLE. The new window is invalid from the start, yet UpdateWindow sends no
  // WM_PAINT while it is hidden.
  HWND hidden = Make(0);
  UpdateWindow(hidden);
  EXPECT_EQ(log.paints, 0);
  ShowWindow(hidden, SW_SHOW);
  EXPECT_EQ(Count(WM_SHOWWINDOW), 1);
  UpdateWindow(hidden);
  EXPECT_EQ(log.paints, 1);
  // The default handling of the first WM_PAINT validated the window, so there is nothing left to
  // paint.
  UpdateWindow(hidden);  // now valid
  EXPECT_EQ(log.paints, 1);
  RECT part = {1, 1, 5, 5};
  InvalidateRect(hidden, &part, false);
  UpdateWindow(hidden);
  EXPECT_EQ(log.paints, 2);
  // The result tells whether the window was visible before the call.
  EXPECT_TRUE(ShowWindow(hidden, SW_HIDE));
  EXPECT_FALSE(IsWindowVisible(hidden));
}

TEST_F(WindowTest, BeginPaintReportsTheRegionErasesOnRequestAndValidates) {
  HWND window = Make();
  PAINTSTRUCT paint;
  // Called directly, not in answer to WM_PAINT, so the paint counter stays at 0 throughout this
  // test.
  ASSERT_NE(BeginPaint(window, &paint), nullptr);
  EndPaint(window, &paint);
  EXPECT_EQ(Count(WM_ERASEBKGND), 1);  // a new window is erased first

  RECT a = {2, 3, 6, 7};
  RECT b = {10, 1, 12, 4};
  InvalidateRect(window, &a, false);
  // The two rectangles do not touch. The update region becomes their bounding box: left 2 and
  // bottom 7 from the first, top 1 and right 12 from the second.
  InvalidateRect(window, &b, false);
  ASSERT_NE(BeginPaint(window, &paint), nullptr);
  EXPECT_EQ(Count(WM_ERASEBKGND), 1);
  EXPECT_FALSE(paint.fErase);
  EXPECT_EQ(paint.rcPaint.left, 2);
  EXPECT_EQ(paint.rcPaint.top, 1);
  EXPECT_EQ(paint.rcPaint.right, 12);
  EXPECT_EQ(paint.rcPaint.bottom, 7);
  // Drawing stays inside the region.
  RECT all = {0, 0, 40, 30};
  // The fill covers the whole window, so what stays white below was protected by the update region
  // alone.
  FillRect(paint.hdc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  EndPaint(window, &paint);
  // This pixel and the next lie in neither invalidated rectangle but inside the bounding box, so
  // they are painted. Right and bottom are exclusive, which keeps (12, 7) white.
  EXPECT_EQ(GetWindowPixel(window, 2, 1), 0x000000u);
  EXPECT_EQ(GetWindowPixel(window, 11, 6), 0x000000u);
  EXPECT_EQ(GetWindowPixel(window, 1, 1), 0xFFFFFFu);
  EXPECT_EQ(GetWindowPixel(window, 12, 7), 0xFFFFFFu);

  // A null rectangle stands for the whole window, and the last argument asks for its background to
  // be erased.
  InvalidateRect(window, nullptr, true);
  ASSERT_NE(BeginPaint(window, &paint), nullptr);
  EndPaint(window, &paint);
  EXPECT_EQ(Count(WM_ERASEBKGND), 2);
  EXPECT_EQ(GetWindowPixel(window, 2, 1), 0xFFFFFFu);  // the class background
  // BeginPaint has already validated the window, so no WM_PAINT follows.
  UpdateWindow(window);
  EXPECT_EQ(log.paints, 0);
}

TEST_F(WindowTest, ThePumpPaintsInvalidWindowsAfterPostedMessagesAndNeverHangs) {
  HWND window = Make();
  log.ignorePaint = true;  // a procedure that never validates
  PostMessage(window, WM_USER, 0, 0);
  PumpMessages();
  ASSERT_GE(log.messages.size(), 2u);
  // The window was invalid before the message was posted, and still the posted message comes
  // first.
  EXPECT_EQ(log.messages[log.messages.size() - 2], WM_USER);
  EXPECT_EQ(log.messages.back(), WM_PAINT);
  // The region is still invalid after this paint; the pump sends WM_PAINT once and returns instead
  // of repeating it.
  EXPECT_EQ(log.paints, 1);
  log.ignorePaint = false;
}

TEST(RectTest, InflateIntersectAndEmptiness) {
  RECT r = {10, 10, 20, 30};
  // A negative amount shrinks: each vertical edge moves in by 2, each horizontal edge out by 3.
  InflateRect(&r, -2, 3);
  EXPECT_EQ(r.left, 12);
  EXPECT_EQ(r.top, 7);
  EXPECT_EQ(r.right, 18);
  EXPECT_EQ(r.bottom, 33);
  RECT other = {15, 0, 40, 8};
  RECT cut;
  // (12, 7, 18, 33) and (15, 0, 40, 8) share (15, 7, 18, 8).
  EXPECT_TRUE(IntersectRect(&cut, &r, &other));
  EXPECT_EQ(cut.left, 15);
  EXPECT_EQ(cut.bottom, 8);
  RECT apart = {50, 50, 60, 60};
  EXPECT_FALSE(IntersectRect(&cut, &r, &apart));
  // Without an overlap the result is set to an empty rectangle and does not keep the earlier
  // intersection.
  EXPECT_TRUE(IsRectEmpty(&cut));
}

class GraphicsTest : public WindowTest {};

TEST_F(GraphicsTest, FrameRectDrawsAOnePixelBorderInside) {
  HWND window = Make(WS_VISIBLE, 10, 8);
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  RECT r = {1, 1, 9, 7};
  ASSERT_TRUE(FrameRect(dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH))));
  EndPaint(window, &paint);
  for (int16_t y = 0; y < 8; ++y) {
    for (int16_t x = 0; x < 10; ++x) {
      // Right 9 and bottom 7 are exclusive, so the frame lies in columns 1 and 8 and rows 1 and 6.
      // Everything else, inside and outside, must keep the white background.
      bool border = (x == 1 || x == 8 || y == 1 || y == 6) && x >= 1 && x <= 8 && y >= 1 && y <= 6;
      SCOPED_TRACE(::testing::Message() << x << "," << y);
      EXPECT_EQ(GetWindowPixel(window, x, y), border ? 0x000000u : 0xFFFFFFu);
    }
  }
}

TEST_F(GraphicsTest, TextIsMeasuredAndDrawnOpaqueAndClipped) {
  HWND window = Make(WS_VISIBLE, 60, 20);
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  const qn::Font& font = qn::SystemFont();
  SIZE size;
  ASSERT_TRUE(GetTextExtentPoint(dc, "H%", 2, &size));
  // Each character takes one cell of the same width, whatever its shape.
  EXPECT_EQ(size.cx, 2 * font.cellWidth);
  EXPECT_EQ(size.cy, font.cellHeight);
  // Both setters return the former colour, here the defaults of black text on white. Red is in the
  // low byte of a colour, so the text becomes red and its background green.
  EXPECT_EQ(SetTextColor(dc, 0x0000FF), 0x000000u);
  EXPECT_EQ(SetBkColor(dc, 0x00FF00), 0xFFFFFFu);
  RECT clip = {0, 0, 10, 20};
  // The rectangle serves both flags: it is filled with the background colour, and it limits the
  // text, which starts at (3, 4).
  ASSERT_TRUE(ExtTextOut(dc, 3, 4, ETO_OPAQUE | ETO_CLIPPED, &clip, "HH", 2));
  EndPaint(window, &paint);
  int ink = 0;
  for (int16_t y = 0; y < 20; ++y) {
    for (int16_t x = 0; x < 60; ++x) {
      COLORREF pixel = GetWindowPixel(window, x, y);
      SCOPED_TRACE(::testing::Message() << x << "," << y);
      if (x >= 10) {
        EXPECT_EQ(pixel, 0xFFFFFFu);  // clipped away
        continue;
      }
      // Turns window coordinates into glyph coordinates; the remainder by the cell width below
      // repeats the H for the second character. Pixels left of, above or below the text must be
      // green.
      int column = x - 3;
      int row = y - 4;
      bool glyph = column >= 0 && row >= 0 && row < font.cellHeight &&
                   qn::GlyphPixel('H', column % font.cellWidth, row);
      EXPECT_EQ(pixel, glyph ? 0x0000FFu : 0x00FF00u);
      ink += glyph;
    }
  }
  // The comparison would also hold if the glyph had no pixels at all, so this makes sure that some
  // were drawn.
  EXPECT_GT(ink, 10);
}

TEST_F(GraphicsTest, AnEmptyClippingRectangleDrawsNothing) {
  HWND window = Make(WS_VISIBLE, 30, 20);
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  // Black would show up on the white window if any background were filled.
  SetBkColor(dc, 0x000000);
  // Left equals right, so it has height but no width. Drawing nothing still counts as success.
  RECT nothing = {5, 5, 5, 15};
  EXPECT_TRUE(ExtTextOut(dc, 0, 0, ETO_OPAQUE | ETO_CLIPPED, &nothing, "XX", 2));
  EndPaint(window, &paint);
  for (int16_t y = 0; y < 20; ++y) {
    for (int16_t x = 0; x < 30; ++x)
      ASSERT_EQ(GetWindowPixel(window, x, y), 0xFFFFFFu);
  }
}

TEST_F(GraphicsTest, SelectObjectReturnsWhatItReplaces) {
  HWND window = Make();
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  HGDIOBJ font = GetStockObject(SYSTEM_FONT);
  // A new device context already has the system font selected, so the font replaces itself.
  EXPECT_EQ(SelectObject(dc, font), font);
  HBRUSH red = CreateSolidBrush(0x0000FF);
  ASSERT_NE(red, nullptr);
  // Brushes and fonts are selected separately: this returns the default brush, not the font chosen
  // above.
  EXPECT_EQ(SelectObject(dc, red), GetStockObject(WHITE_BRUSH));
  // An address that is no graphics object is refused.
  EXPECT_EQ(SelectObject(dc, reinterpret_cast<HGDIOBJ>(&instance)), nullptr);
  EndPaint(window, &paint);
  // Deleted after EndPaint, when the paint context that had it selected is finished. A second
  // delete fails, as does deleting a stock object.
  EXPECT_TRUE(DeleteObject(red));
  EXPECT_FALSE(DeleteObject(red));
  EXPECT_FALSE(DeleteObject(GetStockObject(BLACK_BRUSH)));
  EXPECT_EQ(GetStockObject(99), nullptr);
}

TEST(DisplayTest, InformationContextReportsTheChosenDisplay) {
  struct Case {
    int16_t bits;
    int16_t planes;
  } cases[] = {{24, 1}, {1, 1}, {4, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    // The format is set before the context is created, because the context has to report it.
    SetDisplayFormat(c.bits, c.planes);
    HDC display = CreateIC("DISPLAY", nullptr, nullptr, nullptr);
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(GetDeviceCaps(display, BITSPIXEL), c.bits);
    EXPECT_EQ(GetDeviceCaps(display, PLANES), c.planes);
    EXPECT_TRUE(DeleteDC(display));
    EXPECT_FALSE(DeleteDC(display));
  }
  // The format is global and would otherwise stay at the last case for later tests.
  SetDisplayFormat(24, 1);
  EXPECT_EQ(CreateIC("PRINTER", nullptr, nullptr, nullptr), nullptr);
  qn::FailAllocationAfter(1);
  EXPECT_EQ(CreateIC("DISPLAY", nullptr, nullptr, nullptr), nullptr);
  qn::FailAllocationAfter(0);
}

TEST(SystemFontTest, CoversPrintableAsciiAndShowsOthersAsQuestionMarks) {
  EXPECT_TRUE(qn::SystemFontCoversPrintableAscii());
  const qn::Font& font = qn::SystemFont();
  for (int y = 0; y < font.cellHeight; ++y) {
    for (int x = 0; x < font.cellWidth; ++x) {
      // A control character and a code above ASCII both fall back to the question mark, while the
      // space below is blank.
      EXPECT_EQ(qn::GlyphPixel(0x07, x, y), qn::GlyphPixel('?', x, y));
      EXPECT_EQ(qn::GlyphPixel(0xE9, x, y), qn::GlyphPixel('?', x, y));
      EXPECT_FALSE(qn::GlyphPixel(' ', x, y));
    }
  }
}

// Reads a PNG file back with libpng: width, height and RGB bytes.
bool ReadPng(const char* path, int* width, int* height, std::vector<png_byte>* rgb) {
  // libpng requires the remaining fields to be zero and the version to be set before reading
  // begins.
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path)) return false;
  // Set after the header is read and before the size is computed, since the size depends on it: 9
  // by 5 pixels with 3 bytes each need 135 bytes.
  image.format = PNG_FORMAT_RGB;
  rgb->resize(PNG_IMAGE_SIZE(image));
  *width = static_cast<int>(image.width);
  *height = static_cast<int>(image.height);
  // A row stride of 0 means rows without padding, which the index computation of the caller relies
  // on.
  return png_image_finish_read(&image, nullptr, rgb->data(), 0, nullptr) != 0;
}

TEST_F(GraphicsTest, AWindowSavedAsPngReadsBackPixelForPixel) {
  HWND window = Make(WS_VISIBLE, 9, 5);
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  HBRUSH brush = CreateSolidBrush(0x00336699);  // blue 0x33, green 0x66, red 0x99
  RECT r = {2, 1, 7, 4};
  FillRect(dc, &r, brush);
  EndPaint(window, &paint);
  DeleteObject(brush);

  std::string path = ::testing::TempDir() + "qn_window_test.png";
  ASSERT_TRUE(SaveWindowAsPng(window, path.c_str()));
  int width = 0;
  int height = 0;
  std::vector<png_byte> rgb;
  ASSERT_TRUE(ReadPng(path.c_str(), &width, &height, &rgb));
  // The pixels are in memory by now, so the file goes before the checks that could end the test.
  std::remove(path.c_str());
  ASSERT_EQ(width, 9);
  ASSERT_EQ(height, 5);
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 9; ++x) {
      SCOPED_TRACE(::testing::Message() << x << "," << y);
      COLORREF pixel = GetWindowPixel(window, static_cast<int16_t>(x), static_cast<int16_t>(y));
      // Three bytes per pixel, row by row: pixel (2, 1) starts at 3 * (1 * 9 + 2) = 33.
      const png_byte* p = &rgb[3 * (y * 9 + x)];
      // The file stores red first, and a colour value has red in its low byte, so the filled
      // pixels read 0x99, 0x66, 0x33.
      EXPECT_EQ(p[0], pixel & 0xFF);
      EXPECT_EQ(p[1], (pixel >> 8) & 0xFF);
      EXPECT_EQ(p[2], (pixel >> 16) & 0xFF);
    }
  }
  // Ties the comparison to the colour drawn; a blank window and a blank file would agree with each
  // other too.
  EXPECT_EQ(GetWindowPixel(window, 2, 1), 0x00336699u);
}

TEST(PngTest, RefusesWhatItCannotWrite) {
  uint32_t pixel = 0;
  // One pixel is enough for a 1 by 1 image, so the path is the reason for this failure. The other
  // calls vary one thing each: no pixels, no width, no window.
  EXPECT_FALSE(SavePixelsAsPng(&pixel, 1, 1, "/nonexistent-directory/x.png"));
  EXPECT_FALSE(SavePixelsAsPng(nullptr, 1, 1, "x.png"));
  EXPECT_FALSE(SavePixelsAsPng(&pixel, 0, 1, "x.png"));
  EXPECT_FALSE(SaveWindowAsPng(nullptr, "x.png"));
}

}  // namespace
