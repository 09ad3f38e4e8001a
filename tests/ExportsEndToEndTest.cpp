// The running tarnel program loads a handheld library that references every
// one of its exports (loading fails unless each is exported) and calls a
// sample of them of each kind and width. With failure 372 of the unsupported
// calls ignored for the run, it ends with 0; without, the first unsupported
// call ends the unattended run.
#include "platform/ChildProcess.h"
#include "util/test/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using tarnel::testing::readFile;

class ExportsEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(folder_ / "home");
        fs::create_directories(folder_ / "run");
        fs::permissions(folder_ / "run", fs::perms::owner_all, fs::perm_options::replace);
        // The run's working folder is the test's: the log and any failure
        // file go there.
        ASSERT_EQ(chdir(folder_.c_str()), 0);
    }

    // Runs the program unattended with the library and the extra arguments;
    // gives its exit code.
    // Each run has its own home (settings) and runtime folder (the session
    // lock, command slots), so that runs in parallel never meet.
    int run(const std::vector<std::string>& extra) {
        std::vector<std::string> environment = tarnel::platform::ChildProcess::currentEnvironmentWith(
            {"HOME=" + (folder_ / "home").string(),
             "XDG_RUNTIME_DIR=" + (folder_ / "run").string()});
        tarnel::platform::ChildProcess::Options options;
        options.environment = environment;
        std::vector<std::string> argv = {TARNEL_PROGRAM, "/automate", std::string("/app=") + EXPORTS_APP};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return tarnel::platform::ChildProcess::start(argv, options).wait();
    }

    std::string failureFile() const { return readFile(folder_ / "tarnel-failure.txt"); }
    std::string sessionLog() const { return readFile(folder_ / "tarnel.log"); }

    tarnel::testing::TemporaryFolder temporary_{"tarnel-exports-"};
    fs::path folder_ = temporary_.path();
};

TEST_F(ExportsEndToEnd, ALibraryReferencingEveryExportLoadsAndCallsThem) {
    std::ofstream(folder_ / "ignore-unsupported.conf")
        << "<tarnel-configuration><global><failures-to-ignore><code>372</code>"
           "</failures-to-ignore></global></tarnel-configuration>";
    EXPECT_EQ(run({"/config=ignore-unsupported.conf"}), 0);
    EXPECT_EQ(failureFile(), "");
    std::string log = sessionLog();
    EXPECT_NE(log.find("App: 'exports checked: 857'"), std::string::npos) << log;
    EXPECT_NE(log.find("An unsupported API was called by"), std::string::npos) << log;
}

// Among the calls, a native timer of a tenth of the reported rate: it used
// to fire after 25.6 seconds, as the rate was that of the real-time clock
// while the timer counts in units of 256 of its ticks.
TEST_F(ExportsEndToEnd, ANativeTimerOfATenthOfTheReportedRateFiresAfterATenthOfASecond) {
    std::ofstream(folder_ / "ignore-unsupported.conf")
        << "<tarnel-configuration><global><failures-to-ignore><code>372</code>"
           "</failures-to-ignore></global></tarnel-configuration>";
    ASSERT_EQ(run({"/config=ignore-unsupported.conf"}), 0) << failureFile();
    const std::string log = sessionLog();
    const std::string marker = "App: 'native timer: ";
    const std::size_t at = log.find(marker);
    ASSERT_NE(at, std::string::npos) << log;
    unsigned elapsed = 0;
    unsigned rate = 0;
    ASSERT_EQ(std::sscanf(log.c_str() + at + marker.size(), "%u %u", &elapsed, &rate), 2) << log.substr(at, 60);
    ASSERT_GT(rate, 0u);
    // Never before its tenth; its slack is a quarter more, and a loaded
    // machine may add some: far below the 256 tenths it used to take.
    EXPECT_GE(elapsed, rate / 10);
    EXPECT_LT(elapsed, 5 * rate);
}

// The library loaded (every reference resolved) and ran up to its first
// unsupported call, which an unattended run does not survive.
TEST_F(ExportsEndToEnd, TheFirstUnsupportedCallEndsAnUnattendedRun) {
    EXPECT_EQ(run({}), 372 & 0xFF);
    EXPECT_EQ(failureFile().rfind("Unsupported API (DE372)\nAn unsupported API was called by "
                                  "libtarnel_test_app_exports.so: BtRadioOn",
                                  0),
              0u)
        << failureFile();
}

} // namespace
