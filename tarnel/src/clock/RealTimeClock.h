// RealTimeClock: the device's tick clock as the rest of the simulator and
// the device OS see it.
//
// ReadRtcWhole counts device ticks derived from the host wall clock at the
// clock's frequency; ReadRtcDword is its low 32 bits, which the device OS's
// coarse timers use; uptime counts the ticks since the clock was built and
// goes on across the 32-bit wrap as long as it is read at least once per
// wrap. The exported functions ReadRtcDword, ReadRtcWhole and KovGetUptime
// reach this interface.
#pragma once

#include "module/Module.h"

#include <cstdint>

namespace tarnel {

class RealTimeClock : public GlobalInterface<RealTimeClock> {
public:
    using GlobalInterface::GlobalInterface;

    virtual std::uint32_t ReadRtcDword() = 0;
    virtual std::uint64_t ReadRtcWhole() = 0;
    // Device ticks per second.
    virtual std::uint32_t frequency() = 0;
    virtual std::uint64_t uptime() = 0;
    virtual bool isBackedUp() = 0;
};

} // namespace tarnel
