// The real tarnel program driven through its remote-control slot: by a
// client of plain sockets, and by the client library TarnelController,
// which finds the simulator by its session name.
#include "controller/TarnelController.h"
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

// The simulator started as the run command starts it: with the stand-in
// application that waits until the simulator ends.
class SimulatorProcess : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::path(dir_.root()) / "work";
        fs::create_directories(folder_ / "home");
        fs::current_path(folder_);
        session_ = "remote" + std::to_string(::getpid());
        ChildProcess::Options options;
        options.environment = ChildProcess::currentEnvironmentWith({"HOME=" + (folder_ / "home").string()});
        child_.emplace(ChildProcess::start({TARNEL_PROGRAM, "/automate", "/session=" + session_,
                                            std::string("/app=") + TEST_APP_WAIT},
                                           options));
        server_ = dir_.base() + "/server/" + session_;
    }
    // The exit code of the simulator, which has been told to end.
    int exitCode() {
        ended_ = true;
        return child_->wait();
    }

    platform::test::ScopedRuntimeDir dir_;
    fs::path folder_;
    std::string session_;
    std::string server_;
    std::optional<ChildProcess> child_;
    bool ended_ = false;
};

class RunningSimulator : public SimulatorProcess {
protected:
    void SetUp() override {
        SimulatorProcess::SetUp();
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
        return exitCode();
    }
    std::optional<std::string> reply(const std::string& command) {
        EXPECT_TRUE(client_->send(server_, command));
        return client_->receive();
    }

    std::optional<test::RawClient> client_;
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

TEST_F(RunningSimulator, ExitWithAnUnreadableCodeIsAnsweredAndDoesNotEnd) {
    EXPECT_EQ(reply("Exit(abc)"), "Controller: Bad serialization: Bad argument (abc)");
    EXPECT_EQ(reply("Foo"), "Controller: Unknown command") << "still serving";
    EXPECT_EQ(exitWith("Exit(4)"), 4);
}

// The client library, as another program uses it.
class ControlledSimulator : public SimulatorProcess {
protected:
    void TearDown() override {
        if (child_ && !ended_ && controller::SendCommand("Exit(9)"))
            child_->wait();
        controller::Disconnect();
    }
};

TEST_F(ControlledSimulator, TheClientLibraryFindsTheSimulatorBySessionNameAndEndsIt) {
    // Connect waits for the simulator to make its slot.
    controller::SetTimeout(30);
    ASSERT_TRUE(controller::Connect(session_)) << TarnelGetLastError();
    // Registers the library's reply slot before the first command.
    EXPECT_FALSE(controller::HasResponse());
    ASSERT_TRUE(controller::SendCommand("NoSuchCommand(1)")) << TarnelGetLastError();
    std::string reply;
    ASSERT_TRUE(controller::GetResponse(reply)) << TarnelGetLastError();
    EXPECT_EQ(reply, "Controller: Unknown command");
    ASSERT_TRUE(controller::SendCommand("Exit(3)")) << TarnelGetLastError();
    ASSERT_TRUE(controller::GetResponse(reply)) << TarnelGetLastError();
    EXPECT_EQ(reply, "System: exit");
    EXPECT_EQ(exitCode(), 3);
}

} // namespace
} // namespace tarnel
