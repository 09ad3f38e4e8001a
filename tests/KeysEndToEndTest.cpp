// Device keys through the real tarnel program: key events sent by remote
// control (a client of plain sockets) reach the keypad, which posts them to
// the recording handheld library; the file it writes holds every message
// the application received, one line of seven words each.
#include "RecordingSession.h"

// After the test library: the X headers define macros (None, Bool) that
// clash with its names.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace tarnel::test {
namespace {

// Words 0 to 5 of a message (word 6, the ticks, varies).
using Words = std::array<std::uint32_t, 6>;

class KeysEndToEndTest : public RecordingSession {
protected:
    void SetUp() override { startSession("keys", "zephra-colour"); }

    // Waits (generously) until `count` keypad messages (device 2) are
    // recorded.
    std::vector<Words> waitForMessages(std::size_t count) {
        std::vector<Words> messages;
        for (const Message& m : waitForRecorded(count, 2)) {
            messages.push_back({m[0], m[1], m[2], m[3], m[4], m[5]});
        }
        return messages;
    }
};

TEST_F(KeysEndToEndTest, RemoteKeyEventsReachTheApplicationInOrder) {
    for (const char* command : {"KeyDownEvent(A)", "KeyUpEvent(A)", "CharEvent(x)", "ThumbwheelRolledEvent(2)",
                                "ThumbwheelDownEvent", "KeyDownEvent(THUMBWHEEL)"}) {
        ASSERT_TRUE(send(command)) << command;
    }
    const std::vector<Words> expected{
        {2, 0x201, 'a', 0, 0, 0x00410000},
        {2, 0x203, 'a', 0, 0, 0x00410000},
        {2, 0x201, 'x', 0, 0, 0},
        {2, 0x203, 'x', 0, 0, 0},
        {2, 0x207, 2, 0, 0, 0},
        {2, 0x204, 0, 0, 0, 0x01040000},
        {2, 0x204, 0, 0, 0, 0x01040000},
    };
    EXPECT_EQ(waitForMessages(expected.size()), expected);
}

TEST_F(KeysEndToEndTest, AKeyEventWithoutItsKeyIsRefusedAndRecordsNothing) {
    std::optional<std::string> notice = reply("KeyDownEvent");
    ASSERT_TRUE(notice.has_value());
    EXPECT_NE(notice->find("Insufficient arguments"), std::string::npos) << *notice;
    // A later key arrives; nothing came before it.
    ASSERT_TRUE(send("CharEvent(z)"));
    EXPECT_EQ(waitForMessages(2), (std::vector<Words>{{2, 0x201, 'z', 0, 0, 0}, {2, 0x203, 'z', 0, 0, 0}}));
}

// The host's Caps Lock follows the handheld's: a key status with Caps Lock
// off switches it off on the display.
TEST_F(KeysEndToEndTest, AKeyStatusWithCapsLockOffSwitchesTheHostsOff) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        GTEST_SKIP() << "no X display";
    }
    auto capsLockOn = [display] {
        XkbStateRec state{};
        XkbGetState(display, XkbUseCoreKbd, &state);
        return (state.locked_mods & LockMask) != 0;
    };
    XkbLockModifiers(display, XkbUseCoreKbd, LockMask, LockMask);
    XSync(display, False);
    ASSERT_TRUE(capsLockOn());
    ASSERT_TRUE(send("KeyDownEvent(LEFT_SHIFT)"));
    EXPECT_EQ(waitForMessages(1), (std::vector<Words>{{2, 0x208, 256, 0, 0, 0x42}}));
    EXPECT_FALSE(capsLockOn());
    XkbLockModifiers(display, XkbUseCoreKbd, LockMask, 0);
    XCloseDisplay(display);
}

} // namespace
} // namespace tarnel::test
