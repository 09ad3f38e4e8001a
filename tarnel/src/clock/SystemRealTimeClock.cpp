/*
 * Derives device ticks from the host wall clock and builds an uptime out of them. Each reading is
 * computed afresh; only the uptime keeps state, the last 32-bit reading and a running total, which
 * uptime updates under one mutex. The constructor's first reading is the point from which the
 * uptime counts.
 */
#include "SystemRealTimeClock.h"

#include "FrequencyOption.h"
#include "util/HostClock.h"

#include "module/OptionSet.h"
#include "util/LogPrint.h"
#include "util/Services.h"

using namespace tarnel;

namespace {
const char* const kSource = "src/clock/SystemRealTimeClock";
}

TARNEL_REGISTER_INTERFACE(RealTimeClock);
TARNEL_REGISTER_IMPLEMENTATION(SystemRealTimeClock);

SystemRealTimeClock::SystemRealTimeClock(OptionSet& options)
    : targetFrequency_(readFrequencyOption(options)),
      backedUp_(optionCast<bool>(options.findOption("backed-up")).getValue()) {
    LogPrint(0, kSource, __LINE__, "System frequency: 0x%08x%08x", static_cast<unsigned>(systemFrequency_ >> 32),
             static_cast<unsigned>(systemFrequency_));
    LogPrint(0, kSource, __LINE__, "Target frequency: 0x%016x", static_cast<unsigned>(targetFrequency_));
    lastDword_ = static_cast<std::uint32_t>(ReadRtcWhole());
}

std::uint64_t SystemRealTimeClock::ReadRtcWhole() {
    InterruptsDisabled disabled;
    std::uint64_t milliseconds = hostClock().wallClockMs();
    // Multiplying before dividing keeps the part of a second: 1,500 ms at 32,768 ticks per second
    // give 49,152, where dividing first would give 32,768.
    return milliseconds * targetFrequency_ / systemFrequency_;
}

std::uint32_t SystemRealTimeClock::ReadRtcDword() {
    return static_cast<std::uint32_t>(ReadRtcWhole());
}

std::uint64_t SystemRealTimeClock::uptime() {
    std::uint32_t now = ReadRtcDword();
    std::lock_guard<std::mutex> lock(uptimeMutex_);
    uptimeTicks_ += static_cast<std::uint32_t>(now - lastDword_);
    lastDword_ = now;
    return uptimeTicks_;
}
