// DefaultAlarmApi: the UTC alarm on a timer handle.
//
// An alarm must lie after the current UTC time and not after 2029-12-31
// 23:59:59.999; a refused alarm also clears a pending one. Setting an alarm
// tells the virtual machine's task 19 at once (DEVICE_RTC event 0x303);
// when the alarm goes off, on the event thread, the task gets event 0x300
// and the alarm is no longer pending. The time left is turned into timer
// ticks when the alarm is set, so a later change of the UTC time does not
// move it. An alarm further ahead than one timer start can reach (about
// 36 hours at 32,768 ticks per second) is re-armed for the time that
// remains each time that span ends, instead of going off early.
#pragma once

#include "AlarmApi.h"
#include "TimerExpiredEvent.h"
#include "TimerHandle.h"

#include <mutex>

class DefaultAlarmApi : public tarnel::Implementation<DefaultAlarmApi, tarnel::AlarmApi>,
                        public tarnel::TimerExpiredEvent::Handler {
public:
    static constexpr std::uint64_t kLatestAlarmUtcMs = 1893455999999ULL; // 2029-12-31 23:59:59.999

    explicit DefaultAlarmApi(tarnel::OptionSet& options);

    int setAlarm(std::uint64_t utcMs, int enable) override;
    std::uint64_t getAlarm() override;
    void handle(const tarnel::TimerExpiredEvent& event) override;

    std::uint32_t timerId() const { return alarmTimer_.getId(); }

private:
    void clear();

    tarnel::TimerHandle alarmTimer_{1000};
    std::mutex mutex_;
    std::uint64_t alarmUtcMs_ = 0;
    // The alarm lies beyond one timer start: its timer expires early.
    bool partialWait_ = false;
};
