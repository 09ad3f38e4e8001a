/*
 * Keeps the alarm time and a flag for long waits under a mutex, next to the timer whose expiry
 * calls handle(). Setting and clearing change this state first and touch the timer after the lock
 * is released. handle() trusts the stored state: it starts the timer again for a long wait, or
 * drops the alarm and posts its message.
 */
#include "DefaultAlarmApi.h"

#include "ClockDeviceLink.h"
#include "TimeApi.h"

#include "util/LogPrint.h"

using namespace tarnel;

namespace {
const char* const kSource = "src/clock/DefaultAlarmApi";

unsigned high(std::uint64_t value) {
    return static_cast<unsigned>(value >> 32);
}
unsigned low(std::uint64_t value) {
    return static_cast<unsigned>(value);
}
} // namespace

TARNEL_REGISTER_INTERFACE(AlarmApi);
TARNEL_REGISTER_IMPLEMENTATION(DefaultAlarmApi);

DefaultAlarmApi::DefaultAlarmApi(OptionSet&) {
    TimerExpiredEvent::Handler::connectFiltered(alarmTimer_.getId(), *this, 50);
}

int DefaultAlarmApi::setAlarm(std::uint64_t utcMs, int enable) {
    if (enable == 0) {
        clear();
        return 1;
    }
    std::uint64_t now = currentUtcTime();
    // The current millisecond itself is refused too.
    if (utcMs <= now || utcMs > kLatestAlarmUtcMs) {
        LogPrint(1, kSource, __LINE__, "Ignoring invalid UTC alarm for 0x%08x%08x", high(utcMs), low(utcMs));
        clear();
        return 0;
    }
    LogPrint(0, kSource, __LINE__, "Setting UTC alarm for 0x%08x%08x", high(utcMs), low(utcMs));
    {
        std::lock_guard<std::mutex> lock(mutex_);
        alarmUtcMs_ = utcMs;
        partialWait_ = utcMs - now > longestUtcWaitMs();
    }
    alarmTimer_.startAtUtc(utcMs);
    clockDeviceLink().postMessage(kApplicationTask, device_number::kRtc, kRtcAlarmSet);
    return 1;
}

std::uint64_t DefaultAlarmApi::getAlarm() {
    std::lock_guard<std::mutex> lock(mutex_);
    return alarmUtcMs_;
}

void DefaultAlarmApi::clear() {
    LogPrint(0, kSource, __LINE__, "Clearing any existing UTC alarm");
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Zeroed before the timer is stopped, so an expiry already on its way finds no alarm and
        // returns.
        alarmUtcMs_ = 0;
        partialWait_ = false;
    }
    alarmTimer_.stop();
}

void DefaultAlarmApi::handle(const TimerExpiredEvent&) {
    // Read before the lock: the reading takes the interrupt lock.
    std::uint64_t now = currentUtcTime();
    std::uint64_t alarm = 0;
    bool rearm = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (alarmUtcMs_ == 0) {
            return;
        }
        alarm = alarmUtcMs_;
        if (partialWait_ && now < alarm) {
            rearm = true;
            // With spans of 36 hours, an alarm 80 hours ahead has 44 left at the first expiry and
            // 8 at the second, which clears the flag. The third expiry then ends it, whatever the
            // UTC time says.
            partialWait_ = alarm - now > longestUtcWaitMs();
        }
        if (!rearm) {
            alarmUtcMs_ = 0;
        }
    }
    if (rearm) {
        alarmTimer_.startAtUtc(alarm);
        return;
    }
    LogPrint(0, kSource, __LINE__, "UTC alarm for 0x%08x%08x expired", high(alarm), low(alarm));
    clockDeviceLink().postMessage(kApplicationTask, device_number::kRtc, kRtcAlarmExpired);
}
