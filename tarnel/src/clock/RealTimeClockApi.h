// RealTimeClockApi: the handheld's native tick counter, which the virtual
// machine reads through the exported functions KovGetNativeTicks and
// KovGetNativeTicksPerSecond.
#pragma once

#include "module/Module.h"

#include <cstdint>

namespace tarnel {

class RealTimeClockApi : public GlobalInterface<RealTimeClockApi> {
public:
    using GlobalInterface::GlobalInterface;

    virtual std::uint64_t getNativeTicks() = 0;
    virtual std::uint32_t getNativeTicksPerSecond() = 0;
};

} // namespace tarnel
