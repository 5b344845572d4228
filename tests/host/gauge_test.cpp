// The progress gauge control, checked on the pixels it paints.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/allocator.h"
#include "host/gauge_internal.h"
#include "host/system_font.h"
#include "quarnelite/gauge.h"

namespace {

using namespace qnhost;

// A COLORREF holds blue in its third byte and red in its lowest, so 0x00FF0000 is blue and not
// red.
const COLORREF kBlue = 0x00FF0000;
const COLORREF kWhite = 0x00FFFFFF;
const COLORREF kBlack = 0x00000000;

// A client area of 104 x 20 leaves a bar area of 100 x 16 inside the frame.
const int16_t kWidth = 104;
const int16_t kHeight = 20;
// Right and bottom are exclusive: the bar area covers columns 2 to 101 and rows 2 to 17. With 100
// columns, one percent of a horizontal bar is exactly one column; with 16 rows, 25 percent of a
// vertical one is 4 rows.
const RECT kInner = {2, 2, 102, 18};

// Only the addresses of these two matter: they serve as distinct instance handles, and their
// values are never read.
int instance;
int otherInstance;

LRESULT Send(HWND gauge, uint16_t message, WPARAM wParam = 0, LPARAM lParam = 0) {
  return SendMessage(gauge, message, wParam, lParam);
}

// Half-open on both axes, so a rectangle whose left equals its right, such as kEmpty, contains no
// pixel.
bool Inside(const RECT& r, int x, int y) {
  return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

// Starts every test from an uninitialised library on a colour display.
class GaugeTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(24); }

  // The order matters. Windows go before their class is unregistered, and the initialisation is
  // forgotten because a repeated QNGaugeInit returns 1 without registering. The display format is
  // set before QNGaugeInit so that the default colours follow it. The result of UnregisterClass is
  // ignored, since the class may not exist yet or a test may have removed it.
  void Reset(int16_t bitsPerPixel) {
    DestroyAll();
    qn::ForgetGaugeInitialisation();
    UnregisterClass("QNGauge", &instance);
    SetDisplayFormat(bitsPerPixel, 1);
    ASSERT_EQ(QNGaugeInit(&instance, nullptr), 1);
  }

  void TearDown() override {
    // A failed ASSERT can leave a test while an allocation failure is still armed, so it is
    // switched off before anything else runs.
    qn::FailAllocationAfter(0);
    DestroyAll();
    SetDisplayFormat(24, 1);
  }

  void DestroyAll() {
    for (HWND window : made)
      DestroyWindow(window);
    // Cleared so that the next call, from Reset or TearDown, does not destroy the same handles
    // again.
    made.clear();
  }

  // Returns null when creation fails and records only real windows. A visible gauge is not painted
  // here; that takes UpdateWindow or the message pump.
  HWND Gauge(bool visible = true, int16_t width = kWidth, int16_t height = kHeight) {
    HWND gauge = CreateWindow("QNGauge", "", visible ? WS_VISIBLE : 0, width, height, nullptr,
                              &instance, nullptr);
    if (gauge) made.push_back(gauge);
    return gauge;
  }

  // A visible gauge, painted once as a program shows a new window.
  HWND Shown() {
    HWND gauge = Gauge();
    UpdateWindow(gauge);
    return gauge;
  }

  std::vector<HWND> made;
};

// What the bar area must show: `filled` in the bar colour, the rest in the
// back colour, and `text` centred by (width - text width) / 2 + 1 and
// (height - text height) / 2 + 1, its ink in the other part's colour.
// Returns the number of pixels that differ and describes the first.
int BarDifferences(HWND gauge, const RECT& filled, const char* text, COLORREF bar, COLORREF back,
                   std::string* first) {
  const qn::Font& font = qn::SystemFont();
  int length = static_cast<int>(std::strlen(text));
  // The text origin is in client coordinates and already complete: kInner.left is not added. With
  // 8-pixel cells, for example, four characters would start at (100 - 32) / 2 + 1 = 35.
  int textX = (kInner.right - kInner.left - length * font.cellWidth) / 2 + 1;
  int textY = (kInner.bottom - kInner.top - font.cellHeight) / 2 + 1;
  int differences = 0;
  for (int y = kInner.top; y < kInner.bottom; ++y) {
    for (int x = kInner.left; x < kInner.right; ++x) {
      bool inFilled = Inside(filled, x, y);
      int column = x - textX;
      int row = y - textY;
      // The range checks must come before the glyph lookup: they keep column / cellWidth within
      // the text. The cast to unsigned char keeps character codes above 127 from turning negative.
      bool ink = column >= 0 && column < length * font.cellWidth && row >= 0 &&
                 row < font.cellHeight &&
                 qn::GlyphPixel(static_cast<unsigned char>(text[column / font.cellWidth]),
                                column % font.cellWidth, row);
      // The comparison acts as an exclusive or. Plain pixels in the filled part and ink outside it
      // take the bar colour; ink in the filled part and plain pixels outside it take the back
      // colour. Text crossing the bar's edge therefore changes colour in the middle of a glyph.
      COLORREF expected = inFilled != ink ? bar : back;
      COLORREF actual = GetWindowPixel(gauge, static_cast<int16_t>(x), static_cast<int16_t>(y));
      if (actual == expected) continue;
      // The count goes on after the first mismatch, but only that one is described, which keeps
      // the failure message short.
      if (differences++ == 0) {
        char where[96];
        std::snprintf(where, sizeof where, "at %d,%d: %06X instead of %06X", x, y, actual,
                      expected);
        *first = where;
      }
    }
  }
  return differences;
}

// A macro and not a function, so that a failure is reported at the line of the calling test. A
// braced RECT passed as an argument needs parentheses around it, because the preprocessor would
// split it at its commas.
#define EXPECT_BAR(gauge, filled, text, bar, back)                                 \
  do {                                                                             \
    std::string first;                                                             \
    EXPECT_EQ(BarDifferences(gauge, filled, text, bar, back, &first), 0) << first; \
  } while (0)

const RECT kEmpty = {2, 2, 2, 18};

// Counts only within the bar area, so the frame and the gap beside it never contribute.
int BarColumnsInRow(HWND gauge, int16_t y, COLORREF bar) {
  int count = 0;
  for (int16_t x = kInner.left; x < kInner.right; ++x)
    count += GetWindowPixel(gauge, x, y) == bar;
  return count;
}

// The label is padded to four characters, as in "  0%", " 50%" and "100%", so its origin is the
// same for every percentage.
TEST_F(GaugeTest, NewGaugeShowsZeroPercentOverAnEmptyBar) {
  HWND gauge = Shown();
  ASSERT_NE(gauge, nullptr);
  EXPECT_BAR(gauge, kEmpty, "  0%", kBlue, kWhite);
  EXPECT_EQ(Send(gauge, QN_GAUGE_GET_RANGE), 100);
  EXPECT_EQ(Send(gauge, QN_GAUGE_GET_POSITION), 0);
  EXPECT_EQ(Send(gauge, QN_GAUGE_GET_DIRECTION), 0);
  EXPECT_EQ(Send(gauge, WM_GETFONT), 0);  // the system font
}

TEST_F(GaugeTest, HalfwayFillsExactlyTheLeftHalf) {
  HWND gauge = Shown();
  Send(gauge, QN_GAUGE_SET_POSITION, 50);
  // Row 2 lies above the text: only the bar colours show there.
  EXPECT_EQ(BarColumnsInRow(gauge, 2, kBlue), 50);
  EXPECT_EQ(GetWindowPixel(gauge, 51, 2), kBlue);
  EXPECT_EQ(GetWindowPixel(gauge, 52, 2), kWhite);
  EXPECT_BAR(gauge, (RECT{2, 2, 52, 18}), " 50%", kBlue, kWhite);
}

// The filled part is measured from the starting side: 33 percent from the right begins at 102 - 33
// = 69, and 25 percent is 4 rows, giving 18 - 4 = 14 from the bottom or 2 + 4 = 6 from the top.
// The unknown directions 7 and -1 paint as left to right, yet the getter returns them unchanged.
TEST_F(GaugeTest, EachDirectionFillsFromItsSide) {
  struct Case {
    int16_t direction;
    int16_t position;
    RECT filled;
    const char* text;
  } cases[] = {
      {QN_GAUGE_LEFT_TO_RIGHT, 50, {2, 2, 52, 18}, " 50%"},
      {QN_GAUGE_RIGHT_TO_LEFT, 50, {52, 2, 102, 18}, " 50%"},
      {QN_GAUGE_RIGHT_TO_LEFT, 33, {69, 2, 102, 18}, " 33%"},
      {QN_GAUGE_BOTTOM_TO_TOP, 25, {2, 14, 102, 18}, " 25%"},
      {QN_GAUGE_TOP_TO_BOTTOM, 25, {2, 2, 102, 6}, " 25%"},
      {QN_GAUGE_TOP_TO_BOTTOM, 75, {2, 2, 102, 14}, " 75%"},
      {7, 50, {2, 2, 52, 18}, " 50%"},
      {-1, 75, {2, 2, 77, 18}, " 75%"},
      {QN_GAUGE_BOTTOM_TO_TOP, 100, kInner, "100%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "direction " << c.direction << " at " << c.position);
    HWND gauge = Shown();
    // The cast passes -1 as the 16-bit word 0xFFFF, which the gauge sign-extends back to -1.
    Send(gauge, QN_GAUGE_SET_DIRECTION, static_cast<uint16_t>(c.direction));
    Send(gauge, QN_GAUGE_SET_POSITION, static_cast<uint16_t>(c.position));
    EXPECT_EQ(Send(gauge, QN_GAUGE_GET_DIRECTION), c.direction);
    EXPECT_BAR(gauge, c.filled, c.text, kBlue, kWhite);
  }
}

// A range below 1 becomes 1, and the position is then held between 0 and the range. So range 0
// with position 5 ends as 1 of 1, a full bar. For 1 of 3, both the percentage and the width round
// down to 33, and the bar ends at 2 + 33 = 35. At 32767 the product with 100 no longer fits in 16
// bits.
TEST_F(GaugeTest, PaintingCorrectsRangeAndPositionAndWritesThemBack) {
  struct Case {
    int16_t range;
    int16_t position;
    int16_t range_after;
    int16_t position_after;
    RECT filled;
    const char* text;
  } cases[] = {
      {0, 0, 1, 0, kEmpty, "  0%"},
      {0, 5, 1, 1, kInner, "100%"},
      {-20, -3, 1, 0, kEmpty, "  0%"},
      {100, 150, 100, 100, kInner, "100%"},
      {100, -7, 100, 0, kEmpty, "  0%"},
      {3, 1, 3, 1, {2, 2, 35, 18}, " 33%"},
      {32767, 32767, 32767, 32767, kInner, "100%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.range << ", " << c.position);
    HWND gauge = Shown();
    Send(gauge, QN_GAUGE_SET_RANGE, static_cast<uint16_t>(c.range));
    Send(gauge, QN_GAUGE_SET_POSITION, static_cast<uint16_t>(c.position));
    EXPECT_EQ(Send(gauge, QN_GAUGE_GET_RANGE), c.range_after);
    EXPECT_EQ(Send(gauge, QN_GAUGE_GET_POSITION), c.position_after);
    EXPECT_BAR(gauge, c.filled, c.text, kBlue, kWhite);
  }
}

// The correction belongs to painting, not to the setter, so a gauge that has not painted still
// reports 150.
TEST_F(GaugeTest, AHiddenGaugeKeepsAnOverlargePositionUntilItPaints) {
  HWND hidden = Gauge(false);
  Send(hidden, QN_GAUGE_SET_POSITION, 150);
  EXPECT_EQ(Send(hidden, QN_GAUGE_GET_POSITION), 150);
  ShowWindow(hidden, SW_SHOW);
  UpdateWindow(hidden);
  EXPECT_EQ(Send(hidden, QN_GAUGE_GET_POSITION), 100);
  EXPECT_BAR(hidden, kInner, "100%", kBlue, kWhite);
}

TEST_F(GaugeTest, ValuesAreSignExtended16BitWordsAndAdvanceWraps) {
  // The gauge must stay hidden: a paint would correct the negative range and the out-of-range
  // positions before they could be read back.
  HWND gauge = Gauge(false);
  Send(gauge, QN_GAUGE_SET_RANGE, 0xFFFB);
  EXPECT_EQ(Send(gauge, QN_GAUGE_GET_RANGE), -5);
  Send(gauge, QN_GAUGE_SET_POSITION, 32767);
  // 32767 + 1 wraps to -32768, and the step of -1 below wraps back to 32767.
  Send(gauge, QN_GAUGE_ADVANCE, 1);
  EXPECT_EQ(Send(gauge, QN_GAUGE_GET_POSITION), -32768);
  Send(gauge, QN_GAUGE_ADVANCE, 0xFFFF);  // a step of -1
  EXPECT_EQ(Send(gauge, QN_GAUGE_GET_POSITION), 32767);
  // Only the low 16 bits of the word count.
  Send(gauge, QN_GAUGE_SET_DIRECTION, 0x10002);
  EXPECT_EQ(Send(gauge, QN_GAUGE_GET_DIRECTION), 2);
}

TEST_F(GaugeTest, AdvanceMovesTheBarAndRepaints) {
  HWND gauge = Shown();
  for (int step = 0; step < 5; ++step)
    Send(gauge, QN_GAUGE_ADVANCE, 10);
  EXPECT_EQ(Send(gauge, QN_GAUGE_GET_POSITION), 50);
  EXPECT_BAR(gauge, (RECT{2, 2, 52, 18}), " 50%", kBlue, kWhite);
}

TEST_F(GaugeTest, ColourMessagesDoNotRepaintAndShowAtTheNextPaint) {
  HWND gauge = Shown();
  Send(gauge, QN_GAUGE_SET_POSITION, 50);
  const COLORREF green = 0x0000FF00;
  const COLORREF grey = 0x00808080;
  // Colours travel in lParam because they need more than the 16 bits the gauge takes from wParam.
  Send(gauge, QN_GAUGE_SET_BAR_COLOR, 0, static_cast<LPARAM>(green));
  Send(gauge, QN_GAUGE_SET_BACK_COLOR, 0, static_cast<LPARAM>(grey));
  EXPECT_EQ(static_cast<COLORREF>(Send(gauge, QN_GAUGE_GET_BAR_COLOR)), green);
  EXPECT_EQ(static_cast<COLORREF>(Send(gauge, QN_GAUGE_GET_BACK_COLOR)), grey);
  EXPECT_BAR(gauge, (RECT{2, 2, 52, 18}), " 50%", kBlue, kWhite);
  MSG pending;
  // An invalidated window would have a paint message waiting here, so this shows the setters did
  // not even schedule a repaint.
  EXPECT_FALSE(PeekMessage(&pending, gauge, 0, 0, PM_NOREMOVE));
  // The position is unchanged, yet setting it still repaints, and that brings the new colours to
  // the screen.
  Send(gauge, QN_GAUGE_SET_POSITION, 50);
  EXPECT_BAR(gauge, (RECT{2, 2, 52, 18}), " 50%", green, grey);
}

TEST_F(GaugeTest, TheFrameIsOneBlackPixelWide) {
  HWND gauge = Shown();
  for (int16_t x = 0; x < kWidth; ++x) {
    SCOPED_TRACE(x);
    EXPECT_EQ(GetWindowPixel(gauge, x, 0), kBlack);
    EXPECT_EQ(GetWindowPixel(gauge, x, kHeight - 1), kBlack);
    // The end columns are skipped because there row 1 meets the frame's own vertical sides, which
    // are black.
    if (x >= 1 && x < kWidth - 1) {
      EXPECT_NE(GetWindowPixel(gauge, x, 1), kBlack);
      EXPECT_NE(GetWindowPixel(gauge, x, kHeight - 2), kBlack);
    }
  }
  for (int16_t y = 0; y < kHeight; ++y) {
    SCOPED_TRACE(y);
    EXPECT_EQ(GetWindowPixel(gauge, 0, y), kBlack);
    EXPECT_EQ(GetWindowPixel(gauge, kWidth - 1, y), kBlack);
    if (y >= 1 && y < kHeight - 1) {
      EXPECT_NE(GetWindowPixel(gauge, 1, y), kBlack);
      EXPECT_NE(GetWindowPixel(gauge, kWidth - 2, y), kBlack);
    }
  }
}

TEST_F(GaugeTest, RedrawLeavesTheFrameAlone) {
  HWND gauge = Shown();
  // Paint over the frame behind the gauge's back: a redraw touches only the
  // bar area, a full repaint draws the frame again.
  PAINTSTRUCT paint;
  // BeginPaint clips to the invalid region, so without this the white fill would change nothing.
  // EndPaint then validates the window, leaving no full repaint pending to restore the frame
  // early.
  InvalidateRect(gauge, nullptr, false);
  HDC dc = BeginPaint(gauge, &paint);
  RECT all = {0, 0, kWidth, kHeight};
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  EndPaint(gauge, &paint);
  Send(gauge, QN_GAUGE_SET_POSITION, 20);
  EXPECT_EQ(GetWindowPixel(gauge, 0, 0), kWhite);
  EXPECT_BAR(gauge, (RECT{2, 2, 22, 18}), " 20%", kBlue, kWhite);
  // A non-zero lParam asks for the redraw; the zero wParam selects the system font.
  Send(gauge, WM_SETFONT, 0, 1);  // redraw requested: the whole window
  EXPECT_EQ(GetWindowPixel(gauge, 0, 0), kBlack);
}

TEST_F(GaugeTest, MonochromeDisplayDefaultsToWhiteOnBlack) {
  // SetUp has already initialised the library for 24 bits, so it must be started again for the new
  // format to count.
  Reset(1);
  HWND gauge = Shown();
  Send(gauge, QN_GAUGE_SET_POSITION, 50);
  EXPECT_EQ(static_cast<COLORREF>(Send(gauge, QN_GAUGE_GET_BAR_COLOR)), kWhite);
  EXPECT_EQ(static_cast<COLORREF>(Send(gauge, QN_GAUGE_GET_BACK_COLOR)), kBlack);
  EXPECT_BAR(gauge, (RECT{2, 2, 52, 18}), " 50%", kWhite, kBlack);
}

TEST_F(GaugeTest, ColourDisplayDefaultsToBlueOnWhite) {
  HWND gauge = Gauge(false);
  EXPECT_EQ(static_cast<COLORREF>(Send(gauge, QN_GAUGE_GET_BAR_COLOR)), kBlue);
  EXPECT_EQ(static_cast<COLORREF>(Send(gauge, QN_GAUGE_GET_BACK_COLOR)), kWhite);
}

TEST_F(GaugeTest, TheClassIsGlobalWithTheRegistrationOfTheDesign) {
  WNDCLASS seen = {};
  // The lookup uses an instance that did not register the class, and it succeeds because the class
  // is global.
  ASSERT_TRUE(GetClassInfo(&otherInstance, "QNGauge", &seen));
  EXPECT_EQ(seen.style, 0x4003);
  EXPECT_EQ(seen.lpfnWndProc, &GaugeWndProc);
  EXPECT_EQ(seen.cbClsExtra, 0);
  // The extra window bytes have room for one pointer, the slot at offset 0 where the gauge keeps
  // its state.
  EXPECT_EQ(seen.cbWndExtra, static_cast<int16_t>(sizeof(void*)));
  EXPECT_EQ(seen.hInstance, &instance);
  EXPECT_EQ(seen.hCursor, LoadCursor(nullptr, IDC_ARROW));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(seen.hbrBackground), 6u);
  // Another instance creates gauges from it.
  HWND gauge = CreateWindow("QNGauge", "", 0, 10, 10, nullptr, &otherInstance, nullptr);
  EXPECT_NE(gauge, nullptr);
  DestroyWindow(gauge);
}

TEST_F(GaugeTest, ASecondInitialisationReturnsOneWithoutRegistering) {
  // A registration would need memory: with none to be had, 1 proves none ran.
  qn::FailAllocationAfter(1);
  EXPECT_EQ(QNGaugeInit(&otherInstance, nullptr), 1);
  qn::FailAllocationAfter(0);
  EXPECT_EQ(QNGaugeInit(nullptr, &instance), 1);
  WNDCLASS seen = {};
  // A lookup of an unknown name must fail, or the successful one below would prove nothing.
  EXPECT_FALSE(GetClassInfo(&otherInstance, "NoSuchClass", &seen));
  ASSERT_TRUE(GetClassInfo(&otherInstance, "QNGauge", &seen));
  EXPECT_EQ(seen.hInstance, &instance);
}

TEST_F(GaugeTest, FailedInitialisationLeavesNoClassAndCanBeRetried) {
  qn::ForgetGaugeInitialisation();
  ASSERT_TRUE(UnregisterClass("QNGauge", &instance));
  WNDCLASS seen;
  // The class record, then its name, then the display's information context.
  for (int failing = 1; failing <= 3; ++failing) {
    SCOPED_TRACE(failing);
    qn::FailAllocationAfter(failing);
    EXPECT_EQ(QNGaugeInit(&instance, nullptr), 0);
    qn::FailAllocationAfter(0);
    EXPECT_FALSE(GetClassInfo(&instance, "QNGauge", &seen));
  }
  // No ForgetGaugeInitialisation is needed before this retry: a failed attempt does not count as
  // initialised.
  EXPECT_EQ(QNGaugeInit(&instance, nullptr), 1);
  EXPECT_TRUE(GetClassInfo(&instance, "QNGauge", &seen));
}

TEST_F(GaugeTest, WithAPreviousInstanceTheClassIsNotRegistered) {
  qn::ForgetGaugeInitialisation();
  ASSERT_TRUE(UnregisterClass("QNGauge", &instance));
  // A non-null previous instance means the class is expected to exist already, so the call
  // succeeds without registering, and creating a gauge then fails.
  EXPECT_EQ(QNGaugeInit(&instance, &otherInstance), 1);
  WNDCLASS seen;
  EXPECT_FALSE(GetClassInfo(&instance, "QNGauge", &seen));
  EXPECT_EQ(Gauge(), nullptr);
}

TEST_F(GaugeTest, CreationFailsWithoutItsStateAndLeavesNothingBehind) {
  bool stateFailed = false;
  // Each round makes a later allocation fail. The loop ends once creation needs fewer allocations
  // than that number and succeeds; the limit of 20 stops it if creation never does.
  for (int failing = 1;; ++failing) {
    SCOPED_TRACE(failing);
    qn::FailAllocationAfter(failing);
    HWND gauge =
        CreateWindow("QNGauge", "", WS_VISIBLE, kWidth, kHeight, nullptr, &instance, nullptr);
    qn::FailAllocationAfter(0);
    if (gauge) {
      DestroyWindow(gauge);
      break;
    }
    ASSERT_LT(failing, 20);
    stateFailed = true;
  }
  // Guards against an empty test: at least one round must have failed.
  EXPECT_TRUE(stateFailed);
  // No window of the class survived a failure.
  EXPECT_TRUE(UnregisterClass("QNGauge", &instance));
}

TEST_F(GaugeTest, AfterDestroyFreesTheStateTheWindowAnswersZeroAndPaintsNothing) {
  HWND gauge = Shown();
  // Sent by hand, the message frees the state and clears its slot while the window itself lives
  // on, so later messages meet a gauge without state.
  Send(gauge, WM_DESTROY);
  EXPECT_EQ(GetWindowLongPtr(gauge, 0), 0);
  const uint16_t messages[] = {QN_GAUGE_SET_POSITION,  QN_GAUGE_GET_RANGE, QN_GAUGE_ADVANCE,
                               QN_GAUGE_GET_BAR_COLOR, WM_GETFONT,         WM_SETFONT};
  for (uint16_t message : messages) {
    SCOPED_TRACE(message);
    EXPECT_EQ(Send(gauge, message, 1, 1), 0);
  }
  // Without erasing, the old pixels stay unless the gauge paints, so the unchanged zero percent
  // bar below shows that it did not.
  InvalidateRect(gauge, nullptr, false);
  UpdateWindow(gauge);
  PumpMessages();
  EXPECT_BAR(gauge, kEmpty, "  0%", kBlue, kWhite);
  // The real destruction sends WM_DESTROY again: nothing is freed twice.
}

TEST_F(GaugeTest, TinyGaugesPaintWithoutHarm) {
  // Two pixels on each side go to the frame and the gap, so a side of 4 or less leaves no bar
  // area, while 5 leaves a single column or row.
  const int16_t sizes[][2] = {{0, 0}, {1, 1}, {3, 3}, {4, 4}, {5, 30}, {200, 5}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(::testing::Message() << size[0] << " x " << size[1]);
    HWND gauge = Gauge(true, size[0], size[1]);
    ASSERT_NE(gauge, nullptr);
    UpdateWindow(gauge);
    Send(gauge, QN_GAUGE_SET_POSITION, 60);
    // A gauge of 0 x 0 has no pixel to read; for it, getting through the paint is the whole test.
    if (size[0] >= 1 && size[1] >= 1) {
      EXPECT_EQ(GetWindowPixel(gauge, 0, 0), kBlack);
    }
  }
}

TEST_F(GaugeTest, ThePumpPaintsAGaugeThatWasOnlyInvalidated) {
  HWND gauge = Gauge();
  // The pump alone must deliver the paint here, as neither UpdateWindow nor a setter is called.
  PumpMessages();
  EXPECT_BAR(gauge, kEmpty, "  0%", kBlue, kWhite);
}

}  // namespace
