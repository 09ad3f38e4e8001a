/*
 * Runs one LED from a single one-shot timer: setLed picks the state and starts the first phase,
 * and each expiry in handle either swaps the phase and restarts the timer or darkens the LED.
 * configureLEDs only stores the times, so new ones take effect when the next phase starts.
 */
#include "DefaultLedApi.h"

#include "clock/TimerExpiredEvent.h"
#include "display/SingleLed.h"

TARNEL_REGISTER_IMPLEMENTATION(DefaultLedApi);

using namespace tarnel;

namespace tarnel {

void startLedPhase(TimerHandle& timer, std::int32_t ms) {
    // Zero and negative times become 1, so a blink with such a time still goes on.
    timer.startOnce(ms > 0 ? static_cast<std::uint32_t>(ms) : 1u);
}

} // namespace tarnel

DefaultLedApi::DefaultLedApi(OptionSet&) {
    expiry_ = TimerExpiredEvent::connect(
        timer_.getId(), [this](const TimerExpiredEvent& event) { handle(event); }, 50);
}

DefaultLedApi::~DefaultLedApi() {
    expiry_.disconnect();
    timer_.stop();
}

void DefaultLedApi::show(bool on) {
    SingleLed::instance().showLed(on);
    lit_ = on;
}

void DefaultLedApi::configureLEDs(std::uint32_t onTime, std::uint32_t offTime, std::uint32_t) {
    onTime_ = static_cast<std::int32_t>(onTime);
    offTime_ = static_cast<std::int32_t>(offTime);
}

void DefaultLedApi::setLed(std::uint32_t, std::uint32_t state) {
    switch (state) {
    case 0:
        show(false);
        break;
    case 1:
        show(true);
        if (onTime_ != -1) {
            timer_.stop();
            startLedPhase(timer_, onTime_);
        }
        break;
    case 2:
        show(true);
        timer_.stop();
        startLedPhase(timer_, onTime_);
        break;
    default:
        timer_.stop();
        show(false);
        break;
    }
    state_ = state;
}

void DefaultLedApi::handle(const TimerExpiredEvent&) {
    timer_.stop();
    if (state_ == 2) {
        // The phase now starting sets the time: with 200 on and 800 off, a lit LED goes dark for
        // 800.
        const bool wasLit = lit_;
        show(!wasLit);
        startLedPhase(timer_, wasLit ? offTime_ : onTime_);
    } else {
        show(false);
    }
}
