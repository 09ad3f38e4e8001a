// Themes kept between runs of the real program with the zephra-colour
// handheld: a first run stores an icon picture through LcdSetThemeImage,
// which the LCD thread writes to the record store; with "save-flash" a
// second run over the same settings folder finds its header and data.
#include "platform/ChildProcess.h"
#include "util/test/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

using tarnel::testing::readFile;

class ThemeEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(folder_ / "home");
        fs::create_directories(folder_ / "runtime");
        ASSERT_EQ(chdir(folder_.c_str()), 0);
    }

    // Runs the program unattended with the test library in `mode`; gives
    // its exit code and keeps the session's log.
    int run(const std::string& mode) {
        fs::path logFile = folder_ / (session_ + ".log");
        fs::remove(logFile);
        std::vector<std::string> environment = tarnel::platform::ChildProcess::currentEnvironmentWith(
            {"HOME=" + (folder_ / "home").string(),
             "XDG_RUNTIME_DIR=" + (folder_ / "runtime").string(),
             "TARNEL_THEME_TEST=" + mode});
        tarnel::platform::ChildProcess::Options options;
        options.environment = environment;
        const std::vector<std::string> argv = {TARNEL_PROGRAM, "/automate", std::string("/app=") + THEME_APP,
                                               "/session=" + session_, "/handheld=zephra-colour", "/save-flash"};
        const int code = tarnel::platform::ChildProcess::start(argv, options).wait();
        log_ = readFile(logFile);
        if (code != 0) {
            ADD_FAILURE() << "exit " << code << ": " << readFile(folder_ / "tarnel-failure.txt");
        }
        return code;
    }
    bool logged(const std::string& line) const { return log_.find("App: '" + line + "'") != std::string::npos; }

    std::string session_ = "theme" + std::to_string(getpid());
    tarnel::testing::TemporaryFolder temporary_{"tarnel-theme-e2e-"};
    fs::path folder_ = temporary_.path();
    std::string log_;
};

TEST_F(ThemeEndToEnd, AStoredIconSurvivesARestart) {
    ASSERT_EQ(run("store"), 0);
    EXPECT_TRUE(logged("stored 1 12")) << log_.size();
    ASSERT_EQ(run("read"), 0);
    EXPECT_TRUE(logged("header 1 10 10 1"));
    EXPECT_TRUE(logged("data same"));
}

} // namespace
