// The LCD code's built-in data: the two fonts (index 0 is 8 pixels high,
// index 1 is 10) and the two 23 x 23 monochrome failure pictures. Written
// at build time from the text grids in art/ by tools/lcdart.
#pragma once

#include "display/LcdRecords.h"

#include <cstdint>

extern const LcdFont lcdBuiltinFonts[2];
extern const LcdBitmap lcdFailureBitmaps[2];

// The column count of character c in a font.
inline int lcdCharWidth(const LcdFont& font, unsigned char c) {
    int bytes = font.offsets[c + 1] - font.offsets[c];
    return font.height > 8 ? bytes / 2 : bytes;
}
