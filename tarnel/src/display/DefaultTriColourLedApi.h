// DefaultTriColourLedApi: a notification LED that shows any 24-bit colour
// (0xRRGGBB), shown on the skin through TriColourLed: lit as (true, colour),
// dark as (false, 0xFFFFFF). It serves the plain LED calls of LedApi as
// DefaultLedApi does (lighting in the current colour, and state 0 also
// stops the timer) and the colour calls of TriColourLedApi:
//   - setLedColour (colour, on time, off time): on time 0 darkens and sends
//     (false, colour); -1 lights steadily; any other blinks with the times;
//   - setLedColourPattern (steps, count, repeat): shows each 12-byte step
//     (colour, first and second duration in ms, little-endian) lit for the
//     sum of its durations, the second becoming the off time; after the
//     last step the pattern starts again or the LED goes dark with state 0.
//     The steps are copied at the call; no steps (or none at all) darken
//     the LED with state 0.
// States: 0 off, 1 on, 2 blinking, 3 pattern; other values as set. The
// colour starts as 0xFF0000, the on time as -1, the off time as 0. Threads
// and timing as DefaultLedApi (DefaultLedApi.h).
#pragma once

#include "DefaultLedApi.h"

#include <vector>

class DefaultTriColourLedApi
    : public tarnel::Implementation<DefaultTriColourLedApi, tarnel::LedApi, tarnel::TriColourLedApi> {
public:
    struct Step {
        std::uint32_t colour;
        std::uint32_t first;
        std::uint32_t second;
    };

    explicit DefaultTriColourLedApi(tarnel::OptionSet& options);
    ~DefaultTriColourLedApi() override;

    // LedApi
    void configureLEDs(std::uint32_t onTime, std::uint32_t offTime, std::uint32_t level) override;
    void setLed(std::uint32_t led, std::uint32_t state) override;
    // TriColourLedApi
    void setLedColour(std::uint32_t colour, std::uint32_t onTime, std::uint32_t offTime) override;
    void setLedColourPattern(const void* steps, std::uint16_t count, std::uint32_t repeat) override;

    // The expiry of this module's timer.
    void handle(const tarnel::TimerExpiredEvent& event);

    std::uint32_t state() const { return state_; }
    std::uint32_t colour() const { return colour_; }

private:
    void light();
    void darken();
    void showStep();
    void nextPatternStep();

    tarnel::TimerHandle timer_{1000};
    boost::signals2::scoped_connection expiry_;
    std::uint32_t colour_ = 0xFF0000;
    std::uint32_t state_ = 0;
    std::int32_t onTime_ = -1;
    std::int32_t offTime_ = 0;
    bool lit_ = false;
    std::vector<Step> pattern_;
    std::size_t current_ = 0;
    std::uint16_t stepsLeft_ = 0;
    bool repeat_ = false;
};
