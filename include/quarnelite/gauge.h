// Quarnelite: the progress gauge control.
//
// A window class named "QNGauge" that draws a framed bar filled to a position
// within a range, with the percentage in its middle in two colours: the part
// of the text over the filled bar in the empty part's colour, the rest in the
// bar's colour. Register the class once with QNGaugeInit, create gauges with
// qnhost::CreateWindow (window.h) and drive them with qnhost::SendMessage and
// the messages of QNGaugeMessage (codes.h):
//
//   QN_GAUGE_SET_RANGE, _SET_POSITION, _SET_DIRECTION   word: the value; redraw
//   QN_GAUGE_ADVANCE                                    word: step added (16-bit wrap); redraw
//   QN_GAUGE_SET_BAR_COLOR, _SET_BACK_COLOR             long: 0x00BBGGRR; no redraw
//   QN_GAUGE_GET_...                                    result: the value (sign-extended)
//
// The set messages answer 0. Range and position take any value; painting
// makes them sane (a range below 1 becomes 1, the position is kept within
// 0..range) and writes the corrections back. Each gauge owns a state block
// from WM_CREATE to WM_DESTROY; when it cannot be allocated, creation fails.
// The class and its default colours, fixed at the first QNGaugeInit from the
// display (white on black when it is monochrome, blue on white otherwise),
// belong to the library: one registration for the process, made under a lock
// by whichever thread calls QNGaugeInit first; every thread may then create
// gauges, each its own thread's window (window.h).
#ifndef QUARNELITE_GAUGE_H_
#define QUARNELITE_GAUGE_H_

#include <cstdint>

#include "quarnelite/base.h"
#include "quarnelite/codes.h"
#include "quarnelite/window.h"

extern "C" {

// Registers the "QNGauge" class for `instance` (unless `previousInstance` is
// given: the class then exists already) and fixes the default colours.
// Returns 1, at once when already done; 0 when the class cannot be
// registered or the display cannot be asked, and a later call tries again.
QN_EXPORT int16_t QNGaugeInit(qnhost::HINSTANCE instance, qnhost::HINSTANCE previousInstance);

// The class's window procedure.
QN_EXPORT qnhost::LRESULT GaugeWndProc(qnhost::HWND window, uint16_t message, qnhost::WPARAM wParam,
                                       qnhost::LPARAM lParam);

}  // extern "C"

#endif  // QUARNELITE_GAUGE_H_
