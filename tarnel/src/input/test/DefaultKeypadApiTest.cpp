// The keypad module on a running simulated device: events fired to the
// event thread become DEVICE_KEYPAD messages in task 19's queue, read back
// word by word. The native ticks come from a hand-set clock, the repeat
// timer is a recording double whose expiry the test delivers, and the
// holster, the display and the host's Caps Lock are doubles.
#include "input/DefaultKeypadApi.h"
#include "input/HostKeyboard.h"
#include "input/MagicKeyEvent.h"

#include "api/Exports.h"
#include "api/test/RecordingImplementations.h"
#include "clock/RealTimeClockApi.h"
#include "clock/TimerFactory.h"
#include "kernel/test/SchedulerFixture.h"
#include "module/OptionSet.h"
#include "module/OptionTypes.h"
#include "platform/DeviceArena.h"
#include "module/Enumeration.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <optional>
#include <string>
#include <vector>

namespace tarnel::test {

using Words = std::array<std::uint32_t, 7>;

// The native ticks, set by the test.
class ManualTicks : public Implementation<ManualTicks, RealTimeClockApi> {
public:
    explicit ManualTicks(OptionSet&) {}
    std::uint64_t getNativeTicks() override { return now.load(); }
    std::uint32_t getNativeTicksPerSecond() override { return 32768; }
    // Static, so a test can set it without the instance, and atomic because the test writes it on
    // its own thread. The value outlives a fixture: a test that changes it puts 1000 back, the
    // tick the other cases expect.
    static inline std::atomic<std::uint32_t> now{1000};
};

// Timers that record their starts and stops; the test delivers expiries.
class RecordingTimers : public Implementation<RecordingTimers, TimerFactory> {
public:
    explicit RecordingTimers(OptionSet&) {}
    class Timer : public TimerImpl {
    public:
        // Only a note is taken and no time runs, so a started timer never expires by itself. The
        // expectations compare these texts literally, such as "once 500".
        void startOnce(std::uint32_t ticks) override { RecordingTimers::note("once " + std::to_string(ticks)); }
        void startPeriodic(std::uint32_t ticks) override { RecordingTimers::note("every " + std::to_string(ticks)); }
        void stop() override { RecordingTimers::note("stop"); }
    };
    // The handle is not kept; a test delivers an expiry through the module's own repeatTimer
    // instead.
    std::unique_ptr<TimerImpl> createTimer(TimerHandle&) override { return std::make_unique<Timer>(); }

    static void note(const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex());
        calls().push_back(text);
    }
    static std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(mutex());
        std::vector<std::string> taken;
        // The swap empties the list, so each call returns only what was noted since the one
        // before.
        taken.swap(calls());
        return taken;
    }

private:
    // The lock is needed because timers may be driven on the event thread while the test takes the
    // notes. Mutex and list are static and so shared by the tests of the process.
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& calls() {
        static std::vector<std::string> c;
        return c;
    }
};

TARNEL_REGISTER_IMPLEMENTATION(ManualTicks);
TARNEL_REGISTER_IMPLEMENTATION(RecordingTimers);

// Not registered as the clock and the timers are; the one test that needs a holster makes it by
// hand.
class HolsterDouble : public Implementation<HolsterDouble, HolsterApi> {
public:
    explicit HolsterDouble(OptionSet&) {}
    std::uint16_t holsterStatus() override { return inHolster ? 0x701 : 0x700; }
    // A plain bool, so it is set before events are fired that could make the module read it.
    bool inHolster = false;
};

class CapsLockDouble : public HostCapsLockKey {
public:
    bool isOn() override { return on.load(); }
    void toggle() override { on = !on.load(); }
    // Atomic because the test reads it while the module may toggle it on the event thread.
    std::atomic<bool> on{false};
};

// Brings up the scheduler with the doubles and builds the keypad's options by hand, but leaves the
// module to make, so that a test can first change an option or add another double. fire and queue
// both go through the event thread, so a test looks at a settled state.
class DefaultKeypadApiTest : public SchedulerFixture {
protected:
    DefaultKeypadApiTest() {
        // The names return below as the names of the mapping's children, and the numbers are the
        // codes given to down and up. Z gets a name but no mapping, which makes code 90 the
        // unknown key of TranslationWarnings.
        for (auto [name, value] : {std::pair{"BACKSPACE", 8}, {"ESCAPE", 27}, {"SPACE", 32}, {"DIGIT_1", 49},
                                   {"A", 65}, {"B", 66}, {"Q", 81}, {"Z", 90}, {"LEFT_SHIFT", 256}, {"ALT", 257},
                                   {"RIGHT_SHIFT", 258}, {"WHEEL_CLICK", 260}, {"SHIFT_CHORD", 261},
                                   {"THUMBWHEEL", 262}}) {
            Enumeration::defineMember("KeyType", name, value);
        }
        require("RealTimeClockApi");
        require("TimerFactory");
        require("KeypadApi");
        // With this frequency the delays given to keypadRate and the ticks expected of the timer
        // are the same numbers.
        setIntOption("TimerFactory", "frequency", 1000);
        // Only a pointer is handed over, so the destructor has to take it back before capsLock
        // goes.
        setHostCapsLockKey(&capsLock);
        build();
        ticks.emplace(findModuleInfo("RealTimeClockApi").getOptionSet());
        timers.emplace(findModuleInfo("TimerFactory").getOptionSet());
        options = std::make_shared<OptionSet>("DefaultKeypadApi");
        addBool("soft-shift-key", false);
        addBool("multi-letter-keys", false);
        mapping = std::make_shared<OptionSet>("mapping");
        options->addSet(mapping);
        // The one key with all three values: normal 97, shifted 65 and alternate 0xE0 let a test
        // tell from the message which of them was picked.
        map("A", 97, 65, 0xE0);
        map("B", 98, std::nullopt, std::nullopt);
        // Mapped, but without a single value, so the module has to find a fallback;
        // TranslationWarnings expects 'q'.
        map("Q", std::nullopt, std::nullopt, std::nullopt);
        map("BACKSPACE", 8, std::nullopt, std::nullopt);
        map("ESCAPE", 27, std::nullopt, std::nullopt);
        map("SPACE", 32, std::nullopt, std::nullopt);
        map("DIGIT_1", 49, 33, std::nullopt);
        map("LEFT_SHIFT", 256, std::nullopt, std::nullopt);
        map("ALT", 257, std::nullopt, std::nullopt);
        map("RIGHT_SHIFT", 258, std::nullopt, std::nullopt);
        map("WHEEL_CLICK", 260, std::nullopt, std::nullopt);
        map("SHIFT_CHORD", 261, std::nullopt, std::nullopt);
        start();
    }
    ~DefaultKeypadApiTest() override {
        // The device is shut down before the keypad and the holster are destroyed, and the Caps
        // Lock double is withdrawn only after the keypad that uses it is gone.
        shutDown();
        keypad.reset();
        holster.reset();
        setHostCapsLockKey(nullptr);
        // The required marks live outside the fixture, and single tests switch them on. Putting
        // them back keeps the next fixture from asking for a holster or a display it does not
        // supply.
        findModuleInfo("HolsterApi").getRequiredOption().assign(false);
        findModuleInfo("LcdApi").getRequiredOption().assign(false);
        // The notes are static as well; leftovers would show up in the next test's expectations.
        RecordingTimers::take();
    }

    void addBool(const std::string& name, bool value) {
        auto option = std::make_shared<OptionType<bool>>(name);
        option->assign(value);
        options->addOption(option);
    }
    void setBool(const std::string& name, bool value) { optionCast<bool>(options->findOption(name)).assign(value); }
    void map(const std::string& key, std::optional<int> normal, std::optional<int> shifted,
             std::optional<int> alternate) {
        auto child = std::make_shared<OptionSet>(key);
        for (auto [name, value] : {std::pair{"normal", normal}, {"shifted", shifted}, {"alternate", alternate}}) {
            auto option = std::make_shared<OptionType<int>>(name);
            if (value) {
                option->assign(*value);
            }
            // The option is added even when it has no value, so the module finds it unset rather
            // than missing.
            child->addOption(option);
        }
        mapping->addSet(child);
    }
    // The module, built as the start-up does, with key-ups wanted as the
    // virtual machine asks for them.
    DefaultKeypadApi& make(bool sendKeyUp = true) {
        keypad.emplace(*options);
        keypad->keypadSetSendKeyUp(sendKeyUp ? 1 : 0);
        return *keypad;
    }

    // Fires events and waits until the event thread has handled them.
    template <typename... Es>
    void fire(Es... events) {
        (events.fire(), ...);
        // The empty function runs behind the events just fired, so its return means that they have
        // been handled.
        onEventThread([] {});
    }
    static KeyDownEvent down(std::uint32_t code, std::uint32_t extraBits = 0) {
        return KeyDownEvent(Key{code, extraBits});
    }
    static KeyUpEvent up(std::uint32_t code) { return KeyUpEvent(Key{code, 0}); }

    // Task 19's queue, oldest first.
    std::vector<Words> queue() {
        std::vector<Words> words;
        // The queue is walked on the event thread, so no event handler there can change it
        // halfway.
        onEventThread([&] {
            std::int32_t cursor = 0;
            for (;;) {
                std::uint32_t address = 0;
                // The scan starts at cursor 0 and returns the cursor for the next step, or 0 when
                // no message is left.
                cursor = messages().scan(19, cursor, &address);
                if (cursor == 0) {
                    break;
                }
                // The scan gives a device address, which has to be turned into a host pointer
                // before the fields can be read.
                auto* m = platform::DeviceArena::global().toPointerAs<HandheldMessage>(address);
                // This order is the column order of the expected rows: the event comes second, the
                // value third and the clock's ticks last.
                words.push_back({m->device, m->event, m->subMessage, m->word3, m->word4, m->word5, m->word6});
            }
        });
        return words;
    }
    // Optional, so that the fixture decides when each is made and in which order they go.
    std::optional<ManualTicks> ticks;
    std::optional<RecordingTimers> timers;
    std::optional<HolsterDouble> holster;
    std::optional<DefaultKeypadApi> keypad;
    std::shared_ptr<OptionSet> options;
    std::shared_ptr<OptionSet> mapping;
    CapsLockDouble capsLock;
};

// A message of the keypad with the clock's current ticks.
Words keypadMessage(std::uint32_t event, std::uint32_t value, std::uint32_t word5) {
    // The clock is read at the moment of the call, so a row for an earlier tick has to be
    // corrected by hand.
    return {2, event, value, 0, 0, word5, ManualTicks::now.load()};
}

// Each case starts with every shift state off; the Alt key stays held
// unless released, so its status stays in later messages.
struct SequenceCase {
    // Becomes part of the test's name, so it must be unique and made of letters and digits only.
    const char* name;
    // Stored in "soft-shift-key" before the module is made.
    bool softShiftKey;
    // The value is unsigned, so a roll back is written as a cast of -7 and cast back when fired.
    // After rolls of 2 and 3 it leaves 5 - 7 = -2, expected as event 0x206 with the value 2; a sum
    // of 0 keeps the event 0x207.
    std::vector<std::pair<char, std::uint32_t>> inputs;  // 'd' down, 'u' up, 'r' roll, 'c' char
    // In LeftShiftAlone, pressing and releasing 256 leaves a single 0x208 with status 0x42. Key 65
    // then yields its shifted value 65, and word five is 0x00410042: the key code 0x41 above, the
    // status 0x42 below. The next 0x208 shows status 0, so the key-up carries the normal value 97.
    // The thumbwheel rows have 0x0104, which is 260, in the upper half although key 262 was
    // pressed.
    std::vector<Words> expected;
};

// Inputs and the queue they leave, all at tick 1000.
const SequenceCase kSequences[] = {
    {"LeftShiftAlone", false, {{'d', 256}, {'u', 256}, {'d', 65}, {'u', 65}},
     {{2, 0x208, 256, 0, 0, 0x42, 1000},
      {2, 0x201, 65, 0, 0, 0x00410042, 1000},
      {2, 0x208, 65, 0, 0, 0, 1000},
      {2, 0x203, 97, 0, 0, 0x00410000, 1000}}},
    {"ShiftTwiceTheHeldShiftKeepsTheStatus", false, {{'d', 258}, {'u', 258}, {'d', 258}, {'u', 258}},
     {{2, 0x208, 258, 0, 0, 0x22, 1000}, {2, 0x208, 258, 0, 0, 0, 1000}}},
    {"AltThenRightShiftIsAltLock", false, {{'d', 257}, {'u', 257}, {'d', 258}, {'u', 258}},
     {{2, 0x208, 257, 0, 0, 0x01, 1000}, {2, 0x208, 258, 0, 0, 0x32, 1000}, {2, 0x208, 258, 0, 0, 0x10, 1000}}},
    {"AltThenRightShiftWithSoftShiftIsCapsLock", true, {{'d', 257}, {'u', 257}, {'d', 258}, {'u', 258}},
     {{2, 0x208, 257, 0, 0, 0x01, 1000}, {2, 0x208, 258, 0, 0, 0x26, 1000}, {2, 0x208, 258, 0, 0, 0x04, 1000}}},
    {"AltThenLeftShiftIsCapsLock", false, {{'d', 257}, {'u', 257}, {'d', 256}},
     {{2, 0x208, 257, 0, 0, 0x01, 1000}, {2, 0x208, 256, 0, 0, 0x46, 1000}}},
    {"ShiftHeldThenAltWithSoftShiftTogglesAltLock", true, {{'d', 256}, {'d', 257}},
     {{2, 0x208, 256, 0, 0, 0x42, 1000}, {2, 0x208, 257, 0, 0, 0x53, 1000}}},
    {"MagicChord", false, {{'d', 257}, {'d', 256}, {'d', 8}},
     {{2, 0x208, 257, 0, 0, 0x01, 1000},
      {2, 0x208, 256, 0, 0, 0x47, 1000},
      {2, 0x201, 8, 0, 0, 0x00080003, 1000},
      {2, 0x208, 8, 0, 0, 0x43, 1000}}},
    {"NoChordAfterAnAltRelease", false, {{'d', 257}, {'u', 257}, {'d', 256}, {'d', 65}},
     {{2, 0x208, 257, 0, 0, 0x01, 1000},
      {2, 0x208, 256, 0, 0, 0x46, 1000},
      {2, 0x201, 65, 0, 0, 0x00410046, 1000}}},
    {"RollsAreSummedWhileQueued", false, {{'r', 2}, {'r', 3}}, {{2, 0x207, 5, 0, 0, 0, 1000}}},
    {"ARollBackTurnsTheQueuedRoll", false, {{'r', 2}, {'r', 3}, {'r', static_cast<std::uint32_t>(-7)}},
     {{2, 0x206, 2, 0, 0, 0, 1000}}},
    {"ARollBackToZeroKeepsTheDirection", false, {{'r', 5}, {'r', static_cast<std::uint32_t>(-5)}},
     {{2, 0x207, 0, 0, 0, 0, 1000}}},
    {"ARollWhileACharacterKeyIsHeldIsApart", false, {{'r', 1}, {'d', 65}, {'r', 1}, {'r', 1}},
     {{2, 0x207, 1, 0, 0, 0, 1000}, {2, 0x201, 97, 0, 0, 0x00410000, 1000}, {2, 0x207, 2, 0, 0, 0x08, 1000}}},
    {"KeysThatAreNotHeldDoNotMarkRolls", false, {{'d', 32}, {'r', 1}},
     {{2, 0x201, 32, 0, 0, 0x00200000, 1000}, {2, 0x207, 1, 0, 0, 0, 1000}}},
    {"Key261KeepsThePendingShift", false, {{'d', 256}, {'u', 256}, {'d', 261}, {'d', 65}},
     {{2, 0x208, 256, 0, 0, 0x42, 1000},
      {2, 0x201, 261, 0, 0, 0x01050042, 1000},
      {2, 0x201, 65, 0, 0, 0x00410042, 1000},
      {2, 0x208, 65, 0, 0, 0, 1000}}},
    {"ShiftedAndAlternateValues", false, {{'d', 256}, {'d', 49}, {'u', 256}, {'d', 257}, {'d', 65}},
     {{2, 0x208, 256, 0, 0, 0x42, 1000},
      {2, 0x201, 33, 0, 0, 0x00310042, 1000},
      {2, 0x208, 256, 0, 0, 0, 1000},
      {2, 0x208, 257, 0, 0, 0x01, 1000},
      {2, 0x201, 0xE0, 0, 0, 0x00410001, 1000}}},
    {"ThumbwheelPressAndRelease", false, {{'d', 262}, {'u', 262}},
     {{2, 0x204, 0, 0, 0, 0x01040000, 1000}, {2, 0x205, 0, 0, 0, 0x01040000, 1000}}},
    {"InjectedCharactersBypassTheShifts", false, {{'d', 256}, {'c', 0xE9}},
     {{2, 0x208, 256, 0, 0, 0x42, 1000},
      {2, 0x208, 0, 0, 0, 0, 1000},
      {2, 0x201, 0xE9, 0, 0, 0, 1000},
      {2, 0x203, 0xE9, 0, 0, 0, 1000}}},
};

class KeypadSequenceTest : public DefaultKeypadApiTest, public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(KeypadSequenceTest, LeavesTheExpectedMessages) {
    const SequenceCase& c = GetParam();
    // Set before make, so the module has the value from its construction on.
    setBool("soft-shift-key", c.softShiftKey);
    make();
    // Each input is handled before the next is fired. Rolls therefore merge because the earlier
    // message is still waiting in the queue, not because they arrived together.
    for (auto [kind, value] : c.inputs) {
        switch (kind) {
        case 'd':
            fire(down(value));
            break;
        case 'u':
            fire(up(value));
            break;
        case 'r':
            fire(ThumbwheelRolledEvent(static_cast<std::int32_t>(value)));
            break;
        default:
            // Where char is signed, 0xE9 becomes negative here; the case still expects 0xE9 in the
            // message, without a sign extension.
            fire(CharEvent(static_cast<char>(value)));
            break;
        }
    }
    EXPECT_EQ(queue(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Keypad, KeypadSequenceTest, ::testing::ValuesIn(kSequences),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DefaultKeypadApiTest, TheMagicChordFiresItsEventAndClearsTheLocks) {
    std::vector<int> magic;
    // Declared after magic and so destroyed before it, which disconnects the handler while the
    // vector it writes to still exists.
    boost::signals2::scoped_connection connection =
        MagicKeyEvent::connect([&](const MagicKeyEvent& e) { magic.push_back(e.key); }, 50);
    make();
    fire(down(257), up(257), down(258));  // Alt Lock on
    fire(down(257), down(258), down(8));
    EXPECT_EQ(magic, (std::vector<int>{8}));
    // 0x23 is 0x01 for the held Alt key and 0x22 for the held right Shift, as in the sequence
    // table. The 0x10 that Alt Lock leaves there is gone.
    EXPECT_EQ(keypad->status(), 0x23u);  // the held keys are still down
    EXPECT_EQ(log.count("Magic key: 0x%02x, 8"), 1u);
}

TEST_F(DefaultKeypadApiTest, WordSixIsTheClockAtBuildTime) {
    make();
    ManualTicks::now = 5000;
    fire(down(65));
    ManualTicks::now = 7000;
    fire(up(65));
    // The second row is only a place holder, filled in two lines further down.
    std::vector<Words> expected{keypadMessage(0x201, 97, 0x00410000), {}};
    // keypadMessage stamped the present tick, 7000, but the key went down at 5000. The test fails
    // if the module takes the tick when the queue is read.
    expected[0][6] = 5000;
    expected[1] = keypadMessage(0x203, 97, 0x00410000);
    EXPECT_EQ(queue(), expected);
    ManualTicks::now = 1000;
}

TEST_F(DefaultKeypadApiTest, KeyUpsAreDroppedWhenNotWantedYetStopTheRepeat) {
    // Without wanted key-ups, the release of key 65 leaves no message, while the thumbwheel's
    // 0x205 is still expected.
    make(false);
    keypad->keypadRate(500, 100);
    fire(down(65), up(65), down(262), up(262));
    EXPECT_EQ(queue(), (std::vector<Words>{{2, 0x201, 97, 0, 0, 0x00410000, 1000},
                                           {2, 0x204, 0, 0, 0, 0x01040000, 1000},
                                           {2, 0x205, 0, 0, 0, 0x01040000, 1000}}));
    // The dropped key-up must still stop the timer, and the thumbwheel press must not start it, so
    // there is one start and one stop.
    EXPECT_EQ(RecordingTimers::take(), (std::vector<std::string>{"once 500", "stop"}));
    // The event's name shows as its number here (the names are not loaded).
    EXPECT_EQ(log.count("513: 0x%02x, 'a'"), 1u);
    // 515 is 0x203, the key-up that must not be posted; the 513 above is 0x201, the key-down.
    EXPECT_EQ(log.count("515: 0x%02x, 'a'"), 0u);
}

TEST_F(DefaultKeypadApiTest, AnIdleApplicationHasExactlyOneWaitingRepeat) {
    make();
    keypad->keypadRate(500, 100);
    fire(down(65));
    EXPECT_EQ(RecordingTimers::take(), (std::vector<std::string>{"once 500"}));
    for (int expiry = 0; expiry < 4; ++expiry) {
        ManualTicks::now = 2000 + expiry;
        // Stands in for the timer: the expiry is dispatched directly on the event thread, where
        // the module's handler runs.
        onEventThread([&] { TimerExpiredEvent(keypad->repeatTimer()).dispatch(); });
    }
    // Each expiry sets the timer again with the rate of 100, even when it adds no message.
    EXPECT_EQ(RecordingTimers::take(), (std::vector<std::string>{"once 100", "once 100", "once 100", "once 100"}));
    // Four expiries leave one 0x202, stamped 2000 by the first of them. As long as it waits in the
    // queue, the later ones add nothing, so an idle application is not flooded.
    EXPECT_EQ(queue(), (std::vector<Words>{{2, 0x201, 97, 0, 0, 0x00410000, 1000},
                                           {2, 0x202, 97, 0, 0, 0x00410000, 2000}}));
    fire(up(65));
    // An expiry that arrives after the release must neither restart the timer nor add a repeat.
    // The three messages are the key-down, the one repeat and the key-up.
    onEventThread([&] { TimerExpiredEvent(keypad->repeatTimer()).dispatch(); });
    EXPECT_EQ(RecordingTimers::take(), (std::vector<std::string>{"stop"}));
    EXPECT_EQ(queue().size(), 3u);
    ManualTicks::now = 1000;
}

TEST_F(DefaultKeypadApiTest, RateSettings) {
    make();
    struct Case {
        std::uint16_t delay;
        std::uint16_t rate;
        std::vector<std::string> timer;
    };
    // A zero delay or a zero rate switches the repeat off, so no timer call is expected at all;
    // only the pair 300 and 50 gives a start and a stop.
    const Case cases[] = {{500, 0, {}}, {0, 100, {}}, {300, 50, {"once 300", "stop"}}};
    for (const Case& c : cases) {
        keypad->keypadRate(c.delay, c.rate);
        fire(down(66), up(66));
        EXPECT_EQ(RecordingTimers::take(), c.timer) << c.delay << "/" << c.rate;
    }
}

TEST_F(DefaultKeypadApiTest, TheSixExportsReachTheModule) {
    // Key-ups start out unwanted, so the 0x203 below can only come from the KeypadSetSendKeyUp
    // export.
    make(false);
    // The exports are called as an application would, from a thread of its own and without the
    // module object. The join ensures that the settings are in place before the keys are fired.
    std::thread application([] {
        KeypadSetSendKeyUp(1);
        KeypadBeep(1);
        KeypadAppHandlesPowerKey();
        KeypadChangeShiftState(0x201);
        KeypadChangeShiftState(0x202);
        KeypadChangeShiftState(0x203);
        KeypadSetMode(2);
        KeypadRate(300, 50);
    });
    application.join();
    fire(down(66), up(66));
    // The three shift-state calls together leave one message, for key 258 with status 0x22. The
    // 0x208 with status 0 is the one keypadSetMode always sends.
    EXPECT_EQ(queue(), (std::vector<Words>{{2, 0x208, 258, 0, 0, 0x22, 1000},
                                           {2, 0x208, 0, 0, 0, 0, 1000},
                                           {2, 0x201, 98, 0, 0, 0x00420000, 1000},
                                           {2, 0x203, 98, 0, 0, 0x00420000, 1000}}));
    EXPECT_EQ(RecordingTimers::take(), (std::vector<std::string>{"once 300", "stop"}));
}

TEST_F(DefaultKeypadApiTest, SetModeAlwaysSendsTheStatusAndLightsTheIcons) {
    findModuleInfo("LcdApi").getRequiredOption().assign(true);
    auto lcd = makeRecordingImplementation("LcdApi");
    // Clears what was recorded before, so the list holds only the calls from make and
    // keypadSetMode.
    CallRecorder::instance().reset();
    make();
    keypad->keypadSetMode(2);
    // Calls are compared by entry number and arguments: five of entry 18, of which only the last
    // has 1 as its second argument, then one of entry 20 without arguments.
    std::vector<std::pair<int, std::vector<std::uint64_t>>> calls;
    for (const RecordedCall& call : CallRecorder::instance().calls) {
        calls.emplace_back(call.entry, call.arguments);
    }
    using Call = std::pair<int, std::vector<std::uint64_t>>;
    EXPECT_EQ(calls, (std::vector<Call>{{18, {5, 0}}, {18, {4, 0}}, {18, {6, 0}}, {18, {3, 0}}, {18, {7, 1}},
                                        {20, {}}}));
    EXPECT_EQ(queue(), (std::vector<Words>{{2, 0x208, 0, 0, 0, 0, 1000}}));
    // Destroyed on the event thread, so it cannot vanish while a handler there is calling it.
    onEventThread([&] { lcd.reset(); });
}

TEST_F(DefaultKeypadApiTest, InModeOneAnAltPressOnlyHoldsAlt) {
    make();
    fire(down(256), up(256));  // a pending one-shot Shift
    keypad->keypadSetMode(1);
    // In this mode the Alt release sends status 0 at once, where the sequence table shows Alt
    // still pending after its release. Key 65 then gives its normal value 97, neither the shifted
    // 65 nor the alternate 0xE0; the mode change has also ended the pending Shift.
    fire(down(257), up(257), down(65));
    EXPECT_EQ(queue(), (std::vector<Words>{{2, 0x208, 256, 0, 0, 0x42, 1000},
                                           {2, 0x208, 0, 0, 0, 0, 1000},
                                           {2, 0x208, 257, 0, 0, 0x01, 1000},
                                           {2, 0x208, 257, 0, 0, 0, 1000},
                                           {2, 0x201, 97, 0, 0, 0x00410000, 1000}}));
}

TEST_F(DefaultKeypadApiTest, InTheHolsterOnlyEscapeAndTheThumbwheelPass) {
    require("HolsterApi");
    holster.emplace(findModuleInfo("HolsterApi").getOptionSet());
    // Set before the module exists, so every event below is handled in the holster.
    holster->inHolster = true;
    make();
    // Four events go in and two messages come out: key 65 and the injected character are dropped,
    // Escape and the roll get through.
    fire(down(27), down(65), CharEvent('x'), ThumbwheelRolledEvent(1));
    EXPECT_EQ(queue(), (std::vector<Words>{{2, 0x201, 27, 0, 0, 0x001B0000, 1000}, {2, 0x207, 1, 0, 0, 0, 1000}}));
}

TEST_F(DefaultKeypadApiTest, TranslationWarnings) {
    make();
    fire(down(90));  // no mapping: dropped
    EXPECT_EQ(log.count("Unknown key pressed: 90"), 1u);
    fire(down(257), down(81));  // falls back to 'q', no ALT mapping
    EXPECT_EQ(log.count("Key 81 has no ALT mapping"), 1u);
    std::vector<Words> words = queue();
    // An assertion, because the next line indexes the vector and must not run on a shorter one.
    // The first message is the 0x208 of the Alt press.
    ASSERT_EQ(words.size(), 2u);
    // 0x0051 is 81, the code of the key, and 0x0001 the held Alt: the fallback changes only the
    // value.
    EXPECT_EQ(words[1], (Words{2, 0x201, 'q', 0, 0, 0x00510001, 1000}));
}

TEST_F(DefaultKeypadApiTest, AHostCapsLockEventSwitchesTheHostOffWithTheHandhelds) {
    make();
    fire(down(257), up(257), down(256), up(256));  // Caps Lock on
    // Set by hand, as if the user had pressed the host's key; the event that follows reports this
    // state and must not toggle it.
    capsLock.on = true;
    fire(CapsLockEvent(true));
    EXPECT_TRUE(capsLock.on.load());
    // The double is still on when this event reports off, so it can only go off if the module
    // toggles it.
    fire(CapsLockEvent(false));
    EXPECT_FALSE(capsLock.on.load());
    std::vector<Words> words = queue();
    ASSERT_FALSE(words.empty());
    // Status 0 in the last message shows that the handheld's own Caps Lock went off along with the
    // host's.
    EXPECT_EQ(words.back(), (Words{2, 0x208, 0, 0, 0, 0, 1000}));
}

} // namespace tarnel::test
