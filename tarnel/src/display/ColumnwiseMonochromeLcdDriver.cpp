/*
 * Checks a copy request, expands its bits into buffer_ and hands the finished rectangle to Lcd in
 * a single update. The checks come before the first pixel is written, so a refused request leaves
 * buffer and screen as they were. The buffer is sized once for the whole screen, and only
 * rectangles inside the screen get as far as filling it.
 */
#include "ColumnwiseMonochromeLcdDriver.h"

#include "api/Exports.h"
#include "LcdDescription.h"

#include <cstring>

TARNEL_REGISTER_IMPLEMENTATION(ColumnwiseMonochromeLcdDriver);

using namespace tarnel;

namespace {

const char* const kSource = "src/display/ColumnwiseMonochromeLcdDriver";

} // namespace

ColumnwiseMonochromeLcdDriver::ColumnwiseMonochromeLcdDriver(OptionSet&)
    : lcd_(Lcd::instance()), buffer_(std::size_t{lcd_.width} * lcd_.height * 3) {
    publishLcdHwDescription(lcd_, {LCD_TYPE_MONOCHROME, 1, 7, 8, 31});
}

void ColumnwiseMonochromeLcdDriver::lcdSetPowerSavingModeSync(std::uint32_t mode, std::uint32_t flag) {
    if (mode != 2) {
        ::LogPrint(1, kSource, 109, "Unsupported LCD power saving mode requested");
        return;
    }
    lcd_.setDisplayOn(flag == 0);
}

void ColumnwiseMonochromeLcdDriver::lcdBitBltToLcd(void* bitmapPointer, std::int32_t sx, std::int32_t sy,
                                                   std::int32_t w, std::int32_t h, std::int32_t dx, std::int32_t dy,
                                                   std::uint32_t op) {
    if (op != 0) {
        ::LogPrint(2, kSource, 58, "Unknown LcdBitBltToLcd operation");
        return;
    }
    const auto* bitmap = static_cast<const LcdBitmap*>(bitmapPointer);
    // Sums in 64 bits: no value of the VM's can wrap them.
    const auto outside = [](std::int64_t from, std::int64_t size, std::int64_t limit) {
        return from < 0 || size < 0 || from + size > limit;
    };
    // Without pixels the source position is not checked, since the white fill never uses it.
    const bool hasPixels = bitmap != nullptr && bitmap->data != nullptr;
    if (outside(dx, w, lcd_.width) || outside(dy, h, lcd_.height) ||
        (hasPixels && (outside(sx, w, bitmap->width) || outside(sy, h, bitmap->height)))) {
        ::LogPrint(1, kSource, 70, "LcdBitBltToLcd: rectangle %d,%d %dx%d to %d,%d is outside the screen or bitmap",
                   sx, sy, w, h, dx, dy);
        return;
    }
    // Tested after the bounds, so an empty rectangle off the screen still logs a warning.
    if (w == 0 || h == 0) {
        return;
    }
    std::uint8_t* out = buffer_.data();
    if (!hasPixels) {
        std::memset(out, 0xFF, std::size_t(w) * h * 3);
    } else {
        const auto* bits = static_cast<const std::uint8_t*>(bitmap->data);
        // Part of a band takes a whole byte: 65 rows need (65 + 7) / 8 = 9 bytes a column.
        const std::size_t stride = (bitmap->height + 7u) / 8u;
        for (int i = 0; i < h; ++i) {
            const int row = sy + i;
            const std::uint8_t* band = bits + row / 8;
            const int mask = 1 << (row % 8);
            for (int j = 0; j < w; ++j, out += 3) {
                // With a stride of 8, column 3 of row 10 is bit 2 (mask 4) of byte 10 / 8 + 3 * 8
                // = 25.
                const std::uint8_t value = (band[std::size_t(sx + j) * stride] & mask) ? 0 : 255;
                out[0] = out[1] = out[2] = value;
            }
        }
    }
    lcd_.update(static_cast<std::uint16_t>(dx), static_cast<std::uint16_t>(dy), static_cast<std::uint16_t>(w),
                static_cast<std::uint16_t>(h), buffer_.data());
}
