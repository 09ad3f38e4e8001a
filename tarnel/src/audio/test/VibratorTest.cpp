// The vibrator on a stand-in main window, with the timers and the native
// tick counter on a hand-moved clock: UI-thread calls wait in the shell until
// the clock runs, as the window moves would on the UI thread.
#include "AudioTestSupport.h"

#include "audio/WindowVibratorAlertApi.h"

#include "api/Exports.h"
#include "clock/test/TimerTestSupport.h"
#include "input/ThumbwheelEvent.h"

#include <gtest/gtest.h>

namespace tarnel::audio_test {
namespace {

using Messages = std::vector<std::vector<std::uint32_t>>;
using Notices = std::vector<std::string>;

// A main window that records what is done to it.
class StandInWindow : public ShakenWindow {
public:
    bool isIconized() override { return iconized; }
    WindowPosition getPosition() override { return position; }
    void move(WindowPosition to) override {
        position = to;
        moves.push_back(to);
    }
    // Not added to `moves`, so that the list holds just the shakes and the return.
    void centre() override {
        position = kCentre;
        ++centred;
    }

    static constexpr WindowPosition kCentre{400, 300};
    WindowPosition position{100, 200};
    bool iconized = false;
    int centred = 0;
    std::vector<WindowPosition> moves;
};

class VibratorTest : public testing::TimerFixture, protected ModuleKeeper {
protected:
    VibratorTest() {
        setShakenWindow(&window);
        ticks.startAt(clock, 1000000);
    }
    // Runs before the members are destroyed, so the vibrator code is not left with a pointer to a
    // dead window.
    ~VibratorTest() override { setShakenWindow(nullptr); }

    // The moves to the sides, checked to alternate around `rest`, then the
    // last move (the return).
    void expectShakesAround(WindowPosition rest, std::size_t fewest, std::size_t most) {
        // The return counts as one move more than the shakes. This check also makes sure that
        // back() below has an element to give.
        ASSERT_GE(window.moves.size(), fewest + 1);
        ASSERT_LE(window.moves.size(), most + 1);
        for (std::size_t i = 0; i + 1 < window.moves.size(); ++i) {
            // Even moves go 5 to the right of the resting place and odd ones 5 to the left, so for
            // a rest at x = 100 the window goes to 105, 95, 105 and so on.
            const int side = i % 2 == 0 ? 5 : -5;
            EXPECT_EQ(window.moves[i], (WindowPosition{rest.x + side, rest.y})) << "move " << i;
        }
        EXPECT_EQ(window.moves.back(), rest) << "the window returns to its place";
    }

    StandInWindow window;
    HandTicks& ticks = make<RealTimeClockApi, HandTicks>();
    QueueMessageApi& messages = make<MessageApi, QueueMessageApi>();
    ListeningNotifier& listeners = make<EventNotifier, ListeningNotifier>();
    // Made last, after the tick counter, message queue and notifier that the tests watch it
    // through, since members are initialised in the order of their declaration.
    WindowVibratorAlertApi& vibrator = make<VibratorAlertApi, WindowVibratorAlertApi>();
};

TEST_F(VibratorTest, ShakesForItsDurationThenReturnsTheWindow) {
    EXPECT_EQ(KovStartVibrate(500), 1u);
    EXPECT_EQ(listeners.take(), Notices{"Vibrator: on"});
    run(499);
    // The end may come somewhat late but not early: nothing is posted at 499 ms, and the message
    // has to be there by 559 ms.
    EXPECT_TRUE(messages.take(19).empty()) << "not before its time";
    run(60);
    // The third word is the reason for the end: 2 when the time has run out, 1 for a key or the
    // trackwheel, 3 for the stop call.
    EXPECT_EQ(messages.take(19), (Messages{{10, 0xA10, 2, 0, 0}}));
    EXPECT_EQ(listeners.take(), Notices{"Vibrator: off"});
    expectShakesAround({100, 200}, 10, 11);
    run(200);
    EXPECT_EQ(window.position, (WindowPosition{100, 200}));
    // These are 11 shakes and the return.
    EXPECT_EQ(window.moves.size(), 12u) << "nothing moves after the end";
}

TEST_F(VibratorTest, KeysAndTheStopCallEndItWithTheirReasons) {
    struct Case {
        const char* name;
        std::function<void()> stop;
        std::uint32_t reason;
    };
    const Case cases[] = {
        {"key", [] { KeyDownEvent().fire(); }, 1},
        {"trackwheel press", [] { ThumbwheelDownEvent().fire(); }, 1},
        {"trackwheel roll", [] { ThumbwheelRolledEvent(2).fire(); }, 1},
        {"stop call", [] { KovStopVibrate(); }, 3},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(KovStartVibrate(5000), 1u) << c.name;
        // Far less than the 5000 ms asked for, so the end can only come from the stop.
        run(120);
        c.stop();
        // The clock stands still here, so the window calls waiting in the shell have to be run by
        // hand before the position is checked.
        shell.pump();
        EXPECT_EQ(messages.take(19), (Messages{{10, 0xA10, c.reason, 0, 0}})) << c.name;
        EXPECT_EQ(listeners.take(), (Notices{"Vibrator: on", "Vibrator: off"})) << c.name;
        EXPECT_EQ(window.position, (WindowPosition{100, 200})) << c.name;
        // Nothing runs any more, and a second stop posts nothing.
        c.stop();
        run(200);
        EXPECT_TRUE(messages.take(19).empty()) << c.name;
        EXPECT_EQ(window.position, (WindowPosition{100, 200})) << c.name;
    }
}

TEST_F(VibratorTest, NegativeAndZeroDurations) {
    EXPECT_EQ(KovStartVibrate(static_cast<std::uint32_t>(-1)), 0u);
    // The argument arrives as 0xFFFFFFFF and is taken as a signed number.
    EXPECT_EQ(log.count("Invalid vibrator duration: -1"), 1u);
    EXPECT_TRUE(messages.take(19).empty());
    EXPECT_EQ(KovStartVibrate(0), 1u);
    // A duration of 0 succeeds and posts its end before the clock moves, without a shake or a
    // notice to the listeners.
    EXPECT_EQ(messages.take(19), (Messages{{10, 0xA10, 2, 0, 0}}));
    run(100);
    EXPECT_TRUE(window.moves.empty());
    EXPECT_TRUE(listeners.take().empty());
}

TEST_F(VibratorTest, AMinimisedWindowStaysPut) {
    window.iconized = true;
    ASSERT_EQ(KovStartVibrate(200), 1u);
    run(300);
    // The vibration still runs its time and reports its end, though the window is left alone.
    EXPECT_EQ(messages.take(19), (Messages{{10, 0xA10, 2, 0, 0}}));
    EXPECT_TRUE(window.moves.empty());
}

TEST_F(VibratorTest, AWindowAtANegativePlaceIsCentredAndRestsThere) {
    window.position = {-10, -20};
    ASSERT_EQ(KovStartVibrate(200), 1u);
    run(300);
    EXPECT_EQ(window.centred, 1);
    // The window goes back to the centre and not to (-10, -20), where it was at the start.
    expectShakesAround(StandInWindow::kCentre, 4, 5);
}

TEST_F(VibratorTest, AVibrationAcrossTheWrapOfTheTickCounterEndsOnTime) {
    // 100 ms before the 32-bit count wraps.
    ticks.startAt(clock, (1ull << 32) - 3277);
    // The 500 ms are 16384 ticks, so the end lies 13107 ticks past the wrap. As a 32-bit number
    // that is smaller than the count at the start, and a plain comparison of the two would end the
    // vibration at once.
    ASSERT_EQ(KovStartVibrate(500), 1u);
    run(499);
    EXPECT_TRUE(messages.take(19).empty()) << "not at once, nor early";
    run(60);
    EXPECT_EQ(messages.take(19), (Messages{{10, 0xA10, 2, 0, 0}}));
}

TEST_F(VibratorTest, AStartWhileVibratingOnlyMovesTheEnd) {
    ASSERT_EQ(KovStartVibrate(300), 1u);
    run(75);
    // The new end is 75 + 400 = 475 ms after the first start, and the old one at 300 ms must post
    // nothing. The window may be off to one side at this moment, yet its resting place has to stay
    // (100, 200).
    ASSERT_EQ(KovStartVibrate(400), 1u);
    run(399);
    EXPECT_TRUE(messages.take(19).empty()) << "the new end counts";
    run(60);
    EXPECT_EQ(messages.take(19), (Messages{{10, 0xA10, 2, 0, 0}}));
    EXPECT_EQ(listeners.take(), (Notices{"Vibrator: on", "Vibrator: off"}));
    expectShakesAround({100, 200}, 9, 11);
}

} // namespace
} // namespace tarnel::audio_test
