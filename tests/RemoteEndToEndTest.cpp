// The real tarnel program driven through its remote-control slot by a client
// of plain sockets.
#include "platform/ChildProcess.h"
#include "platform/test/ScopedRuntimeDir.h"
#include "tarnel/src/simulator/test/RawClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <unistd.h>

namespace tarnel {
namespace {

namespace fs = std::filesystem;
using platform::ChildProcess;

class RunningSimulator : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::path(dir_.root()) / "work";
        fs::create_directories(folder_);
        fs::current_path(folder_);
        session_ = "remote" + std::to_string(::getpid());
        child_.emplace(ChildProcess::start({TARNEL_PROGRAM, "/automate", "/session=" + session_,
                                            std::string("/app=") + TEST_APP_WAIT}));
        server_ = dir_.base() + "/server/" + session_;
        for (int i = 0; i < 600 && !fs::exists(server_); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(fs::exists(server_)) << "the simulator made no command slot";
        client_.emplace(dir_.base(), "e2e");
        ASSERT_TRUE(client_->listen(server_));
    }
    void TearDown() override {
        if (child_ && !ended_) {
            client_->send(server_, "Exit(9)");
            child_->wait();
        }
    }
    int exitWith(const std::string& command) {
        EXPECT_TRUE(client_->send(server_, command));
        ended_ = true;
        return child_->wait();
    }
    std::optional<std::string> reply(const std::string& command) {
        EXPECT_TRUE(client_->send(server_, command));
        return client_->receive();
    }

    platform::test::ScopedRuntimeDir dir_;
    fs::path folder_;
    std::string session_;
    std::string server_;
    std::optional<ChildProcess> child_;
    std::optional<test::RawClient> client_;
    bool ended_ = false;
};

TEST_F(RunningSimulator, AnswersCommandsAndEndsWithTheLowByteOfTheExitCode) {
    // An event raised by class name gets no notice: the next reply is the
    // one of the unknown command after it.
    ASSERT_TRUE(client_->send(server_, "BatteryLevelEvent(50)"));
    EXPECT_EQ(reply("Foo"), "Controller: Unknown command");
    EXPECT_EQ(reply("(1)"), "Controller: Syntax error");
    ASSERT_TRUE(client_->send(server_, "ShowWindow(false)"));
    ASSERT_TRUE(client_->send(server_, "ShowWindow"));
    ASSERT_TRUE(client_->sendBytes(server_, std::string(1025, 'x')));
    EXPECT_EQ(reply("Foo"), "Controller: Unknown command");
    EXPECT_EQ(exitWith("Exit(257)"), 1);
}

TEST_F(RunningSimulator, KeyEventsNamingADeviceKeyAreFiredWithoutANotice) {
    // The key names come from the data archive's definitions; an unknown
    // name is answered with an error notice instead.
    ASSERT_TRUE(client_->send(server_, "KeyDownEvent(ESCAPE)"));
    ASSERT_TRUE(client_->send(server_, "KeyUpEvent(ESCAPE)"));
    EXPECT_EQ(reply("Foo"), "Controller: Unknown command");
    std::optional<std::string> notice = reply("KeyDownEvent(NO_SUCH_KEY)");
    ASSERT_TRUE(notice.has_value());
    EXPECT_NE(*notice, "Controller: Unknown command");
}

TEST_F(RunningSimulator, ExitWithoutACodeEndsWithZero) {
    EXPECT_EQ(exitWith("Exit"), 0);
}

} // namespace
} // namespace tarnel
