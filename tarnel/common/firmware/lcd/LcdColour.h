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

#include "api/records/LcdRecords.h"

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
// The built-in records: status icon 0 or 1, the hourglass.
OverlayRecord& statusIconRecord(int index);
OverlayRecord& hourglassRecord();

// --- Themes, status icons and hourglass (LcdTheme.cpp) ---
//
// Theme ids 0 (the hourglass, up to 16 frames of up to 50 x 50) and 1 to 6,
// 9 and 10 (status icons up to 50 x 30) are kept as NVRAM records of type
// 0: a 12-byte header (version 1, width, height, frame count, transparent
// colour, a value above 0xFFFF meaning none) and one RGB565 data record per
// frame, written from the last frame to the first so that the header,
// written with frame 0, marks the theme complete. Id 7 resets every theme,
// 8 means no icon. Without a stored theme, or with one that cannot be read,
// the built-in default picture serves. A stored header is outside input:
// sizes beyond the id's limits, or 0 or more than 16 frames, count as
// invalid data.
std::uint32_t ThemeGetImage(std::uint32_t id, std::uint16_t frame, const std::uint16_t** image,
                            std::uint16_t* width, std::uint16_t* height, std::uint32_t* transparent,
                            std::uint16_t* frames);
std::uint32_t ThemeGetDefaultImage(std::uint32_t id, std::uint16_t frame, const std::uint16_t** image,
                                   std::uint16_t* width, std::uint16_t* height, std::uint32_t* transparent,
                                   std::uint16_t* frames);
std::uint32_t ThemeSetImage(std::uint32_t id, std::uint16_t frame, const std::uint16_t* pixels, std::uint16_t width,
                            std::uint16_t height, std::uint32_t transparent, std::uint16_t frames);
void ThemeResetImage(std::uint32_t id);
// Copies width x height x frames pixels and posts them to the LCD thread;
// 0 (with a warning) for sizes out of range or no pixels.
std::uint32_t LcdSetThemeImage(std::uint32_t id, const void* pixels, std::uint16_t width, std::uint16_t height,
                               std::uint32_t transparent, std::uint16_t frames);
void LcdSetDefaultThemeImage(std::uint32_t id);
void SetThemeImageSync(std::uint32_t id, const void* pixels, std::uint16_t width, std::uint32_t heightAndFlag,
                       std::uint32_t framesAndColour);

// The two status icons: the first chosen by icon bits 0 to 2, the second
// by bits 3 to 7 (theme ids; 8 for none).
void LcdSetIcon(std::uint8_t bit, std::uint32_t on);
void LcdIconsEnabled(std::uint32_t enabled);
void LcdPasteIcons();
void LcdPasteIconsDoSync();
std::uint32_t firstIconTheme(std::uint8_t bits);
std::uint32_t secondIconTheme(std::uint8_t bits);
// The theme ids the two icons show now.
std::uint32_t shownIconTheme(int index);

// The hourglass: showing, idle, disabled or finishing; it stays up for two
// timer ticks after the last request is withdrawn.
void LcdDisplayHourglass(std::uint32_t on);
void LcdEnableHourglass(std::uint32_t on);
std::uint32_t LcdDisplayHourglassSync(std::uint32_t on);
std::uint32_t LcdEnableHourglassSync(std::uint32_t on);
std::uint32_t LcdHourglassTickSync();
// Whether the hourglass is composed over the screen (showing or finishing).
bool hourglassVisible();
// The hourglass frame shown.
int hourglassFrame();
// Called by LcdInitColour: icon bits clear, icons hidden, hourglass idle.
void InitThemes();

} // namespace colour_lcd
