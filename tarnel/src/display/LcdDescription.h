// Writes the LCD hardware description a driver publishes: the geometry of
// the Lcd, the fixed band layout (8 rows a byte, bit index mask 7, row to
// byte shift 3, pixel value mask 1, no bit-index shift) and the driver's
// own type word, depth, icon size and maximum contrast.
#pragma once

#include "Lcd.h"
#include "api/records/LcdRecords.h"

#include <cstdint>

namespace tarnel {

struct LcdDriverTraits {
    std::uint32_t type;
    std::uint32_t bitsPerPixel;
    std::uint32_t iconWidth;
    std::uint32_t iconHeight;
    std::uint32_t maxContrast;
};

inline void publishLcdHwDescription(const Lcd& lcd, const LcdDriverTraits& traits) {
    LcdHwDescription& hw = lcdHwDescription;
    hw.type = traits.type;
    hw.bitsPerPixel = traits.bitsPerPixel;
    hw.bitIndexShift = 0;
    hw.pixelValueMask = 1;
    hw.width = lcd.width;
    hw.height = lcd.height;
    hw.physicalWidth = lcd.physicalWidth;
    hw.physicalHeight = lcd.physicalHeight;
    hw.bitsPerByte = 8;
    hw.rowToByteShift = 3;
    hw.bitIndexMask = 7;
    hw.bands = (lcd.height + 7u) >> 3;
    hw.iconWidth = traits.iconWidth;
    hw.iconHeight = traits.iconHeight;
    hw.maxContrast = traits.maxContrast;
}

} // namespace tarnel
