// The tarnel program from the outside: command lines, exit codes and the
// failure file of unattended runs. Each run gets its own working folder
// (where the failure file goes) and its own home (settings).
#include "util/test/SessionLogSearch.h"
#include "util/test/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Outcome {
    int exitCode = -1;      // -1: killed after the time-out
    std::string failureFile;
    bool hasFailureFile = false;
};

class ShellEndToEnd : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(folder_ / "home"); }

    std::string read(const fs::path& path) const {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Starts `program` with the arguments in the test's folder, with the
    // test's own HOME.
    pid_t start(const std::vector<std::string>& arguments, const std::string& program = TARNEL_PROGRAM) {
        pid_t child = fork();
        if (child == 0) {
            if (chdir(folder_.c_str()) != 0) {
                _exit(120);
            }
            setenv("HOME", (folder_ / "home").c_str(), 1);
            std::vector<char*> argv;
            std::string path = program;
            argv.push_back(path.data());
            std::vector<std::string> copies = arguments;
            for (std::string& argument : copies) {
                argv.push_back(argument.data());
            }
            argv.push_back(nullptr);
            execv(path.c_str(), argv.data());
            _exit(121);
        }
        return child;
    }

    // Waits for the child's end and gives its exit code; gives up after two
    // minutes (the sanitizer build is slow), which reads as -1, a hang.
    static int finish(pid_t child) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        int status = 0;
        for (;;) {
            pid_t done = waitpid(child, &status, WNOHANG);
            if (done == child) {
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (std::chrono::steady_clock::now() > deadline) {
                kill(child, SIGKILL);
                waitpid(child, &status, 0);
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // Asks a running child to end, as the desktop does, and waits for it.
    static int stop(pid_t child) {
        kill(child, SIGTERM);
        return finish(child);
    }

    // Runs the program with the arguments to its end.
    Outcome run(const std::vector<std::string>& arguments, const std::string& program = TARNEL_PROGRAM) {
        Outcome result;
        result.exitCode = finish(start(arguments, program));
        fs::path failure = folder_ / "tarnel-failure.txt";
        result.hasFailureFile = fs::exists(failure);
        if (result.hasFailureFile) {
            result.failureFile = read(failure);
        }
        return result;
    }

    tarnel::testing::TemporaryFolder temporary_{"tarnel-e2e-"};
    fs::path folder_ = temporary_.path();
};

struct EarlyEnd {
    const char* name;
    std::vector<std::string> arguments;
};

void PrintTo(const EarlyEnd& run, std::ostream* out) {
    *out << run.name;
}

class EarlyEndRuns : public ShellEndToEnd, public ::testing::WithParamInterface<EarlyEnd> {};

// Help and version requests end the start-up: exit code 255, no failure.
TEST_P(EarlyEndRuns, LeaveEarlyWithoutFailure) {
    Outcome result = run(GetParam().arguments);
    EXPECT_EQ(result.exitCode, 255);
    EXPECT_FALSE(result.hasFailureFile) << result.failureFile;
}

INSTANTIATE_TEST_SUITE_P(Requests, EarlyEndRuns,
                         ::testing::Values(EarlyEnd{"Help", {"/automate", "/help"}},
                                           EarlyEnd{"HelpTopic", {"--automate", "-help=general"}},
                                           EarlyEnd{"Version", {"/automate", "/version"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ShellEndToEnd, HandheldListIsWrittenToTheFile) {
    Outcome result = run({"/automate", "/get-handhelds=handhelds.txt"});
    EXPECT_EQ(result.exitCode, 255);
    std::string list = read(folder_ / "handhelds.txt");
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list.back(), '\n');
    EXPECT_EQ(list.find('\n'), list.size() - 1);
    EXPECT_NE(list.find("zephra-classic"), std::string::npos);
    EXPECT_NE(list.find("zephra-colour"), std::string::npos);
}

TEST_F(ShellEndToEnd, ShutdownAfterStartupBuildsTheDeviceAndSucceeds) {
    Outcome result = run({"/automate", "/shutdown-after-startup", std::string("/app=") + TEST_APP_WAIT});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_FALSE(result.hasFailureFile) << result.failureFile;
}

TEST_F(ShellEndToEnd, ReturningEntryEndsTheSessionWithZero) {
    Outcome result = run({"/automate", std::string("/app=") + TEST_APP_RETURN});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_FALSE(result.hasFailureFile) << result.failureFile;
}

// A processor fault in the handheld library of an unattended run: the
// failure file gets the title and text, the exit code is failure 302's
// low byte.
TEST_F(ShellEndToEnd, CrashingEntryWritesTheFailureFile) {
    Outcome result = run({"/automate", std::string("/app=") + TEST_APP_CRASH});
    EXPECT_EQ(result.exitCode, 46);
    ASSERT_TRUE(result.hasFailureFile);
    EXPECT_EQ(result.failureFile.rfind("Internal Error\nAn error occurred", 0), 0u) << result.failureFile;
    EXPECT_NE(result.failureFile.find("Access violation"), std::string::npos) << result.failureFile;
}

// The watchdog of the running program: an application that computes for ever
// starves the idle thread, so the watchdog ends the unattended run with
// failure 421 (exit code its low byte) after two periods; /no-watchdog
// takes the watchdog out, and an application that waits for its messages
// lets the idle thread keep it quiet.
struct WatchdogRun {
    const char* name;
    const char* application;
    std::vector<std::string> extra;
    bool fires;
};

void PrintTo(const WatchdogRun& run, std::ostream* out) {
    *out << run.name;
}

class WatchdogRuns : public ShellEndToEnd, public ::testing::WithParamInterface<WatchdogRun> {};

TEST_P(WatchdogRuns, FireOnlyWhenTheIdleThreadIsStarved) {
    const WatchdogRun& param = GetParam();
    std::ofstream(folder_ / "short-watchdog.conf")
        << "<tarnel-configuration><TimedWatchdog><period>1500</period></TimedWatchdog></tarnel-configuration>";
    std::vector<std::string> arguments = {"/automate", "/config=short-watchdog.conf",
                                          std::string("/app=") + param.application};
    arguments.insert(arguments.end(), param.extra.begin(), param.extra.end());
    if (param.fires) {
        Outcome result = run(arguments);
        EXPECT_EQ(result.exitCode, 421 & 0xFF);
        ASSERT_TRUE(result.hasFailureFile);
        EXPECT_EQ(result.failureFile.rfind("Watchdog Timeout (DE421)\nA watchdog timeout has occurred.", 0), 0u)
            << result.failureFile;
        return;
    }
    // Quiet: still running after many periods; then ended from outside.
    pid_t child = start(arguments);
    std::this_thread::sleep_for(std::chrono::milliseconds(4500));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, WNOHANG), 0) << "the simulator ended by itself";
    EXPECT_EQ(stop(child), 0);
    EXPECT_FALSE(fs::exists(folder_ / "tarnel-failure.txt")) << read(folder_ / "tarnel-failure.txt");
}

INSTANTIATE_TEST_SUITE_P(
    Watchdog, WatchdogRuns,
    ::testing::Values(WatchdogRun{"BusyApplication", TEST_APP_BUSY, {}, true},
                      WatchdogRun{"BusyApplicationWithoutWatchdog", TEST_APP_BUSY, {"/no-watchdog"}, false},
                      WatchdogRun{"WaitingApplication", TEST_APP_WAIT, {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ShellEndToEnd, ModuleThatFailsToConstructEndsTheStartup) {
    Outcome result = run({"/automate", "/app=" + (folder_ / "missing.so").string()});
    EXPECT_EQ(result.exitCode, 255);
    ASSERT_TRUE(result.hasFailureFile);
    EXPECT_NE(result.failureFile.find("missing.so, does not exist."), std::string::npos) << result.failureFile;
}

// An attended run keeps running its main loop until asked to end; a
// termination request ends the session like the close box, with 0.
TEST_F(ShellEndToEnd, AttendedRunEndsOnTerminationRequest) {
    pid_t child = start({std::string("/app=") + TEST_APP_WAIT});
    // The session log tells when the main loop runs.
    const tarnel::testing::SessionLogSearch log(TARNEL_SOURCE_DIR "/data/etc/parvix/tarnel.pvx", TARNEL_SOURCE_DIR);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    bool running = false;
    int status = 0;
    while (!running && std::chrono::steady_clock::now() < deadline) {
        running = log.hasMessage(folder_ / "tarnel.log", "tarnel/src/simulator/Application.cpp",
                                 "src/simulator/Application", "Starting main event loop");
        if (waitpid(child, &status, WNOHANG) == child) {
            FAIL() << "the simulator ended before its main loop ran";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!running) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    ASSERT_TRUE(running);
    EXPECT_EQ(stop(child), 0);
}

TEST_F(ShellEndToEnd, MissingDataArchiveIsAStartupError) {
    fs::path program = folder_ / "tarnel";
    fs::copy_file(TARNEL_PROGRAM, program);
    Outcome result = run({"/automate"}, program.string());
    EXPECT_EQ(result.exitCode, 255);
    EXPECT_EQ(result.failureFile, "Startup Error\nCould not find tarnel.dat.\n");
}

} // namespace
