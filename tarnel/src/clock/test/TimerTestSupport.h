// Fixture of the timer tests: a real-time clock and the system timers at
// 32,768 ticks per second on a hand-moved host clock, with a timer service
// that runs only when the test says so. Expiry events go to the shell's
// UI-thread queue while the event thread is not running, so pumping the
// shell delivers them, one dispatch per expiry, on the test's thread.
#pragma once

#include "ClockTestSupport.h"

#include "clock/SystemRealTimeClock.h"
#include "clock/SystemTimers.h"
#include "clock/TimerExpiredEvent.h"
#include "clock/TimerService.h"

#include <optional>
#include <vector>

namespace tarnel::testing {

// One service for the whole test program: timers that live for the whole
// process (the UTC callback queue's) keep the service they were made with.
inline TimerService& manualTimerService() {
    static TimerService* service = [] {
        auto* made = new TimerService(false);
        setTimerService(made);
        return made;
    }();
    return *service;
}

class TimerFixture : public ClockFixture {
protected:
    TimerFixture() : service(manualTimerService()) {
        require<RealTimeClock>();
        require<TimerFactory>();
        OptionSet& rtcOptions = ImplementationInfoTemplate<SystemRealTimeClock>::instance().getOptionSet();
        setOption<int>(rtcOptions, "frequency", 32768);
        setOption<bool>(rtcOptions, "backed-up", false);
        setOption<int>(TimerFactory::InterfaceInfoType::instance().getOptionSet(), "frequency", 32768);
        rtc.emplace(rtcOptions);
        timers.emplace(ImplementationInfoTemplate<SystemTimers>::instance().getOptionSet());
    }
    ~TimerFixture() override {
        // Nothing of this test may wake in the next one.
        for (int i = 0; i < 100 && service.nextDue(); ++i) {
            clock.advance(*service.nextDue() - clock.monotonicMs() + 1);
            service.runDue();
        }
        shell.pump();
    }

    // Moves the host clock on by `ms`, one millisecond at a time, waking the
    // timers and delivering their events as it goes.
    void run(std::uint64_t ms) {
        for (std::uint64_t i = 0; i < ms; ++i) {
            clock.advance(1);
            service.runDue();
            shell.pump();
        }
    }
    // Moves the clock on at once, then wakes and delivers once.
    void jump(std::uint64_t ms) {
        clock.advance(ms);
        service.runDue();
        shell.pump();
    }
    // Milliseconds from now to the earliest wake; -1 when none is due.
    std::int64_t nextWakeIn() {
        auto due = service.nextDue();
        return due ? static_cast<std::int64_t>(*due - clock.monotonicMs()) : -1;
    }

    TimerService& service;
    std::optional<SystemRealTimeClock> rtc;
    std::optional<SystemTimers> timers;
};

// Records the expiries of one handle: the clock's wall time of each.
class ExpiryLog {
public:
    ExpiryLog(std::uint32_t id, HostClock& clock)
        : connection_(TimerExpiredEvent::connect(
              id, [this, &clock](const TimerExpiredEvent& event) {
                  times.push_back(clock.wallClockMs());
                  handles.push_back(event.handle());
              },
              50)) {}

    std::vector<std::uint64_t> times;
    std::vector<const TimerHandle*> handles;

private:
    boost::signals2::scoped_connection connection_;
};

} // namespace tarnel::testing
