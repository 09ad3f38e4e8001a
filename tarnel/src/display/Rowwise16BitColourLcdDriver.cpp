/*
 * Feeds 16-bit RGB565 pixels to the shared Lcd and tells it at construction what kind of screen it
 * has. Frame updates and overlay redraws both end in convertRgb565Rectangle, which hands
 * rectangles on to the Lcd. Where the overlay lists count an overlay on a screen row, that row is
 * first copied into the lists' line buffer, the overlays are applied there, and the result is sent
 * as a one-row rectangle. Backlight requests become display on or off calls, and only when the
 * options ask for a backlight.
 */
#include "Rowwise16BitColourLcdDriver.h"

#include "LcdColour.h"
#include "LcdDescription.h"
#include "LcdPixels.h"
#include "api/Exports.h"
#include "module/Option.h"
#include "module/OptionSet.h"

#include <algorithm>
#include <cstring>

TARNEL_REGISTER_IMPLEMENTATION(Rowwise16BitColourLcdDriver);

using namespace tarnel;

namespace {

const char* const kSource = "src/display/Rowwise16BitColourLcdDriver";

} // namespace

Rowwise16BitColourLcdDriver::Rowwise16BitColourLcdDriver(OptionSet& options)
    : lcd_(Lcd::instance()) {
    requiresBacklight_ = optionCast<bool>(options.findOption("requires-backlight")).getValue();
    const bool subpixelMasking = optionCast<bool>(options.findOption("subpixel-masking")).getValue();
    std::uint32_t type = LCD_TYPE_COLOUR;
    type |= requiresBacklight_ ? std::uint32_t{LCD_TYPE_REQUIRES_BACKLIGHT} : 0;
    // Inverted on purpose: the flag says that masking is absent, so it is set when the option is
    // off.
    type |= subpixelMasking ? 0 : std::uint32_t{LCD_TYPE_NO_SUBPIXEL_MASKING};
    publishLcdHwDescription(lcd_, {type, 16, 23, 19, 0});
}

void Rowwise16BitColourLcdDriver::lcdSetPowerSavingModeSync(std::uint32_t mode, std::uint32_t flag) {
    // Any other mode is logged and leaves the display as it was.
    if (mode != 2) {
        ::LogPrint(1, kSource, 195, "Unsupported LCD power saving mode requested");
        return;
    }
    lcd_.setDisplayOn(flag == 0);
}

void Rowwise16BitColourLcdDriver::lcdHwSetBackLight(std::uint32_t on) {
    if (requiresBacklight_) {
        // The flag means "off", the reverse of `on`: a backlight value of 0 passes flag 1, which
        // turns the display off.
        lcdSetPowerSavingModeSync(2, on == 0 ? 1 : 0);
    }
}

void Rowwise16BitColourLcdDriver::convertRgb565Rectangle(int x, int y, int w, int h, const std::uint16_t* source,
                                                         int rowLength) {
    // Zero stands for packed rows, as the one-row callers pass it.
    if (rowLength == 0) {
        rowLength = w;
    }
    const auto x16 = static_cast<std::uint16_t>(x), y16 = static_cast<std::uint16_t>(y);
    const auto w16 = static_cast<std::uint16_t>(w), h16 = static_cast<std::uint16_t>(h);
    // Without a source the rectangle is filled with white, from a packed buffer of w x h words.
    if (source == nullptr) {
        white_.assign(std::size_t(w) * h, 0xFFFFFFu);
        lcd_.updateWords(x16, y16, w16, h16, white_.data(), static_cast<std::size_t>(w));
        return;
    }
    lcd_.updateRgb565(x16, y16, w16, h16, source, static_cast<std::size_t>(rowLength));
}

void Rowwise16BitColourLcdDriver::lcdBitBltToLcdColour(void* bitmap, std::int32_t x, std::int32_t y, std::int32_t w,
                                                       std::int32_t h) {
    const auto* frame = static_cast<const LcdBitmap*>(bitmap);
    // The null test must stay ahead of the frame's size tests, which read through the pointer.
    if (x < 0 || y < 0 || w < 0 || h < 0 || x + w > lcd_.width || y + h > lcd_.height || frame == nullptr ||
        x + w > frame->width || y + h > frame->height) {
        ::LogPrint(2, kSource, 92, "LcdBitBltToLcdColour values out of range");
        return;
    }
    if (w == 0 || h == 0) {
        return;
    }
    // The same x and y serve bitmap and screen: with a frame 240 wide, x = 10 and y = 2 start at
    // pixel 2 * 240 + 10 = 490.
    const auto* source = static_cast<const std::uint16_t*>(frame->data) + std::size_t(y) * frame->width + x;
    const colour_lcd::OverlayLists& lists = colour_lcd::overlayLists();
    // With no overlays listed, the whole rectangle goes out in one call, using the frame's width
    // as pitch.
    if (lists.ordered == nullptr || lists.ordered[0] == nullptr) {
        convertRgb565Rectangle(x, y, w, h, source, frame->width);
        return;
    }
    for (int i = 0; i < h; ++i, source += frame->width) {
        const int row = y + i;
        // The height test comes first because rowCounts is read only for rows below it.
        if (row >= lists.height || lists.rowCounts[row] == 0) {
            convertRgb565Rectangle(x, row, w, 1, source, 0);
        } else {
            // Working on a copy keeps overlays out of the caller's frame. The line buffer is
            // indexed by screen column, hence the offset x.
            std::memcpy(lists.lineBuffer + x, source, std::size_t(w) * 2);
            ApplyOverlayToBuf(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(row),
                              static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
            convertRgb565Rectangle(x, row, w, 1, lists.lineBuffer + x, 0);
        }
    }
}

void Rowwise16BitColourLcdDriver::drawOverlayOnScreen(void* recordPointer) {
    const auto* record = static_cast<const OverlayRecord*>(recordPointer);
    const colour_lcd::OverlayLists& lists = colour_lcd::overlayLists();
    if (record == nullptr || record->saveUnder == nullptr || lists.lineBuffer == nullptr) {
        return;
    }
    const int screenW = lists.width;
    const int screenH = lists.height;
    // Where the record's first pixel lies in its save-under buffer, and the
    // buffer's pitch.
    int pitch = record->width;
    int firstColumn = 0;
    int firstRow = 0;
    if (colour_lcd::isStatusIconRecord(record)) {
        pitch = colour_lcd::kIconAreaWidth;
        // Status icons share one buffer spanning the rightmost columns of the screen. If the
        // screen were 240 wide and the area 60, a record at x = 200 would start at column 200 -
        // 180 = 20.
        firstColumn = record->x - (screenW - colour_lcd::kIconAreaWidth);
    } else if (colour_lcd::isHourglassRecord(record)) {
        pitch = colour_lcd::kHourglassArea;
        // This buffer covers a square centred on the screen, so the record's position is taken
        // relative to the square's top left corner.
        firstRow = record->y - (screenH - colour_lcd::kHourglassArea) / 2;
        firstColumn = record->x - (screenW - colour_lcd::kHourglassArea) / 2;
    }
    if (firstColumn < 0 || firstRow < 0) {
        return;
    }
    // Only the part on the screen is drawn.
    const int width = std::min<int>(record->width, screenW - record->x);
    // Clipping also keeps `row` below the lists' height, so the loop reads rowCounts without a
    // further test. A record starting below the screen gives no rows.
    const int height = std::min<int>(record->height, screenH - record->y);
    const std::uint16_t* source = record->saveUnder + std::size_t(firstRow) * pitch + firstColumn;
    for (int i = 0; i < height && width > 0; ++i, source += pitch) {
        const int row = record->y + i;
        if (lists.rowCounts[row] == 0) {
            convertRgb565Rectangle(record->x, row, width, 1, source, 0);
        } else {
            std::memcpy(lists.lineBuffer + record->x, source, std::size_t(width) * 2);
            ApplyOverlayToBuf(record->x, static_cast<std::uint32_t>(row), static_cast<std::uint32_t>(width),
                              static_cast<std::uint32_t>(height));
            convertRgb565Rectangle(record->x, row, width, 1, lists.lineBuffer + record->x, 0);
        }
    }
}
