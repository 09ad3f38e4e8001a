// Plastics: the pictured device as a whole, as the skin shows it.
//
// getFormFactor gives the device's form factor byte; getDeviceImage fills
// an image with a picture of the whole device (the plastics with the
// current screen picture drawn into the screen area) and returns that
// image. Without an implementation, Plastics::instance() throws
// NoInstanceSetException.
//
// The interface is header-only (its registration is in Plastics.cpp of the
// device library), so the shell can take pictures through it without
// linking the device library.
#pragma once

#include "module/Module.h"

#include <cstdint>

class wxImage;

namespace tarnel {

class Plastics : public GlobalInterface<Plastics> {
public:
    using GlobalInterface::GlobalInterface;

    virtual std::uint8_t getFormFactor() = 0;
    // Replaces `image` with the picture of the whole device and returns it.
    // UI thread only.
    virtual wxImage& getDeviceImage(wxImage& image) = 0;
};

} // namespace tarnel
