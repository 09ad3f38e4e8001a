/*
 * Keeps the device's UTC time as an offset to the uptime and runs the minute timer that announces
 * its passing. Accepting a time stores the base under the mutex, sets a flag and starts a one-shot
 * timer towards the next minute. The minute thread consumes the flag at the next expiry and
 * changes over to the periodic timer.
 */
#include "SystemTimeApi.h"

#include "ClockDeviceLink.h"
#include "util/HostClock.h"
#include "RealTimeClock.h"

#include "util/LogPrint.h"
#include "util/Services.h"

using namespace tarnel;

namespace {
const char* const kSource = "src/clock/SystemTimeApi";
constexpr int kMinuteThreadStack = 10240;
} // namespace

TARNEL_REGISTER_INTERFACE(TimeApi);
TARNEL_REGISTER_IMPLEMENTATION(SystemTimeApi);

namespace tarnel {

std::uint64_t currentUtcTime() {
    if (!TimeApi::isRequired() || !Singleton<TimeApi>::hasInstance()) {
        return 0;
    }
    return TimeApi::instance().getUtcTime();
}

std::uint64_t currentUptime() {
    if (!RealTimeClock::isRequired() || !Singleton<RealTimeClock>::hasInstance()) {
        return 0;
    }
    return RealTimeClock::instance().uptime();
}

} // namespace tarnel

SystemTimeApi::SystemTimeApi(OptionSet&) {
    // Created before the first setUtcTime, which starts the timer whose expiries this thread
    // receives.
    clockDeviceLink().createThread(thread_id::kMinuteTimer, [this] { minuteThreadBody(); }, "", kMinuteThreadStack);
    // A host clock outside the accepted range leaves the time unset.
    setUtcTime(hostClock().wallClockMs());
}

std::uint64_t SystemTimeApi::uptimeToMs(std::uint64_t uptime) {
    // 4,096 ticks are exactly 125 ms, so no large product is needed; the remainder is taken at 32
    // ticks per ms. 32,868 ticks give 8 × 125 + 3 = 1,003 ms.
    return (uptime >> 12) * 125 + ((uptime % 4096) >> 5);
}

std::uint32_t SystemTimeApi::ticksToNextMinute(std::uint64_t utcMs) {
    auto untilMinute = static_cast<std::uint32_t>(60000 - utcMs % 60000);
    // The extra tick puts the expiry just after the minute. At 58,500 ms into a minute 1,500 ms
    // remain: 32,768 + 16,384 + 1 = 49,153 ticks. Exactly on a minute, the whole next minute is
    // waited.
    return (untilMinute / 1000) * 32768 + ((untilMinute % 1000) * 32768) / 1000 + 1;
}

int SystemTimeApi::setUtcTime(std::uint64_t utcMs) {
    if (utcMs < kEarliestUtcMs || utcMs > kLatestUtcMs) {
        LogPrint(1, kSource, __LINE__, "Invalid time passed to KovSetUTCTime!");
        return 0;
    }
    // Read before the mutex is taken, as in getUtcTime, so this lock is not held while the clock
    // takes its own.
    std::uint64_t uptime = currentUptime();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        baseUtcMs_ = utcMs - uptimeToMs(uptime);
        timeSet_ = true;
    }
    ClockDeviceLink& link = clockDeviceLink();
    link.stopStaticTimer(kMinuteTimer);
    postMinuteMessage();
    std::uint32_t ticks = ticksToNextMinute(utcMs);
    // Set before the one-shot timer starts, so that its expiry finds the flag.
    rearmMinuteTimer_.store(true);
    LogPrint(0, kSource, __LINE__, "Starting timer for %u", ticks);
    link.startStaticTimer(kMinuteTimerTask, kMinuteTimer, ticks, ticks, false);
    return 1;
}

std::uint64_t SystemTimeApi::getUtcTime() {
    std::uint64_t uptime = currentUptime();
    std::lock_guard<std::mutex> lock(mutex_);
    if (!timeSet_) {
        return kUnset;
    }
    return baseUtcMs_ + uptimeToMs(uptime);
}

void SystemTimeApi::getNetworkTime(std::uint64_t* networkTime, std::uint64_t* deviceTime) {
    InterruptsDisabled disabled;
    if (networkTime != nullptr) {
        *networkTime = hostClock().wallClockMs();
    }
    if (deviceTime != nullptr) {
        *deviceTime = getUtcTime();
    }
}

void SystemTimeApi::minuteThreadBody() {
    for (;;) {
        clockDeviceLink().receiveMessage();
        minuteTimerExpired();
    }
}

void SystemTimeApi::minuteTimerExpired() {
    // The exchange clears the flag as it reads it, so later periodic expiries leave the timer
    // alone.
    if (rearmMinuteTimer_.exchange(false)) {
        ClockDeviceLink& link = clockDeviceLink();
        link.stopStaticTimer(kMinuteTimer);
        link.startStaticTimer(kMinuteTimerTask, kMinuteTimer, kMinuteWindowShortest, kMinuteWindowLongest, true);
    }
    postMinuteMessage();
}

void SystemTimeApi::postMinuteMessage() {
    ClockDeviceLink& link = clockDeviceLink();
    if (link.isMessageQueued(kApplicationTask, device_number::kRtc, kRtcTimeChanged)) {
        return;
    }
    link.postMessage(kApplicationTask, device_number::kRtc, kRtcTimeChanged);
}
