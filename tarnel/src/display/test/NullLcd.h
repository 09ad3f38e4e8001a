// NullLcd: a plain screen double for the tests of the picture commands.
//
// It shows nothing and keeps no frame: its picture is an evenly lit screen
// of a fixed size (NullLcd::width by NullLcd::height pixels, also the Lcd
// geometry it reports); updates, text and switching are dropped.
#pragma once

#include "display/Lcd.h"

namespace tarnel {

class NullLcd : public Implementation<NullLcd, Lcd> {
public:
    static constexpr int width = 240;
    static constexpr int height = 260;
    // The colour of every pixel, red, green, blue.
    static constexpr unsigned char red = 0xC4;
    static constexpr unsigned char green = 0xD4;
    static constexpr unsigned char blue = 0xB8;

    explicit NullLcd(OptionSet& options);

    wxWindow* window() override { return nullptr; }
    void update(std::uint16_t, std::uint16_t, std::uint16_t, std::uint16_t, const std::uint8_t*) override {}
    void setDisplayOn(bool) override {}
    wxImage& snapshot(wxImage& image) override;
    void putString(int, int, const std::string&, int) override {}
    void update() override {}
};

} // namespace tarnel
