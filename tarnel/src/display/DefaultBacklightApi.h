// DefaultBacklightApi: the backlights of the simulated handheld. Types are
// bits of a mask: 1 the LCD backlight (switched through the LCD driver's
// LcdHwSetBackLight), 2 the keypad backlight (the skin's KeypadBacklight),
// 4 one light for both. The profile's child set "types" names the types the
// device has; lcdBrightness and lcdKeypadBrightness are the brightnesses
// reported for them.
//
// Every change is told to the application task 19 as a DEVICE_SYSTEM
// message with event 0x140: the mask of the types that changed, word 3 1
// for on and 0 for off, word 5 the native tick count. While such a message
// still waits in the queue, a further change is merged into it (its mask
// ORed in, direction and time replaced) instead of a second one.
//
// The module also switches by itself: a key-up of the power key (259)
// toggles every backlight, going into the holster switches them all off
// (a HolsterEvent that repeats the state seen last is no such move: the
// holster's menu item echoes every change made by remote control as a
// second event, which may come after the power key has lit them again),
// and with an LCD that cannot be read without its backlight (bit 0x4000 of
// the LCD type word) any other keypad activity lights them all and the
// lights start on.
//
// Called on the VM's kernel thread through the exports and on the event
// thread from the handlers; both are simulated device code, kept apart by
// the processor lock, so the module has no lock of its own. Log source
// "src/display/DefaultBacklightApi".
#pragma once

#include "api/DisplayInterfaces.h"

#include <boost/signals2/connection.hpp>

#include <cstdint>

namespace tarnel {
class HolsterEvent;
class KeypadEvent;
class KeyUpEvent;
} // namespace tarnel

class DefaultBacklightApi : public tarnel::Implementation<DefaultBacklightApi, tarnel::BacklightApi> {
public:
    static constexpr std::uint32_t kLcd = 1;
    static constexpr std::uint32_t kKeypad = 2;
    static constexpr std::uint32_t kLcdAndKeypad = 4;
    static constexpr std::uint32_t kPowerKey = 259;

    explicit DefaultBacklightApi(tarnel::OptionSet& options);
    ~DefaultBacklightApi() override;

    void setBacklight(std::uint32_t types, std::uint32_t on) override;
    std::uint32_t getBacklight(std::uint32_t types) override;
    void setBacklightBrightness(std::uint32_t types, std::uint32_t brightness) override;
    // A null `value` answers 0 and stores nothing.
    std::uint32_t getBacklightConfig(std::uint32_t type, void* value) override;
    std::uint32_t getBacklightTypesSupported() override { return supportedTypes_; }

    void onKeyUp(const tarnel::KeyUpEvent& event);
    void onHolster(const tarnel::HolsterEvent& event);
    void onKeypad(const tarnel::KeypadEvent& event);

    std::uint32_t activeTypes() const { return activeTypes_; }
    bool requiresBacklight() const { return requiresBacklight_; }

private:
    bool unsupported(std::uint32_t types) const;
    void postBacklightChanged(std::uint32_t changed, bool on);

    std::int32_t lcdConfig_ = 0;
    std::int32_t keypadConfig_ = 0;
    std::int32_t lcdKeypadConfig_ = 0;
    std::uint32_t supportedTypes_ = 0;
    std::uint32_t activeTypes_ = 0;
    bool requiresBacklight_ = false;
    bool inHolster_ = false;
    boost::signals2::scoped_connection keyUp_;
    boost::signals2::scoped_connection holster_;
    boost::signals2::scoped_connection keypad_;
};

namespace tarnel {

// The body of the exported LcdDrawIcon: draws the 1-bit icon of the icon
// size of LcdHwDescription at the top-right corner of the glass through the
// monochrome driver. Does nothing for a null icon or without a monochrome
// driver (colour screens).
void drawCornerIcon(const void* icon);

} // namespace tarnel
