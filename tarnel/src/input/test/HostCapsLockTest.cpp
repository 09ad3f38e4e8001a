// The host's Caps Lock on the X display: switched through the keypad's
// calls and read back over a connection of the test's own, as any other
// client of the display sees it.
#include "input/HostKeyboard.h"

#include "platform/HostCapsLock.h"

#include <gtest/gtest.h>

// After the test library: the X headers define macros (None, Bool) that
// clash with its names.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace tarnel {
namespace {

class HostCapsLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!platform::HostCapsLock::isAvailable()) {
            GTEST_SKIP() << "no X display with the keyboard extension";
        }
        display_ = XOpenDisplay(nullptr);
        ASSERT_NE(display_, nullptr);
    }
    void TearDown() override {
        if (display_ != nullptr) {
            platform::HostCapsLock::set(false);
            XCloseDisplay(display_);
        }
    }

    // The Lock modifier as the display reports it to another client.
    bool displaySaysOn() {
        XkbStateRec state{};
        EXPECT_EQ(XkbGetState(display_, XkbUseCoreKbd, &state), Success);
        return (state.locked_mods & LockMask) != 0;
    }

    Display* display_ = nullptr;
};

TEST_F(HostCapsLockTest, SwitchingFollowsTheDisplay) {
    for (bool on : {true, true, false, false, true}) {
        setHostCapsLock(on);
        EXPECT_EQ(displaySaysOn(), on);
        EXPECT_EQ(getHostCapsLock(), on);
    }
}

TEST_F(HostCapsLockTest, AChangeMadeByAnotherClientIsRead) {
    setHostCapsLock(false);
    XkbLockModifiers(display_, XkbUseCoreKbd, LockMask, LockMask);
    XSync(display_, False);
    EXPECT_TRUE(getHostCapsLock());
    setHostCapsLock(false);
    EXPECT_FALSE(displaySaysOn());
}

} // namespace
} // namespace tarnel
