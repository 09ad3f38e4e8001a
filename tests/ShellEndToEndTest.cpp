// The tarnel program from the outside: command lines, exit codes and the
// failure file of unattended runs. Each run gets its own working folder
// (where the failure file goes), its own home (settings) and its own runtime
// folder (session locks, command slots); its standard error is kept.
#include "util/test/SessionLogSearch.h"
#include "util/test/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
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
    void SetUp() override {
        fs::create_directories(folder_ / "home");
        fs::create_directories(folder_ / "run");
    }

    std::string read(const fs::path& path) const { return tarnel::testing::readFile(path); }

    // Starts `program` with the arguments in the test's folder, with the
    // test's own HOME.
    pid_t start(const std::vector<std::string>& arguments, const std::string& program = TARNEL_PROGRAM) {
        pid_t child = fork();
        if (child == 0) {
            if (chdir(folder_.c_str()) != 0) {
                _exit(120);
            }
            setenv("HOME", (folder_ / "home").c_str(), 1);
            setenv("XDG_RUNTIME_DIR", (folder_ / "run").c_str(), 1);
            int errors = ::open((folder_ / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
            if (errors < 0 || dup2(errors, STDERR_FILENO) < 0) {
                _exit(122);
            }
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

    // Waits until the session log `log` (in the start folder) shows the main
    // loop running; false when the child ended first or after two minutes.
    bool waitForMainLoop(pid_t child, const std::string& log) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        int status = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            if (logHas(log, "tarnel/src/simulator/Application.cpp", "src/simulator/Application",
                       "Starting main event loop")) {
                return true;
            }
            if (waitpid(child, &status, WNOHANG) == child) {
                ADD_FAILURE() << "the simulator ended before its main loop ran: " << read(folder_ / "stderr.txt");
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        return false;
    }

    // Whether the session log `log` in the start folder holds the message
    // of the LogPrint call with `format` in `sourceFile`, logged as `unit`
    // (compact records carry no text: they are found by file id and line).
    bool logHas(const std::string& log, const std::string& sourceFile, const std::string& unit,
                const std::string& format) const {
        static const tarnel::testing::SessionLogSearch search(TARNEL_SOURCE_DIR "/data/etc/parvix/tarnel.pvx",
                                                              TARNEL_SOURCE_DIR);
        return search.hasMessage(folder_ / log, sourceFile, unit, format);
    }


    // Sends one remote-control command to the session's slot.
    bool sendCommand(const std::string& session, const std::string& command) {
        const std::string slot = (folder_ / "run" / "tarnel" / "server" / session).string();
        int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        if (fd < 0 || slot.size() >= sizeof address.sun_path) {
            return false;
        }
        std::memcpy(address.sun_path, slot.c_str(), slot.size() + 1);
        const std::string message = command + std::string(1, '\0');
        const bool sent = ::sendto(fd, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&address),
                                   sizeof address) == static_cast<ssize_t>(message.size());
        ::close(fd);
        return sent;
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

// The module's warning takes its default answer E&xit: the failure's code 1.
TEST_F(ShellEndToEnd, ModuleThatFailsToConstructEndsTheStartup) {
    Outcome result = run({"/automate", "/app=" + (folder_ / "missing.so").string()});
    EXPECT_EQ(result.exitCode, 1);
    ASSERT_TRUE(result.hasFailureFile);
    EXPECT_NE(result.failureFile.find("missing.so, does not exist."), std::string::npos) << result.failureFile;
}

// An attended run keeps running its main loop until asked to end; a
// termination request ends the session like the close box, with 0.
TEST_F(ShellEndToEnd, AttendedRunEndsOnTerminationRequest) {
    pid_t child = start({std::string("/app=") + TEST_APP_WAIT});
    // The session log tells when the main loop runs.
    ASSERT_TRUE(waitForMainLoop(child, "tarnel.log"));
    EXPECT_EQ(stop(child), 0);
}

// A second simulator started with the session name of a running one used to
// run without remote control and truncate the first one's log. It refuses to
// start, with a clear message and a non-zero exit code, and leaves the files
// of the session alone.
TEST_F(ShellEndToEnd, SecondSimulatorWithTheSameSessionNameRefusesToStart) {
    pid_t first = start({"/session=shared", std::string("/app=") + TEST_APP_WAIT});
    ASSERT_TRUE(waitForMainLoop(first, "shared.log"));
    const std::string logBefore = read(folder_ / "shared.log");

    Outcome second = run({"/automate", "/session=shared", std::string("/app=") + TEST_APP_WAIT});
    EXPECT_EQ(second.exitCode, 255);
    ASSERT_TRUE(second.hasFailureFile);
    EXPECT_EQ(second.failureFile.rfind("Startup Error\nThe session \"shared\" is already in use by another running "
                                       "simulator (process " + std::to_string(first) + ").",
                                       0),
              0u)
        << second.failureFile;

    const std::string logAfter = read(folder_ / "shared.log");
    EXPECT_GE(logAfter.size(), logBefore.size());
    EXPECT_EQ(logAfter.compare(0, logBefore.size(), logBefore), 0) << "the first simulator's log was rewritten";
    int status = 0;
    ASSERT_EQ(waitpid(first, &status, WNOHANG), 0) << "the first simulator ended";
    EXPECT_EQ(stop(first), 0);

    // Once the first has ended, the name is free again.
    Outcome third = run({"/automate", "/shutdown-after-startup", "/session=shared",
                         std::string("/app=") + TEST_APP_WAIT});
    EXPECT_EQ(third.exitCode, 0) << third.failureFile;
}

// The second simulator used to read the session's settings files before it
// found the name taken. Here one of them cannot be read as settings: the
// refusal must come without a word about it.
TEST_F(ShellEndToEnd, ASecondSimulatorRefusesTheTakenSessionBeforeOpeningItsSettingsFiles) {
    pid_t first = start({"/session=shared", std::string("/app=") + TEST_APP_WAIT});
    ASSERT_TRUE(waitForMainLoop(first, "shared.log"));
    const fs::path settings = folder_ / "home" / "net" / "kov" / "tarnel";
    fs::create_directories(settings);
    std::ofstream(settings / "shared-probe.conf") << "<not-settings";

    Outcome second = run({"/automate", "/session=shared", std::string("/app=") + TEST_APP_WAIT});
    EXPECT_EQ(second.exitCode, 255);
    EXPECT_EQ(second.failureFile.rfind("Startup Error\nThe session \"shared\" is already in use", 0), 0u)
        << second.failureFile;
    EXPECT_EQ(second.failureFile.find("shared-probe.conf"), std::string::npos) << second.failureFile;
    fs::remove(settings / "shared-probe.conf");
    EXPECT_EQ(stop(first), 0);
}

// A session name that cannot name the session's files ends the start-up
// before anything of the session is made.
TEST_F(ShellEndToEnd, SessionNameThatBreaksTheRuleIsAStartupError) {
    Outcome result = run({"/automate", "/session=../outside", std::string("/app=") + TEST_APP_WAIT});
    EXPECT_EQ(result.exitCode, 255);
    EXPECT_EQ(result.failureFile.rfind("Startup Error\n", 0), 0u) << result.failureFile;
    EXPECT_NE(result.failureFile.find("The session name \"../outside\" is not valid"), std::string::npos)
        << result.failureFile;
    EXPECT_FALSE(fs::exists(folder_ / "run" / "tarnel" / "session"));
}

// The settings save at shutdown failing (a full disk; here a plain file
// stands where the settings folder goes, which stops every user, root too)
// was reported nowhere: the save ran after the log had gone. The warning
// reaches the session log and standard error, and the session, which kept
// the old settings but lost the new ones, ends as a failure.
TEST_F(ShellEndToEnd, SettingsSaveThatFailsAtShutdownIsReportedAndEndsTheRunAsAFailure) {
    fs::create_directories(folder_ / "home" / "net" / "kov");
    std::ofstream(folder_ / "home" / "net" / "kov" / "tarnel") << "not a folder";
    // The window's place is set at every shutdown: there is something to save.
    Outcome result = run({"/automate", std::string("/app=") + TEST_APP_RETURN});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(logHas("tarnel.log", "tarnel/src/module/SettingsWriter.cpp", "src/module/SettingsWriter",
                       "Could not write the settings file %s"));
    EXPECT_NE(read(folder_ / "stderr.txt").find("Could not write the settings file"), std::string::npos)
        << read(folder_ / "stderr.txt");
    EXPECT_NE(read(folder_ / "stderr.txt").find("Not a directory"), std::string::npos) << read(folder_ / "stderr.txt");
}

// A kernel thread that stays in simulator code at the session's end (here
// the application keeps the processor: it disabled the interrupts and
// computes for ever) keeps the modules alive, so that the flash is not
// saved; the run used to end with 0 all the same. The session ends as a
// failure, reported in the session log and on standard error.
TEST_F(ShellEndToEnd, DeviceThatDoesNotStopAtShutdownIsReportedAndEndsTheRunAsAFailure) {
    pid_t child = start({"/automate", std::string("/app=") + TEST_APP_LOCKED});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    int status = 0;
    bool ended = false;
    while (read(folder_ / "stderr.txt").find("interrupts disabled") == std::string::npos) {
        ended = waitpid(child, &status, WNOHANG) == child;
        if (ended || std::chrono::steady_clock::now() > deadline) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (read(folder_ / "stderr.txt").find("interrupts disabled") == std::string::npos) {
        if (!ended) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
        }
        FAIL() << "the application did not disable the interrupts: " << read(folder_ / "stderr.txt");
    }
    EXPECT_EQ(stop(child), 1);
    EXPECT_TRUE(logHas("tarnel.log", "tarnel/src/simulator/Application.cpp", "src/simulator/Application",
                       "The simulated device did not stop at the session's end; the flash is not saved"));
    const std::string errors = read(folder_ / "stderr.txt");
    EXPECT_NE(errors.find("tarnel: error: The simulated device did not stop at the end of the session (kernel "
                          "thread 19 still runs simulator code)"),
              std::string::npos)
        << errors;
}

// Ending the simulator used to wait, in most runs ended by remote control,
// for the 1.5-second time-out of the interrupt lock: the thread that handed
// the shutdown to the UI thread still held the lock from its posting when
// the shutdown began, and once shutting down it never gave it back. Each end
// here (remote Exit, a termination request as the desktop and the close box
// send it, the application's entry returning) must go without that time-out,
// whose log line tells.
TEST_F(ShellEndToEnd, EndingTheSimulatorNeverWaitsForTheInterruptLock) {
    enum class End { RemoteExit, TerminationRequest, ApplicationReturns };
    const End ends[] = {End::RemoteExit, End::RemoteExit, End::TerminationRequest, End::ApplicationReturns};
    for (int run = 0; run < 12; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const End end = ends[run % 4];
        fs::remove(folder_ / "ending.log");
        const char* application = end == End::ApplicationReturns ? TEST_APP_RETURN : TEST_APP_WAIT;
        pid_t child = start({"/automate", "/session=ending", std::string("/app=") + application});
        if (end == End::ApplicationReturns) {
            EXPECT_EQ(finish(child), 0);
        } else {
            ASSERT_TRUE(waitForMainLoop(child, "ending.log"));
            if (end == End::RemoteExit) {
                ASSERT_TRUE(sendCommand("ending", "Exit"));
                EXPECT_EQ(finish(child), 0);
            } else {
                EXPECT_EQ(stop(child), 0);
            }
        }
        ASSERT_TRUE(logHas("ending.log", "tarnel/src/simulator/Application.cpp", "src/simulator/Application",
                           "Shutting down"));
        EXPECT_FALSE(logHas("ending.log", "tarnel/src/kernel/EventThread.cpp", "src/kernel/EventThread",
                            "Event thread still in a pass after redirecting events"));
    }
}

// The device's address space is reserved at start-up with the configured
// size; a size that cannot be reserved below 2 GiB ends the start-up.
struct ArenaRun {
    const char* name;
    const char* size;
    int exitCode;
    const char* failure;  // the start of the failure file; empty for none
};

void PrintTo(const ArenaRun& run, std::ostream* out) {
    *out << run.name;
}

class DeviceArenaRuns : public ShellEndToEnd, public ::testing::WithParamInterface<ArenaRun> {};

TEST_P(DeviceArenaRuns, ReserveAtStartup) {
    const ArenaRun& param = GetParam();
    Outcome result = run({"/automate", "/shutdown-after-startup", std::string("/device-arena-size=") + param.size,
                          std::string("/app=") + TEST_APP_WAIT});
    EXPECT_EQ(result.exitCode, param.exitCode);
    if (std::string(param.failure).empty()) {
        EXPECT_FALSE(result.hasFailureFile) << result.failureFile;
        return;
    }
    EXPECT_EQ(result.failureFile.rfind(param.failure, 0), 0u) << result.failureFile;
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, DeviceArenaRuns,
    ::testing::Values(ArenaRun{"Small", "64", 0, ""},
                      ArenaRun{"MoreThanTheLowAddressSpaceHolds", "2000", 255,
                               "Startup Error\nCould not reserve 2000 MiB of device address space below 2 GiB"},
                      ArenaRun{"Zero", "0", 255, "Startup Error\nCould not reserve 0 MiB"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ShellEndToEnd, MissingDataArchiveIsAStartupError) {
    fs::path program = folder_ / "tarnel";
    fs::copy_file(TARNEL_PROGRAM, program);
    Outcome result = run({"/automate"}, program.string());
    EXPECT_EQ(result.exitCode, 255);
    EXPECT_EQ(result.failureFile, "Startup Error\nCould not find tarnel.dat.\n");
}

// A session log used to read as bytes without a sources file given to the
// reader: every argument record a "?" and its bytes, placeholders as numbers.
// The build writes the sources file beside the reader, which takes it and
// the data archive's enumerations by default.
TEST_F(ShellEndToEnd, TheSessionLogReadsAsTextWithoutASourcesFileNamed) {
    Outcome result = run({"/automate", "/shutdown-after-startup", std::string("/app=") + TEST_APP_WAIT});
    ASSERT_EQ(result.exitCode, 0) << result.failureFile;
    const fs::path text = folder_ / "decoded.txt";
    const std::string command = std::string(PARVIX_DECODE) + " '" + (folder_ / "tarnel.log").string() + "' >'" +
                                text.string() + "' 2>'" + (folder_ / "decode-errors.txt").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << read(folder_ / "decode-errors.txt");
    const std::string decoded = read(text);
    EXPECT_EQ(read(folder_ / "decode-errors.txt"), "");
    for (const char* shown : {"Shutting down\n", "Creating APPLICATION_THREAD\n", "Posting DEVICE_"}) {
        EXPECT_NE(decoded.find(shown), std::string::npos) << shown << " is missing from\n" << decoded;
    }
}

// The null modules of cell broadcast, EAPOL and the GPRS engineering screen
// were built but selected by neither handheld, so their exports reported
// unsupported calls and ended unattended runs.
class NullRadioRuns : public ShellEndToEnd, public ::testing::WithParamInterface<const char*> {};

TEST_P(NullRadioRuns, TheRadiosNullModulesAnswerOnEveryHandheld) {
    Outcome result = run({"/automate", std::string("/handheld=") + GetParam(),
                          std::string("/app=") + TEST_APP_NULL_RADIO});
    EXPECT_EQ(result.exitCode, 0) << result.failureFile;
    EXPECT_FALSE(result.hasFailureFile) << result.failureFile;
}

INSTANTIATE_TEST_SUITE_P(Handhelds, NullRadioRuns, ::testing::Values("zephra-classic", "zephra-colour"),
                         [](const auto& info) {
                             std::string name = info.param;
                             name.erase(name.begin(), name.begin() + name.find('-') + 1);
                             return name;
                         });

// A failure during the start-up of an unattended run (a warning's default
// answer E&xit, a bad command-line value, a network definition that cannot
// be read) used to end it with 255, the code of a start-up error, or to let
// it go on; it ends with the failure's code 1 and its failure file.
struct StartupFailure {
    const char* name;
    std::vector<std::string> arguments;
    const char* settings;  // the settings file's elements, or nullptr
    const char* failure;   // a text of the failure file
};

void PrintTo(const StartupFailure& run, std::ostream* out) {
    *out << run.name;
}

class StartupFailureRuns : public ShellEndToEnd, public ::testing::WithParamInterface<StartupFailure> {};

TEST_P(StartupFailureRuns, EndTheUnattendedRunWithTheFailuresCodeAndItsFailureFile) {
    const StartupFailure& c = GetParam();
    std::vector<std::string> arguments = {"/automate", "/shutdown-after-startup",
                                          std::string("/app=") + TEST_APP_WAIT};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    if (c.settings != nullptr) {
        const fs::path settings = folder_ / "run.conf";
        std::ofstream(settings) << "<tarnel-configuration>" << c.settings << "</tarnel-configuration>\n";
        arguments.push_back("/config=" + settings.string());
    }
    Outcome result = run(arguments);
    EXPECT_EQ(result.exitCode, 1);
    ASSERT_TRUE(result.hasFailureFile);
    EXPECT_NE(result.failureFile.find(c.failure), std::string::npos) << result.failureFile;
}

INSTANTIATE_TEST_SUITE_P(
    Failures, StartupFailureRuns,
    ::testing::Values(
        StartupFailure{"RefusedLcdResolution", {}, "<FilteredLcd><width>50</width><height>2000</height></FilteredLcd>",
                       "The LCD resolution has been adjusted to 120x1000 because it either exceeded the maximum "
                       "resolution of 1000x1000 or was less than the minimum resolution of 120x100."},
        StartupFailure{"BadOptionValue", {"/save-flash=maybe"}, nullptr, "Bad value \"maybe\" for option /save-flash"},
        StartupFailure{"UnreadableNetworkDefinition", {"/handheld=zephra-colour"},
                       "<DefaultNetworkApi><networks><network name=\"a\">mcc:zz</network></networks>"
                       "</DefaultNetworkApi>",
                       "Error parsing network definition:\nmcc:zz"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
