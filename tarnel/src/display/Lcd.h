// Lcd: the simulated screen's glass, the one place where finished pictures
// of the device screen arrive.
//
// For now the interface holds its picture operation alone: snapshot fills
// an image with the picture the screen shows, 24-bit RGB at the screen's
// own width and height in pixels, and returns that image. The screen's
// geometry, drawing and switching operations come with the LCD model and
// its panel. Without an implementation, Lcd::instance() throws
// NoInstanceSetException.
//
// The interface is header-only (its registration is in Lcd.cpp of the
// display library), so the shell can take pictures through it without
// linking the display.
#pragma once

#include "module/Module.h"

class wxImage;

namespace tarnel {

class Lcd : public GlobalInterface<Lcd> {
public:
    using GlobalInterface::GlobalInterface;

    // Replaces `image` with the current screen picture and returns it. UI
    // thread only.
    virtual wxImage& snapshot(wxImage& image) = 0;
};

} // namespace tarnel
