// The exported functions of the clocks, called as the virtual machine calls
// them: 64-bit arguments as two words, the low word first; the results of
// the clock modules unchanged; 0 of the result's width without them.
#include "TimerTestSupport.h"

#include "api/Exports.h"
#include "clock/DefaultAlarmApi.h"
#include "clock/DefaultRealTimeClockApi.h"
#include "clock/SystemTimeApi.h"

namespace tarnel::testing {

namespace {

// A time service that records what reaches it.
class RecordingTimeApi : public Implementation<RecordingTimeApi, TimeApi> {
public:
    explicit RecordingTimeApi(OptionSet&) {}
    int setUtcTime(std::uint64_t utcMs) override {
        set.push_back(utcMs);
        return 1;
    }
    // All eight bytes differ, so a result with its words swapped, or cut to 32 bits, cannot
    // compare equal.
    std::uint64_t getUtcTime() override { return 0x0123456789ABCDEFULL; }
    void getNetworkTime(std::uint64_t* networkTime, std::uint64_t* deviceTime) override {
        // Only whether the pointers are null is kept. Both flags start false, so they turn true
        // only when the call really arrives with null pointers.
        networkNull = networkTime == nullptr;
        deviceNull = deviceTime == nullptr;
    }
    std::vector<std::uint64_t> set;
    bool networkNull = false;
    bool deviceNull = false;
};

} // namespace

class ClockExportTest : public TimerFixture {};

TEST_F(ClockExportTest, SixtyFourBitArgumentsComeLowWordFirstAndResultsWhole) {
    require<TimeApi>();
    RecordingTimeApi time(ImplementationInfoTemplate<RecordingTimeApi>::instance().getOptionSet());
    // The words join as 0x01234567 shifted up by 32 bits plus 0x89ABCDEF. Taken in the wrong order
    // they would give 0x89ABCDEF01234567, which the recorded value would show.
    EXPECT_EQ(KovSetUTCTime(0x89ABCDEF, 0x01234567), 1u);
    EXPECT_EQ(time.set, (std::vector<std::uint64_t>{0x0123456789ABCDEFULL}));
    EXPECT_EQ(KovGetUTCTime(), 0x0123456789ABCDEFULL);
    KovGetNetworkTime(nullptr, nullptr);
    EXPECT_TRUE(time.networkNull && time.deviceNull) << "null pointers pass through";
}

TEST_F(ClockExportTest, TheClockModulesAnswerThroughTheExports) {
    require<TimeApi>();
    require<AlarmApi>();
    require<RealTimeClockApi>();
    OptionSet& apiOptions = ImplementationInfoTemplate<DefaultRealTimeClockApi>::instance().getOptionSet();
    // The frequency has to be set before DefaultRealTimeClockApi is built from this same option
    // set below.
    setOption<int>(apiOptions, "frequency", 1000);
    SystemTimeApi time(ImplementationInfoTemplate<SystemTimeApi>::instance().getOptionSet());
    DefaultAlarmApi alarm(ImplementationInfoTemplate<DefaultAlarmApi>::instance().getOptionSet());
    DefaultRealTimeClockApi native(apiOptions);

    std::uint64_t whole = ReadRtcWhole();
    EXPECT_EQ(whole, clock.wallClockMs() * 32768 / 1000);
    EXPECT_EQ(ReadRtcDword(), static_cast<std::uint32_t>(whole));
    clock.advance(1000);
    // The clock moves only by hand, so exactly one second has passed since the modules were built:
    // 32,768 device ticks and 1,000 native ticks.
    EXPECT_EQ(KovGetUptime(), 32768u);
    EXPECT_EQ(KovGetNativeTicks(), 1000u);
    EXPECT_EQ(KovGetNativeTicksPerSecond(), 1000u);

    std::uint64_t now = KovGetUTCTime();
    EXPECT_EQ(now, clock.wallClockMs());
    std::uint64_t due = now + 60000;
    // The cast keeps the low 32 bits and the shift gives the high ones; the last argument, 1, sets
    // the alarm.
    EXPECT_EQ(KovSetUTCAlarm(static_cast<std::uint32_t>(due), static_cast<std::uint32_t>(due >> 32), 1), 1u);
    EXPECT_EQ(KovGetUTCAlarm(), due);
    // With 0 as the last argument the call clears the alarm. That counts as a success, so it
    // answers 1, and the alarm then reads as 0.
    EXPECT_EQ(KovSetUTCAlarm(0, 0, 0), 1u);
    EXPECT_EQ(KovGetUTCAlarm(), 0u);
    EXPECT_EQ(KovSetUTCTime(1, 0), 0u) << "a time before 2002 is refused";
}

TEST_F(ClockExportTest, WithoutTheModulesTheExportsAnswerZeroOfTheirWidth) {
    rtc.reset();
    EXPECT_EQ(KovGetUTCTime(), 0u);
    EXPECT_EQ(KovGetUTCAlarm(), 0u);
    EXPECT_EQ(ReadRtcWhole(), 0u);
    EXPECT_EQ(KovGetUptime(), 0u);
    EXPECT_EQ(KovGetNativeTicks(), 0u);
    // The words join to 235 * 2^32 + 525,885,440 = 1,009,843,200,000 ms, the first moment of 2002.
    // The time is therefore not one before 2002, and the 0 comes from the absent module.
    EXPECT_EQ(KovSetUTCTime(0x1F586000, 235), 0u);
    EXPECT_EQ(EngDataGetParvixLog(0, nullptr, nullptr, 0), 0u); // no Log module
    KovParvixLogging(1);
    std::size_t unsupported = 0;
    for (const auto& report : failures.reports()) {
        unsupported += report.text.find("An unsupported API was called") != std::string::npos;
    }
    // One report for each of the eight exports called above, the log export and KovParvixLogging
    // included. A call added to this test changes the number.
    EXPECT_EQ(unsupported, 8u);
}

} // namespace tarnel::testing
