// A periodic timer on the host's real clocks and the threaded timer
// service: its expiries keep the period over many expiries. Only what no
// host latency can break is asserted exactly (no expiry before its due
// tick); the lateness bound is generous, so a loaded or sanitised run
// passes, while a timer that adds to its period on every expiry does not.
#include "ClockTestSupport.h"

#include "clock/SystemRealTimeClock.h"
#include "clock/SystemTimers.h"
#include "clock/TimerExpiredEvent.h"
#include "kernel/EventThread.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

namespace tarnel::testing {

class RealClockTimerTest : public ::testing::Test {
protected:
    RealClockTimerTest() {
        Services::setShell(&shell);
        RealTimeClock::InterfaceInfoType::instance().setRequired(true);
        TimerFactory::InterfaceInfoType::instance().setRequired(true);
        OptionSet& rtcOptions = ImplementationInfoTemplate<SystemRealTimeClock>::instance().getOptionSet();
        frequency_ = add<int>(rtcOptions, "frequency", 32768);
        backedUp_ = add<bool>(rtcOptions, "backed-up", false);
        timerFrequency_ = add<int>(TimerFactory::InterfaceInfoType::instance().getOptionSet(), "frequency", 32768);
        rtc.emplace(rtcOptions);
        timers.emplace(ImplementationInfoTemplate<SystemTimers>::instance().getOptionSet());
    }
    ~RealClockTimerTest() override {
        timers.reset();
        rtc.reset();
        Services::setShell(nullptr);
    }
    template <typename T>
    std::shared_ptr<Option> add(OptionSet& set, const std::string& name, T value) {
        auto option = std::make_shared<OptionType<T>>(name);
        set.addOption(option);
        option->assign(value);
        return option;
    }

    PumpedShell shell;
    std::shared_ptr<Option> frequency_, backedUp_, timerFrequency_;
    std::optional<SystemRealTimeClock> rtc;
    std::optional<SystemTimers> timers;
};

TEST_F(RealClockTimerTest, APeriodicTimerKeepsItsPeriodOverManyExpiries) {
    constexpr std::uint32_t kPeriod = 512; // 15.625 ms
    constexpr std::size_t kExpiries = 128;
    std::vector<std::uint64_t> readings;
    TimerHandle handle;
    boost::signals2::scoped_connection connection = TimerExpiredEvent::connect(
        handle.getId(), [&](const TimerExpiredEvent&) { readings.push_back(rtc->ReadRtcWhole()); }, 50);
    std::uint64_t start = rtc->ReadRtcWhole();
    handle.startPeriodic(kPeriod);
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (readings.size() < kExpiries && std::chrono::steady_clock::now() < limit) {
        shell.pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    handle.stop();
    ASSERT_GE(readings.size(), kExpiries);
    for (std::size_t k = 0; k < kExpiries; ++k) {
        // The reading is taken when the expiry is delivered, after it fired.
        EXPECT_GE(readings[k], start + (k + 1) * kPeriod) << "expiry " << k << " came early";
    }
    // The exact no-drift property is shown with the hand-moved clock; here
    // only a gross drift (a second over two seconds of expiries) fails.
    std::uint64_t lateness = readings[kExpiries - 1] - (start + kExpiries * kPeriod);
    EXPECT_LT(lateness, 32768u) << "the last expiry is more than a second late";
}

TEST_F(RealClockTimerTest, ExpiriesAreDeliveredOnTheEventThread) {
    startEventThread();
    // Shared with the handler, which a delivery still under way on the
    // event thread may run after the test's scope has ended.
    struct Counts {
        std::atomic<int> onEventThread{0};
        std::atomic<int> elsewhere{0};
    };
    auto counts = std::make_shared<Counts>();
    auto count = [counts](const TimerExpiredEvent&) {
        ++(isEventThread() ? counts->onEventThread : counts->elsewhere);
    };
    TimerHandle once(1000);
    TimerHandle periodic(1000);
    boost::signals2::scoped_connection first = TimerExpiredEvent::connect(once.getId(), count, 50);
    boost::signals2::scoped_connection second = TimerExpiredEvent::connect(periodic.getId(), count, 50);
    once.startOnce(5);
    periodic.startPeriodic(5);
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (counts->onEventThread.load() < 5 && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    periodic.stop();
    redirectEventsToUiThread();
    EXPECT_GE(counts->onEventThread.load(), 5);
    EXPECT_EQ(counts->elsewhere.load(), 0);
}

} // namespace tarnel::testing
