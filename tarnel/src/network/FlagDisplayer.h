// FlagDisplayer: the radio activity icons on the handheld's screen.
//
// setFlag switches one LCD status icon (0 receive, 2 transmit) on or off
// and repaints the icons. With `on` and `autoOff` it also starts a 200 ms
// timer that switches that icon off again; a later setFlag of the icon
// stops a pending switch-off. The icons are drawn only when the profile has
// an LCD (LcdApi required and built); otherwise setFlag does nothing
// visible.
#pragma once

#include "clock/TimerHandle.h"

#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <map>
#include <memory>

namespace tarnel {

class FlagDisplayer {
public:
    static constexpr std::uint8_t kReceive = 0;
    static constexpr std::uint8_t kTransmit = 2;
    static constexpr std::uint32_t kAutoOffMs = 200;

    // The argument is not used.
    explicit FlagDisplayer(int unused);
    ~FlagDisplayer();
    FlagDisplayer(const FlagDisplayer&) = delete;
    FlagDisplayer& operator=(const FlagDisplayer&) = delete;

    void setFlag(std::uint8_t flag, bool on, bool autoOff);

private:
    struct AutoOff {
        TimerHandle timer{1000};
        boost::signals2::scoped_connection expiry;
    };

    static void show(std::uint8_t flag, bool on);
    AutoOff& autoOff(std::uint8_t flag);

    std::map<std::uint8_t, std::unique_ptr<AutoOff>> autoOff_;
};

} // namespace tarnel
