// The colour LCD code: frame buffer, drawing, updates and power saving.
#include "LcdColour.h"

#include "LcdBuiltinData.h"
#include "LcdCommon.h"
#include "LcdShared.h"
#include "api/Exports.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace colour_lcd {

namespace {

const char* const kSource = "common/firmware/lcd/lcd_colour";

constexpr std::uint16_t kWhite = 0xFFFF;
constexpr std::uint16_t kBlack = 0x0000;

// This state is shared by the whole file. The pixel buffer belongs to frame, while screen.data and
// config.frameBuffer are aliases of it, so all three must change together, as they do in
// LcdInitColour and LcdShutdownColour.
LcdConfig config{};
LcdBitmap screen{0, 0, 0, nullptr};
std::uint16_t* frame = nullptr;
int width = 0;
int height = 0;
std::uint16_t colour = 0;
const LcdFont* font = &lcdBuiltinFonts[0];
int contrast = 0;
int ready = 0;

bool isMonochrome(const LcdBitmap& bitmap) {
    return bitmap.type == LCD_BITMAP_MONOCHROME;
}

} // namespace

int lcdReadyFlag() {
    return ready;
}

std::uint16_t currentColour() {
    return colour;
}

std::uint16_t* frameBuffer() {
    return frame;
}

int screenWidth() {
    return width;
}

int screenHeight() {
    return height;
}

int LcdInitColour() {
    // Cleared first because runsHere() is true while ready is 0. The update inside LcdClearDisplay
    // below then runs directly in the calling task instead of being posted.
    ready = 0;
    const LcdHwDescription& hw = lcdHwDescription;
    config.type = static_cast<std::uint16_t>(hw.type);
    config.maxContrast = static_cast<std::uint16_t>(hw.maxContrast);
    config.width = static_cast<std::uint16_t>(hw.width);
    config.height = static_cast<std::uint16_t>(hw.height);
    config.depth = static_cast<std::uint16_t>(hw.bitsPerPixel);
    config.physicalWidth = hw.physicalWidth;
    config.physicalHeight = hw.physicalHeight;
    contrast = static_cast<int>(hw.maxContrast / 2);
    width = config.width;
    height = config.height;

    // Releases the buffer of an earlier initialisation; on the first call frame is null and free
    // does nothing.
    std::free(frame);
    // If the allocation fails, frame stays null: LcdClearDisplay then skips its fill, and
    // LcdBitBlt and LcdDrawLine return without drawing. The zeroed pixels are black until
    // LcdClearDisplay paints them white.
    frame = static_cast<std::uint16_t*>(std::calloc(std::size_t(width) * height, sizeof(std::uint16_t)));
    screen = LcdBitmap{0, config.width, config.height, frame};
    config.frameBuffer = frame;
    colour = 0;
    font = &lcdBuiltinFonts[0];

    InitOverlayLists();
    InitThemes();
    LcdClearDisplay();
    // Set only after the buffer, overlays and themes are set up. From here on, updates requested
    // by other tasks are posted to the LCD task.
    ready = 1;
    return static_cast<int>(LcdActuallyConnected());
}

void LcdShutdownColour() {
    FreeOverlayLists();
    std::free(frame);
    // Nulling the pointer and its two aliases makes later drawing calls return early rather than
    // write to freed memory.
    frame = nullptr;
    screen.data = nullptr;
    config.frameBuffer = nullptr;
}

// --- Running or posting ---

bool runsHere() {
    // Only the low byte of the task ID is compared with kLcdTask. Before initialisation completes,
    // every task counts as the right one.
    return ready == 0 || (KovGetCurrentTaskID() & 0xFF) == kLcdTask;
}

void postDisplayMessage(std::uint32_t event, std::uint32_t w2, std::uint32_t w3, std::uint32_t w4, std::uint32_t w5,
                        std::uint32_t w6) {
    std::uint32_t message[7] = {kDeviceDisplay, event, w2, w3, w4, w5, w6};
    KovPostMessage(kLcdTask, message);
}

// --- Drawing ---

void LcdBitBlt(const LcdBitmap* src, int srcX, int srcY, int w, int h, const LcdBitmap* dst, int dstX, int dstY,
               std::uint32_t op) {
    // The destination has to be resolved before the source, because a null source falls back to
    // whatever destination was chosen.
    if (dst == nullptr) {
        dst = &screen;
    }
    // Operations 8, 16 and 24 read no source pixels, but clipBlit still needs a source bitmap, so
    // the destination stands in for it. drawChar relies on this for its inverse step.
    if (src == nullptr) {
        src = dst;
    }
    if (!lcd_shared::clipBlit(*src, *dst, srcX, srcY, w, h, dstX, dstY) || dst->data == nullptr) {
        return;
    }
    auto* dstPixels = static_cast<std::uint16_t*>(dst->data);
    // Offsets count pixels, not bytes, and are taken after clipping. On a bitmap 128 wide, the
    // point (3, 2) gives 2 * 128 + 3 = 259.
    const std::uint32_t dstOffset = static_cast<std::uint32_t>(dstY * dst->width + dstX);
    const auto uw = static_cast<std::uint32_t>(w);
    const auto uh = static_cast<std::uint32_t>(h);
    switch (op) {
    case 0:
        if (src->data == nullptr) {
            return;
        }
        if (isMonochrome(*src)) {
            // Monochrome bitmaps are stored column by column, each column padded to whole bytes. A
            // height of 10 needs (10 + 7) / 8 = 2 bytes, so srcX 3 starts at byte 6. srcY is
            // passed on separately because a row need not begin on a byte boundary.
            const std::uint32_t columnBytes = (src->height + 7u) / 8u;
            const auto* bits = static_cast<const std::uint8_t*>(src->data) + std::size_t(srcX) * columnBytes;
            RasterConvertMonochromeToColour(bits, columnBytes, static_cast<std::uint32_t>(srcY), dstPixels,
                                            dst->width, dstOffset, uw, uh, colour, kWhite, 1);
        } else {
            RasterCopyC16(static_cast<const std::uint16_t*>(src->data), src->width,
                          static_cast<std::uint32_t>(srcY * src->width + srcX), dstPixels, dst->width, dstOffset,
                          uw, uh);
        }
        break;
    case 8:
        RasterInvertC16(dstPixels, dst->width, dstOffset, uw, uh);
        break;
    case 16:
        RasterFillC16(dstPixels, dst->width, dstOffset, uw, uh, kWhite);
        break;
    case 24:
        RasterFillC16(dstPixels, dst->width, dstOffset, uw, uh, kBlack);
        break;
    default:
        ::LogPrint(1, kSource, 1061, "LcdBitBlt with Op = 0x%x not supported", op);
        break;
    }
}

void LcdBitBltToLcdBuffer(const LcdBitmap* src, int srcX, int srcY, int w, int h, int dstX, int dstY,
                          std::uint32_t op) {
    LcdBitBlt(src, srcX, srcY, w, h, &screen, dstX, dstY, op);
}

void LcdClearDisplay() {
    if (frame != nullptr) {
        RasterFillC16(frame, static_cast<std::uint32_t>(width), 0, static_cast<std::uint32_t>(width),
                      static_cast<std::uint32_t>(height), kWhite);
    }
    LcdUpdateColour(0, 0, static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height));
}

void LcdUpdate() {
    LcdUpdateColour(0, 0, static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height));
}

// Callers receive a pointer to the live buffer, not a copy of the pixels. It goes stale at the
// next LcdInitColour or LcdShutdownColour.
void LcdGetConfig(LcdConfig* out) {
    if (out == nullptr) {
        return;
    }
    *out = config;
    out->frameBuffer = frame;
}

std::uint32_t LcdGetContrast() {
    return static_cast<std::uint32_t>(contrast);
}

// An index above 1 is logged and leaves the previous font selected.
void LcdSetCurrentFont(std::uint32_t index) {
    if (index > 1) {
        ::LogPrint(1, kSource, 1101, "LcdSetCurrentFont: no font %u", index);
        return;
    }
    font = &lcdBuiltinFonts[index];
}

void LcdSetColour(std::uint32_t rgb) {
    const std::uint32_t r = (rgb >> 16) & 0xFF;
    const std::uint32_t g = (rgb >> 8) & 0xFF;
    const std::uint32_t b = rgb & 0xFF;
    // Packs 8-bit channels into RGB565 by dropping the low bits: 0xFF8040 gives 0xF800 + 0x0400 +
    // 0x0008 = 0xFC08. The masks keep the three fields from overlapping, so adding them cannot
    // carry.
    colour = static_cast<std::uint16_t>(((r & 0xF8) << 8) + ((g & 0xFC) << 3) + (b >> 3));
}

// --- Text ---

namespace {

int charWidth(unsigned char c) {
    return lcdCharWidth(*font, c);
}

// Draws c at x, y; returns its width. A cell reaching below the bottom edge
// is skipped whole; one reaching past another edge is clipped.
int drawChar(int x, int y, unsigned char c, std::uint32_t op) {
    const int cellHeight = font->height;
    if (y + cellHeight > height) {
        return 0;
    }
    const int cellWidth = charWidth(c);
    // The font's column layout matches what LcdBitBlt expects of a monochrome bitmap, so the glyph
    // is used in place. The const_cast is acceptable because the glyph is only ever a source.
    const LcdBitmap glyph{LCD_BITMAP_MONOCHROME, static_cast<std::uint16_t>(cellWidth), font->height,
                          const_cast<std::uint8_t*>(font->glyphs + font->offsets[c])};
    LcdBitBlt(&glyph, 0, 0, cellWidth, cellHeight, &screen, x, y, 0);
    // Inverse text is drawn normally first and then inverted on the screen, so the order matters.
    if (op == 8) {
        LcdBitBlt(nullptr, 0, 0, cellWidth, cellHeight, &screen, x, y, 8);
    }
    return cellWidth;
}

} // namespace

std::uint32_t LcdGetStringWidth(const char* text, int length) {
    return lcd_shared::stringWidth(*font, text, length);
}

void LcdPutStringXY(int x, int y, const char* text, int length, std::uint8_t flags) {
    if (!lcd_shared::usableText(text, length)) {
        return;
    }
    lcd_shared::alignString(x, y, static_cast<int>(LcdGetStringWidth(text, length)), *font, flags);
    // Bit 3 of flags selects inverse text; the whole flags value has already gone to alignString.
    const std::uint32_t op = (flags & 8) ? 8 : 0;
    for (int i = 0; lcd_shared::moreText(text, length, i); ++i) {
        x += drawChar(x, y, static_cast<unsigned char>(text[i]), op);
        // Nothing further right can be visible, so the loop stops. Characters left of the screen
        // are still processed, since later ones may reach it.
        if (x >= width) {
            break;
        }
    }
}

// --- Lines and boxes ---

namespace {

// Does not test frame for null; LcdDrawLine does so before handing this to stepLine. The bounds
// test drops the points of a sloped line that lie off the screen.
void plot(int x, int y) {
    if (x >= 0 && y >= 0 && x < width && y < height) {
        frame[std::size_t(y) * width + x] = colour;
    }
}

} // namespace

void LcdDrawLine(std::uint32_t /*op*/, int x1, int y1, int x2, int y2) {
    if (frame == nullptr || lcd_shared::lineOffScreen(x1, y1, x2, y2, width, height)) {
        return;
    }
    if (x1 == x2) {
        // Clamps the ends to the screen: with height 64, a line from y 70 to -5 becomes rows 0 to
        // 63. x1 is not clamped, so this relies on lineOffScreen having rejected a column outside
        // the screen.
        const int top = std::max(std::min(y1, y2), 0);
        const int bottom = std::min(std::max(y1, y2), height - 1);
        RasterFillC16(frame, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(top * width + x1), 1,
                      static_cast<std::uint32_t>(bottom - top + 1), colour);
        return;
    }
    if (y1 == y2) {
        const int left = std::max(std::min(x1, x2), 0);
        const int right = std::min(std::max(x1, x2), width - 1);
        RasterFillC16(frame, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(y1 * width + left),
                      static_cast<std::uint32_t>(right - left + 1), 1, colour);
        return;
    }
    lcd_shared::stepLine(x1, y1, x2, y2, plot);
}

void LcdDrawBox(int x1, int y1, int x2, int y2) {
    // With equal x or equal y the box collapses, and one line, or a single pixel, covers it.
    if (x1 != x2 && y1 != y2) {
        LcdDrawLine(0, x1, y1, x1, y2);
        LcdDrawLine(0, x1, y1, x2, y1);
        LcdDrawLine(0, x2, y1, x2, y2);
        LcdDrawLine(0, x1, y2, x2, y2);
    } else {
        LcdDrawLine(0, x1, y1, x2, y2);
    }
}

// --- Updates ---

void LcdUpdateColour(std::uint16_t x, std::uint16_t y, std::uint16_t w, std::uint16_t h) {
    // Only the transfer to the display moves to the LCD task; drawing calls write the frame buffer
    // in the caller's own task.
    if (runsHere()) {
        LcdUpdateSync(x, y, w, h);
    } else {
        postDisplayMessage(0x1200, x, y, 0, w, h);
    }
}

void LcdUpdateSync(std::uint16_t x, std::uint16_t y, std::uint16_t w, std::uint16_t h) {
    // Sums in int: a width that would wrap 16 bits is outside the screen.
    if (x > width) {
        ::LogPrint(1, kSource, 1794, "LcdUpdateColour - x is outside the screen region");
        return;
    }
    if (y > height) {
        ::LogPrint(1, kSource, 1798, "LcdUpdateColour - y is outside the screen region");
        return;
    }
    // With width 240, x 10 and w 65530 add up to 65540 and are rejected, whereas a 16-bit sum
    // would wrap to 4 and pass. x equal to width passes only with w 0.
    if (int{x} + int{w} > width) {
        ::LogPrint(1, kSource, 1805, "LcdUpdateColour - x + width is outside the screen region");
        return;
    }
    if (int{y} + int{h} > height) {
        ::LogPrint(1, kSource, 1809, "LcdUpdateColour - y + height is outside the screen region");
        return;
    }
    // This call takes the end coordinates, the next one the size: x 10 and w 20 are passed here as
    // 10 and 30.
    RefreshOverlayBackgrounds(x, y, x + w, y + h);
    LcdBitBltToLcdColour(&screen, x, y, w, h);
}

// --- Power, partial display, backlight ---

namespace {

// Fits the shared mode functions' two-argument callback to the seven-word message by filling the
// unused words with 0.
void postTwo(std::uint32_t event, std::uint32_t w2, std::uint32_t w3) {
    postDisplayMessage(event, w2, w3, 0, 0, 0);
}

} // namespace

std::uint32_t LcdSetupPartialDisplayMode(std::uint32_t a, std::uint32_t b) {
    return lcd_shared::setupPartialDisplayMode(a, b, runsHere(), postTwo);
}

std::uint32_t LcdSetPowerSavingMode(std::uint32_t mode, std::uint32_t flag) {
    return lcd_shared::setPowerSavingMode(mode, flag, ready != 0, runsHere(), postTwo);
}

void LcdSetBackLight(std::uint32_t on) {
    LcdHwSetBackLight(on);
}

void LcdSetBackLightBrightness(std::uint8_t level) {
    LcdSetBackLightBrightnessHw(level);
}

// --- Failure screen ---

void DisplayFailure(std::uint32_t index) {
    LcdClearDisplay();
    if (index > 1) {
        ::LogPrint(1, kSource, 1741, "DisplayFailure: no failure picture %u", index);
    } else {
        // Places the 23-pixel picture 5 pixels from the top and right edges: on a screen 128 wide
        // it starts at column 100 and ends at 122. A bad index leaves the screen white.
        LcdBitBlt(&lcdFailureBitmaps[index], 0, 0, 23, 23, &screen, width - 23 - 5, 5, 0);
    }
    LcdUpdate();
}

} // namespace colour_lcd
