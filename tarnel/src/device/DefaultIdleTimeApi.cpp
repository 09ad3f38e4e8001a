/*
 * Measures idle time as the distance between the native tick counter and a stored tick value,
 * which keypad events, holster events and the device's reset all move forward through
 * resetIdleTime.
 */
#include "DefaultIdleTimeApi.h"

#include "api/Exports.h"
#include "input/KeypadEvent.h"
#include "peripheral/HolsterEvent.h"

TARNEL_REGISTER_IMPLEMENTATION(tarnel::DefaultIdleTimeApi);
TARNEL_REGISTER_INTERFACE(tarnel::HolsterApi);

namespace tarnel {

DefaultIdleTimeApi::DefaultIdleTimeApi(OptionSet& /*options*/) {
    EventTemplate<KeypadEvent, Event>::Handler::connect(*this, 50);
    EventTemplate<HolsterEvent, Event>::Handler::connect(*this, 50);
}

std::uint32_t DefaultIdleTimeApi::getIdleTime() {
    const std::uint32_t perSecond = KovGetNativeTicksPerSecond();
    if (perSecond == 0) {
        return 0;
    }
    // Unsigned subtraction survives a wrap: now 0x10 and last 0xFFFFFFF0 give 32 ticks. The
    // division drops part seconds.
    return (KovGetNativeTicks() - lastActivityTicks_.load()) / perSecond;
}

void DefaultIdleTimeApi::resetIdleTime() {
    lastActivityTicks_.store(KovGetNativeTicks());
}

void DefaultIdleTimeApi::handle(const Event& /*event*/) {
    resetIdleTime();
}

} // namespace tarnel
