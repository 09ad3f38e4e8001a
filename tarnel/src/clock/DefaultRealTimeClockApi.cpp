/*
 * Takes the starting reading and both frequencies once at construction, then works out the ticks
 * from a fresh reading at each call.
 */
#include "DefaultRealTimeClockApi.h"

#include "FrequencyOption.h"
#include "RealTimeClock.h"

#include "module/OptionSet.h"

using namespace tarnel;

TARNEL_REGISTER_INTERFACE(RealTimeClockApi);
TARNEL_REGISTER_IMPLEMENTATION(DefaultRealTimeClockApi);

DefaultRealTimeClockApi::DefaultRealTimeClockApi(OptionSet& options)
    : sourceFrequency_(RealTimeClock::instance().frequency()),
      baseTicks_(RealTimeClock::instance().ReadRtcWhole()),
      targetFrequency_(readFrequencyOption(options)) {}

std::uint64_t DefaultRealTimeClockApi::getNativeTicks() {
    std::uint64_t now = RealTimeClock::instance().ReadRtcWhole();
    std::uint64_t difference = now > baseTicks_ ? now - baseTicks_ : baseTicks_ - now;
    // Multiplying first keeps the fractions: 5 ticks at 1000 Hz give 163 at 32768 Hz.
    return difference * targetFrequency_ / sourceFrequency_;
}
