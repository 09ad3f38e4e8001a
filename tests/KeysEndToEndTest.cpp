// Device keys through the real tarnel program: key events sent by remote
// control (a client of plain sockets) reach the keypad, which posts them to
// the recording handheld library; the file it writes holds every message
// the application received, one line of seven words each.
#include "platform/ChildProcess.h"
#include "platform/test/ScopedRuntimeDir.h"
#include "tarnel/src/simulator/test/RawClient.h"

#include <gtest/gtest.h>

// After the test library: the X headers define macros (None, Bool) that
// clash with its names.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tarnel {
namespace {

namespace fs = std::filesystem;
using platform::ChildProcess;
// Words 0 to 5 of a message (word 6, the ticks, varies).
using Words = std::array<std::uint32_t, 6>;

class KeysEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::path(dir_.root()) / "work";
        fs::create_directories(folder_);
        fs::current_path(folder_);
        record_ = (folder_ / "messages.txt").string();
        ::setenv("TARNEL_TEST_RECORD", record_.c_str(), 1);
        session_ = "keys" + std::to_string(::getpid());
        child_.emplace(ChildProcess::start({TARNEL_PROGRAM, "/automate", "/session=" + session_,
                                            "/handheld=zephra-colour", std::string("/app=") + TEST_APP_RECORD}));
        server_ = dir_.base() + "/server/" + session_;
        for (int i = 0; i < 1200 && !fs::exists(server_); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_TRUE(fs::exists(server_)) << "the simulator made no command slot";
        client_.emplace(dir_.base(), "keys");
        ASSERT_TRUE(client_->listen(server_));
        // The application has asked for key-ups once its file exists.
        for (int i = 0; i < 1200 && !fs::exists(record_); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_TRUE(fs::exists(record_)) << "the recording application did not start";
    }
    void TearDown() override {
        ::unsetenv("TARNEL_TEST_RECORD");
        if (child_ && client_) {
            client_->send(server_, "Exit(0)");
            child_->wait();
        }
    }

    // The keypad's messages (device 2) recorded so far.
    std::vector<Words> keypadMessages() {
        std::vector<Words> messages;
        std::ifstream in(record_);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::array<std::uint32_t, 7> all{};
            for (auto& word : all) {
                words >> word;
            }
            if (words && all[0] == 2) {
                messages.push_back({all[0], all[1], all[2], all[3], all[4], all[5]});
            }
        }
        return messages;
    }
    // Waits (generously) until `count` keypad messages are recorded.
    std::vector<Words> waitForMessages(std::size_t count) {
        for (int i = 0; i < 1200 && keypadMessages().size() < count; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return keypadMessages();
    }
    std::optional<std::string> reply(const std::string& command) {
        EXPECT_TRUE(client_->send(server_, command));
        return client_->receive();
    }

    platform::test::ScopedRuntimeDir dir_;
    fs::path folder_;
    std::string record_;
    std::string session_;
    std::string server_;
    std::optional<ChildProcess> child_;
    std::optional<test::RawClient> client_;
};

TEST_F(KeysEndToEndTest, RemoteKeyEventsReachTheApplicationInOrder) {
    for (const char* command : {"KeyDownEvent(A)", "KeyUpEvent(A)", "CharEvent(x)", "ThumbwheelRolledEvent(2)",
                                "ThumbwheelDownEvent", "KeyDownEvent(THUMBWHEEL)"}) {
        ASSERT_TRUE(client_->send(server_, command)) << command;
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
    ASSERT_TRUE(client_->send(server_, "CharEvent(z)"));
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
    ASSERT_TRUE(client_->send(server_, "KeyDownEvent(LEFT_SHIFT)"));
    EXPECT_EQ(waitForMessages(1), (std::vector<Words>{{2, 0x208, 256, 0, 0, 0x42}}));
    EXPECT_FALSE(capsLockOn());
    XkbLockModifiers(display, XkbUseCoreKbd, LockMask, 0);
    XCloseDisplay(display);
}

} // namespace
} // namespace tarnel
