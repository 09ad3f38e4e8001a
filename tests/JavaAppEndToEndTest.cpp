// Java applications inside the real tarnel program, on an X server of the
// test's own (JavaAppSession): a Java thread waiting for device events
// (net.kov.vm.DeviceEvents.waitFor) receives the keypad messages that remote
// control, the skin's pictured keys and the PC keyboard produce, in order.
#include <gtest/gtest.h>

// After the test library: the X headers define macros that clash with its names.
#include "JavaAppSession.h"

#include <X11/keysym.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tarnel::test {
namespace {

// The program's keypad lines ("keypad <event> <key> <character>") but
// those that start with `left`.
std::vector<std::string> keypadLines(const JavaAppSession& app, const std::string& left = "") {
    std::vector<std::string> keys;
    for (const std::string& line : app.programLines()) {
        if (line.rfind("keypad ", 0) == 0 && (left.empty() || line.rfind(left, 0) != 0)) keys.push_back(line);
    }
    return keys;
}

// Waits until a keypad line starts with `prefix` (within `limit`).
bool waitForKeypad(const JavaAppSession& app, const std::string& prefix,
                   std::chrono::seconds limit = std::chrono::seconds(90)) {
    return waitFor([&] { return keypadLines(app).size() > keypadLines(app, prefix).size(); }, limit);
}

TEST(JavaAppEndToEnd, AJavaThreadWaitingForDeviceEventsReceivesTheKeysInOrder) {
    JavaAppSession app;
    ASSERT_TRUE(app.start(DEVICE_KEYS_APP));
    ASSERT_TRUE(app.waitForLine("waiting for keys")) << app.errors();
    for (const char* command : {"CharEvent(a)", "KeyDownEvent(ENTER)", "ThumbwheelRolledEvent(2)"}) {
        ASSERT_TRUE(app.remote(command)) << command;
    }
    ASSERT_TRUE(waitForKeypad(app, "keypad 519 ")) << app.errors();
    app.click(app.keyCentre("Q"));
    ASSERT_TRUE(waitForKeypad(app, "keypad 513 113 ")) << app.errors();
    // Typed keys reach the device once its window has the focus: a Space
    // at a time until one arrives.
    const std::string space = "keypad 513 32 ";
    ASSERT_TRUE(app.focus());
    bool typed = false;
    for (int attempt = 0; attempt < 40 && !typed; ++attempt) {
        app.type(XK_space);
        typed = waitForKeypad(app, space, std::chrono::seconds(1));
    }
    ASSERT_TRUE(typed) << "typed keys do not reach the program\n" << app.errors();
    app.type(XK_w);
    ASSERT_TRUE(waitForKeypad(app, "keypad 513 119 ")) << app.errors();

    // Key-ups of character keys are not delivered; Enter arrives as key 10.
    const std::vector<std::string> expected = {"keypad 513 97 0", "keypad 513 10 10", "keypad 519 2 0",
                                               "keypad 513 113 81", "keypad 513 119 87"};
    EXPECT_EQ(keypadLines(app, space), expected) << app.errors();
    // The program still waits, its LCD area on the screen.
    const Picture lcd = app.lcdPicture();
    EXPECT_EQ(lcd.width, 320);
    EXPECT_EQ(lcd.height, 240);
    EXPECT_EQ(app.exit(0), 0);
}

} // namespace
} // namespace tarnel::test
