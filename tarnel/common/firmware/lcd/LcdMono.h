// The device OS's monochrome LCD code: the 1-bit frame buffer the VM and
// the device OS draw into (column after column, (height + 7) / 8 bytes a
// column, bit 0 the top row of its band, a set bit dark), a bit-level
// block transfer with seven raster operations, text in the two built-in
// fonts, lines and boxes, the dirty rectangle, and the flush of that
// rectangle to the monochrome driver on the LCD thread. On top of every
// update it draws one status icon in the top-right corner (through the
// exported LcdDrawIcon) and, while the system is busy, an animated
// hourglass in a strip down the middle, both straight onto the glass
// without touching the frame buffer.
//
// Plain procedural code with process-wide state, like the colour code
// (LcdColour.h), which it mirrors: the same running-or-posting rule (run at
// once before the code is ready or on the LCD thread, else post a
// DEVICE_DISPLAY message to task 8), the same fonts and failure pictures.
// Only one of the two codes is initialised in a run. Out-of-range
// coordinates are clipped or ignored; nothing is ever written outside the
// destination bitmap. Log source "common/firmware/lcd/lcd_os".
#pragma once

#include "api/records/LcdRecords.h"

#include <cstdint>

namespace mono_lcd {

// --- Life ---
int LcdInitMonochrome();
// 1 once the initialisation has finished (read by the on-time recorder).
int lcdReadyFlag();

// --- LcdApi and MonochromeLcdApi ---
void LcdBitBlt(const LcdBitmap* src, int srcX, int srcY, int width, int height, const LcdBitmap* dst, int dstX,
               int dstY, std::uint32_t op);
void LcdBitBltToLcdBuffer(const LcdBitmap* src, int srcX, int srcY, int width, int height, int dstX, int dstY,
                          std::uint32_t op);
void LcdClearDisplay();
void LcdUpdate();
void LcdUpdateSync();
void LcdGetConfig(LcdConfig* config);
std::uint32_t LcdGetContrast();
void LcdSetContrast(std::int32_t level);
void LcdSetCurrentFont(std::uint32_t index);
void LcdPutStringXY(int x, int y, const char* text, int length, std::uint8_t flags);
std::uint32_t LcdGetStringWidth(const char* text, int length);
int LcdDrawMonoChar(int x, int y, unsigned char c, std::uint32_t op);
void LcdDrawLine(std::uint32_t op, int x1, int y1, int x2, int y2);
void LcdDrawBox(int x1, int y1, int x2, int y2);
LcdBitmap* LcdScreenContext(LcdBitmap* bitmap);
std::uint32_t LcdSetupPartialDisplayMode(std::uint32_t a, std::uint32_t b);
std::uint32_t LcdSetPowerSavingMode(std::uint32_t mode, std::uint32_t flag);
void LcdSetBackLight(std::uint32_t on);
void DisplayFailure(std::uint32_t index);

// --- Status icon ---
void LcdSetIcon(std::uint8_t bit, std::uint32_t on);
void LcdIconsEnabled(std::uint32_t enabled);
void LcdPasteIcons();
void LcdPasteIconsDoSync();
// The status icon (1 to 7) the icon bits choose, 0 for the saved corner.
int chosenStatusIcon(std::uint8_t bits);

// --- Hourglass ---
void LcdDisplayHourglass(std::uint32_t on);
void LcdEnableHourglass(std::uint32_t on);
// Each answers 1 when the hourglass timer must (re)start.
std::uint32_t LcdDisplayHourglassSync(std::uint32_t on);
std::uint32_t LcdEnableHourglassSync(std::uint32_t on);
std::uint32_t LcdHourglassTickSync();
// The frame shown (0 to 6) and whether the hourglass is up (showing or
// finishing), for the tests.
int hourglassFrame();
bool hourglassVisible();

// The screen bitmap (the frame buffer) and the current one, for the tests.
const LcdBitmap& screenBitmap();
const LcdBitmap* currentBitmap();

} // namespace mono_lcd
