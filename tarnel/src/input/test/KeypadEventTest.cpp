/*
 * Checks how key events are created from text, delivered to handlers, cloned and made from
 * characters, and how key descriptions and the host's Caps Lock switch behave. The delivery tests
 * connect handlers at several levels of the event classes, let them append to one list and compare
 * its order. Key names come from a test environment that defines them before the first test runs.
 * The remote keyboard test takes the longer path, from packets on a fake USB device to events
 * delivered while the kernel's shell is pumped. Process-wide settings changed on the way, such as
 * the Caps Lock key, are put back by the test that changed them.
 */
#include "input/HostKeyboard.h"
#include "input/KeypadEvent.h"
#include "input/KeystrokeInjector.h"
#include "input/MagicKeyEvent.h"
#include "input/ThumbwheelEvent.h"

#include "kernel/test/EventTextCases.h"
#include "kernel/test/KernelTestSupport.h"

#include "module/OptionSet.h"
#include "platform/test/FakeDeviceManager.h"
#include "module/Enumeration.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnel {
namespace {

using test::EventTextCase;
using test::EventTextTest;

// Registered below as a global environment: GoogleTest calls SetUp once before the first test and
// deletes the object itself, so the bare `new` needs no matching delete.
class KeyNames : public ::testing::Environment {
public:
    // Names defined here change what other tests see: NOSUCHKEY and code 999 have to stay
    // undefined, since their cases expect the lookup to fail.
    void SetUp() override {
        Enumeration::defineMember("KeyType", "ESCAPE", 27);
        Enumeration::defineMember("KeyType", "THUMBWHEEL", 262);
    }
};
::testing::Environment* const keyNames = ::testing::AddGlobalTestEnvironment(new KeyNames);

// Each result is the class name, then the event's own text. Class names match in any case, blanks
// around an argument are dropped, and surplus arguments are ignored, as in ThumbwheelUpEvent(7).
// The two wheel press events print the plain Event(). The last four rows are classes that text
// cannot create, although handlers can connect to KeypadEvent, KeyEvent and ThumbwheelEvent.
const EventTextCase kCases[] = {
    {"KeyDownEvent(THUMBWHEEL)", "KeyDownEvent: KeyDownEvent(THUMBWHEEL)"},
    {"keyupevent( ESCAPE )", "KeyUpEvent: KeyUpEvent(ESCAPE)"},
    {"KeyDownEvent(ESCAPE and more)", "error: The enumeration Key::KeyType has no member named ESCAPE and more"},
    {"KeyDownEvent", "error: Bad serialization (Insufficient arguments)"},
    {"KeyDownEvent()", "error: Bad serialization (Insufficient arguments)"},
    {"KeyUpEvent(NOSUCHKEY)", "error: The enumeration Key::KeyType has no member named NOSUCHKEY"},
    {"CharEvent(x)", "CharEvent: CharEvent(x)"},
    {"CharEvent(  b)", "CharEvent: CharEvent(b)"},
    {"CharEvent()", "error: Bad serialization (Insufficient arguments)"},
    {"ThumbwheelDownEvent", "ThumbwheelDownEvent: Event()"},
    {"ThumbwheelUpEvent()", "ThumbwheelUpEvent: Event()"},
    {"ThumbwheelUpEvent(7)", "ThumbwheelUpEvent: Event()"},
    {"ThumbwheelRolledEvent(2)", "ThumbwheelRolledEvent: ThumbwheelRolledEvent(2)"},
    {"ThumbwheelRolledEvent(-3)", "ThumbwheelRolledEvent: ThumbwheelRolledEvent(-3)"},
    {"ThumbwheelRolledEvent(up)", "error: Bad serialization: Bad argument (up)"},
    {"ThumbwheelRolledEvent", "error: Bad serialization (Insufficient arguments)"},
    {"KeypadEvent", "error: Allocator had no class named KeypadEvent registered"},
    {"KeyEvent(ESCAPE)", "error: Allocator had no class named KeyEvent registered"},
    {"CapsLockEvent", "error: Allocator had no class named CapsLockEvent registered"},
    {"ThumbwheelEvent", "error: Allocator had no class named ThumbwheelEvent registered"},
};

TEST_P(EventTextTest, KeyEventsFromText) {
    EXPECT_EQ(test::describeCreation(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Keypad, EventTextTest, ::testing::ValuesIn(kCases));

// An event reaches the handlers of its own class first, then those of each base up to Event.
// Handlers are connected in the opposite direction, base first, so the expected order cannot come
// from the order of connecting.
TEST(KeypadEventTest, KeyEventsReachHandlersUpTheirClassChain) {
    test::KernelServices kernel;
    std::vector<std::string> heard;
    // Declared after the list and the kernel, so the handlers are disconnected before either is
    // destroyed.
    std::vector<boost::signals2::scoped_connection> connections;
    connections.emplace_back(Event::connect([&](const Event&) { heard.push_back("Event"); }, 50));
    connections.emplace_back(KeypadEvent::connect(
        [&](const KeypadEvent& e) { heard.push_back("Keypad " + std::to_string(e.getKey().code)); }, 50));
    connections.emplace_back(KeyEvent::connect([&](const KeyEvent&) { heard.push_back("Key"); }, 50));
    connections.emplace_back(KeyDownEvent::connect([&](const KeyDownEvent&) { heard.push_back("KeyDown"); }, 50));
    connections.emplace_back(ThumbwheelEvent::connect([&](const ThumbwheelEvent&) { heard.push_back("Wheel"); }, 50));
    connections.emplace_back(ThumbwheelRolledEvent::connect(
        [&](const ThumbwheelRolledEvent& e) { heard.push_back("Rolled " + std::to_string(e.amount)); }, 50));

    KeyDownEvent(Key{27, 0}).dispatch();
    EXPECT_EQ(heard, (std::vector<std::string>{"KeyDown", "Key", "Keypad 27", "Event"}));
    heard.clear();
    // Rolling carries the wheel's key code, 262, although the event is built from the amount
    // alone.
    ThumbwheelRolledEvent(-2).dispatch();
    EXPECT_EQ(heard, (std::vector<std::string>{"Rolled -2", "Wheel", "Keypad 262", "Event"}));
    heard.clear();
    // A character has no device key: getKey() gives code 0, and the KeyEvent handlers are passed
    // over.
    CharEvent('a').dispatch();
    EXPECT_EQ(heard, (std::vector<std::string>{"Keypad 0", "Event"}));
}

TEST(KeypadEventTest, TheThumbwheelKeyReachesOnlyThumbwheelHandlers) {
    test::KernelServices kernel;
    std::vector<std::string> heard;
    std::vector<boost::signals2::scoped_connection> connections;
    connections.emplace_back(Event::connect([&](const Event&) { heard.push_back("Event"); }, 50));
    connections.emplace_back(KeypadEvent::connect(
        [&](const KeypadEvent& e) { heard.push_back("Keypad " + std::to_string(e.getKey().code)); }, 50));
    connections.emplace_back(KeyEvent::connect([&](const KeyEvent&) { heard.push_back("Key"); }, 50));
    connections.emplace_back(KeyDownEvent::connect([&](const KeyDownEvent&) { heard.push_back("KeyDown"); }, 50));
    connections.emplace_back(KeyUpEvent::connect([&](const KeyUpEvent&) { heard.push_back("KeyUp"); }, 50));
    connections.emplace_back(ThumbwheelEvent::connect([&](const ThumbwheelEvent&) { heard.push_back("Wheel"); }, 50));
    connections.emplace_back(
        ThumbwheelDownEvent::connect([&](const ThumbwheelDownEvent&) { heard.push_back("WheelDown"); }, 50));
    connections.emplace_back(
        ThumbwheelUpEvent::connect([&](const ThumbwheelUpEvent&) { heard.push_back("WheelUp"); }, 50));

    // A plain key event with the wheel's code, 262, is delivered as a wheel event instead. Neither
    // the KeyDown nor the Key handler hears it, so code that wants the wheel must connect to the
    // thumbwheel classes.
    KeyDownEvent(Key{262, 0}).dispatch();
    EXPECT_EQ(heard, (std::vector<std::string>{"WheelDown", "Wheel", "Keypad 262", "Event"}));
    heard.clear();
    // The extra bits play no part in the choice; the code alone makes it a wheel event.
    KeyUpEvent(Key{262, 0x42}).dispatch();
    EXPECT_EQ(heard, (std::vector<std::string>{"WheelUp", "Wheel", "Keypad 262", "Event"}));
    heard.clear();
    // The neighbouring code 261 is an ordinary key and takes the usual chain.
    KeyUpEvent(Key{261, 0}).dispatch();
    EXPECT_EQ(heard, (std::vector<std::string>{"KeyUp", "Key", "Keypad 261", "Event"}));
}

TEST(KeypadEventTest, MagicKeyEventsAreNoKeypadEvents) {
    test::KernelServices kernel;
    std::vector<std::string> heard;
    std::vector<boost::signals2::scoped_connection> connections;
    connections.emplace_back(Event::connect([&](const Event&) { heard.push_back("Event"); }, 50));
    connections.emplace_back(KeypadEvent::connect([&](const KeypadEvent&) { heard.push_back("Keypad"); }, 50));
    connections.emplace_back(MagicKeyEvent::connect(
        [&](const MagicKeyEvent& e) { heard.push_back("Magic " + std::to_string(e.key)); }, 50));
    // The Keypad handler stays silent: the chain goes from MagicKeyEvent to Event without passing
    // KeypadEvent.
    MagicKeyEvent(8).dispatch();
    EXPECT_EQ(heard, (std::vector<std::string>{"Magic 8", "Event"}));
}

TEST(KeypadEventTest, KeysFromCharacters) {
    struct Case {
        char character;
        std::uint32_t extraBits;
        Key key;
    };
    // Letters of either case give the capital's code, so 'z' becomes 90. Other characters up to
    // 0x7f keep their own code. Bytes above that have no key and give code 0, yet the extra bits
    // are kept: 0x80 with 7 gives {0, 7}.
    const Case cases[] = {
        {'z', 0, {90, 0}},   {'Z', 0, {90, 0}}, {'a', 0x181, {65, 0x181}}, {'1', 0, {49, 0}},
        {'\x7f', 0, {127, 0}}, {'\t', 0, {9, 0}}, {'\xe9', 0, {0, 0}},       {'\x80', 7, {0, 7}},
    };
    for (const Case& c : cases) {
        // Going through unsigned char makes a failure print 233 for 0xe9, where a signed char
        // would print -23.
        EXPECT_EQ(Key::fromCharacter(c.character, c.extraBits), c.key) << int(static_cast<unsigned char>(c.character));
    }
}

TEST(KeypadEventTest, DescriptionsComeBeforeMemberNames) {
    keyDescriptions()[27] = "Back";
    EXPECT_EQ(describeKey(Key{27, 0}), "Back");
    EXPECT_EQ(describeKey(Key{262, 0}), "THUMBWHEEL");
    // With neither a description nor a member name there is nothing to show, and the lookup
    // throws.
    EXPECT_THROW(describeKey(Key{999, 0}), BadEnumerationMemberException);
    // The table is shared by the whole process. Removing the entry restores the member name here
    // and keeps "Back" out of later tests.
    keyDescriptions().erase(27);
    EXPECT_EQ(describeKey(Key{27, 0}), "ESCAPE");
}

// A host Caps Lock key that counts its presses.
class CountingCapsLockKey : public HostCapsLockKey {
public:
    bool isOn() override { return on; }
    void toggle() override {
        // Flips the state as a real key would, so a needless press would show both in `on` and in
        // the count.
        on = !on;
        ++presses;
    }
    bool on = false;
    int presses = 0;
};

// setHostCapsLock compares the wanted state with isOn() and presses only when they differ. The
// four calls off, on, on, off therefore leave the count at 0, 1, 1 and 2.
TEST(KeypadEventTest, TheHostCapsLockKeyIsPressedOnlyForAChange) {
    CountingCapsLockKey key;
    setHostCapsLockKey(&key);
    setHostCapsLock(false);
    EXPECT_EQ(key.presses, 0);
    setHostCapsLock(true);
    EXPECT_TRUE(getHostCapsLock());
    setHostCapsLock(true);
    EXPECT_EQ(key.presses, 1);
    setHostCapsLock(false);
    EXPECT_FALSE(key.on);
    EXPECT_EQ(key.presses, 2);
    // The key is a local object and the registration is a bare pointer, so it is withdrawn before
    // the key goes out of scope.
    setHostCapsLockKey(nullptr);
}

// The keys of a handheld attached over USB are fired as key events, which
// reach the handlers on the thread that delivers events.
TEST(KeypadEventTest, TheRemoteKeyboardFiresItsKeys) {
    test::KernelServices kernel;
    auto manager = std::make_shared<platform::test::FakeDeviceManager>();
    auto handheld = std::make_shared<platform::test::FakeDevice>("handheld");
    manager->attach(handheld);
    platform::setDeviceManagerConnector([manager] { return manager; });
    std::vector<std::string> heard;
    std::vector<boost::signals2::scoped_connection> connections;
    connections.emplace_back(KeyDownEvent::connect(
        [&](const KeyDownEvent& e) { heard.push_back("down " + std::to_string(e.getKey().code)); }, 50));
    connections.emplace_back(KeyUpEvent::connect(
        [&](const KeyUpEvent& e) { heard.push_back("up " + std::to_string(e.getKey().code)); }, 50));
    connections.emplace_back(ThumbwheelRolledEvent::connect(
        [&](const ThumbwheelRolledEvent& e) { heard.push_back("roll " + std::to_string(e.amount)); }, 50));
    connections.emplace_back(ThumbwheelDownEvent::connect([&](const ThumbwheelDownEvent&) { heard.push_back("wheel"); }, 50));
    {
        OptionSet options("KeystrokeInjector");
        KeystrokeInjector injector(options);
        // The channel is opened some time after construction, so packets are sent only once it is
        // there.
        ASSERT_TRUE(test::waitUntil([&] { return !handheld->openedChannels().empty(); }));
        EXPECT_EQ(handheld->openedChannels(), (std::vector<std::string>{"KOV_UsbKeyCtrl"}));
        // For key 0x71, 'q', a second byte of 1 is a press and 0 a release, both reported under
        // the capital's code 81. The packet {2, 1} rolls the wheel by -1 and {4, 1} presses it.
        for (const auto& packet : std::vector<std::vector<std::uint8_t>>{{0x71, 1}, {0x71, 0}, {2, 1}, {4, 1}}) {
            handheld->send(packet);
        }
    }
    platform::setDeviceManagerConnector({});
    // The injector is already gone here. The events it fired are still delivered, because they
    // wait until the shell is pumped.
    ASSERT_TRUE(kernel.shell.pumpUntil([&] { return heard.size() == 4; }));
    EXPECT_EQ(heard, (std::vector<std::string>{"down 81", "up 81", "roll -1", "wheel"}));
}

TEST(KeypadEventTest, ClonesKeepTheirPayload) {
    KeyUpEvent up(Key{65, 0x42});
    auto copy = up.clone();
    auto* typed = dynamic_cast<KeyUpEvent*>(copy.get());
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->getKey(), (Key{65, 0x42}));
    // A clone keeps the serial of its source and does not draw a new one. The cast above shows
    // that it keeps the full class too.
    EXPECT_EQ(typed->serial, up.serial);
    EXPECT_TRUE(CapsLockEvent(true).capsLockOn);
}

} // namespace
} // namespace tarnel
