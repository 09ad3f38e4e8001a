// The device services through the real tarnel program: battery, holster and
// location events sent by remote control (a client of plain sockets) reach
// the recording handheld library, which writes every message it receives
// with the battery and holster state it then reads, and the GPS fix records
// it reads; the session log holds the posting lines. With power-off asked
// for, the library's request ends the program with exit code 0.
#include "platform/ChildProcess.h"
#include "platform/test/ScopedRuntimeDir.h"
#include "tarnel/src/simulator/test/RawClient.h"
#include "util/test/SessionLogSearch.h"

#include "WaitFor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tarnel {
namespace {

namespace fs = std::filesystem;
using platform::ChildProcess;

class DeviceEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::path(dir_.root()) / "work";
        fs::create_directories(folder_ / "home");
        fs::current_path(folder_);
        record_ = (folder_ / "messages.txt").string();
        ::setenv("TARNEL_TEST_RECORD", record_.c_str(), 1);
        ::setenv("TARNEL_TEST_DEVICE_STATE", "1", 1);
        // The program keeps its settings and images in a home of the test's own.
        if (const char* home = std::getenv("HOME")) {
            home_ = home;
        }
        ::setenv("HOME", (folder_ / "home").c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("TARNEL_TEST_RECORD");
        ::unsetenv("TARNEL_TEST_DEVICE_STATE");
        ::unsetenv("TARNEL_TEST_POWER_OFF");
        if (child_) {
            if (client_) {
                client_->send(server_, "Exit(0)");
            }
            test::endWithin(*child_, "the simulator");
        }
        if (home_) {
            ::setenv("HOME", home_->c_str(), 1);
        }
    }

    // Starts the program with the recording library and, when asked,
    // connects once the library has started (its file exists).
    void start(bool connect = true) {
        session_ = "device" + std::to_string(::getpid());
        child_.emplace(ChildProcess::start({TARNEL_PROGRAM, "/automate", "/session=" + session_,
                                            "/handheld=zephra-colour", std::string("/app=") + TEST_APP_RECORD}));
        server_ = dir_.base() + "/server/" + session_;
        if (!connect) {
            return;
        }
        ASSERT_TRUE(waitFor([this] { return fs::exists(server_) && fs::exists(record_); }))
            << "the simulator or the recording application did not start";
        client_.emplace(dir_.base(), "device");
        ASSERT_TRUE(client_->listen(server_));
    }

    int exitCode() {
        client_.reset();
        const int code = test::endWithin(*child_, "the simulator");
        child_.reset();
        return code;
    }

    static bool waitFor(const std::function<bool()>& condition) {
        for (int i = 0; i < 1200; ++i) {
            if (condition()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    std::vector<std::string> lines() const {
        std::vector<std::string> all;
        std::ifstream in(record_);
        for (std::string line; std::getline(in, line);) {
            all.push_back(line);
        }
        return all;
    }

    // Waits until the record holds `message` (the first six words) directly
    // followed by `state`.
    bool recorded(const std::string& message, const std::string& state) {
        return waitFor([&] {
            const auto all = lines();
            for (std::size_t i = 0; i + 1 < all.size(); ++i) {
                if (all[i].rfind(message + " ", 0) == 0 && all[i + 1] == state) {
                    return true;
                }
            }
            return false;
        });
    }

    platform::test::ScopedRuntimeDir dir_;
    fs::path folder_;
    std::string record_;
    std::string session_;
    std::string server_;
    std::optional<ChildProcess> child_;
    std::optional<test::RawClient> client_;
    std::optional<std::string> home_;
};

TEST_F(DeviceEndToEndTest, RemoteEventsReachTheDeviceAndItsExports) {
    start();
    ASSERT_TRUE(client_->send(server_, "BatteryLevelEvent(40)"));
    EXPECT_TRUE(recorded("1 265 0 0 0 0", "state 40 0 1792")) << "battery level";
    ASSERT_TRUE(client_->send(server_, "BatteryChargingEvent(true)"));
    EXPECT_TRUE(recorded("1 265 0 0 0 0", "state 40 1 1792")) << "charger";
    ASSERT_TRUE(client_->send(server_, "HolsterEvent(true)"));
    EXPECT_TRUE(recorded("7 1793 0 0 0 0", "state 40 1 1793")) << "holster";
    ASSERT_TRUE(client_->send(server_, "LocationEvent(100, 200)"));
    EXPECT_TRUE(waitFor([this] {
        for (const std::string& line : lines()) {
            if (line.rfind("fix 1 1 ", 0) == 0 && line.size() > 16 && line.rfind(" 100 200") == line.size() - 8 &&
                line.rfind("fix 1 1 0 ", 0) != 0) {
                return true;
            }
        }
        return false;
    })) << "a fix of type 1 with the time and the position";

    ASSERT_TRUE(client_->send(server_, "Exit(0)"));
    EXPECT_EQ(exitCode(), 0);
    const fs::path log = folder_ / (session_ + ".log");
    const testing::SessionLogSearch search(TARNEL_SOURCE_DIR "/data/etc/parvix/tarnel.pvx", TARNEL_SOURCE_DIR);
    EXPECT_TRUE(search.hasRecord(log, "src/device/LogDeviceMessage", 20)) << "the battery's messages";
    EXPECT_TRUE(search.hasRecord(log, "src/peripheral/LogPeripheralMessage", 20)) << "the holster's message";
    EXPECT_TRUE(search.hasRecord(log, "src/kernel/DefaultMessageApi", 118)) << "the GPS fixes";
    EXPECT_TRUE(search.hasRecord(log, "src/device/DefaultBatteryApi", 121)) << "New battery level";
    EXPECT_TRUE(search.hasRecord(log, "src/peripheral/DefaultHolsterApi", 55)) << "In holster";
}

TEST_F(DeviceEndToEndTest, ThePowerOffRequestEndsTheProgramWithZero) {
    ::setenv("TARNEL_TEST_POWER_OFF", "1", 1);
    // The library powers off after its first message, which its GPS fixes
    // bring within a second: the program may be gone before a client could
    // connect, so none does.
    start(false);
    EXPECT_EQ(exitCode(), 0);
}

} // namespace
} // namespace tarnel
