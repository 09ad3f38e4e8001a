// The monochrome LCD code: frame buffer, bit blit, text, lines, boxes,
// updates, the corner icon and the hourglass.
#include "LcdMono.h"

#include "LcdBuiltinData.h"
#include "LcdShared.h"
#include "api/Exports.h"
#include "api/records/DeviceMessage.h"
#include "display/device/LcdThread.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace mono_lcd {

namespace {

// Draws into a one-bit-per-pixel bitmap in memory and sends only the changed part to the display.
// Drawing operations change the bitmap `current` and widen a dirty rectangle; LcdUpdateSync sends
// that rectangle, takes fresh copies of the pixels under the icon and the hourglass, and then puts
// both back on top. The hourglass is composed in its own strip, not in the screen bitmap, so
// hiding it only needs the screen's columns sent again. All state is process-wide and unlocked,
// and LcdInitMonochrome must run first because it allocates the buffers.
const char* const kSource = "common/firmware/lcd/lcd_os";

constexpr std::uint8_t kLcdTask = 8;
constexpr std::uint32_t kDeviceDisplay = DEVICE_DISPLAY;

// The hourglass: seven 11 x 17 frames in a strip 11 pixels wide down the
// middle of the screen; each frame lasts two timer periods.
constexpr int kHourglassWidth = 11;
constexpr int kHourglassHeight = 17;
constexpr int kHourglassFrames = 7;
constexpr int kTicksPerFrame = 2;

// The glyph work bitmap: up to 15 columns of up to 16 rows.
constexpr int kGlyphColumns = 15;
constexpr int kGlyphStride = 2;

LcdConfig config{};
int width = 0;
int height = 0;
// Stays 0 until initialisation ends; while it is 0, runsHere makes operations run directly instead
// of posting.
int ready = 0;
std::uint8_t* frame = nullptr;
LcdBitmap screen{LCD_BITMAP_MONOCHROME, 0, 0, nullptr};
// Target of drawing and source of updates. It is never null, since LcdScreenContext turns null
// into &screen, but a bitmap set there is held by pointer and must stay valid while selected.
LcdBitmap* current = &screen;

// The dirty rectangle, max exclusive; empty when min >= max.
int minX = 0;
int maxX = 0;
int minY = 0;
int maxY = 0;

int contrast = 0;
const LcdFont* font = &lcdBuiltinFonts[0];
// One scratch area of 15 * 2 = 30 bytes, overwritten by each character drawn.
std::uint8_t glyphBytes[kGlyphColumns * kGlyphStride];
LcdBitmap glyph{LCD_BITMAP_MONOCHROME, 0, 0, glyphBytes};

std::uint8_t iconBits = 0;
int iconsEnabled = 1;
// The screen's pixels under the corner icon, taken by LcdUpdateSync and painted when no icon is
// chosen.
std::uint8_t* iconSave = nullptr;
LcdBitmap iconSaveBitmap{LCD_BITMAP_MONOCHROME, 0, 0, nullptr};

std::uint8_t* hourglassColumn = nullptr;
LcdBitmap hourglassBitmap{LCD_BITMAP_MONOCHROME, 0, 0, nullptr};
lcd_shared::HourglassRequests hourglass;
int frameIndex = 0;

int iconWidth() {
    return static_cast<int>(lcdHwDescription.iconWidth);
}

int iconHeight() {
    return static_cast<int>(lcdHwDescription.iconHeight);
}

// Bytes per column. Bitmaps are stored column by column, eight rows to a byte with the uppermost
// row in bit 0, so pixel (x, y) is bit y % 8 of byte x * stride + y / 8. A height of 17 gives (17
// + 7) / 8 = 3 bytes.
std::size_t strideOf(const LcdBitmap& bitmap) {
    return (bitmap.height + 7u) / 8u;
}

bool runsHere() {
    return ready == 0 || (KovGetCurrentTaskID() & 0xFF) == kLcdTask;
}

// The parameters carry the index of their message word; word 4 is always 0.
void post(std::uint32_t event, std::uint32_t w2, std::uint32_t w3, std::uint32_t w5, std::uint32_t w6) {
    std::uint32_t message[7] = {kDeviceDisplay, event, w2, w3, 0, w5, w6};
    KovPostMessage(kLcdTask, message);
}

void markWholeScreenDirty() {
    minX = 0;
    minY = 0;
    maxX = width;
    maxY = height;
}

// The minimums lie beyond the screen and the maximums at 0, so the first widenDirty takes over its
// rectangle exactly. At width 128, minX is 129 and maxX 0; adding columns 10 to 20 leaves 10 and
// 20.
void emptyDirty() {
    minX = width + 1;
    maxX = 0;
    minY = height + 1;
    maxY = 0;
}

// Keeps one bounding box, so two small changes in opposite corners make nearly the whole screen
// dirty. Coordinates may lie off the screen here; LcdUpdateSync clamps them.
void widenDirty(int x1, int y1, int x2, int y2) {
    minX = std::min(minX, x1);
    minY = std::min(minY, y1);
    maxX = std::max(maxX, x2);
    maxY = std::max(maxY, y2);
}

// The new bits of a destination byte d under op, from the source bits.
std::uint8_t combine(std::uint32_t op, std::uint8_t source, std::uint8_t d) {
    switch (op) {
    case 0:
        return source;
    case 8:
        return static_cast<std::uint8_t>(~source);
    case 24:
        return 0xFF;
    case 32:
        return static_cast<std::uint8_t>(source | d);
    case 64:
        return static_cast<std::uint8_t>(source & d);
    case 128:
        return static_cast<std::uint8_t>(d & ~source);
    // Op 16 arrives here, and so does every unlisted value: the bits are cleared.
    default:
        return 0;
    }
}

// The mask of the rows of byte `band` that lie in first .. last.
std::uint8_t bandMask(int band, int first, int last) {
    // For rows 5 to 17, band 0 gives 0xE0 (rows 5 to 7), band 1 gives 0xFF and band 2 gives 0x03
    // (rows 16 and 17). The band must overlap the rows, or the shift counts leave the range 0 to
    // 7.
    const int from = std::max(first, band * 8) - band * 8;
    const int to = std::min(last, band * 8 + 7) - band * 8;
    return static_cast<std::uint8_t>((0xFF << from) & (0xFF >> (7 - to)));
}

// Copies whole bytes and rounds the height up, so it suits only the rectangles that LcdBitBlt has
// found to start and end on byte limits.
void fastCopy(const LcdBitmap& src, int srcX, int srcY, int w, int h, const LcdBitmap& dst, int dstX, int dstY) {
    const std::size_t srcStride = strideOf(src);
    const std::size_t dstStride = strideOf(dst);
    const std::size_t bytes = (std::size_t(h) + 7) / 8;
    const auto* from = static_cast<const std::uint8_t*>(src.data) + srcY / 8;
    auto* to = static_cast<std::uint8_t*>(dst.data) + dstY / 8;
    // When columns move right within one bitmap, copying from the left would overwrite columns
    // still to be read: moving columns 0 to 3 to 2 to 5 would destroy column 2 first. Overlap
    // inside a column is left to memmove.
    const bool backwards = src.data == dst.data && dstX > srcX;
    for (int i = 0; i < w; ++i) {
        const int j = backwards ? w - 1 - i : i;
        std::memmove(to + std::size_t(dstX + j) * dstStride, from + std::size_t(srcX + j) * srcStride, bytes);
    }
}

// Serves blits without a source: op 8 inverts the destination, 24 sets it and other ops clear it.
// Nothing is checked here, so the rectangle must already be clipped.
void fill(const LcdBitmap& dst, int dstX, int dstY, int w, int h, std::uint32_t op) {
    const std::size_t stride = strideOf(dst);
    auto* bits = static_cast<std::uint8_t*>(dst.data);
    const int last = dstY + h - 1;
    for (int band = dstY / 8; band <= last / 8; ++band) {
        const std::uint8_t mask = bandMask(band, dstY, last);
        for (int x = dstX; x < dstX + w; ++x) {
            std::uint8_t& byte = bits[std::size_t(x) * stride + band];
            if (op == 8) {
                byte ^= mask;
            } else if (op == 24) {
                byte |= mask;
            } else {
                byte &= static_cast<std::uint8_t>(~mask);
            }
        }
    }
}

// Each destination byte under the rectangle takes the source bits that line
// up with it. For the same bitmap, columns and bytes run in the order that
// reads every source bit before it is overwritten.
void blend(const LcdBitmap& src, int srcX, int srcY, int w, int h, const LcdBitmap& dst, int dstX, int dstY,
           std::uint32_t op) {
    const std::size_t srcStride = strideOf(src);
    const std::size_t dstStride = strideOf(dst);
    const auto* from = static_cast<const std::uint8_t*>(src.data);
    auto* to = static_cast<std::uint8_t*>(dst.data);
    const bool same = src.data == dst.data;
    const bool columnsBackwards = same && dstX > srcX;
    // A downward move must start at the bottom byte, because each destination byte reads source
    // rows from above it.
    const bool bytesBackwards = same && dstY > srcY;
    const int last = dstY + h - 1;
    const int firstBand = dstY / 8;
    const int lastBand = last / 8;
    for (int i = 0; i < w; ++i) {
        const int j = columnsBackwards ? w - 1 - i : i;
        const std::uint8_t* column = from + std::size_t(srcX + j) * srcStride;
        std::uint8_t* target = to + std::size_t(dstX + j) * dstStride;
        for (int k = 0; k <= lastBand - firstBand; ++k) {
            const int band = bytesBackwards ? lastBand - k : firstBand + k;
            const std::uint8_t mask = bandMask(band, dstY, last);
            std::uint8_t source = 0;
            for (int bit = 0; bit < 8; ++bit) {
                // Bits outside the mask are skipped because their source row may not exist: with
                // srcY 0 and dstY 10, bit 0 of band 1 would be row -2.
                if (mask & (1 << bit)) {
                    // Maps a destination row to its source row. With srcY 3 and dstY 10, bit 2 of
                    // band 1 is destination row 10 and reads row 3 + 8 + 2 - 10 = 3.
                    const int row = srcY + band * 8 + bit - dstY;
                    if (column[row / 8] & (1 << (row % 8))) {
                        source = static_cast<std::uint8_t>(source | (1 << bit));
                    }
                }
            }
            std::uint8_t& d = target[band];
            // Rows of the byte that lie outside the rectangle keep their old bits.
            d = static_cast<std::uint8_t>((d & ~mask) | (combine(op, source, d) & mask));
        }
    }
}

void sendToGlass(const LcdBitmap* bitmap, int srcX, int srcY, int w, int h, int dstX, int dstY) {
    LcdBitBltToLcd(const_cast<LcdBitmap*>(bitmap), srcX, srcY, w, h, dstX, dstY, 0);
}

// Centres the strip; a width of 128 gives (128 - 11) / 2 = 58, so columns 58 to 68.
int hourglassLeft() {
    return (width - kHourglassWidth) / 2;
}

// Draws the frame over the saved screen columns and sends the full-height strip. Op 0 replaces the
// whole 11 x 17 area, so the previous frame needs no erasing. The dirty rectangle is untouched,
// because the target is not `current`.
void showHourglassFrame() {
    const LcdBitmap& picture = tarnel::lcdIcons.hourglass[frameIndex];
    LcdBitBlt(&picture, 0, 0, kHourglassWidth, kHourglassHeight, &hourglassBitmap, 0, (height - kHourglassHeight) / 2,
              0);
    sendToGlass(&hourglassBitmap, 0, 0, kHourglassWidth, height, hourglassLeft(), 0);
}

// Sends the columns from `current`, because hourglassBitmap has the picture drawn into it. Drawing
// in those columns that was not yet updated becomes visible too.
void hideHourglass() {
    sendToGlass(current, hourglassLeft(), 0, kHourglassWidth, height, hourglassLeft(), 0);
}

} // namespace

int lcdReadyFlag() {
    return ready;
}

const LcdBitmap& screenBitmap() {
    return screen;
}

const LcdBitmap* currentBitmap() {
    return current;
}

int hourglassFrame() {
    return frameIndex;
}

bool hourglassVisible() {
    return hourglass.visible();
}

int LcdInitMonochrome() {
    // Makes runsHere true again while the buffers are replaced, also when initialisation is
    // repeated.
    ready = 0;
    const LcdHwDescription& hw = lcdHwDescription;
    width = static_cast<int>(hw.width);
    height = static_cast<int>(hw.height);
    const std::size_t bands = hw.bands;

    // Frees the buffers of an earlier initialisation; on the first run these are null, which free
    // accepts.
    std::free(frame);
    std::free(iconSave);
    std::free(hourglassColumn);
    // The extra byte keeps the requested size above 0 even if a dimension is 0.
    frame = static_cast<std::uint8_t*>(std::calloc(std::size_t(width) * bands + 1, 1));
    iconSave = static_cast<std::uint8_t*>(std::calloc((std::size_t(iconHeight()) + 7) / 8 * iconWidth() + 1, 1));
    hourglassColumn = static_cast<std::uint8_t*>(std::calloc(kHourglassWidth * bands + 1, 1));

    contrast = static_cast<int>(hw.maxContrast / 2);
    config.type = static_cast<std::uint16_t>(hw.type);
    config.maxContrast = static_cast<std::uint16_t>(hw.maxContrast);
    config.width = static_cast<std::uint16_t>(width);
    config.height = static_cast<std::uint16_t>(height);
    config.depth = static_cast<std::uint16_t>(hw.bitsPerPixel);
    config.physicalWidth = hw.physicalWidth;
    config.physicalHeight = hw.physicalHeight;
    config.frameBuffer = frame;
    font = &lcdBuiltinFonts[0];

    screen = LcdBitmap{LCD_BITMAP_MONOCHROME, config.width, config.height, frame};
    // Drawing returns to the screen bitmap, whose data pointer has just been renewed.
    LcdScreenContext(nullptr);
    iconSaveBitmap = LcdBitmap{LCD_BITMAP_MONOCHROME, static_cast<std::uint16_t>(iconWidth()),
                               static_cast<std::uint16_t>(iconHeight()), iconSave};
    hourglassBitmap =
        LcdBitmap{LCD_BITMAP_MONOCHROME, kHourglassWidth, static_cast<std::uint16_t>(height), hourglassColumn};
    hourglass = lcd_shared::HourglassRequests{};
    frameIndex = 0;
    iconsEnabled = 1;

    markWholeScreenDirty();
    iconBits = 0;
    std::memset(frame, 0, std::size_t(width) * bands);
    // With everything dirty and the frame zeroed, this first update blanks the glass.
    LcdUpdateSync();
    // Set last, since from here on calls from other tasks post instead of running directly.
    ready = 1;
    return static_cast<int>(LcdActuallyConnected());
}

// --- Drawing ---

void LcdBitBlt(const LcdBitmap* src, int srcX, int srcY, int w, int h, const LcdBitmap* dst, int dstX, int dstY,
               std::uint32_t op) {
    if (dst == nullptr) {
        dst = current;
    }
    const bool noSource = src == nullptr;
    // Without a source the destination stands in for it, so that clipping and the null check below
    // have a bitmap to work on.
    if (noSource) {
        src = dst;
    }
    // Clipping comes before all drawing, as the routines below index memory without checks of
    // their own.
    if (!lcd_shared::clipBlit(*src, *dst, srcX, srcY, w, h, dstX, dstY) || dst->data == nullptr ||
        src->data == nullptr) {
        return;
    }
    // Whole bytes serve when both rectangles start on a band and end on one
    // (or at the bottom of both bitmaps, where the rest is padding).
    const bool wholeBytes = srcY % 8 == 0 && dstY % 8 == 0 &&
                            (h % 8 == 0 || (srcY + h == src->height && dstY + h == dst->height));
    // A 20-row copy between two 20-row bitmaps qualifies. Into a 64-row bitmap it does not,
    // because the third byte would also overwrite rows 20 to 23.
    if (op == 0 && wholeBytes) {
        fastCopy(*src, srcX, srcY, w, h, *dst, dstX, dstY);
    } else if (op == 16 && dstX == 0 && dstY == 0 && w == dst->width && h == dst->height) {
        // Clearing the whole bitmap needs no masks, as the padding bits may be zeroed as well.
        std::memset(dst->data, 0, std::size_t(dst->width) * strideOf(*dst));
    } else if (noSource) {
        fill(*dst, dstX, dstY, w, h, op);
    } else {
        blend(*src, srcX, srcY, w, h, *dst, dstX, dstY, op);
    }
    // Compares descriptors, not pixel data: blits into the icon or hourglass copies must not make
    // the screen dirty.
    if (dst == current) {
        widenDirty(dstX, dstY, dstX + w, dstY + h);
    }
}

void LcdBitBltToLcdBuffer(const LcdBitmap* src, int srcX, int srcY, int w, int h, int dstX, int dstY,
                          std::uint32_t op) {
    LcdBitBlt(src, srcX, srcY, w, h, current, dstX, dstY, op);
}

void LcdClearDisplay() {
    if (current->data != nullptr) {
        std::memset(current->data, 0, std::size_t(current->width) * strideOf(*current));
    }
    markWholeScreenDirty();
    LcdUpdate();
}

void LcdUpdate() {
    if (runsHere()) {
        LcdUpdateSync();
    } else {
        // The message carries the full screen size; the dirty rectangle itself stays in the shared
        // variables.
        post(0x1200, 0, 0, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    }
}

// The order matters: send the dirty part, save what lies under icon and hourglass, then paint both
// again. With nothing dirty only the icon is pasted, so a change of icon bits still shows.
void LcdUpdateSync() {
    const int enabled = iconsEnabled;
    iconsEnabled = 0;
    const int x1 = std::max(minX, 0);
    const int y1 = std::max(minY, 0);
    const int x2 = std::min(maxX, width);
    const int y2 = std::min(maxY, height);
    // Tests the unclamped rectangle, so a change wholly off the screen sends nothing but still
    // empties the dirty area.
    if (minX < maxX && minY < maxY) {
        if (x1 < x2 && y1 < y2) {
            sendToGlass(current, x1, y1, x2 - x1, y2 - y1, x1, y1);
        }
        LcdBitBlt(current, width - iconWidth(), 0, iconWidth(), iconHeight(), &iconSaveBitmap, 0, 0, 0);
        // Must come before showHourglassFrame, which draws into this same copy.
        LcdBitBlt(current, hourglassLeft(), 0, kHourglassWidth, height, &hourglassBitmap, 0, 0, 0);
        if (hourglassVisible()) {
            showHourglassFrame();
        }
        emptyDirty();
    }
    iconsEnabled = enabled;
    LcdPasteIcons();
}

void LcdGetConfig(LcdConfig* out) {
    if (out == nullptr) {
        return;
    }
    *out = config;
    // Reports the pixels of the selected bitmap, while the width and height remain those of the
    // screen.
    out->frameBuffer = current->data;
}

std::uint32_t LcdGetContrast() {
    return static_cast<std::uint32_t>(contrast);
}

void LcdSetContrast(std::int32_t level) {
    // Levels out of range are limited, not refused: -5 becomes 0.
    contrast = std::clamp<std::int32_t>(level, 0, static_cast<std::int32_t>(lcdHwDescription.maxContrast));
    LcdHwAdjustContrast(static_cast<std::uint32_t>(contrast));
}

// An index other than 0 or 1 is logged and leaves the current font in place.
void LcdSetCurrentFont(std::uint32_t index) {
    if (index > 1) {
        ::LogPrint(1, kSource, 1101, "LcdSetCurrentFont: no font %u", index);
        return;
    }
    font = &lcdBuiltinFonts[index];
}

// --- Text ---

std::uint32_t LcdGetStringWidth(const char* text, int length) {
    return lcd_shared::stringWidth(*font, text, length);
}

// Copies the glyph into the scratch bitmap, blits it and returns the full cell width. An 18-column
// character draws 15 columns but still advances by 18, in step with the font's own widths.
int LcdDrawMonoChar(int x, int y, unsigned char c, std::uint32_t op) {
    const int cellWidth = lcdCharWidth(*font, c);
    const int columns = std::min(cellWidth, kGlyphColumns);
    const int rows = std::min<int>(font->height, kGlyphStride * 8);
    // Steps through the font's columns by its full height, whereas glyphStride covers only the
    // rows kept: a 20-row font has 3 bytes per column, of which 2 are copied.
    const std::size_t stride = (font->height + 7u) / 8u;
    glyph.width = static_cast<std::uint16_t>(columns);
    glyph.height = static_cast<std::uint16_t>(rows);
    const std::size_t glyphStride = (rows + 7u) / 8u;
    const std::uint8_t* source = font->glyphs + font->offsets[c];
    for (int column = 0; column < columns; ++column) {
        std::memcpy(glyphBytes + column * glyphStride, source + column * stride, glyphStride);
    }
    LcdBitBltToLcdBuffer(&glyph, 0, 0, columns, rows, x, y, op);
    return cellWidth;
}

void LcdPutStringXY(int x, int y, const char* text, int length, std::uint8_t flags) {
    if (!lcd_shared::usableText(text, length)) {
        return;
    }
    lcd_shared::alignString(x, y, static_cast<int>(LcdGetStringWidth(text, length)), *font, flags);
    // Flag 8 draws inverted: the glyph's background pixels are set and its strokes cleared across
    // the cell.
    const std::uint32_t op = (flags & 8) ? 8 : 0;
    for (int i = 0; lcd_shared::moreText(text, length, i); ++i) {
        x += LcdDrawMonoChar(x, y, static_cast<unsigned char>(text[i]), op);
        // Later characters would start beyond the right edge. Those starting left of column 0 are
        // not skipped, since the text may still run into view.
        if (x >= width) {
            break;
        }
    }
}

// --- Lines and boxes ---

namespace {

// Knows ops 8, 16 and 24 only; others leave the pixel alone. Points outside `current` are dropped.
// The dirty rectangle is not widened here, so each caller must do it.
void plot(std::uint32_t op, int x, int y) {
    if (x < 0 || y < 0 || x >= current->width || y >= current->height || current->data == nullptr) {
        return;
    }
    auto& byte = static_cast<std::uint8_t*>(current->data)[std::size_t(x) * strideOf(*current) + y / 8];
    const auto mask = static_cast<std::uint8_t>(1 << (y % 8));
    if (op == 8) {
        byte ^= mask;
    } else if (op == 16) {
        byte &= static_cast<std::uint8_t>(~mask);
    } else if (op == 24) {
        byte |= mask;
    }
}

} // namespace

void LcdDrawLine(std::uint32_t op, int x1, int y1, int x2, int y2) {
    if (lcd_shared::lineOffScreen(x1, y1, x2, y2, width, height)) {
        return;
    }
    // The ends may lie off the screen, because plot checks every point.
    lcd_shared::stepLine(x1, y1, x2, y2, [op](int x, int y) { plot(op, x, y); });
    // The maximum is exclusive, hence + 1: a line from column 3 to 7 marks 3 to 8.
    widenDirty(std::min(x1, x2), std::min(y1, y2), std::max(x1, x2) + 1, std::max(y1, y2) + 1);
}

void LcdDrawBox(int x1, int y1, int x2, int y2) {
    if (x1 > x2) {
        std::swap(x1, x2);
    }
    if (y1 > y2) {
        std::swap(y1, y2);
    }
    if (x2 < 0 || y2 < 0 || x1 > width - 1 || y1 > height - 1) {
        return;
    }
    // Sides beyond the screen are moved to its border, not left out: on a 128-pixel screen a right
    // side at 200 is drawn in column 127.
    x1 = std::max(x1, 0);
    y1 = std::max(y1, 0);
    x2 = std::min(x2, width - 1);
    y2 = std::min(y2, height - 1);
    // Leaves out the corners, which the vertical sides cover.
    for (int x = x1 + 1; x < x2; ++x) {
        plot(24, x, y1);
        plot(24, x, y2);
    }
    for (int y = y1; y <= y2; ++y) {
        plot(24, x1, y);
        plot(24, x2, y);
    }
    widenDirty(x1, y1, x2 + 1, y2 + 1);
}

// Returns the previous bitmap so that the caller can restore it; null selects the screen.
// Everything becomes dirty, so the next update shows the newly selected bitmap in full.
LcdBitmap* LcdScreenContext(LcdBitmap* bitmap) {
    LcdBitmap* previous = current;
    current = bitmap != nullptr ? bitmap : &screen;
    markWholeScreenDirty();
    return previous;
}

// --- Power, partial display, backlight ---

namespace {

// Gives post the three-argument form that the shared power and partial-display functions take.
void postTwo(std::uint32_t event, std::uint32_t w2, std::uint32_t w3) {
    post(event, w2, w3, 0, 0);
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

// The display is cleared even for an unknown index, which leaves it blank apart from icon and
// hourglass.
void DisplayFailure(std::uint32_t index) {
    LcdClearDisplay();
    if (index > 1) {
        ::LogPrint(1, kSource, 1741, "DisplayFailure: no failure picture %u", index);
    } else {
        // Places the picture 5 pixels from the top and right edges; at width 128 it starts at
        // column 100. LcdClearDisplay has already requested its own update, so another must follow
        // to show it.
        LcdBitBlt(&lcdFailureBitmaps[index], 0, 0, 23, 23, current, width - 23 - 5, 5, 0);
    }
    LcdUpdate();
}

// --- Status icon ---

void LcdSetIcon(std::uint8_t bit, std::uint32_t on) {
    lcd_shared::setIconBit(iconBits, bit, on);
}

// Switching off stops further pasting but does not itself erase an icon already shown.
void LcdIconsEnabled(std::uint32_t enabled) {
    iconsEnabled = enabled != 0 ? 1 : 0;
}

// Returns a picture number from 1, or 0 for none; the first matching test wins. Bits 0x05 give 1,
// 0x42 gives 4 because bit 1 outranks the rest, and 0x80 has no effect.
int chosenStatusIcon(std::uint8_t bits) {
    const bool b0 = bits & 0x01;
    const bool b1 = bits & 0x02;
    const bool b2 = bits & 0x04;
    const bool b3 = bits & 0x08;
    const bool b4 = bits & 0x10;
    if (b1) {
        return 4;
    }
    if (b0 && b2) {
        return 1;
    }
    if (b0) {
        return 2;
    }
    if (b2) {
        return 3;
    }
    if (bits & 0x40) {
        return 6;
    }
    if (bits & 0x20) {
        return 5;
    }
    // Just one of the two bits must be set: 0x08 or 0x10 gives 7, 0x18 gives 0.
    if (b4 != b3) {
        return 7;
    }
    return 0;
}

void LcdPasteIcons() {
    if (!iconsEnabled) {
        return;
    }
    const int icon = chosenStatusIcon(iconBits);
    // With no icon chosen, the saved pixels are painted back, which erases the previous icon.
    LcdDrawIcon(icon == 0 ? iconSave : tarnel::lcdIcons.status[icon - 1].data);
}

// Posts in every case, without asking runsHere.
void LcdPasteIconsDoSync() {
    post(0x1209, 0, 0, 0, 0);
}

// --- Hourglass ---

void LcdDisplayHourglass(std::uint32_t on) {
    if (runsHere()) {
        LcdDisplayHourglassSync(on);
    } else {
        post(0x1204, on, 0, 0, 0);
    }
}

void LcdEnableHourglass(std::uint32_t on) {
    if (runsHere()) {
        LcdEnableHourglassSync(on);
    } else {
        post(0x1205, on, 0, 0, 0);
    }
}

// Returns 1 only when this call puts the picture up. Switching off leaves it on the glass until a
// tick reports Gone.
std::uint32_t LcdDisplayHourglassSync(std::uint32_t on) {
    if (!on) {
        hourglass.displayOff();
        return 0;
    }
    if (!hourglass.displayOn()) {
        return 0;
    }
    frameIndex = 0;
    showHourglassFrame();
    return 1;
}

std::uint32_t LcdEnableHourglassSync(std::uint32_t on) {
    if (on) {
        if (!hourglass.enableOn()) {
            return 0;
        }
        // Resumes with the frame last shown, unlike LcdDisplayHourglassSync, which starts again at
        // frame 0.
        showHourglassFrame();
        return 1;
    }
    // enableOff stands first so that it runs whatever the number of requests.
    if (hourglass.enableOff() || hourglass.requests() > 0) {
        hideHourglass();
    }
    return 0;
}

// A frame lasts two ticks.
std::uint32_t LcdHourglassTickSync() {
    switch (hourglass.tick()) {
    case lcd_shared::HourglassRequests::Tick::Showing:
        // The first tick only counts; the second resets the counter and moves on, with frame 6
        // followed by 0, so a full turn takes 14 ticks.
        if (++hourglass.ticks() >= kTicksPerFrame) {
            hourglass.ticks() = 0;
            frameIndex = (frameIndex + 1) % kHourglassFrames;
            showHourglassFrame();
        }
        return 1;
    // The picture stays up with its frame unchanged until a later tick reports Gone.
    case lcd_shared::HourglassRequests::Tick::Finishing:
        return 1;
    case lcd_shared::HourglassRequests::Tick::Gone:
        hideHourglass();
        return 0;
    default:
        return 0;
    }
}

} // namespace mono_lcd
