// A plain screen surface for tests, in the three frame buffer kinds, with a
// dirty rectangle, pattern words and a one-pixel line operation that
// records its calls.
#pragma once

#include "ReScreenContext.h"

#include <string>
#include <vector>

namespace tarnel::jvm::test {

// Owns the pixel memory of a test surface and points the surface at its own members: pixels at
// bytes, dirty at the rectangle, owner at the object itself. A copied or moved object would keep
// pointers into the first one, so it must stay where it was built. Code under test works through
// surface, and the test reads back with the pixel getters and lines.
struct ScreenSurface {
    ScreenSurface(ReSurfaceKind kind, std::int32_t width, std::int32_t height) {
        surface.kind = kind;
        surface.width = width;
        surface.height = height;
        if (kind == ReSurfaceKind::Rgb565) {
            surface.rowStride = width * 2;
            bytes.assign(std::size_t(width * height * 2), 0xFF);   // white
        } else {
            // Non-RGB pixels are stored by column, padded to 32-bit words: a height of 33 takes 8
            // bytes at one bit per pixel (Mono) and 12 at two.
            surface.columnBytes = kind == ReSurfaceKind::Mono ? (height + 31) / 32 * 4 : (height + 15) / 16 * 4;
            bytes.assign(std::size_t(width * surface.columnBytes), 0);   // white
        }
        surface.pixels = bytes.data();
        surface.dirty = &dirty;
        surface.owner = this;
        surface.drawLine = [](ReScreenSurface& s, std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1) {
            auto* self = static_cast<ScreenSurface*>(s.owner);
            self->lines.push_back(std::to_string(x0) + "," + std::to_string(y0) + "-" + std::to_string(x1) + "," +
                                  std::to_string(y1) + " pattern " + std::to_string(s.pattern[0]));
        };
    }
    std::uint32_t rgb(std::int32_t x, std::int32_t y) const {
        std::size_t at = std::size_t(y * surface.rowStride + x * 2);
        return std::uint32_t(bytes[at]) | (std::uint32_t(bytes[at + 1]) << 8);
    }
    // Rows fill each byte from its lowest bit: y = 10 is bit 2 of the column's byte 1.
    bool black(std::int32_t x, std::int32_t y) const {
        return bytes[std::size_t(x * surface.columnBytes + y / 8)] & (1 << (y % 8));
    }
    int grey(std::int32_t x, std::int32_t y) const {
        return (bytes[std::size_t(x * surface.columnBytes + y / 4)] >> ((y % 4) * 2)) & 3;
    }
    ReScreenSurface surface;
    ReDirtyRect dirty;
    std::vector<std::uint8_t> bytes;
    std::vector<std::string> lines;
};

} // namespace tarnel::jvm::test
