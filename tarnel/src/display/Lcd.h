// Lcd: the simulated screen's glass, the one place where finished pictures
// of the device screen arrive.
//
// The interface holds the picture operation: snapshot fills an image with
// the picture the screen shows, 24-bit RGB at the screen's own width and
// height in pixels, and returns that image; and the screen's text drawing
// as the device's own code uses it: its size, a text at a position, and the
// update that brings what was drawn to the glass. The switching operations
// come with the LCD model and its panel. Without an implementation,
// Lcd::instance() throws NoInstanceSetException.
//
// The interface is header-only (its registration is in Lcd.cpp of the
// display library), so the shell can take pictures through it without
// linking the display.
#pragma once

#include "module/Module.h"

#include <string>

class wxImage;

namespace tarnel {

class Lcd : public GlobalInterface<Lcd> {
public:
    using GlobalInterface::GlobalInterface;

    // Replaces `image` with the current screen picture and returns it. UI
    // thread only.
    virtual wxImage& snapshot(wxImage& image) = 0;

    // The screen's size in pixels.
    virtual int screenWidth() = 0;
    virtual int screenHeight() = 0;
    // Draws `text` at x, y: flags bit 0 centres it horizontally on x, bit 1
    // vertically on y, bit 2 right-aligns it at x.
    virtual void putString(int x, int y, const std::string& text, int flags) = 0;
    // Brings what was drawn to the screen.
    virtual void update() = 0;
};

} // namespace tarnel
