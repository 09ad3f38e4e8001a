// AlarmApi: the handheld's one UTC alarm, reached by the exported functions
// KovSetUTCAlarm and KovGetUTCAlarm.
#pragma once

#include "module/Module.h"

#include <cstdint>

namespace tarnel {

class AlarmApi : public GlobalInterface<AlarmApi> {
public:
    using GlobalInterface::GlobalInterface;

    // enable non-zero sets the alarm to `utcMs`, 0 clears it. 1 when done as
    // asked, 0 when the time was refused.
    virtual int setAlarm(std::uint64_t utcMs, int enable) = 0;
    // The pending alarm time, 0 when none is pending.
    virtual std::uint64_t getAlarm() = 0;
};

} // namespace tarnel
