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

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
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
    // The exact no-drift property is shown with the hand-moved clock. Here
    // a wrong period is told apart from a loaded machine: a timer that fell
    // behind never catches up (no burst), so how late the last expiry is
    // says how long the host stalled, not how the timer counts. A stall
    // stretches some of the gaps between expiries, a wrong period every one
    // of them: one of the gaps is under one and a half periods.
    std::uint64_t shortest = std::numeric_limits<std::uint64_t>::max();
    for (std::size_t k = 1; k < kExpiries; ++k) {
        shortest = std::min(shortest, readings[k] - readings[k - 1]);
    }
    EXPECT_LT(shortest, kPeriod + kPeriod / 2) << "no two expiries came about a period apart";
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
