// The on-time counters over the record store on a simulated flash, with a
// stand-in kernel whose native tick counter the test moves (128 ticks per
// second) and whose current task the test sets: task 8 plays the LCD
// thread, whose LCD-initialised flag the test sets too.
#include "StoreTestSupport.h"

#include "api/Exports.h"
#include "adapters/CommonNvram.h"
#include "adapters/CommonOnTime.h"
#include "common/src/OnTime.h"
#include "drivers/test/FakeKernel.h"

#include <optional>

namespace tarnel::testing {

namespace {

// One simulated minute is 128 * 60 = 7680 native ticks.
constexpr std::uint64_t kTicksPerMinute = 128 * 60;

// The readiness query is installed as a plain function pointer, which cannot carry a fixture's
// state, so the flag lives at namespace scope and startProgram() sets it back to 1.
std::atomic<int> lcdReady{1};
int readLcdReady() {
    return lcdReady.load();
}

class OnTimeTest : public StoreTest {
protected:
    // layout() is static because it runs before the base class and the members exist. The store
    // adapter is built before startProgram(), which puts the on-time adapter on top of it.
    OnTimeTest() : StoreTest(layout()) {
        Nvram::InterfaceInfoType::instance().setRequired(true);
        OnTime::InterfaceInfoType::instance().setRequired(true);
        nvram.emplace(nvramOptions);
        startProgram();
    }
    // The query is shared by the whole process, so it is withdrawn here rather than left installed
    // for whatever runs next.
    ~OnTimeTest() override { on_time::setLcdReadyQuery(nullptr); }

    static FlashLayout layout() {
        FlashLayout result;
        result.nvram = sectors(1024, 4);
        return result;
    }

    // The counters as at program start, over the flash as it is.
    void startProgram() {
        // The module's own state is cleared as well as the adapter being rebuilt, so minutes that
        // survive a call can only have come from the flash. The tick counter goes back to 0, as
        // after a boot.
        on_time::resetOnTime();
        kernel.nativeTicks = 0;
        onTime.reset();
        onTime.emplace(onTimeOptions);
        on_time::setLcdReadyQuery(&readLcdReady);
        lcdReady = 1;
        kernel.task = 8;
    }
    // Time moves only through this call, so the minute counts in the tests are exact and nothing
    // waits.
    void minutesPass(std::uint64_t minutes) { kernel.nativeTicks += minutes * kTicksPerMinute; }

    // The stored totals, or nothing.
    std::optional<on_time::Totals> stored() {
        std::uint8_t record[8] = {};
        // The call returns the number of bytes copied. Any result but the full 8 bytes counts as
        // no record.
        if (NvGetRecordCopy(0, 0x200D, record, sizeof record) != 8) {
            return std::nullopt;
        }
        // Words are little-endian: bytes 5A 01 00 00 give 0x15A, or 346 minutes. Each byte is
        // widened to 32 unsigned bits first, because a promoted int shifted by 24 could run into
        // the sign bit.
        auto word = [&](int at) {
            return std::uint32_t{record[at]} | std::uint32_t{record[at + 1]} << 8 |
                   std::uint32_t{record[at + 2]} << 16 | std::uint32_t{record[at + 3]} << 24;
        };
        return on_time::Totals{word(0), word(4)};
    }
    void store(std::uint32_t device, std::uint32_t display) {
        // Only the low 16 bits of each total are written, which limits the arguments to 65535. 125
        // becomes 7D 00 00 00.
        std::uint8_t record[8] = {static_cast<std::uint8_t>(device), static_cast<std::uint8_t>(device >> 8), 0, 0,
                                  static_cast<std::uint8_t>(display), static_cast<std::uint8_t>(display >> 8), 0, 0};
        ASSERT_EQ(NvUpdateRecord(0, 0x200D, record, sizeof record), 0u);
    }

    // Members are destroyed in reverse order, so the on-time adapter goes first, then the store,
    // and the kernel and option sets outlive both.
    FakeKernel kernel{ImplementationInfoTemplate<FakeKernel>::instance().getOptionSet()};
    OptionSet nvramOptions{"CommonNvram"};
    OptionSet onTimeOptions{"CommonOnTime"};
    std::optional<CommonNvram> nvram;
    std::optional<CommonOnTime> onTime;
};

TEST_F(OnTimeTest, TheDisplayGoingOffAfterNinetyMinutesAddsThemToBothTotalsAndWritesTheRecord) {
    minutesPass(90);
    LcdRecordOnOffTime(0);
    ASSERT_TRUE(stored().has_value());
    EXPECT_EQ(stored()->deviceMinutes, 90u);
    EXPECT_EQ(stored()->displayMinutes, 90u);
    // The lifetime queries answer in whole hours, so 90 minutes read as 1.
    EXPECT_EQ(GetDeviceLifetimeOnTime(), 1u);
    EXPECT_EQ(GetLcdLifetimeOnTime(), 1u);
    EXPECT_TRUE(failures.reports().empty());
}

TEST_F(OnTimeTest, TheDisplayComingOnDoesNotWriteTheRecord) {
    minutesPass(10);
    LcdRecordOnOffTime(0);
    // The totals in memory are 10 and 10 by now, so a write on switching on could not leave 1 and
    // 2 in the record.
    store(1, 2);  // marks what the next write would replace
    minutesPass(30);
    LcdRecordOnOffTime(1);
    EXPECT_EQ(stored()->deviceMinutes, 1u);
    EXPECT_EQ(stored()->displayMinutes, 2u);
    // The display period runs from its switching on.
    minutesPass(60);
    EXPECT_EQ(GetLcdLifetimeOnTime(), 1u);  // 10 + 60 minutes
}

TEST_F(OnTimeTest, SevenHoursOnAddFourHundredAndTwentyMinutesAndRestartTheDisplayPeriod) {
    minutesPass(420);
    PeriodicOnTimeUpdate();
    ASSERT_TRUE(stored().has_value());
    EXPECT_EQ(stored()->deviceMinutes, 420u);
    EXPECT_EQ(stored()->displayMinutes, 420u);
    // Had the display period not restarted at the update, switching off here would add 450 minutes
    // to the 420 already stored, giving 870.
    minutesPass(30);
    LcdRecordOnOffTime(0);
    EXPECT_EQ(stored()->displayMinutes, 450u);
    EXPECT_EQ(stored()->deviceMinutes, 450u);
}

TEST_F(OnTimeTest, AQueryBeforeAnyUpdateLoadsTheStoredMinutesFirst) {
    store(125, 61);
    // The fixture has already started the program once over an empty store, so it is started again
    // to begin with the new record in place. Without loading it, 55 minutes would read as 0 hours
    // in both queries.
    startProgram();
    minutesPass(55);
    EXPECT_EQ(GetDeviceLifetimeOnTime(), 3u);  // 125 + 55 minutes
    EXPECT_EQ(GetLcdLifetimeOnTime(), 1u);     // 61 + 55 minutes
}

TEST_F(OnTimeTest, FiftyNineStoredMinutesAreNoHourAndCarryOnAcrossRuns) {
    minutesPass(59);
    LcdRecordOnOffTime(0);
    EXPECT_EQ(GetDeviceLifetimeOnTime(), 0u);
    // The next run: the modules are built again over the same flash.
    nvram.reset();
    nvram.emplace(nvramOptions);
    startProgram();
    EXPECT_EQ(GetDeviceLifetimeOnTime(), 0u);
    EXPECT_EQ(GetLcdLifetimeOnTime(), 0u);
    // 59 stored minutes and 1 new one make exactly 60. Had the hour's remainder been dropped
    // between the runs, both queries would still say 0.
    minutesPass(1);
    EXPECT_EQ(GetDeviceLifetimeOnTime(), 1u);
    EXPECT_EQ(GetLcdLifetimeOnTime(), 1u);
}

TEST_F(OnTimeTest, OtherTasksPostTheStateToTheLcdThread) {
    // Any task other than 8 will do here; the call must leave the store alone and queue a message
    // for task 8.
    kernel.task = 19;
    minutesPass(5);
    LcdRecordOnOffTime(0);
    EXPECT_FALSE(stored().has_value());
    auto posted = kernel.queue(8);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].device, 119u);
    EXPECT_EQ(posted[0].event, 0x120Bu);
    EXPECT_EQ(posted[0].subMessage, 0u);
    kernel.task = 8;
    // This plays the LCD thread handling the message: the display state travels in subMessage, and
    // 0 means off.
    LcdRecordOnOffTimeSync(posted[0].subMessage);
    EXPECT_EQ(stored()->displayMinutes, 5u);
}

TEST_F(OnTimeTest, NothingIsRecordedBeforeTheLcdIsInitialised) {
    lcdReady = 0;
    minutesPass(5);
    // Both routes are tried, first the direct one on the LCD thread and then the posting one from
    // task 19. Neither a record nor a message may come of them.
    LcdRecordOnOffTime(0);
    kernel.task = 19;
    LcdRecordOnOffTime(0);
    EXPECT_FALSE(stored().has_value());
    EXPECT_TRUE(kernel.queue(8).empty());
}

TEST_F(OnTimeTest, WithoutNativeTicksTheCountersDoNothing) {
    // With a rate of 0 there is no way to turn ticks into minutes, so the 691200 ticks that pass
    // next must count for nothing.
    kernel.nativeTicksPerSecond = 0;
    minutesPass(90);
    LcdRecordOnOffTime(0);
    EXPECT_EQ(GetDeviceLifetimeOnTime(), 0u);
    EXPECT_EQ(GetLcdLifetimeOnTime(), 0u);
    EXPECT_FALSE(stored().has_value());
    kernel.nativeTicksPerSecond = 128;
}

} // namespace
} // namespace tarnel::testing
