// NullLcd: a stand-in screen until the LCD model exists.
//
// It shows nothing and keeps no frame: its picture is a plain, evenly lit
// screen of a fixed size (NullLcd::width by NullLcd::height pixels), so
// that the picture commands (snapshots, copies) have a screen to show. The
// LCD model with its drivers, filter chain and panel replaces it, and with
// it this module's entry in the module definitions.
#pragma once

#include "Lcd.h"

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

    wxImage& snapshot(wxImage& image) override;
    int screenWidth() override { return width; }
    int screenHeight() override { return height; }
    // Keeps no frame: text is dropped.
    void putString(int, int, const std::string&, int) override {}
    void update() override {}
};

} // namespace tarnel
