// The built-in bitmap system font: one fixed-width face for printable ASCII.
#ifndef QUARNELITE_HOST_SYSTEM_FONT_H_
#define QUARNELITE_HOST_SYSTEM_FONT_H_

#include <cstdint>

namespace qn {

struct Font {
  int16_t cellWidth;
  int16_t cellHeight;
};

// The system font's metrics.
const Font& SystemFont();

// True when the glyph table holds every printable character in order, each
// row exactly as wide as a glyph (a check for the tests).
bool SystemFontCoversPrintableAscii();

// True when the pixel at column x, row y of the cell of `character` is set.
// Characters outside printable ASCII show as '?'.
bool GlyphPixel(unsigned char character, int x, int y);

}  // namespace qn

#endif  // QUARNELITE_HOST_SYSTEM_FONT_H_
