// Rowwise16BitColourLcdDriver: the LCD driver of colour screens. It turns
// rectangles of the colour LCD code's RGB565 frame buffer into pixels of
// Lcd (each channel's top bits replicated into the freed low bits),
// merging the shown overlays into every row that one of them covers, and
// publishes the colour LcdHwDescription. The pixels reach Lcd as they are
// (Lcd::updateRgb565), to be turned into words once, where Lcd keeps them;
// an Lcd that takes no words gets them as 3-byte pixels (blue, green, red).
//
// Options: requires-backlight (the type word gets 0x4000 and switching the
// backlight switches the display) and subpixel-masking (false sets 0x8000).
//
// Called from the colour LCD code, as a rule on the LCD thread; the buffer
// of its white rectangles is shared by all calls and not locked.
#pragma once

#include "Lcd.h"
#include "api/DisplayInterfaces.h"

#include <cstdint>
#include <vector>

class Rowwise16BitColourLcdDriver
    : public tarnel::Implementation<Rowwise16BitColourLcdDriver, tarnel::LcdDriver, tarnel::ColourLcdDriver,
                                    tarnel::LcdBacklight> {
public:
    explicit Rowwise16BitColourLcdDriver(tarnel::OptionSet& options);

    std::uint32_t lcdActuallyConnected() override { return 1; }
    std::uint32_t lcdGetPowerSavingFeatures(std::uint32_t) override { return 0; }
    void lcdSetPowerSavingModeSync(std::uint32_t mode, std::uint32_t flag) override;
    void lcdBitBltToLcdColour(void* bitmap, std::int32_t x, std::int32_t y, std::int32_t width,
                              std::int32_t height) override;
    void lcdSetupPartialDisplayModeSync(std::uint32_t, std::uint32_t) override {}
    void drawOverlayOnScreen(void* record) override;
    void lcdHwSetBackLight(std::uint32_t on) override;
    void lcdSetBackLightBrightnessHw(std::uint8_t) override {}

    // Hands height rows of width pixels, row i at source + i * rowLength
    // (0: rows follow each other), to Lcd::updateRgb565. A null source
    // gives a white rectangle (through Lcd::updateWords).
    void convertRgb565Rectangle(int x, int y, int width, int height, const std::uint16_t* source, int rowLength);

private:
    tarnel::Lcd& lcd_;
    std::vector<std::uint32_t> white_;
    bool requiresBacklight_;
};
