// Lcd: the simulated screen's glass, the one place where finished pictures
// of the device screen arrive.
//
// The LCD drivers turn rectangles of the device frame buffer into pixels of
// 3 bytes in the order blue, green, red, rows packed without padding, and
// hand them to update (the colour driver hands its RGB565 pixels to
// updateRgb565 instead, which by default comes to the same through
// updateWords and its 32-bit words); the implementation keeps a
// full-screen copy, shows
// it, blanks it while the display is off, and gives snapshots in red,
// green, blue order. Lcd also owns the screen geometry every other display
// part sizes itself by: width (120 to 1000, a multiple of 4), height (100
// to 1000) and the physical size (each times its multiplier, kept to 16
// bits), read once from the implementing module's options width, height,
// physical-width-multiplier and physical-height-multiplier. A width or
// height out of range is clamped and reported with the "Warning" dialogue,
// whose default answer ends the session (so an unattended run ends there).
//
// The screen's text drawing serves the simulator's own notices: text in the
// built-in 8-pixel face at a position, and the update that brings it to the
// glass. Without an implementation, Lcd::instance() throws
// NoInstanceSetException. The interface is header-only (its registration is
// in Lcd.cpp of the display library), so the shell can take pictures
// through it without linking the display.
#pragma once

#include "LcdPixels.h"
#include "module/Module.h"
#include "module/Option.h"
#include "module/OptionSet.h"
#include "util/Services.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class wxImage;
class wxWindow;

namespace tarnel {

class Lcd : public GlobalInterface<Lcd> {
public:
    using GlobalInterface::GlobalInterface;

    static constexpr int kMinWidth = 120;
    static constexpr int kMaxWidth = 1000;
    static constexpr int kMinHeight = 100;
    static constexpr int kMaxHeight = 1000;

    // The window that shows the LCD; made by the first call. UI thread.
    virtual wxWindow* window() = 0;
    // Puts a packed rectangle of width x height pixels (blue, green, red) at
    // x, y. The caller keeps the pixels.
    virtual void update(std::uint16_t x, std::uint16_t y, std::uint16_t width, std::uint16_t height,
                        const std::uint8_t* pixels) = 0;
    // The same rectangle as 32-bit words 0x00RRGGBB in native order (blue
    // in the lowest byte), rows `rowLength` words apart: the form in which
    // an implementation can keep and show the picture without converting
    // it again. By default turned into 3-byte pixels for update.
    virtual void updateWords(std::uint16_t x, std::uint16_t y, std::uint16_t width, std::uint16_t height,
                             const std::uint32_t* words, std::size_t rowLength) {
        std::vector<std::uint8_t> pixels(std::size_t{width} * height * 3);
        for (std::uint16_t row = 0; row < height; ++row) {
            wordsToBgr(words + row * rowLength, width, pixels.data() + std::size_t{row} * width * 3);
        }
        update(x, y, width, height, pixels.data());
    }
    // The same rectangle as RGB565 pixels (LcdPixels.h), rows `rowLength`
    // pixels apart, as the colour driver reads them from the frame buffer:
    // an implementation that keeps words turns them straight into its
    // picture, without a buffer in between. By default they are turned into
    // words for updateWords.
    virtual void updateRgb565(std::uint16_t x, std::uint16_t y, std::uint16_t width, std::uint16_t height,
                              const std::uint16_t* rgb565, std::size_t rowLength) {
        std::vector<std::uint32_t> words(std::size_t{width} * height);
        for (std::uint16_t row = 0; row < height; ++row) {
            rgb565ToWords(rgb565 + row * rowLength, width, words.data() + std::size_t{row} * width);
        }
        updateWords(x, y, width, height, words.data(), width);
    }
    // Off shows a uniform blank picture; updates meanwhile are kept.
    virtual void setDisplayOn(bool on) = 0;
    // Replaces `image` with the picture shown (red, green, blue) and
    // returns it. UI thread only.
    virtual wxImage& snapshot(wxImage& image) = 0;

    // The screen's size in pixels.
    int screenWidth() const { return width; }
    int screenHeight() const { return height; }
    // Draws `text` at x, y in the built-in 8-pixel face: flags bit 0 centres
    // it horizontally on x, bit 1 vertically on y, bit 2 right-aligns it.
    virtual void putString(int x, int y, const std::string& text, int flags) = 0;
    // Brings what putString drew to the screen.
    virtual void update() = 0;

    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint16_t physicalWidth = 0;
    std::uint16_t physicalHeight = 0;

protected:
    // Reads the geometry from the implementing module's options; run first
    // by every implementation's constructor.
    void readGeometry(OptionSet& options) {
        bool adjusted = false;
        int w = intOption(options, "width");
        if (w < kMinWidth) {
            w = kMinWidth;
            adjusted = true;
        }
        if (w > kMaxWidth) {
            w = kMaxWidth;
            adjusted = true;
        }
        width = static_cast<std::uint16_t>((w + 3) / 4 * 4);
        int h = intOption(options, "height");
        if (h < kMinHeight) {
            h = kMinHeight;
            adjusted = true;
        }
        if (h > kMaxHeight) {
            h = kMaxHeight;
            adjusted = true;
        }
        height = static_cast<std::uint16_t>(h);
        if (adjusted) {
            services().shell().showFatalErrorFromAnyThread(
                "The LCD resolution has been adjusted to " + resolution(width, height) +
                    " because it either exceeded the maximum resolution of " + resolution(kMaxWidth, kMaxHeight) +
                    " or was less than the minimum resolution of " + resolution(kMinWidth, kMinHeight) + ".",
                "Warning", false, true, false);
        }
        physicalWidth = static_cast<std::uint16_t>(width * intOption(options, "physical-width-multiplier"));
        physicalHeight = static_cast<std::uint16_t>(height * intOption(options, "physical-height-multiplier"));
    }

private:
    static int intOption(OptionSet& options, const std::string& name) {
        return optionCast<int>(options.findOption(name)).getValue();
    }
    static std::string resolution(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }
};

} // namespace tarnel
