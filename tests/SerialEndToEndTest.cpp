// The running tarnel program's main serial port: a handheld library (the
// serial echo of TestApplication.c) opens it, echoes what it reads, closes
// it on "bye" and answers the pattern "PING" on the closed port with "pong".
// The far end is a pseudo-terminal's master (the host port named through
// the registry value of COM4), or a desktop program on COM4 of tarnel-vcom
// started by the test.
#include "platform/ChildProcess.h"
#include "platform/Registry.h"
#include "platform/test/ScopedRuntimeDir.h"
#include "tarnel/src/comm/test/TerminalEnd.h"
#include "tarnel/src/simulator/test/RawClient.h"

#include "WaitFor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace tarnel {
namespace {

namespace fs = std::filesystem;
using platform::ChildProcess;

using test::waitFor;

class SerialEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) {
            GTEST_SKIP() << "no display";
        }
        folder_ = fs::path(runtime_.root()) / "work";
        fs::create_directories(folder_ / "home");
        record_ = folder_ / "serial.record";
        session_ = "serial" + std::to_string(::getpid());
        server_ = runtime_.base() + "/server/" + session_;
    }
    void TearDown() override {
        if (child_) {
            test::RawClient client(runtime_.base(), "serial-test");
            client.send(server_, "Exit(9)");
            child_->wait();
        }
        if (service_) {
            ::kill(service_->pid(), SIGTERM);
            service_->wait();
        }
    }

    // Starts the simulator with the main serial port on COM4 and the given
    // port factory.
    void startSimulator(const std::string& factory, bool expectPortOpened = true) {
        const fs::path config = folder_ / "run.conf";
        std::ofstream(config) << "<?xml version=\"1.0\"?>\n<tarnel-settings>\n"
                              << "  <DefaultSerialApi><selected>true</selected><port-number>4</port-number>"
                              << "</DefaultSerialApi>\n"
                              << "  <" << factory << "><selected>true</selected></" << factory << ">\n"
                              << "</tarnel-settings>\n";
        std::vector<std::string> environment = ChildProcess::currentEnvironmentWith(
            {"HOME=" + (folder_ / "home").string(),
             "TARNEL_TEST_RECORD=" + record_.string()});
        ChildProcess::Options options;
        options.environment = environment;
        fs::current_path(folder_);
        child_.emplace(ChildProcess::start({TARNEL_PROGRAM, "/automate", "/session=" + session_,
                                            "/config=" + config.string(), std::string("/app=") + TEST_APP_SERIAL},
                                           options));
        if (expectPortOpened) {
            ASSERT_TRUE(waitFor([this] { return fs::exists(record_); })) << "the application did not open its port";
        }
    }

    // The data notices the application received, as "<event> <word 2>",
    // and "closed" where it closed the port. Control changes and drained
    // output are left out: whether the far end's DTR reaches the port before
    // or after the application opens it is a matter of timing, and only host
    // ports announce drained output.
    std::vector<std::string> notices() {
        std::vector<std::string> found;
        std::ifstream in(record_);
        for (std::string line; std::getline(in, line);) {
            if (line == "closed") {
                found.push_back(line);
                continue;
            }
            std::istringstream words(line);
            unsigned device = 0;
            unsigned event = 0;
            unsigned word2 = 0;
            words >> device >> event >> word2;
            if (event == 0x501 || event == 0x504) {
                continue;
            }
            std::ostringstream text;
            text << std::hex << "0x" << event << " 0x" << word2;
            found.push_back(text.str());
        }
        return found;
    }

    // The echo, the close on "bye" and the pattern on the closed port.
    void exerciseTheLine(test::TerminalEnd& far) {
        far.send("hello");
        EXPECT_EQ(far.receive(5), "hello");
        EXPECT_EQ(notices(), (std::vector<std::string>{"0x503 0x0"})) << "one burst, one notice";

        far.send("bye");
        EXPECT_EQ(far.receive(3), "bye");
        ASSERT_TRUE(waitFor([&] { return notices().size() == 3; })) << "the application closes the port";
        far.send("xPING");
        EXPECT_EQ(far.receive(4), "pong") << "the pattern was noticed and the port opened again";
        EXPECT_EQ(notices(), (std::vector<std::string>{"0x503 0x0", "0x503 0x0", "closed", "0x506 0x474e4950"}));
    }

    platform::test::ScopedRuntimeDir runtime_;
    fs::path folder_;
    fs::path record_;
    std::string session_;
    std::string server_;
    std::optional<ChildProcess> child_;
    std::optional<ChildProcess> service_;
};

TEST_F(SerialEndToEnd, APseudoTerminalNamedThroughTheRegistryCarriesTheMainPort) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    char slave[128] = {};
    ASSERT_EQ(::ptsname_r(master, slave, sizeof slave), 0);
    test::TerminalEnd far(master);
    platform::Registry(folder_ / "home/net/kov/tarnel/registry.conf")
        .writeText("HKEY_CURRENT_USER/Software/tarnel/SerialPorts", "COM4", slave);
    startSimulator("SystemSerialPorts");
    exerciseTheLine(far);
}

TEST_F(SerialEndToEnd, AHostPortThatDoesNotExistStopsTheStartUp) {
    platform::Registry(folder_ / "home/net/kov/tarnel/registry.conf")
        .writeText("HKEY_CURRENT_USER/Software/tarnel/SerialPorts", "COM4", (folder_ / "no-such-tty").string());
    startSimulator("SystemSerialPorts", false);
    const int status = child_->wait();
    child_.reset();
    EXPECT_NE(status, 0);
    std::ifstream failure(folder_ / "tarnel-failure.txt");
    std::string text((std::istreambuf_iterator<char>(failure)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Could not open COM4 (error 2)"), std::string::npos) << text;
}

TEST_F(SerialEndToEnd, TheVirtualPortServiceCarriesTheMainPort) {
    const std::string control = runtime_.base() + "/vcom/COM4.control";
    service_.emplace(ChildProcess::start({TARNEL_VCOM_PROGRAM, "4"}));
    ASSERT_TRUE(waitFor([&] { return fs::exists(control); })) << "the service offers no COM4";
    const std::string desktop = runtime_.base() + "/vcom/COM4";
    const int fd = ::open(desktop.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << desktop;
    test::TerminalEnd far(fd);
    startSimulator("VirtualSerialPorts");
    exerciseTheLine(far);
}

} // namespace
} // namespace tarnel
