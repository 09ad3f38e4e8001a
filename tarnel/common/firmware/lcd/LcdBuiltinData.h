// The LCD code's built-in data: the two fonts (index 0 is 8 pixels high,
// index 1 is 10), the two 23 x 23 monochrome failure pictures, the two icon
// sets and the default theme pictures of colour screens. Written at build
// time from the text grids in art/ by tools/lcdart.
#pragma once

#include "api/records/LcdRecords.h"

#include <cstdint>

extern const LcdFont lcdBuiltinFonts[2];
extern const LcdBitmap lcdFailureBitmaps[2];

// An icon set of the LCD code: the hourglass frame table (entries 0 to 6
// the 11 x 17 frames, entry 7 the 23 x 24 picture), the 23 x 24 picture and
// the eight 7 x 8 status icons (index 0 is status icon 1). The monochrome
// set's pictures are column-major bits, the colour set's RGB565 rows.
struct LcdIconSet {
    LcdBitmap hourglass[8];
    LcdBitmap large;
    LcdBitmap status[8];
};
extern const LcdIconSet lcdMonochromeIconSet;
extern const LcdIconSet lcdColourIconSet;

// The default theme pictures of colour screens: eleven 26 x 26 hourglass
// frames one after the other (transparent colour 0xFFFF), and the 23 x 19
// icons of theme ids 1 to 6, 9 and 10 in this order (transparent 0x0000).
constexpr int kDefaultHourglassSide = 26;
constexpr int kDefaultHourglassFrames = 11;
constexpr int kDefaultIconWidth = 23;
constexpr int kDefaultIconHeight = 19;
extern const std::uint16_t lcdDefaultHourglassFrames[kDefaultHourglassFrames * kDefaultHourglassSide *
                                                     kDefaultHourglassSide];
extern const std::uint16_t lcdDefaultThemeIcons[8][kDefaultIconWidth * kDefaultIconHeight];

// The column count of character c in a font.
inline int lcdCharWidth(const LcdFont& font, unsigned char c) {
    int bytes = font.offsets[c + 1] - font.offsets[c];
    return font.height > 8 ? bytes / 2 : bytes;
}
