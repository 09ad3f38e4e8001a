/*
 * Runs the LED as a small state machine with two inputs: the setters choose a state and start a
 * timer phase, and each expiry, through handle(), moves a blink or pattern on to its next phase.
 * The setters and showStep() share colour_, onTime_ and offTime_, so a pattern leaves its last
 * step's colour and times behind for a later setLed(). The timer is stopped before a new phase
 * starts, so that an older expiry does not cut the new phase short.
 */
#include "DefaultTriColourLedApi.h"

#include "clock/TimerExpiredEvent.h"
#include "display/TriColourLed.h"
#include "platform/ByteReader.h"

#include <algorithm>
#include <limits>

TARNEL_REGISTER_IMPLEMENTATION(DefaultTriColourLedApi);

using namespace tarnel;

namespace {

constexpr std::uint32_t kDark = 0xFFFFFF;
constexpr std::size_t kStepSize = 12;

} // namespace

DefaultTriColourLedApi::DefaultTriColourLedApi(OptionSet&) {
    expiry_ = TimerExpiredEvent::connect(
        timer_.getId(), [this](const TimerExpiredEvent& event) { handle(event); }, 50);
}

DefaultTriColourLedApi::~DefaultTriColourLedApi() {
    // Disconnected before the timer is stopped, because the connected lambda holds this and must
    // not be called by a later expiry.
    expiry_.disconnect();
    timer_.stop();
}

void DefaultTriColourLedApi::light() {
    TriColourLed::instance().showLed(true, colour_);
    lit_ = true;
}

void DefaultTriColourLedApi::darken() {
    TriColourLed::instance().showLed(false, kDark);
    lit_ = false;
}

void DefaultTriColourLedApi::configureLEDs(std::uint32_t onTime, std::uint32_t offTime, std::uint32_t) {
    onTime_ = static_cast<std::int32_t>(onTime);
    offTime_ = static_cast<std::int32_t>(offTime);
}

void DefaultTriColourLedApi::setLed(std::uint32_t, std::uint32_t state) {
    switch (state) {
    case 0:
        timer_.stop();
        darken();
        break;
    case 1:
        light();
        // With an on time of 500, the expiry after 500 ms finds state 1 and darkens the LED;
        // state_ stays 1.
        if (onTime_ != -1) {
            timer_.stop();
            startLedPhase(timer_, onTime_);
        }
        break;
    case 2:
        light();
        timer_.stop();
        startLedPhase(timer_, onTime_);
        break;
    default:
        timer_.stop();
        darken();
        break;
    }
    state_ = state;
}

void DefaultTriColourLedApi::setLedColour(std::uint32_t colour, std::uint32_t onTime, std::uint32_t offTime) {
    timer_.stop();
    colour_ = colour;
    const auto on = static_cast<std::int32_t>(onTime);
    // Neither 0 nor -1 stores the times passed here, so a later setLed() still works with the
    // earlier ones.
    if (on == 0) {
        TriColourLed::instance().showLed(false, colour);
        lit_ = false;
        state_ = 0;
    } else if (on == -1) {
        light();
        state_ = 1;
    } else {
        onTime_ = on;
        offTime_ = static_cast<std::int32_t>(offTime);
        light();
        state_ = 2;
        startLedPhase(timer_, onTime_);
    }
}

void DefaultTriColourLedApi::setLedColourPattern(const void* steps, std::uint16_t count, std::uint32_t repeat) {
    timer_.stop();
    pattern_.clear();
    if (steps != nullptr) {
        platform::ByteReader reader(steps, std::size_t{count} * kStepSize);
        for (std::uint16_t i = 0; i < count; ++i) {
            const std::uint32_t colour = reader.u32().value_or(0);
            const std::uint32_t first = reader.u32().value_or(0);
            const std::uint32_t second = reader.u32().value_or(0);
            pattern_.push_back({colour, first, second});
        }
    }
    current_ = 0;
    stepsLeft_ = static_cast<std::uint16_t>(pattern_.size());
    repeat_ = repeat != 0;
    if (pattern_.empty()) {
        darken();
        state_ = 0;
        return;
    }
    state_ = 3;
    showStep();
}

void DefaultTriColourLedApi::showStep() {
    const Step& step = pattern_[current_];
    colour_ = step.colour;
    // Added in 64 bits and clamped, since the sum of two 32-bit durations may not fit in 32 bits.
    // Durations of 500 and 200 give an on time of 700 and an off time of 200.
    const std::int64_t sum = std::int64_t{static_cast<std::int32_t>(step.first)} +
                             static_cast<std::int32_t>(step.second);
    onTime_ = static_cast<std::int32_t>(std::clamp<std::int64_t>(sum, std::numeric_limits<std::int32_t>::min(),
                                                                  std::numeric_limits<std::int32_t>::max()));
    offTime_ = static_cast<std::int32_t>(step.second);
    light();
    startLedPhase(timer_, onTime_);
}

void DefaultTriColourLedApi::nextPatternStep() {
    // For three steps the count is 3, 2 and 1 while they are shown; the third expiry brings it to
    // 0, which restarts or ends the pattern.
    if (stepsLeft_ > 0) {
        --stepsLeft_;
    }
    ++current_;
    if (stepsLeft_ > 0 && current_ < pattern_.size()) {
        showStep();
    } else if (repeat_ && !pattern_.empty()) {
        current_ = 0;
        stepsLeft_ = static_cast<std::uint16_t>(pattern_.size());
        showStep();
    } else {
        stepsLeft_ = 0;
        state_ = 0;
        darken();
    }
}

void DefaultTriColourLedApi::handle(const TimerExpiredEvent&) {
    timer_.stop();
    switch (state_) {
    case 2: {
        // Read before the switch, since light() and darken() overwrite lit_. With times 300 and
        // 700, a lit LED goes dark for 700 ms and a dark one lights for 300 ms.
        const bool wasLit = lit_;
        if (wasLit) {
            darken();
        } else {
            light();
        }
        startLedPhase(timer_, wasLit ? offTime_ : onTime_);
        break;
    }
    case 3:
        nextPatternStep();
        break;
    default:
        darken();
        break;
    }
}
