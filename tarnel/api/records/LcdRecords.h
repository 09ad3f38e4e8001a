/* The records that the device OS's LCD code, the LCD drivers and the VM
 * library share: a plain C header, so C code (the VM library, the test
 * card) reads the same layouts as the simulator.
 *
 * Pointers have the host's native width, so these records are larger than
 * the device's 32-bit ones; nothing in them is a file or flash format. */
#ifndef TARNEL_API_RECORDS_LCD_RECORDS_H
#define TARNEL_API_RECORDS_LCD_RECORDS_H

#include "RecordSize.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A bitmap of the LCD code. Type 1: monochrome, column-major, each column
 * (height + 7) / 8 bytes, bit 0 of a column's first byte the top row, a set
 * bit foreground. Any other type: RGB565 rows of width pixels. */
typedef struct LcdBitmap {
    uint32_t type;
    uint16_t width;
    uint16_t height;
    void* data;
} LcdBitmap;
TARNEL_RECORD_SIZE(LcdBitmap, 16);

enum { LCD_BITMAP_MONOCHROME = 1 };

/* The LCD hardware description a driver publishes: fifteen 32-bit words in
 * this order. */
typedef struct LcdHwDescription {
    uint32_t maxContrast;
    uint32_t iconHeight;
    uint32_t iconWidth;
    uint32_t bands;          /* (height + 7) >> 3 */
    uint32_t bitIndexMask;   /* 7 */
    uint32_t rowToByteShift; /* 3 */
    uint32_t bitsPerByte;    /* 8 */
    uint32_t physicalHeight;
    uint32_t physicalWidth;
    uint32_t height;
    uint32_t width;
    uint32_t pixelValueMask;
    uint32_t bitIndexShift;
    uint32_t bitsPerPixel;
    uint32_t type; /* 1 monochrome, 3 colour; 0x4000 needs the backlight,
                      0x8000 no subpixel masking */
} LcdHwDescription;
TARNEL_RECORD_SIZE(LcdHwDescription, 60);

enum {
    LCD_TYPE_MONOCHROME = 1,
    LCD_TYPE_COLOUR = 3,
    LCD_TYPE_REQUIRES_BACKLIGHT = 0x4000,
    LCD_TYPE_NO_SUBPIXEL_MASKING = 0x8000
};

/* The one description of the session, written by the driver's constructor
 * before any reader runs. */
extern LcdHwDescription lcdHwDescription;

/* The screen description the VM reads at start-up. */
typedef struct LcdConfig {
    uint16_t type;
    uint16_t maxContrast;
    uint16_t width;
    uint16_t height;
    uint16_t depth;
    void* frameBuffer;
    uint32_t physicalWidth;
    uint32_t physicalHeight;
} LcdConfig;
TARNEL_RECORD_SIZE(LcdConfig, 32);

/* A font of the LCD code: the glyph of character c starts at byte
 * offsets[c] of glyphs, column by column, each column (height + 7) / 8
 * bytes; its width is offsets[c + 1] - offsets[c] columns, halved for
 * fonts taller than 8 pixels. */
typedef struct LcdFont {
    uint8_t format; /* 1 */
    uint8_t firstChar;
    uint8_t lastChar;
    uint8_t height;
    uint8_t reserved[2];
    uint16_t zero;
    const uint8_t* glyphs;
    const uint16_t* offsets; /* 257 entries */
} LcdFont;
TARNEL_RECORD_SIZE(LcdFont, 24);

/* One overlay of the colour LCD code. */
typedef struct OverlayRecord {
    uint16_t width;
    uint16_t height;
    uint16_t* image;     /* width x height RGB565, pitch width */
    uint16_t* saveUnder; /* pitch width, or 50 for the built-in records */
    uint16_t x;
    uint16_t y;
    uint16_t size; /* bytes in the overlay buffer (table overlays) */
    uint16_t transparentColour;
    uint32_t hasTransparency;
    uint32_t copied;
} OverlayRecord;
TARNEL_RECORD_SIZE(OverlayRecord, 40);

/* The argument of CreateOverlay. */
typedef struct OverlayParams {
    LcdBitmap* source; /* a 16-bit colour bitmap */
    uint16_t left;
    uint16_t top;
    uint16_t x;
    uint16_t y;
    uint16_t width;
    uint16_t height;
    uint32_t transparentColour; /* above 0xFFFF: none */
} OverlayParams;
TARNEL_RECORD_SIZE(OverlayParams, 24);

#ifdef __cplusplus
}
#endif

#endif
