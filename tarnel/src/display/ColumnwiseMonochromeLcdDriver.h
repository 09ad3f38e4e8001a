// ColumnwiseMonochromeLcdDriver: the LCD driver of monochrome screens. It
// turns rectangles of the monochrome LCD code's 1-bit frame buffer (column
// after column, (height + 7) / 8 bytes a column, bit 0 the top row of its
// band of eight, a set bit dark) into the 3-byte pixels of Lcd, black for a
// set bit and white for a clear one, and publishes the monochrome
// LcdHwDescription (type 1, 1 bit a pixel, 7 x 8 icons, contrast up to 31).
//
// A bitmap without pixels (or none at all) gives a white rectangle. A
// rectangle that leaves the screen or the source bitmap is refused with
// a warning and nothing is drawn: the operation is exported, so the VM can
// reach it with any values. Called from the monochrome LCD code, as a rule
// on the LCD thread; the conversion buffer is shared by all calls and not
// locked. Log source "src/display/ColumnwiseMonochromeLcdDriver".
#pragma once

#include "Lcd.h"
#include "api/DisplayInterfaces.h"

#include <cstdint>
#include <vector>

class ColumnwiseMonochromeLcdDriver
    : public tarnel::Implementation<ColumnwiseMonochromeLcdDriver, tarnel::LcdDriver, tarnel::LcdBacklight,
                                    tarnel::MonochromeLcdDriver> {
public:
    explicit ColumnwiseMonochromeLcdDriver(tarnel::OptionSet& options);

    std::uint32_t lcdActuallyConnected() override { return 1; }
    std::uint32_t lcdGetPowerSavingFeatures(std::uint32_t) override { return 0; }
    void lcdSetPowerSavingModeSync(std::uint32_t mode, std::uint32_t flag) override;
    void lcdHwSetBackLight(std::uint32_t) override {}
    void lcdSetBackLightBrightnessHw(std::uint8_t) override {}
    void lcdBitBltToLcd(void* bitmap, std::int32_t srcX, std::int32_t srcY, std::int32_t width, std::int32_t height,
                        std::int32_t dstX, std::int32_t dstY, std::uint32_t op) override;
    void lcdHwAdjustContrast(std::uint32_t contrast) override { contrast_ = contrast; }

    // The last contrast given; the picture does not depend on it.
    std::uint32_t contrast() const { return contrast_; }

private:
    tarnel::Lcd& lcd_;
    std::vector<std::uint8_t> buffer_;
    std::uint32_t contrast_ = 0;
};
