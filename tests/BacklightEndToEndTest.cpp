// The backlights through the real tarnel program with the zephra-classic
// handheld: the recording handheld library switches both backlights on
// first; the holster event and a key-up of the power key, sent by remote
// control, switch them off and on again. Every change reaches the
// application as a DEVICE_SYSTEM message with event 0x140, which the
// library writes to its file, one line of seven words each.
#include "platform/ChildProcess.h"
#include "platform/test/ScopedRuntimeDir.h"
#include "tarnel/src/simulator/test/RawClient.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tarnel {
namespace {

namespace fs = std::filesystem;
using platform::ChildProcess;
// Device, event, changed types, on (words 0 to 3).
using Change = std::array<std::uint32_t, 4>;

class BacklightEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::path(dir_.root()) / "work";
        fs::create_directories(folder_ / "home");
        fs::current_path(folder_);
        record_ = (folder_ / "messages.txt").string();
        session_ = "backlight" + std::to_string(::getpid());
        std::vector<std::string> environment;
        for (const std::string& entry : ChildProcess::currentEnvironment()) {
            if (entry.rfind("HOME=", 0) != 0 && entry.rfind("TARNEL_TEST_RECORD=", 0) != 0) {
                environment.push_back(entry);
            }
        }
        environment.push_back("HOME=" + (folder_ / "home").string());
        environment.push_back("TARNEL_TEST_RECORD=" + record_);
        ChildProcess::Options options;
        options.environment = environment;
        child_.emplace(ChildProcess::start({TARNEL_PROGRAM, "/automate", "/session=" + session_,
                                            "/handheld=zephra-classic", std::string("/app=") + TEST_APP_RECORD},
                                           options));
        server_ = dir_.base() + "/server/" + session_;
        for (int i = 0; i < 1200 && !fs::exists(server_); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_TRUE(fs::exists(server_)) << "the simulator made no command slot";
        client_.emplace(dir_.base(), "backlight");
        ASSERT_TRUE(client_->listen(server_));
        for (int i = 0; i < 1200 && !fs::exists(record_); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_TRUE(fs::exists(record_)) << "the recording application did not start";
    }
    void TearDown() override {
        if (child_ && client_) {
            client_->send(server_, "Exit(0)");
            child_->wait();
        }
    }

    // The backlight changes (device 1, event 0x140) recorded so far.
    std::vector<Change> changes() {
        std::vector<Change> out;
        std::ifstream in(record_);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::array<std::uint32_t, 7> all{};
            for (auto& word : all) {
                words >> word;
            }
            if (words && all[0] == 1 && all[1] == 0x140) {
                out.push_back({all[0], all[1], all[2], all[3]});
            }
        }
        return out;
    }
    std::vector<Change> waitForChanges(std::size_t count) {
        for (int i = 0; i < 1200 && changes().size() < count; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return changes();
    }

    platform::test::ScopedRuntimeDir dir_;
    fs::path folder_;
    std::string record_;
    std::string session_;
    std::string server_;
    std::optional<ChildProcess> child_;
    std::optional<test::RawClient> client_;
};

TEST_F(BacklightEndToEndTest, TheHolsterSwitchesTheBacklightsOffAndThePowerKeyOnAgain) {
    EXPECT_EQ(waitForChanges(1), (std::vector<Change>{{1, 0x140, 3, 1}}));
    ASSERT_TRUE(client_->send(server_, "HolsterEvent(true)"));
    EXPECT_EQ(waitForChanges(2), (std::vector<Change>{{1, 0x140, 3, 1}, {1, 0x140, 3, 0}}));
    ASSERT_TRUE(client_->send(server_, "KeyUpEvent(POWER)"));
    EXPECT_EQ(waitForChanges(3), (std::vector<Change>{{1, 0x140, 3, 1}, {1, 0x140, 3, 0}, {1, 0x140, 3, 1}}));
}

} // namespace
} // namespace tarnel
