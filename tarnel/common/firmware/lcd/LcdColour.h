// The device OS's colour LCD code: the RGB565 frame buffer the VM and the
// device OS draw into, the screen description LcdConfig, clipped drawing
// (bit-blit, text in the two built-in fonts, lines, boxes), and the moving
// of finished rectangles to the colour driver on the LCD thread; with the
// overlays (Overlay.cpp) that float above the frame buffer.
//
// Plain procedural code with process-wide state: one screen per process.
// It reaches the rest of the simulator only through exported functions,
// and reports through LogPrint with the paths of its units
// ("common/firmware/lcd/lcd_colour", "common/firmware/lcd/overlay") and
// fixed line numbers. Only one simulated kernel thread runs at a time, so
// the state has no locks.
//
// Running or posting: an operation that reaches the driver runs its
// synchronous form at once while the code is not yet ready or on the LCD
// thread (task 8); otherwise it posts a DEVICE_DISPLAY message (device 119)
// to task 8 and returns without waiting.
#pragma once

#include "display/LcdRecords.h"

#include <cstdint>

namespace colour_lcd {

// --- Life ---
int LcdInitColour();
void LcdShutdownColour();
// 1 once the initialisation has finished (read by the on-time recorder).
int lcdReadyFlag();

// --- LcdApi and ColourLcdApi ---
void LcdBitBlt(const LcdBitmap* src, int srcX, int srcY, int width, int height, const LcdBitmap* dst, int dstX,
               int dstY, std::uint32_t op);
void LcdBitBltToLcdBuffer(const LcdBitmap* src, int srcX, int srcY, int width, int height, int dstX, int dstY,
                          std::uint32_t op);
void LcdClearDisplay();
void LcdUpdate();
void LcdUpdateColour(std::uint16_t x, std::uint16_t y, std::uint16_t width, std::uint16_t height);
void LcdUpdateSync(std::uint16_t x, std::uint16_t y, std::uint16_t width, std::uint16_t height);
void LcdGetConfig(LcdConfig* config);
std::uint32_t LcdGetContrast();
void LcdSetCurrentFont(std::uint32_t index);
void LcdPutStringXY(int x, int y, const char* text, int length, std::uint8_t flags);
std::uint32_t LcdGetStringWidth(const char* text, int length);
void LcdDrawLine(std::uint32_t op, int x1, int y1, int x2, int y2);
void LcdDrawBox(int x1, int y1, int x2, int y2);
void LcdSetColour(std::uint32_t rgb);
std::uint32_t LcdSetupPartialDisplayMode(std::uint32_t a, std::uint32_t b);
std::uint32_t LcdSetPowerSavingMode(std::uint32_t mode, std::uint32_t flag);
void LcdSetBackLight(std::uint32_t on);
void LcdSetBackLightBrightness(std::uint8_t level);
void DisplayFailure(std::uint32_t index);

// The current colour and the frame buffer, for the tests and the driver.
std::uint16_t currentColour();
std::uint16_t* frameBuffer();
int screenWidth();
int screenHeight();

// --- OverlayApi ---
std::uint32_t CreateOverlay(std::uint16_t* handle, const OverlayParams* params, std::uint32_t copyData);
std::uint32_t DeleteOverlay(std::uint16_t handle);
std::uint32_t SetOverlayState(std::uint16_t handle, std::uint32_t on);
void SetOverlayStateSync(std::uint16_t handle, std::uint32_t on);
std::uint32_t GetOverlayPosition(std::uint16_t handle, std::uint16_t* x, std::uint16_t* y);
std::uint32_t SetOverlayPosition(std::uint16_t handle, std::uint16_t x, std::uint16_t y);
void OvInsertOrdered(OverlayRecord* record);
void OvRemoveOrdered(OverlayRecord* record);
void ApplyOverlayToBuf(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height);
void CompactOverlayBuffer(std::uint16_t handle);
// x2 and y2 exclusive.
void RefreshOverlayBackgrounds(int x1, int y1, int x2, int y2);

void InitOverlayLists();
void FreeOverlayLists();

constexpr std::uint16_t kNullOverlay = 0xFFFF;
constexpr int kOverlayCount = 10;
constexpr int kOrderedSlots = 13;
constexpr std::size_t kOverlayDataSize = 2048;
// The fixed save-under areas: the status icons' 50 x 30 at the top-right
// corner, the hourglass's 50 x 50 centred on the screen.
constexpr int kIconAreaWidth = 50;
constexpr int kIconAreaHeight = 30;
constexpr int kHourglassArea = 50;

// What the colour driver reads: the ordered list of shown overlays (null
// after the last; all null or no list when none is shown), one overlay
// count per screen row, the line buffer of one screen row, and the
// built-in records (status icons 0 and 1, the hourglass) whose save-under
// buffers have pitch 50.
struct OverlayLists {
    OverlayRecord** ordered = nullptr;
    std::uint8_t* rowCounts = nullptr;
    std::uint16_t* lineBuffer = nullptr;
    int width = 0;
    int height = 0;
};
const OverlayLists& overlayLists();
bool isStatusIconRecord(const OverlayRecord* record);
bool isHourglassRecord(const OverlayRecord* record);
// Whether the hourglass is showing or finishing (always false until the
// hourglass comes).
bool hourglassVisible();

} // namespace colour_lcd
