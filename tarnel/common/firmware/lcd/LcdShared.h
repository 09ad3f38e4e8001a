// What the colour and the monochrome LCD code do alike: the clipping of a
// block transfer, the width and placing of a string, the rejection and
// stepping of a line, and the running or posting of power-saving and
// partial-display changes. Each code keeps its own state and calls these
// with it.
#pragma once

#include "LcdBuiltinData.h"
#include "api/Exports.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace lcd_shared {

// Clips a transfer of width x height pixels from (srcX, srcY) of `src` to
// (dstX, dstY) of `dst` to both bitmaps; false when nothing is left.
inline bool clipBlit(const LcdBitmap& src, const LcdBitmap& dst, int& srcX, int& srcY, int& w, int& h, int& dstX,
                     int& dstY) {
    if (srcX < 0) {
        w += srcX;
        dstX -= srcX;
        srcX = 0;
    }
    if (srcY < 0) {
        h += srcY;
        dstY -= srcY;
        srcY = 0;
    }
    if (dstX < 0) {
        w += dstX;
        srcX -= dstX;
        dstX = 0;
    }
    if (dstY < 0) {
        h += dstY;
        srcY -= dstY;
        dstY = 0;
    }
    // Compared unsigned: a value still negative also fails.
    if (static_cast<unsigned>(srcX) >= src.width || static_cast<unsigned>(srcY) >= src.height ||
        static_cast<unsigned>(dstX) >= dst.width || static_cast<unsigned>(dstY) >= dst.height) {
        return false;
    }
    w = std::min({w, src.width - srcX, dst.width - dstX});
    h = std::min({h, src.height - srcY, dst.height - dstY});
    return w > 0 && h > 0;
}

// Whether a text and length (-1: up to the terminating 0) can be drawn.
inline bool usableText(const char* text, int length) {
    return text != nullptr && length >= -1;
}

inline bool moreText(const char* text, int length, int i) {
    return length == -1 ? text[i] != '\0' : i < length;
}

inline std::uint32_t stringWidth(const LcdFont& font, const char* text, int length) {
    if (!usableText(text, length)) {
        return 0;
    }
    std::uint32_t total = 0;
    for (int i = 0; moreText(text, length, i); ++i) {
        total += static_cast<std::uint32_t>(lcdCharWidth(font, static_cast<unsigned char>(text[i])));
    }
    return total;
}

// Moves the start of a string of `width` pixels by the flags: bit 0
// centres it on x, bit 1 centres the font vertically on y, bit 2 ends it
// at x.
inline void alignString(int& x, int& y, int width, const LcdFont& font, std::uint8_t flags) {
    if (flags & 1) {
        x -= width / 2;
    }
    if (flags & 2) {
        y -= font.height / 2;
    }
    if (flags & 4) {
        x -= width;
    }
}

// Whether a line lies wholly off a screen of width x height.
inline bool lineOffScreen(int x1, int y1, int x2, int y2, int width, int height) {
    return std::max(x1, x2) < 0 || std::min(x1, x2) > width - 1 || std::max(y1, y2) < 0 ||
           std::min(y1, y2) > height - 1;
}

// Steps from (x1, y1) to (x2, y2) by Bresenham's rule, plotting every point.
template <class Plot>
void stepLine(int x1, int y1, int x2, int y2, Plot plot) {
    const int dx = std::abs(x2 - x1);
    const int dy = std::abs(y2 - y1);
    const int stepX = x2 > x1 ? 1 : -1;
    const int stepY = y2 > y1 ? 1 : -1;
    const bool xMajor = dx >= dy;
    const int major = std::max(dx, dy);
    const int minor = std::min(dx, dy);
    int error = 2 * minor - major;
    int x = x1;
    int y = y1;
    for (int i = 0; i <= major; ++i) {
        plot(x, y);
        if (error >= 0) {
            x += stepX;
            y += stepY;
            error += 2 * minor - 2 * major;
        } else {
            if (xMajor) {
                x += stepX;
            } else {
                y += stepY;
            }
            error += 2 * minor;
        }
    }
}

// Partial display: refused (0) for a first value of 0, else run here or
// posted as DEVICE_DISPLAY 0x1202.
template <class Post>
std::uint32_t setupPartialDisplayMode(std::uint32_t a, std::uint32_t b, bool runsHere, Post post) {
    if (a == 0) {
        return 0;
    }
    if (runsHere) {
        LcdSetupPartialDisplayModeSync(a, b);
    } else {
        post(0x1202, a, b);
    }
    return 1;
}

// Power saving: mode 0 is refused; before the code is ready the driver is
// switched at once; after, the change runs here or is posted as 0x1203,
// and mode 2 records the display's on-time.
template <class Post>
std::uint32_t setPowerSavingMode(std::uint32_t mode, std::uint32_t flag, bool ready, bool runsHere, Post post) {
    if (mode == 0) {
        return 0;
    }
    if (!ready) {
        LcdSetPowerSavingModeSync(mode, flag);
        return 1;
    }
    if (runsHere) {
        LcdSetPowerSavingModeSync(mode, flag);
    } else {
        post(0x1203, mode, flag);
    }
    if (mode == 2) {
        LcdRecordOnOffTime(flag == 0 ? 1 : 0);
    }
    return 1;
}

// Sets or clears one of the eight status-icon bits; other bits are ignored.
inline void setIconBit(std::uint8_t& bits, std::uint8_t bit, std::uint32_t on) {
    if (bit > 7) {
        return;
    }
    const auto mask = static_cast<std::uint8_t>(1u << bit);
    bits = static_cast<std::uint8_t>(on ? (bits | mask) : (bits & ~mask));
}

// The hourglass's states and requests, as both codes keep them: idle
// (enabled, nothing requested), showing, finishing (the last request
// withdrawn; it stays for two ticks) and disabled. Display requests nest.
// Each transition says what the code must draw; the code draws it.
class HourglassRequests {
public:
    enum class State { Idle, Showing, Finishing, Disabled };

    // A display request; true when the hourglass must now be shown from its
    // first frame (it was idle).
    bool displayOn() {
        ++requests_;
        if (state_ == State::Idle) {
            state_ = State::Showing;
            ticks_ = 0;
            return true;
        }
        if (state_ == State::Finishing) {
            ticks_ = 0;
            state_ = State::Showing;
        }
        return false;
    }
    // A request withdrawn: the last one makes a showing hourglass finish.
    void displayOff() {
        if (requests_ > 0) {
            --requests_;
            if (state_ == State::Showing && requests_ == 0) {
                ticks_ = 0;
                state_ = State::Finishing;
            }
        }
    }
    // Enabling: true when the hourglass must be shown again (it was
    // disabled with requests outstanding).
    bool enableOn() {
        if (state_ != State::Disabled) {
            return false;
        }
        if (requests_ > 0) {
            ticks_ = 0;
            state_ = State::Showing;
            return true;
        }
        state_ = State::Idle;
        return false;
    }
    // Disabling: true when it was up and must be erased.
    bool enableOff() {
        const bool wasVisible = visible();
        state_ = State::Disabled;
        return wasVisible;
    }
    enum class Tick { None, Showing, Finishing, Gone };
    // A timer tick: Showing (the code advances its animation), Finishing
    // (still up), Gone (the second tick after the last request: the code
    // erases it, now idle) or None (not running).
    Tick tick() {
        if (state_ == State::Showing) {
            return Tick::Showing;
        }
        if (state_ == State::Finishing) {
            if (++ticks_ >= 2) {
                state_ = State::Idle;
                return Tick::Gone;
            }
            return Tick::Finishing;
        }
        return Tick::None;
    }

    bool visible() const { return state_ == State::Showing || state_ == State::Finishing; }
    int requests() const { return requests_; }
    // The tick counter, which the monochrome code also counts frames with.
    std::uint8_t& ticks() { return ticks_; }

private:
    State state_ = State::Idle;
    int requests_ = 0;
    std::uint8_t ticks_ = 0;
};

} // namespace lcd_shared
