// USB channels to a running tarnel program: the device-manager service
// tarnel-devmgr runs, the simulator runs the echo application with a device
// password and its cable plugged in, on an X server of the test's own, and
// a desktop Java program reaches the application through KOVUsbJni.
#include "platform/ChildProcess.h"
#include "platform/DeviceManager.h"
#include "platform/test/ScopedRuntimeDir.h"
#include "tarnel/src/simulator/test/RawClient.h"
#include "usbjni/test/JavaProgram.h"

#include "WaitFor.h"

#include <gtest/gtest.h>

#include "PrivateDisplay.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tarnel {
namespace {

namespace fs = std::filesystem;
using platform::ChildProcess;
using usbjni::test::JavaProgram;

// The device password's hash that the echo application sets.
const std::string kPasswordHash = "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3";

using test::waitFor;

bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class UsbEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::path(runtime_.root()) / "work";
        fs::create_directories(folder_ / "home");
        session_ = "usb" + std::to_string(::getpid());
        program_.environment = {"HOME=" + (folder_ / "home").string()};
        startFolder_ = fs::current_path();
    }
    void TearDown() override {
        if (simulator_) {
            test::RawClient client(runtime_.base(), "usb-test");
            client.send(runtime_.base() + "/server/" + session_, "Exit(9)");
            simulator_->wait();
        }
        stopService();
        fs::current_path(startFolder_);
    }

    void startService() {
        service_.emplace(ChildProcess::start({TARNEL_DEVMGR_PROGRAM}));
        ASSERT_TRUE(waitFor([&] { return fs::exists(runtime_.base() + "/devmgr"); })) << "no service";
    }
    void stopService() {
        if (service_) {
            ::kill(service_->pid(), SIGTERM);
            service_->wait();
            service_.reset();
        }
    }

    // Starts the service, and the simulator with the cable plugged in on an
    // X server of the test's own, and waits until the service lists it.
    void startAll() {
        display_.emplace("1024x768x24");
        ASSERT_NE(display_->get(), nullptr) << "no private X server";
        ASSERT_NO_FATAL_FAILURE(startService());
        ASSERT_NO_FATAL_FAILURE(startSimulator(*display_));
    }

    // Starts the simulator with the cable plugged in, and waits until the
    // service lists it with its PIN.
    void startSimulator(test::PrivateDisplay& display) {
        const fs::path config = folder_ / "run.conf";
        std::ofstream(config) << "<?xml version=\"1.0\"?>\n<tarnel-configuration>\n"
                              << "  <MainWindowSettings><x>0</x><y>0</y></MainWindowSettings>\n"
                              << "</tarnel-configuration>\n";
        ChildProcess::Options options;
        options.environment = ChildProcess::currentEnvironmentWith(
            {"HOME=" + (folder_ / "home").string(), "DISPLAY=" + display.name()});
        fs::current_path(folder_);
        simulator_.emplace(ChildProcess::start({TARNEL_PROGRAM, "/automate", "/session=" + session_,
                                                "/config=" + config.string(), "/comm-cable-connected",
                                                std::string("/app=") + TEST_APP_USB_PASSWORD_ECHO},
                                               options));
        std::optional<std::uint32_t>& pin = pin_;
        waitFor([&] {
            auto manager = platform::connectDeviceManager();
            std::vector<std::shared_ptr<platform::AttachedDevice>> devices;
            std::vector<std::pair<std::string, std::string>> properties;
            if (manager != nullptr && !manager->attachedDevices(devices).failed() && !devices.empty() &&
                !devices.front()->properties(properties).failed() && !properties.empty()) {
                pin = static_cast<std::uint32_t>(std::stoul(properties.front().second));
            }
            return pin.has_value();
        });
        ASSERT_TRUE(pin.has_value()) << "the simulator was not listed";
    }

    // Runs the Java program to its end; the lines it wrote.
    std::vector<std::string> runJava(const std::string& mode, const std::vector<std::string>& arguments = {}) {
        const std::string out = (folder_ / (mode + ".out")).string();
        EXPECT_EQ(program_.start(mode, out, arguments).wait(), 0);
        return JavaProgram::lines(out);
    }

    platform::test::ScopedRuntimeDir runtime_;
    fs::path folder_;
    fs::path startFolder_;
    std::string session_;
    JavaProgram program_;
    std::optional<test::PrivateDisplay> display_;
    std::optional<ChildProcess> service_;
    std::optional<ChildProcess> simulator_;
    std::optional<std::uint32_t> pin_;
};

TEST_F(UsbEndToEnd, TheRightAnswerOpensTheEchoChannelAndPacketsComeBackIntact) {
    ASSERT_NO_FATAL_FAILURE(startAll());
    const auto pinText = std::to_string(static_cast<std::int32_t>(*pin_));
    EXPECT_EQ(runJava("echo", {kPasswordHash, "40"}),
              (std::vector<std::string>{"devices 1", "pin " + pinText, "open true", "intact 40"}));
}

TEST_F(UsbEndToEnd, AWrongAnswerAndThenNoneFailsTheOpen) {
    ASSERT_NO_FATAL_FAILURE(startAll());
    const std::vector<std::string> lines = runJava("wrong", {kPasswordHash});
    EXPECT_TRUE(contains(lines, "exception: Error attaching to device: openChannel")) << ::testing::PrintToString(lines);
}

TEST_F(UsbEndToEnd, UnpluggingTheCableFromTheMenuEndsTheJavaProgramsConnection) {
    ASSERT_NO_FATAL_FAILURE(startAll());
    const std::string out = (folder_ / "unplug.out").string();
    ChildProcess java = program_.start("unplug", out, {kPasswordHash});
    ASSERT_TRUE(waitFor([&] { return contains(JavaProgram::lines(out), "ready"); }))
        << ::testing::PrintToString(JavaProgram::lines(out));
    // Device > USB Connected, through the menu's keys.
    ASSERT_TRUE(display_->focusTopLevel());
    display_->key(XK_Alt_L, true);
    display_->tap(XK_d);
    display_->key(XK_Alt_L, false);
    display_->tap(XK_u);
    EXPECT_EQ(java.wait(), 0);
    const std::vector<std::string> lines = JavaProgram::lines(out);
    EXPECT_TRUE(contains(lines, "intact 1")) << ::testing::PrintToString(lines);
    EXPECT_TRUE(contains(lines, "exception: Device connection closed.")) << ::testing::PrintToString(lines);
}

TEST_F(UsbEndToEnd, WithoutTheServiceTheProgramFindsNoDeviceAndOpensNothing) {
    EXPECT_EQ(runJava("list-open"), (std::vector<std::string>{"devices 0", "open false"}));
}

} // namespace
} // namespace tarnel
