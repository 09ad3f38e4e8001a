// SystemTimeApi: the device's UTC time and its minute timer.
//
// The time is a base plus the real-time clock's uptime, converted to
// milliseconds as if the clock ran at 32,768 ticks per second. It is set
// from the host wall clock when the module is built and later by the
// handheld; only times from 2002-01-01 00:00:00.000 to 2029-12-31
// 23:59:59.999 UTC are accepted, and until one is, the time reads as all
// ones.
//
// The minute timer is kernel thread 4. Every accepted time starts the
// device OS's static timer 0 once, to expire at the next whole UTC minute;
// that expiry wakes thread 4, which replaces it by a periodic timer of 60
// to 61 seconds. Each accepted time and each expiry tells the virtual
// machine's task 19 that the time has moved (DEVICE_RTC event 0x301),
// unless such a message is still waiting in its queue.
#pragma once

#include "TimeApi.h"

#include <atomic>
#include <mutex>

class SystemTimeApi : public tarnel::Implementation<SystemTimeApi, tarnel::TimeApi> {
public:
    static constexpr std::uint64_t kEarliestUtcMs = 1009843200000ULL; // 2002-01-01 00:00:00.000
    static constexpr std::uint64_t kLatestUtcMs = 1893455999999ULL;   // 2029-12-31 23:59:59.999
    static constexpr std::uint64_t kUnset = ~std::uint64_t{0};
    static constexpr std::uint32_t kMinuteWindowShortest = 1966080; // 60 s at 32,768 ticks per second
    static constexpr std::uint32_t kMinuteWindowLongest = 1998848;  // 61 s
    static constexpr std::uint32_t kMinuteTimer = 0;

    explicit SystemTimeApi(tarnel::OptionSet& options);

    int setUtcTime(std::uint64_t utcMs) override;
    std::uint64_t getUtcTime() override;
    void getNetworkTime(std::uint64_t* networkTime, std::uint64_t* deviceTime) override;

    // One round of the minute thread, after it has received the expiry
    // message of the minute timer.
    void minuteTimerExpired();

    // Uptime ticks to milliseconds at 32,768 ticks per second.
    static std::uint64_t uptimeToMs(std::uint64_t uptime);
    // Ticks of the one-shot timer that expires at the next whole minute
    // after `utcMs`.
    static std::uint32_t ticksToNextMinute(std::uint64_t utcMs);

private:
    void minuteThreadBody();
    void postMinuteMessage();

    std::mutex mutex_;
    std::uint64_t baseUtcMs_ = 0;
    bool timeSet_ = false;
    std::atomic<bool> rearmMinuteTimer_{false};
};
