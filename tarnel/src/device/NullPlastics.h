// NullPlastics: a stand-in device picture until the skin exists.
//
// The device is a plain dark body around the screen: the screen picture
// (Lcd::snapshot) is drawn unscaled at (NullPlastics::screenLeft,
// NullPlastics::screenTop), with NullPlastics::sideMargin to the left and
// right and NullPlastics::bottomMargin below it. The form factor is 0. The
// skin module (the plastics pictures of the handheld's profile, its keys
// and LEDs) replaces it, and with it this module's entry in the module
// definitions. It also stands in for the pictured keypad backlight and
// LEDs, and shows nothing of them.
#pragma once

#include "KeypadBacklight.h"
#include "Plastics.h"
#include "SingleLed.h"
#include "TriColourLed.h"

namespace tarnel {

class NullPlastics
    : public Implementation<NullPlastics, KeypadBacklight, SingleLed, TriColourLed, Plastics> {
public:
    static constexpr int sideMargin = 24;
    static constexpr int screenLeft = sideMargin;
    static constexpr int screenTop = 48;
    static constexpr int bottomMargin = 120;
    // The colour of the body, red, green, blue.
    static constexpr unsigned char red = 0x3A;
    static constexpr unsigned char green = 0x3E;
    static constexpr unsigned char blue = 0x44;

    explicit NullPlastics(OptionSet& options);

    std::uint8_t getFormFactor() override;
    // Throws NoInstanceSetException without an Lcd implementation.
    wxImage& getDeviceImage(wxImage& image) override;

    void setKeypadBacklight(std::uint32_t /*on*/) override {}
    void showLed(bool /*on*/) override {}
    void showLed(bool /*on*/, std::uint32_t /*colour*/) override {}
};

} // namespace tarnel
