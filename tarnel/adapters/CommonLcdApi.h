// CommonLcdApi: the adapter that puts the device OS's monochrome LCD code
// (tarnel/common/firmware/lcd/LcdMono.h) behind LcdApi and
// MonochromeLcdApi. Each operation calls one function of that code; the
// constructor initialises it, installs the icon set for the screen's depth
// and starts the LCD thread. A HolsterEvent that moves the device switches
// the display off (into the holster) or on through power-saving mode 2; one
// that repeats the state seen last is ignored. While it lives, the
// on-time counters ask the LCD code whether it has initialised.
#pragma once

#include "api/DisplayInterfaces.h"
#include "peripheral/HolsterEvent.h"

#include <boost/signals2/connection.hpp>

class CommonLcdApi : public tarnel::Implementation<CommonLcdApi, tarnel::LcdApi, tarnel::MonochromeLcdApi> {
public:
    explicit CommonLcdApi(tarnel::OptionSet& options);
    ~CommonLcdApi() override;

    // The handler of HolsterEvent (priority 50).
    void handle(const tarnel::HolsterEvent& event);

    // LcdApi
    void lcdBitBlt(void* src, std::int32_t srcX, std::int32_t srcY, std::int32_t width, std::int32_t height,
                   void* dst, std::int32_t dstX, std::int32_t dstY, std::uint32_t op) override;
    void lcdBitBltToLcdBuffer(void* src, std::int32_t srcX, std::int32_t srcY, std::int32_t width,
                              std::int32_t height, std::int32_t dstX, std::int32_t dstY, std::uint32_t op) override;
    void lcdClearDisplay() override;
    void lcdUpdate() override;
    void lcdGetConfig(void* config) override;
    std::uint32_t lcdGetContrast() override;
    void lcdIconsEnabled(std::uint32_t enabled) override;
    void lcdSetContrast(std::uint32_t level) override;
    void lcdSetCurrentFont(std::uint32_t index) override;
    void lcdPutStringXY(std::int32_t x, std::int32_t y, const char* text, std::int32_t length,
                        std::uint8_t flags) override;
    std::uint32_t lcdGetStringWidth(const char* text, std::int32_t length) override;
    void lcdDisplayHourglass(std::uint32_t on) override;
    void lcdDrawBox(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) override;
    void lcdDrawLine(std::uint32_t op, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) override;
    void lcdEnableHourglass(std::uint32_t on) override;
    std::uint32_t lcdSetupPartialDisplayMode(void* record, std::uint32_t value) override;
    std::uint32_t lcdSetPowerSavingMode(std::uint32_t mode, std::uint32_t flag) override;
    void lcdSetIcon(std::uint8_t bit, std::uint32_t on) override;
    void lcdPasteIcons() override;
    void lcdPasteIconsDoSync() override;
    void displayFailure(std::uint32_t index) override;
    std::uint32_t lcdDisplayHourglassSync(std::uint32_t on) override;
    std::uint32_t lcdEnableHourglassSync(std::uint32_t on) override;
    std::uint32_t lcdHourglassTickSync() override;
    void lcdUpdateSync(std::uint16_t x, std::uint16_t y, std::uint16_t width, std::uint16_t height) override;
    void lcdSetBackLight(std::uint32_t on) override;
    void lcdSetBackLightBrightness(std::uint8_t) override {}

    // MonochromeLcdApi
    void* lcdScreenContext(void* bitmap) override;

private:
    boost::signals2::scoped_connection holster_;
    bool inHolster_ = false;  // the state the last move left (out at first)
};
