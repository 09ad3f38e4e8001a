// TimedWatchdog: the watchdog module, timed by a one-shot timer whose
// expiry runs on the UI thread.
//
// It starts its timer at StartingUpEvent; every kick clears `expired` and
// restarts the period on the kicking thread, waking neither the timer's
// thread nor the UI thread (a busy device kicks it hundreds of times a
// second). At an expiry an enabled watchdog sets `expired` and starts
// again; an expiry that finds `expired` still set reports the failure
// "Watchdog Timeout", so a device that stops making progress is reported
// two periods after the last kick. Disabled (by the idle sleep, the failure
// reporter, or ShuttingDownEvent) its expiries do nothing; enabling it
// again restarts the timer. The timer waits on the host clock
// (util/HostClock.h) and hands each expiry to the UI thread. A period of 0
// or less is refused, on the UI thread, with the fatal log "Could not start
// watchdog timer".
#pragma once

#include "EventThread.h"
#include "ShuttingDownEvent.h"
#include "StartingUpEvent.h"
#include "Watchdog.h"

#include <memory>

namespace tarnel {

class TimedWatchdog : public Implementation<TimedWatchdog, Watchdog>,
                      public StartingUpEvent::Handler,
                      public ShuttingDownEvent::Handler,
                      public InterruptWatchdog {
public:
    explicit TimedWatchdog(OptionSet& options);
    ~TimedWatchdog() override;

    void kick() override;
    void enable(bool on) override;

    void handle(const StartingUpEvent& event) override;
    void handle(const ShuttingDownEvent& event) override;

    // InterruptWatchdog: the idle sleep switches it off and on.
    void setEnabled(bool enabled) override { enable(enabled); }

    class Timer;

private:
    void startTimer();
    // Restarts the timer, or refuses a period of 0 or less.
    void armTimer();
    void onTimer();

    int period_;
    std::atomic<bool> enabled_{true};
    std::shared_ptr<Timer> timer_;
};

} // namespace tarnel
