// The real-time clock and the native ticks against a hand-moved host clock.
#include "ClockTestSupport.h"

#include "clock/DefaultRealTimeClockApi.h"
#include "clock/SystemRealTimeClock.h"
#include "module/OptionExceptions.h"

namespace tarnel::testing {

// Sets usable options but builds no clock, so each test can first move the host clock or spoil an
// option, and then construct the modules it needs.
class RealTimeClockTest : public ClockFixture {
protected:
    RealTimeClockTest() {
        require<RealTimeClock>();
        require<RealTimeClockApi>();
        setOption<int>(rtcOptions(), "frequency", 32768);
        setOption<bool>(rtcOptions(), "backed-up", true);
        setOption<int>(apiOptions(), "frequency", 1000);
    }
    // These sets belong to the implementations, not to the test, so values put in them outlast it
    // unless cleared; setOption records each one and the base fixture's destructor clears it.
    static OptionSet& rtcOptions() { return ImplementationInfoTemplate<SystemRealTimeClock>::instance().getOptionSet(); }
    static OptionSet& apiOptions() {
        return ImplementationInfoTemplate<DefaultRealTimeClockApi>::instance().getOptionSet();
    }
};

TEST_F(RealTimeClockTest, TicksAreHostMillisecondsScaledToTheFrequency) {
    struct Case {
        std::uint64_t wallMs;
        std::uint64_t ticks;
    };
    // The last case passes 32 bits in ticks, so there ReadRtcDword must return just the low word,
    // while in the other rows both reads give the same number.
    const Case cases[] = {
        {0, 0},
        {1, 32},       // 32.768 truncated
        {1000, 32768},
        {1999, 65503}, // 65,503.232
        {1700000000123ULL, 1700000000123ULL * 32768 / 1000},
    };
    SystemRealTimeClock rtc(rtcOptions());
    for (const Case& c : cases) {
        clock.setWallMs(c.wallMs);
        EXPECT_EQ(rtc.ReadRtcWhole(), c.ticks) << c.wallMs;
        EXPECT_EQ(rtc.ReadRtcDword(), static_cast<std::uint32_t>(c.ticks)) << c.wallMs;
    }
    EXPECT_EQ(rtc.frequency(), 32768u);
    EXPECT_TRUE(rtc.isBackedUp());
}

TEST_F(RealTimeClockTest, ReadingTakesTheInterruptLock) {
    SystemRealTimeClock rtc(rtcOptions());
    int before = interrupts.disableCount();
    rtc.ReadRtcWhole();
    // Compared with the count taken after construction, so only this read is measured: it disables
    // interrupts exactly once.
    EXPECT_EQ(interrupts.disableCount(), before + 1);
}

TEST_F(RealTimeClockTest, ConstructionLogsBothFrequenciesAsSixteenDigits) {
    SystemRealTimeClock rtc(rtcOptions());
    // 0x3e8 is 1,000, the host's milliseconds per second, and 0x8000 is the 32,768 set in the
    // options.
    EXPECT_EQ(log.count("System frequency: 0x00000000000003e8"), 1u);
    EXPECT_EQ(log.count("Target frequency: 0x0000000000008000"), 1u);
}

TEST_F(RealTimeClockTest, UptimeStartsAtZeroAndCounts) {
    SystemRealTimeClock rtc(rtcOptions());
    EXPECT_EQ(rtc.uptime(), 0u);
    clock.advance(1000);
    EXPECT_EQ(rtc.uptime(), 32768u);
    clock.advance(500);
    EXPECT_EQ(rtc.uptime(), 49152u);
}

TEST_F(RealTimeClockTest, UptimeGoesOnAcrossTheWrapOfTheLowWord) {
    // 131,072 s of ticks make one wrap; start ten seconds before one.
    const std::uint64_t wrapMs = 131072000ULL * 10;
    // Here the low word stands at 2^32 - 327,680, ten seconds of ticks short of the wrap.
    clock.setWallMs(wrapMs - 10000);
    SystemRealTimeClock rtc(rtcOptions());
    clock.advance(9000);
    EXPECT_EQ(rtc.uptime(), 9u * 32768);
    clock.advance(2000);
    EXPECT_LT(rtc.ReadRtcDword(), 32768u * 2) << "the low word has wrapped";
    // One second past the wrap the low word is 32,768. Less the starting 2^32 - 327,680, modulo
    // 2^32, that is 360,448 ticks, or 11 seconds.
    EXPECT_EQ(rtc.uptime(), 11u * 32768);
}

TEST_F(RealTimeClockTest, AHostClockSteppedBackAddsTheWrapLessTheStep) {
    clock.setWallMs(5000000);
    SystemRealTimeClock rtc(rtcOptions());
    clock.setWallMs(5000000 - 1000);
    // The low word falls from 163,840,000 to 163,807,232. A smaller low word is taken for a wrap,
    // so the uptime grows by 2^32 - 32,768 = 4,294,934,528 ticks instead of going down.
    EXPECT_EQ(rtc.uptime(), (1ULL << 32) - 32768);
}

TEST_F(RealTimeClockTest, MissingOrUnusableOptionsFailConstruction) {
    // Clearing leaves the option in its set without a value, which gives a different exception
    // from the empty set below, where the option does not exist at all.
    rtcOptions().findOption("backed-up").clearValue();
    EXPECT_THROW(SystemRealTimeClock rtc(rtcOptions()), OptionNotSetException);
    // Gives the cleared option a value again, so that the zero frequency is the only thing left to
    // refuse.
    setOption<bool>(rtcOptions(), "backed-up", false);
    setOption<int>(rtcOptions(), "frequency", 0);
    EXPECT_THROW(SystemRealTimeClock rtc(rtcOptions()), BadOptionValueException);
    OptionSet bare("bare");
    EXPECT_THROW(SystemRealTimeClock rtc(bare), OptionNotFoundException);
}

TEST_F(RealTimeClockTest, NativeTicksCountFromConstructionAtTheirOwnRate) {
    // Must come before the native clock, which cannot be built without a real-time clock, as the
    // last test shows.
    SystemRealTimeClock rtc(rtcOptions());
    DefaultRealTimeClockApi api(apiOptions());
    EXPECT_EQ(api.getNativeTicks(), 0u);
    EXPECT_EQ(api.getNativeTicksPerSecond(), 1000u);
    clock.advance(1000);
    // 1,000 ms are exactly 32,768 device ticks, so scaling them back loses nothing.
    EXPECT_EQ(api.getNativeTicks(), 1000u);
    // 1,234 ms more are 40,435 device ticks (40,435.712 truncated), which
    // scale back to 1,233 native ticks: both steps truncate.
    clock.advance(1234);
    EXPECT_EQ(api.getNativeTicks(), 2233u);
}

TEST_F(RealTimeClockTest, NativeTicksCountTheDistanceWhenTheHostClockGoesBack) {
    clock.setWallMs(10000000);
    SystemRealTimeClock rtc(rtcOptions());
    DefaultRealTimeClockApi api(apiOptions());
    clock.setWallMs(10000000 - 3000);
    // 3,000 ms back are 98,304 device ticks, which scale to 3,000 native ticks. The result is the
    // size of the step, not a wrapped difference such as uptime gives.
    EXPECT_EQ(api.getNativeTicks(), 3000u);
    clock.setWallMs(10000000 - 5000);
    EXPECT_EQ(api.getNativeTicks(), 5000u);
}

TEST_F(RealTimeClockTest, NativeTicksNeedTheRealTimeClock) {
    // The fixture has set the frequency option, so what fails here is the lack of a
    // SystemRealTimeClock, not a missing option.
    EXPECT_THROW(DefaultRealTimeClockApi api(apiOptions()), NoInstanceSetException);
}

} // namespace tarnel::testing
