// USB channels to a running tarnel program: the device-manager service
// tarnel-devmgr runs, the simulator runs the echo application with a device
// password and its cable plugged in, on an X server of the test's own, and
// a desktop client reaches the application: a client over the device
// manager's client unit, and a Java program through KOVUsbJni.
#include "platform/ChildProcess.h"
#include "platform/DeviceManager.h"
#include "platform/test/ScopedRuntimeDir.h"
#include "tarnel/src/simulator/test/RawClient.h"
#include "usbjni/test/JavaProgram.h"

#include "WaitFor.h"

#include <gtest/gtest.h>

#include "PrivateDisplay.h"

#include <cryptopp/sha.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <mutex>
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

using test::endWithin;
using test::waitFor;

// How long a child that was told to end may take.
constexpr std::chrono::seconds kEndLimit{30};

// The 20 bytes of kPasswordHash.
std::array<std::uint8_t, 20> passwordHash() {
    std::array<std::uint8_t, 20> hash{};
    for (std::size_t i = 0; i < hash.size(); ++i) {
        hash[i] = static_cast<std::uint8_t>(std::stoul(kPasswordHash.substr(2 * i, 2), nullptr, 16));
    }
    return hash;
}

// A desktop client's channel over the client unit: it answers the
// challenges as scripted (true: the right answer) and keeps the packets
// that come in.
class Client final : public platform::ChannelEvents {
public:
    explicit Client(std::vector<bool> answers) : answers_(std::move(answers)) {}

    void setChannel(std::shared_ptr<platform::DeviceChannel> channel) {
        std::lock_guard<std::mutex> lock(mutex_);
        channel_ = std::move(channel);
    }
    platform::DeviceStatus packetAvailable() override {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::uint8_t> buffer(4096);
        std::uint32_t count = 0;
        platform::DeviceStatus status = channel_ != nullptr
                                            ? channel_->readPacket(buffer.data(), 4096, count)
                                            : platform::DeviceStatus{platform::DeviceStatus::kFail, "not open"};
        if (!status.failed()) {
            buffer.resize(count);
            packets_.push_back(std::move(buffer));
        }
        return status;
    }
    platform::DeviceStatus passwordChallenge(std::uint32_t challenge, std::uint8_t* answer) override {
        const std::size_t round = challenges_++;
        if (round >= answers_.size()) {
            return platform::DeviceStatus{platform::DeviceStatus::kFail, "no answer"};
        }
        std::uint8_t input[24] = {static_cast<std::uint8_t>(challenge), static_cast<std::uint8_t>(challenge >> 8),
                                  static_cast<std::uint8_t>(challenge >> 16), static_cast<std::uint8_t>(challenge >> 24)};
        const auto hash = passwordHash();
        std::copy(hash.begin(), hash.end(), input + 4);
        CryptoPP::SHA1().CalculateDigest(answer, input, sizeof input);
        if (!answers_[round]) {
            answer[0] ^= 0x5A;
        }
        return platform::DeviceStatus::ok();
    }
    platform::DeviceStatus channelClosed() override { return platform::DeviceStatus::ok(); }

    std::size_t challenges() const { return challenges_; }
    std::vector<std::vector<std::uint8_t>> packets() {
        std::lock_guard<std::mutex> lock(mutex_);
        return packets_;
    }

private:
    const std::vector<bool> answers_;
    std::atomic<std::size_t> challenges_{0};
    std::mutex mutex_;
    std::shared_ptr<platform::DeviceChannel> channel_;
    std::vector<std::vector<std::uint8_t>> packets_;
};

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
    // Every child is waited for within a limit: one that hangs fails the
    // test by name and is killed, and the rest still end.
    void TearDown() override {
        if (simulator_) {
            test::RawClient client(runtime_.base(), "usb-test");
            client.send(runtime_.base() + "/server/" + session_, "Exit(9)");
            endWithin(*simulator_, "the simulator", kEndLimit);
            simulator_.reset();
        }
        stopService();
        if (java_) {
            endWithin(*java_, "the Java program", kEndLimit);
            java_.reset();
        }
        fs::current_path(startFolder_);
    }

    void startService() {
        service_.emplace(ChildProcess::start({TARNEL_DEVMGR_PROGRAM}));
        ASSERT_TRUE(waitFor([&] { return fs::exists(runtime_.base() + "/devmgr"); })) << "no service";
    }
    void stopService() {
        if (service_) {
            ::kill(service_->pid(), SIGTERM);
            endWithin(*service_, "the device-manager service", kEndLimit);
            service_.reset();
        }
    }

    // Starts the Java program with `mode` writing to `out`; TearDown ends
    // it should the test stop before it does.
    ChildProcess& startJava(const std::string& mode, const std::string& out,
                            const std::vector<std::string>& arguments) {
        java_.emplace(program_.start(mode, out, arguments));
        return *java_;
    }
    // Waits for the Java program's end (within the limit): its exit status.
    int endJava() {
        const int status = endWithin(*java_, "the Java program");
        java_.reset();
        return status;
    }

    // Starts the service, and the simulator with the cable plugged in on an
    // X server of the test's own, and waits until the service lists it and
    // its application has registered the echo channel.
    void startAll() {
        display_.emplace("1024x768x24");
        ASSERT_NE(display_->get(), nullptr) << "no private X server";
        ASSERT_NO_FATAL_FAILURE(startService());
        ASSERT_NO_FATAL_FAILURE(startSimulator(*display_));
        // Right after start-up a right answer is now and then refused once
        // (the device then asks again); the probe answers rightly again.
        Client probe({true, true, true});
        std::shared_ptr<platform::DeviceChannel> channel;
        const platform::DeviceStatus opened = openEcho(probe, channel);
        ASSERT_FALSE(opened.failed()) << "the echo channel does not open: " << opened.text << " after "
                                      << probe.challenges() << " challenges";
        channel->close();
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

    // Opens the echo channel on the listed simulator for `client`. Until the
    // application has registered the channel, the handheld refuses it
    // without a challenge, and the open is tried again.
    platform::DeviceStatus openEcho(Client& client, std::shared_ptr<platform::DeviceChannel>& channel) {
        platform::DeviceStatus status;
        waitFor([&] {
            manager_ = platform::connectDeviceManager();
            std::vector<std::shared_ptr<platform::AttachedDevice>> devices;
            if (manager_ == nullptr || manager_->attachedDevices(devices).failed() || devices.size() != 1) {
                status = platform::DeviceStatus{platform::DeviceStatus::kNoDevice, "not listed"};
                return false;
            }
            status = devices.front()->openChannel("echo", client, channel);
            client.setChannel(channel);
            return !status.failed() || client.challenges() > 0;
        });
        return status;
    }

    // Device > USB Connected, through the menu's keys.
    void toggleTheCable() {
        ASSERT_TRUE(display_->focusTopLevel());
        display_->key(XK_Alt_L, true);
        display_->tap(XK_d);
        display_->key(XK_Alt_L, false);
        display_->tap(XK_u);
    }

    // Runs the Java program to its end; the lines it wrote.
    std::vector<std::string> runJava(const std::string& mode, const std::vector<std::string>& arguments = {}) {
        const std::string out = (folder_ / (mode + ".out")).string();
        startJava(mode, out, arguments);
        EXPECT_EQ(endJava(), 0);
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
    std::optional<ChildProcess> java_;
    std::optional<std::uint32_t> pin_;
    std::shared_ptr<platform::DeviceManager> manager_;
};

TEST_F(UsbEndToEnd, AClientOpensTheEchoChannelWithTheRightAnswerAndGetsEveryPacketBackInOrder) {
    ASSERT_NO_FATAL_FAILURE(startAll());
    // The first answer is wrong: the device refuses it and asks again.
    Client client({false, true});
    std::shared_ptr<platform::DeviceChannel> channel;
    ASSERT_FALSE(openEcho(client, channel).failed());
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(client.challenges(), 2u);
    std::vector<std::vector<std::uint8_t>> sent;
    for (std::size_t round = 0; round < 200; ++round) {
        std::vector<std::uint8_t> packet(1 + (round * 397) % 2044);
        for (std::size_t i = 0; i < packet.size(); ++i) {
            packet[i] = static_cast<std::uint8_t>(round + i * 7);
        }
        ASSERT_FALSE(channel->writePacket(packet.data(), static_cast<std::uint32_t>(packet.size())).failed());
        sent.push_back(std::move(packet));
    }
    EXPECT_TRUE(waitFor([&] { return client.packets().size() >= sent.size(); }));
    EXPECT_EQ(client.packets(), sent);
    channel->close();
}

TEST_F(UsbEndToEnd, AClientThatGivesNoAnswerIsRefusedTheChannel) {
    ASSERT_NO_FATAL_FAILURE(startAll());
    Client client({});
    std::shared_ptr<platform::DeviceChannel> channel;
    EXPECT_TRUE(openEcho(client, channel).failed());
    EXPECT_EQ(channel, nullptr);
    EXPECT_EQ(client.challenges(), 1u);
}

TEST_F(UsbEndToEnd, StoppingTheServiceLeavesTheSimulatorRunning) {
    ASSERT_NO_FATAL_FAILURE(startAll());
    stopService();
    test::RawClient remote(runtime_.base(), "usb-test");
    ASSERT_TRUE(remote.send(runtime_.base() + "/server/" + session_, "Exit(4)"));
    EXPECT_EQ(endWithin(*simulator_, "the simulator", kEndLimit), 4) << "the simulator did not carry out the command";
    simulator_.reset();
}

// A client's reset: the handheld acknowledges it, then the simulator ends
// as a reset ends it, with exit code 0.
TEST_F(UsbEndToEnd, AClientsResetEndsTheSimulatorWithCodeZero) {
    ASSERT_NO_FATAL_FAILURE(startAll());
    std::vector<std::shared_ptr<platform::AttachedDevice>> devices;
    ASSERT_FALSE(manager_->attachedDevices(devices).failed());
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_FALSE(devices.front()->reset().failed());
    EXPECT_EQ(endWithin(*simulator_, "the simulator", kEndLimit), 0);
    simulator_.reset();
}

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
    startJava("unplug", out, {kPasswordHash});
    ASSERT_TRUE(waitFor([&] { return contains(JavaProgram::lines(out), "ready"); }))
        << ::testing::PrintToString(JavaProgram::lines(out));
    ASSERT_NO_FATAL_FAILURE(toggleTheCable());
    EXPECT_EQ(endJava(), 0);
    const std::vector<std::string> lines = JavaProgram::lines(out);
    EXPECT_TRUE(contains(lines, "intact 1")) << ::testing::PrintToString(lines);
    EXPECT_TRUE(contains(lines, "exception: Device connection closed.")) << ::testing::PrintToString(lines);
}

TEST_F(UsbEndToEnd, TheSimulatorEndsWhileAJavaProgramsPacketsFlow) {
    ASSERT_NO_FATAL_FAILURE(startAll());
    const std::string out = (folder_ / "echo.out").string();
    startJava("echo", out, {kPasswordHash, "100000"});
    ASSERT_TRUE(waitFor([&] { return contains(JavaProgram::lines(out), "open true"); }))
        << ::testing::PrintToString(JavaProgram::lines(out));
    test::RawClient remote(runtime_.base(), "usb-test");
    ASSERT_TRUE(remote.send(runtime_.base() + "/server/" + session_, "Exit(4)"));
    EXPECT_EQ(endWithin(*simulator_, "the simulator", kEndLimit), 4);
    simulator_.reset();
    EXPECT_EQ(endJava(), 0);
    // The program learns of the end from its next receive or send: the
    // channel's closing, or a receive or send that the gone device fails,
    // whichever comes first.
    const std::vector<std::string> lines = JavaProgram::lines(out);
    EXPECT_TRUE(contains(lines, "exception: Device connection closed.") ||
                contains(lines, "exception: Error receiving data from device.") ||
                contains(lines, "exception: Error sending bytes on channel."))
        << ::testing::PrintToString(lines);
}

TEST_F(UsbEndToEnd, WithoutTheServiceTheProgramFindsNoDeviceAndOpensNothing) {
    EXPECT_EQ(runJava("list-open"), (std::vector<std::string>{"devices 0", "open false"}));
}

} // namespace
} // namespace tarnel
