// SystemRealTimeClock: the real-time clock driven by the host wall clock.
//
// A reading is the host wall clock in milliseconds scaled to the option
// "frequency" (device ticks per second): ms × frequency ÷ 1000, with a
// 64-bit product and a truncating division, taken with simulated
// interrupts disabled. The uptime adds the distance between successive
// 32-bit readings (modulo 2^32), so it survives the wrap of ReadRtcDword;
// a host clock stepped back by d ticks adds 2^32 − d. The option
// "backed-up" says whether the device's clock keeps time while it is off.
#pragma once

#include "RealTimeClock.h"

#include <mutex>

class SystemRealTimeClock : public tarnel::Implementation<SystemRealTimeClock, tarnel::RealTimeClock> {
public:
    explicit SystemRealTimeClock(tarnel::OptionSet& options);

    std::uint32_t ReadRtcDword() override;
    std::uint64_t ReadRtcWhole() override;
    std::uint32_t frequency() override { return targetFrequency_; }
    std::uint64_t uptime() override;
    bool isBackedUp() override { return backedUp_; }

private:
    // Counts per second of the host clock that is read.
    std::uint64_t systemFrequency_ = 1000;
    std::uint32_t targetFrequency_ = 0;
    // Guards the uptime accumulation, which any thread may run.
    std::mutex uptimeMutex_;
    std::uint64_t uptimeTicks_ = 0;
    std::uint32_t lastDword_ = 0;
    bool backedUp_ = false;
};
