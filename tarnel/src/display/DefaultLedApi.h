// DefaultLedApi: the device's notification LED in one colour, shown on the
// skin through SingleLed. The device software configures an on time and an
// off time in milliseconds (before it does, the on time is -1 and the off
// time 0) and sets a state: 0 off, 1 on (off again after the on time unless
// that is -1), 2 blinking (on for the on time, off for the off time, and so
// on), anything else off with the timer stopped. The phases run on a
// TimerHandle in milliseconds; a phase of 0 ms or less ends at the next
// tick of the timer (1 ms).
//
// State 0 and a steady on (state 1 with on time -1) leave a timer of an
// earlier phase running: when it expires, it darkens the LED as it would
// end a timed on. Expiries never change the stored state.
//
// The operations run on the VM's kernel thread, the expiries on the event
// thread; both are simulated device code, kept apart by the processor
// lock, so the module has no lock of its own.
#pragma once

#include "api/DisplayInterfaces.h"
#include "clock/TimerHandle.h"

#include <boost/signals2/connection.hpp>

#include <cstdint>

namespace tarnel {
class TimerExpiredEvent;

// Starts `timer` once for a phase of `ms` milliseconds; 0 or less ends at
// the timer's next tick.
void startLedPhase(TimerHandle& timer, std::int32_t ms);
} // namespace tarnel

class DefaultLedApi : public tarnel::Implementation<DefaultLedApi, tarnel::LedApi> {
public:
    explicit DefaultLedApi(tarnel::OptionSet& options);
    ~DefaultLedApi() override;

    void configureLEDs(std::uint32_t onTime, std::uint32_t offTime, std::uint32_t level) override;
    void setLed(std::uint32_t led, std::uint32_t state) override;

    // The expiry of this module's timer.
    void handle(const tarnel::TimerExpiredEvent& event);

    std::uint32_t state() const { return state_; }
    bool lit() const { return lit_; }

private:
    void show(bool on);

    tarnel::TimerHandle timer_{1000};
    boost::signals2::scoped_connection expiry_;
    std::uint32_t state_ = 0;
    std::int32_t onTime_ = -1;
    std::int32_t offTime_ = 0;
    bool lit_ = false;
};
