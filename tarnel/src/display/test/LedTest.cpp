// The single and tri-colour LED modules on a hand-moved clock with the
// system timers, showing on a recording skin: every timeline is the list of
// skin calls with the millisecond at which each came.
#include "DisplayDoubles.h"
#include "TimerTestSupport.h"

#include "api/Exports.h"
#include "display/DefaultLedApi.h"
#include "display/DefaultTriColourLedApi.h"

#include <gtest/gtest.h>

namespace tarnel::testing {
namespace {

using Timeline = std::vector<std::pair<int, std::string>>;

// The fixture joins the LED modules to a recording skin and a clock that moves only when a test
// moves it. A test builds its rig first, makes its requests through the exported Kov calls, and
// then lets during() advance the time and collect what the skin was told. Requests made between
// two runs show up at 0 in the second one, since each run counts its own milliseconds.
class Leds : public TimerFixture {
protected:
    Leds() {
        require<SingleLed>();
        require<TriColourLed>();
        require<LedApi>();
        require<TriColourLedApi>();
        // The skin is optional so that it can be built here, after the require calls; a plain
        // member would be built before the constructor's body runs.
        skin.emplace(ImplementationInfoTemplate<RecordingIndicators>::instance().getOptionSet());
    }
    // Runs the clock for `ms` milliseconds and gives the skin's calls with
    // the time of each, counted from the start of this run.
    Timeline during(int ms, Timeline timeline = {}) {
        // Calls made since the last take, before the clock moves, are stamped 0.
        for (const auto& call : skin->take()) {
            timeline.emplace_back(0, call);
        }
        // The clock moves one millisecond at a time, because the skin's calls carry no time of
        // their own: one run of the full length would lose when each came.
        for (int t = 1; t <= ms; ++t) {
            run(1);
            for (const auto& call : skin->take()) {
                timeline.emplace_back(t, call);
            }
        }
        return timeline;
    }

    std::optional<RecordingIndicators> skin;
};

// A rig is a local of its test, so the module is gone before the fixture's skin and timers are.
struct SingleLedRig {
    SingleLedRig() : led(ImplementationInfoTemplate<DefaultLedApi>::instance().getOptionSet()) {}
    DefaultLedApi led;
};

TEST_F(Leds, ABlinkAlternatesTheOnAndOffTimes) {
    SingleLedRig rig;
    EXPECT_TRUE(skin->calls.empty()) << "construction shows nothing";
    // On for 50 ms and off for 450 ms gives a period of 500, so the light comes on at 0, 500 and
    // 1000 and goes off at 50 and 550.
    KovConfigureLEDs(50, 450, 2);
    KovSetLed(1, 2);
    EXPECT_EQ(during(1000), (Timeline{{0, "led on"}, {50, "led off"}, {500, "led on"}, {550, "led off"},
                                   {1000, "led on"}}));
    EXPECT_EQ(rig.led.state(), 2u);
}

TEST_F(Leds, SteadyTimedAndOffStates) {
    struct Case {
        const char* name;
        std::int32_t onTime;
        std::uint32_t state;
        Timeline expected;
    };
    // State 1 is "on" and ends after the on time unless that is negative. States 3 and 7 show dark
    // at once whatever the on time, yet state() still gives back the number that was asked for.
    for (const Case& c : {Case{"steady", -1, 1, {{0, "led on"}}},
                          Case{"timed", 200, 1, {{0, "led on"}, {200, "led off"}}},
                          Case{"three", 200, 3, {{0, "led off"}}}, Case{"seven", 200, 7, {{0, "led off"}}}}) {
        // A new module for each case keeps the times and state of the case before out of this one.
        SingleLedRig rig;
        KovConfigureLEDs(static_cast<std::uint32_t>(c.onTime), 0, 0);
        KovSetLed(1, c.state);
        EXPECT_EQ(during(1000), c.expected) << c.name;
        EXPECT_EQ(rig.led.state(), c.state) << c.name;
    }
}

TEST_F(Leds, BeforeAnyConfigurationAnOnStaysOn) {
    SingleLedRig rig;
    KovSetLed(1, 1);
    EXPECT_EQ(during(5000), (Timeline{{0, "led on"}}));
}

TEST_F(Leds, APendingExpiryDarkensASteadyOnThatFollowsATimedOn) {
    SingleLedRig rig;
    KovConfigureLEDs(300, 0, 0);
    KovSetLed(1, 1);
    // Besides spending 100 of the 300 ms, this run takes the first "led on" out of the recording,
    // so the timeline below begins with the second request.
    during(100);
    KovConfigureLEDs(static_cast<std::uint32_t>(-1), 0, 0);
    KovSetLed(1, 1);
    // The expiry armed by the first request is due at 300 ms. The steady request comes at 100 and
    // does not cancel it, hence the "led off" 200 ms into this run.
    EXPECT_EQ(during(500), (Timeline{{0, "led on"}, {200, "led off"}}));
}

TEST_F(Leds, NewTimesApplyFromTheNextPhase) {
    SingleLedRig rig;
    KovConfigureLEDs(100, 100, 0);
    KovSetLed(0, 2);
    during(50);
    KovConfigureLEDs(30, 10, 0);
    // The first on phase has 50 of its 100 ms left. After that come 10 ms off (to 60), 30 ms on
    // (to 90) and 10 ms off (to 100).
    EXPECT_EQ(during(100), (Timeline{{50, "led off"}, {60, "led on"}, {90, "led off"}, {100, "led on"}}))
        << "the running phase keeps its length";
}

TEST_F(Leds, PhasesOfZeroOrLessEndAtTheNextTick) {
    SingleLedRig rig;
    KovConfigureLEDs(0, static_cast<std::uint32_t>(-5), 0);
    KovSetLed(1, 2);
    EXPECT_EQ(during(4), (Timeline{{0, "led on"}, {1, "led off"}, {2, "led on"}, {3, "led off"}, {4, "led on"}}));
}

struct TriColourRig {
    TriColourRig() : led(ImplementationInfoTemplate<DefaultTriColourLedApi>::instance().getOptionSet()) {}
    DefaultTriColourLedApi led;
};

// Packs each step as three 32-bit words, colour first and then the two durations, lowest byte
// first: 0xFF0000 becomes 00 00 FF 00, and a step takes 12 bytes.
std::vector<std::uint8_t> steps(std::initializer_list<std::array<std::uint32_t, 3>> list) {
    std::vector<std::uint8_t> bytes;
    for (const auto& step : list) {
        for (std::uint32_t word : step) {
            for (int i = 0; i < 4; ++i) {
                bytes.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
            }
        }
    }
    return bytes;
}

TEST_F(Leds, TheTriColourLedStartsRedAndSendsTints) {
    TriColourRig rig;
    KovConfigureLEDs(static_cast<std::uint32_t>(-1), 0, 0);
    KovSetLed(1, 1);
    EXPECT_EQ(during(10), (Timeline{{0, "tint on FF0000"}}));
    KovSetLedColour(0x00FF00, static_cast<std::uint32_t>(-1), 0);
    EXPECT_EQ(during(10), (Timeline{{0, "tint on 00FF00"}}));
    // An on time of 0 darkens the LED but still sends the colour asked for, whereas switching it
    // off through KovSetLed below sends FFFFFF.
    KovSetLedColour(0x00FF00, 0, 0);
    EXPECT_EQ(during(10), (Timeline{{0, "tint off 00FF00"}}));
    EXPECT_EQ(rig.led.state(), 0u);
    KovSetLed(1, 0);
    EXPECT_EQ(during(10), (Timeline{{0, "tint off FFFFFF"}}));
}

TEST_F(Leds, AColourBlinkRepeats) {
    TriColourRig rig;
    KovSetLedColour(0x0000FF, 100, 900);
    EXPECT_EQ(during(2000), (Timeline{{0, "tint on 0000FF"},
                                      {100, "tint off FFFFFF"},
                                      {1000, "tint on 0000FF"},
                                      {1100, "tint off FFFFFF"},
                                      {2000, "tint on 0000FF"}}));
    EXPECT_EQ(rig.led.state(), 2u);
}

TEST_F(Leds, APatternShowsEachStepForItsTwoDurationsThenGoesDark) {
    TriColourRig rig;
    auto pattern = steps({{0xFF0000, 100, 50}, {0x00FF00, 200, 0}});
    KovSetLedColourPattern(pattern.data(), 2, 0);
    std::fill(pattern.begin(), pattern.end(), 0); // the steps were copied
    // A step's two durations add up to the time its colour is shown, with no dark gap: red lasts
    // 100 + 50 ms, green 200 + 0, so the end comes at 350.
    EXPECT_EQ(during(1000), (Timeline{{0, "tint on FF0000"}, {150, "tint on 00FF00"}, {350, "tint off FFFFFF"}}));
    EXPECT_EQ(rig.led.state(), 0u);
    KovSetLed(1, 2);
    EXPECT_EQ(during(500), (Timeline{{0, "tint on 00FF00"}, {200, "tint off FFFFFF"}, {201, "tint on 00FF00"},
                                     {401, "tint off FFFFFF"}, {402, "tint on 00FF00"}}))
        << "a blink in the last step's colour and times (off 0 ms: one tick)";
}

TEST_F(Leds, ARepeatedPatternStartsAgainUntilAnotherRequest) {
    TriColourRig rig;
    const auto pattern = steps({{0xFF0000, 100, 50}, {0x00FF00, 200, 0}});
    KovSetLedColourPattern(pattern.data(), 2, 1);
    // One round lasts 350 ms, so red returns at 350 and green at 500; the next change would be at
    // 700, after this run.
    EXPECT_EQ(during(600), (Timeline{{0, "tint on FF0000"},
                                     {150, "tint on 00FF00"},
                                     {350, "tint on FF0000"},
                                     {500, "tint on 00FF00"}}));
    KovSetLed(1, 3);
    // The pattern's next step was due 100 ms into this run. It must not come, so the new request
    // has to stop the pattern as well as darken the LED.
    EXPECT_EQ(during(1000), (Timeline{{0, "tint off FFFFFF"}}));
    EXPECT_EQ(rig.led.state(), 3u);
}

TEST_F(Leds, APatternWithoutStepsDarkens) {
    TriColourRig rig;
    KovSetLedColour(0x123456, 100, 100);
    // Drops the blink's first tint, so that only the answer to the pattern request is compared.
    skin->take();
    const auto pattern = steps({{0xFF0000, 100, 50}});
    KovSetLedColourPattern(pattern.data(), 0, 1);
    EXPECT_EQ(during(500), (Timeline{{0, "tint off FFFFFF"}}));
    EXPECT_EQ(rig.led.state(), 0u);
    // A null pointer counts as no steps even with a count of 3. The dark tint is sent again
    // although the LED is dark already.
    KovSetLedColourPattern(nullptr, 3, 0);
    EXPECT_EQ(during(500), (Timeline{{0, "tint off FFFFFF"}}));
}

} // namespace
} // namespace tarnel::testing
