// DefaultRealTimeClockApi: native ticks counted from zero when the module is
// built, at the rate of its own option "frequency".
//
// The count is the distance of the real-time clock's reading from the one
// taken at construction (never negative: a host clock stepped back past
// that moment counts backwards, growing again), scaled from the real-time
// clock's frequency to this module's with a 64-bit product and a truncating
// division. The real-time clock must exist when this module is built and
// whenever the ticks are read.
#pragma once

#include "RealTimeClockApi.h"

class DefaultRealTimeClockApi
    : public tarnel::Implementation<DefaultRealTimeClockApi, tarnel::RealTimeClockApi> {
public:
    explicit DefaultRealTimeClockApi(tarnel::OptionSet& options);

    std::uint64_t getNativeTicks() override;
    std::uint32_t getNativeTicksPerSecond() override { return targetFrequency_; }

private:
    std::uint64_t sourceFrequency_;
    std::uint64_t baseTicks_;
    std::uint32_t targetFrequency_;
};
