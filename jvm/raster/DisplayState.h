// DisplayState: the screen as the engines inside graphics objects see it.
//
// The graphics library keeps the display state (the LCD configuration, the
// front buffer, the dirty rectangle and who may draw on the screen); the
// raster layer reads it through this interface, so it needs nothing of the
// library. Screen engines draw into the front buffer and union what they
// touch into the dirty rectangle. A screen pass may draw when the graphics
// object's drawer reference (word 6) equals the privileged drawer (plain
// equality: with none registered, 0, a drawer reference of 0 matches), or
// when the calling thread's process is the display owner; every other
// drawer has the reserved rectangle cut out of its clip while a privileged
// drawer is registered.
#pragma once

#include "jvm/raster/RasterRect.h"

#include <cstdint>

namespace tarnel::jvm {

// The colour LCD: the only LCD type with 16-bit engines and the software
// bitmap cache.
inline constexpr std::uint32_t kLcdTypeColour = 3;

class DisplayState {
public:
    virtual ~DisplayState() = default;

    // Bits per pixel: 1, 2 or 16.
    virtual std::uint32_t depth() const = 0;
    // The LCD type (the type word's bits 0-4); 3 is the colour LCD with the
    // software bitmap cache.
    virtual std::uint32_t lcdType() const = 0;
    virtual std::int32_t width() const = 0;
    virtual std::int32_t height() const = 0;
    // The front buffer; `stride` receives its bytes per storage line (a
    // column for depths 1 and 2, a row for depth 16).
    virtual std::uint8_t* frontBuffer(std::uint32_t* stride) = 0;
    // The screen area drawn since the last flush.
    virtual RasterRect* dirtyRect() = 0;
    // The process that owns the display; -1 for none.
    virtual std::int32_t displayOwnerProcess() const = 0;
    // The privileged drawer's reference, 0 for none, and its reserved
    // rectangle (clamped to the screen when it was registered).
    virtual std::uint32_t privilegedDrawer() const = 0;
    virtual RasterRect reservedRect() const = 0;
};

} // namespace tarnel::jvm
