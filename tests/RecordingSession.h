// The real tarnel program with the recording handheld library, for the
// end-to-end tests that send remote-control commands and read back the
// messages the application received. The program runs unattended in a
// session, runtime folder and home of the test's own; the library writes
// every message it receives as one line of seven decimal words to a file.
#pragma once

#include "platform/ChildProcess.h"
#include "platform/test/ScopedRuntimeDir.h"
#include "tarnel/src/simulator/test/RawClient.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tarnel::test {

class RecordingSession : public ::testing::Test {
protected:
    using Message = std::array<std::uint32_t, 7>;

    // Starts the program with `handheld` and waits until the application has
    // made its file.
    void startSession(const std::string& name, const std::string& handheld) {
        namespace fs = std::filesystem;
        folder_ = fs::path(dir_.root()) / "work";
        fs::create_directories(folder_ / "home");
        fs::current_path(folder_);
        record_ = (folder_ / "messages.txt").string();
        session_ = name + std::to_string(::getpid());
        std::vector<std::string> environment = platform::ChildProcess::currentEnvironmentWith(
            {"HOME=" + (folder_ / "home").string(),
             "TARNEL_TEST_RECORD=" + record_});
        // The library switches both backlights on first.
        environment.push_back("TARNEL_TEST_BACKLIGHT=1");
        platform::ChildProcess::Options options;
        options.environment = environment;
        child_.emplace(platform::ChildProcess::start({TARNEL_PROGRAM, "/automate", "/session=" + session_,
                                                      "/handheld=" + handheld,
                                                      std::string("/app=") + TEST_APP_RECORD},
                                                     options));
        server_ = dir_.base() + "/server/" + session_;
        for (int i = 0; i < 1200 && !fs::exists(server_); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_TRUE(fs::exists(server_)) << "the simulator made no command slot";
        client_.emplace(dir_.base(), name);
        ASSERT_TRUE(client_->listen(server_));
        // The application has asked for key-ups once its file exists.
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

    // The messages of `device` (and `event`, unless 0) recorded so far.
    std::vector<Message> recorded(std::uint32_t device, std::uint32_t event = 0) {
        std::vector<Message> messages;
        std::ifstream in(record_);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            Message all{};
            for (auto& word : all) {
                words >> word;
            }
            if (words && all[0] == device && (event == 0 || all[1] == event)) {
                messages.push_back(all);
            }
        }
        return messages;
    }
    // Waits (generously) until `count` such messages are recorded.
    std::vector<Message> waitForRecorded(std::size_t count, std::uint32_t device, std::uint32_t event = 0) {
        for (int i = 0; i < 1200 && recorded(device, event).size() < count; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return recorded(device, event);
    }
    bool send(const std::string& command) { return client_->send(server_, command); }
    std::optional<std::string> reply(const std::string& command) {
        EXPECT_TRUE(client_->send(server_, command));
        return client_->receive();
    }

private:
    platform::test::ScopedRuntimeDir dir_;
    std::filesystem::path folder_;
    std::string record_;
    std::string session_;
    std::string server_;
    std::optional<platform::ChildProcess> child_;
    std::optional<RawClient> client_;
};

} // namespace tarnel::test
