// A Java application draws on the screen of the real tarnel program
// (zephra-colour, on an X server of the test's own): it enables the display,
// takes it, draws and flushes, and the LCD area of a screenshot shows every
// pixel it drew.
#include <gtest/gtest.h>

// After the test library: the X headers define macros that clash with its names.
#include "JavaAppSession.h"

#include <array>
#include <cstdint>
#include <sstream>
#include <string>

namespace tarnel::test {
namespace {

using Rgb = std::array<std::uint8_t, 3>;

// What the program draws on its white screen, pixel by pixel.
Rgb expectedAt(int x, int y) {
    const Rect bar{20, 30, 100, 50}, square{200, 100, 40, 40}, frame{10, 150, 60, 40};
    if (bar.contains(x, y)) return {0, 0, 0};
    if (square.contains(x, y)) return {0xFF, 0, 0};
    const bool onFrame = frame.contains(x, y) && (x == frame.x || y == frame.y || x == frame.x + frame.width - 1 ||
                                                  y == frame.y + frame.height - 1);
    if (onFrame) return {0, 0, 0xFF};
    return {0xFF, 0xFF, 0xFF};
}

// The simulator's busy hourglass, drawn over the middle of the LCD while the
// VM library runs (26 pixels square): the drawing keeps clear of it.
const Rect kHourglass{147, 107, 26, 26};

// The pixels of the picture that differ from the expected ones, the first few
// of them described.
std::string differences(const Picture& lcd) {
    std::ostringstream text;
    int count = 0;
    for (int y = 0; y < lcd.height; ++y)
        for (int x = 0; x < lcd.width; ++x) {
            if (kHourglass.contains(x, y)) continue;
            const Rgb got = lcd.at(x, y), want = expectedAt(x, y);
            if (got == want) continue;
            if (++count <= 5)
                text << "(" << x << "," << y << ") is " << int(got[0]) << "," << int(got[1]) << "," << int(got[2])
                     << " not " << int(want[0]) << "," << int(want[1]) << "," << int(want[2]) << "\n";
        }
    if (count > 5) text << count << " pixels differ\n";
    return text.str();
}

TEST(JavaAppDrawing, WhatTheApplicationDrawsAppearsOnTheLcd) {
    JavaAppSession app;
    ASSERT_TRUE(app.start(DRAW_SCREEN_APP));
    ASSERT_TRUE(app.waitForLine("drawn 320x240")) << app.errors();
    // The LCD thread paints the window after the flush: wait for the picture.
    std::string diff;
    const bool shown = waitFor([&] {
        const Picture lcd = app.lcdPicture();
        diff = lcd.width == 320 && lcd.height == 240 ? differences(lcd) : "no LCD area";
        return diff.empty();
    });
    EXPECT_TRUE(shown) << diff << app.errors();
    EXPECT_EQ(app.exit(0), 0);
}

} // namespace
} // namespace tarnel::test
