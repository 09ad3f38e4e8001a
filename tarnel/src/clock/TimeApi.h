// TimeApi: the device's UTC time in milliseconds since 1970-01-01 00:00
// UTC, reached by the exported functions KovSetUTCTime, KovGetUTCTime and
// KovGetNetworkTime.
#pragma once

#include "module/Module.h"

#include <cstdint>

namespace tarnel {

class TimeApi : public GlobalInterface<TimeApi> {
public:
    using GlobalInterface::GlobalInterface;

    // 1 when the time was accepted, 0 when it was refused.
    virtual int setUtcTime(std::uint64_t utcMs) = 0;
    // All ones while no valid time has been set.
    virtual std::uint64_t getUtcTime() = 0;
    // The host wall clock and the device time; either pointer may be null.
    virtual void getNetworkTime(std::uint64_t* networkTime, std::uint64_t* deviceTime) = 0;
};

// The UTC time as KovGetUTCTime answers it: the TimeApi's, or 0 when no
// TimeApi is in use.
std::uint64_t currentUtcTime();

// The uptime as KovGetUptime answers it: the real-time clock's, or 0 when
// no real-time clock is in use.
std::uint64_t currentUptime();

} // namespace tarnel
