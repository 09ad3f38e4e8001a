// CommonColourLcdApi: the adapter that puts the device OS's colour LCD code
// (tarnel/common/firmware/lcd) behind LcdApi, ColourLcdApi, OverlayApi and
// LcdThemeApi. Each operation calls one function of that code; the
// constructor initialises it, starts the LCD thread and asks for one
// full-screen update, which the LCD thread serves first. A HolsterEvent
// that moves the device switches the display off (into the holster) or on
// through power-saving mode 2; one that repeats the state seen last is
// ignored. While it lives, the on-time counters ask the LCD code whether it
// has initialised.
#pragma once

#include "api/DisplayInterfaces.h"
#include "peripheral/HolsterEvent.h"

#include <boost/signals2/connection.hpp>

class CommonColourLcdApi
    : public tarnel::Implementation<CommonColourLcdApi, tarnel::LcdApi, tarnel::ColourLcdApi, tarnel::OverlayApi,
                                    tarnel::LcdThemeApi> {
public:
    explicit CommonColourLcdApi(tarnel::OptionSet& options);
    ~CommonColourLcdApi() override;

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
    void lcdSetContrast(std::uint32_t) override {}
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
    void lcdSetBackLightBrightness(std::uint8_t level) override;

    // ColourLcdApi
    void lcdUpdateColour(std::uint16_t x, std::uint16_t y, std::uint16_t width, std::uint16_t height) override;
    void lcdSetColour(std::uint32_t rgb) override;

    // OverlayApi
    std::uint32_t createOverlay(std::uint16_t* handle, void* params, std::uint32_t copyData) override;
    std::uint32_t deleteOverlay(std::uint16_t handle) override;
    std::uint32_t setOverlayState(std::uint16_t handle, std::uint32_t on) override;
    std::uint32_t getOverlayPosition(std::uint16_t handle, std::uint16_t* x, std::uint16_t* y) override;
    std::uint32_t setOverlayPosition(std::uint16_t handle, std::uint16_t x, std::uint16_t y) override;
    void ovInsertOrdered(void* record) override;
    void ovRemoveOrdered(void* record) override;
    void applyOverlayToBuf(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) override;
    void setOverlayStateSync(std::uint16_t handle, std::uint32_t on) override;

    // LcdThemeApi
    void lcdSetDefaultThemeImage(std::uint32_t id) override;
    std::uint32_t lcdSetThemeImage(std::uint32_t id, const void* pixels, std::uint16_t width, std::uint16_t height,
                                   std::uint32_t transparent, std::uint16_t frames) override;
    void setThemeImageSync(std::uint32_t id, void* pixels, std::uint16_t width, std::uint32_t heightAndFlag,
                           std::uint32_t framesAndColour) override;

private:
    boost::signals2::scoped_connection holster_;
    bool inHolster_ = false;  // the state the last move left (out at first)
};
