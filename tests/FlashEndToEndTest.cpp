// The flash kept between runs of the real program: a first run writes an
// NVRAM record, the application store's data and a password and sees the
// vendor of a branding image; a second run over the same settings folder
// reads them back (the branding only when given again). The saved files
// have their regions' sizes; without the save flag nothing is written, and
// with "clear-flash" the saved files are ignored and overwritten.
#include "FlashImageWriter.h"
#include "platform/ChildProcess.h"
#include "util/test/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using tarnel::testing::readFile;

class FlashEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(folder_ / "home");
        fs::create_directories(folder_ / "run");
        fs::permissions(folder_ / "run", fs::perms::owner_all, fs::perm_options::replace);
        ASSERT_EQ(chdir(folder_.c_str()), 0);
        std::string branding = tarnel::flash_image::brandingImage(321, 100);
        std::ofstream(folder_ / "brand.bin", std::ios::binary).write(branding.data(), branding.size());
    }

    // Runs the program unattended with the test library in `mode`; gives
    // its exit code and keeps the session's log.
    int run(const std::string& mode, const std::vector<std::string>& extra) {
        // The session's log, named after it.
        std::string session = session_;
        for (const std::string& argument : extra) {
            if (argument.rfind("/session=", 0) == 0) {
                session = argument.substr(9);
            }
        }
        fs::path logFile = folder_ / (session + ".log");
        fs::remove(logFile);
        // The settings folder lies in the test's own home, the session's
        // lock and command slot in its own runtime folder.
        std::vector<std::string> environment = tarnel::platform::ChildProcess::currentEnvironmentWith(
            {"HOME=" + (folder_ / "home").string(),
             "XDG_RUNTIME_DIR=" + (folder_ / "run").string(),
             "TARNEL_FLASH_TEST=" + mode});
        tarnel::platform::ChildProcess::Options options;
        options.environment = environment;
        std::vector<std::string> argv = {TARNEL_PROGRAM, "/automate", std::string("/app=") + FLASH_APP,
                                         "/session=" + session};
        for (const std::string& argument : extra) {
            if (argument.rfind("/session=", 0) != 0) {
                argv.push_back(argument);
            }
        }
        int code = tarnel::platform::ChildProcess::start(argv, options).wait();
        log_ = readFile(logFile);
        if (code != 0 || log_.find("App: '") == std::string::npos) {
            ADD_FAILURE() << "exit " << code << ": " << readFile(folder_ / "tarnel-failure.txt") << " log bytes "
                          << log_.size();
        }
        return code;
    }
    bool logged(const std::string& line) const { return log_.find("App: '" + line + "'") != std::string::npos; }
    // The application's lines in the log, for failure messages.
    std::string appLines() const {
        std::string lines;
        for (std::size_t at = log_.find("App: '"); at != std::string::npos; at = log_.find("App: '", at + 1)) {
            lines += log_.substr(at, log_.find('\'', at + 6) + 1 - at) + "\n";
        }
        return lines;
    }
    fs::path settings(const std::string& name) const { return folder_ / "home/net/kov/tarnel" / name; }

    // A session of the test's own: runs of other tests hold theirs.
    std::string session_ = "flash" + std::to_string(getpid());
    tarnel::testing::TemporaryFolder temporary_{"tarnel-flash-e2e-"};
    fs::path folder_ = temporary_.path();
    std::string log_;
};

TEST_F(FlashEndToEnd, TheFlashStoresSurviveARestart) {
    std::string branding = "/branding-data=" + (folder_ / "brand.bin").string();
    ASSERT_EQ(run("write", {"/save-flash", branding}), 0) << readFile(folder_ / "tarnel-failure.txt");
    EXPECT_TRUE(logged("vendor 321"));
    EXPECT_TRUE(logged("wrote 0 1 1"));
    // 4 MiB of flash: the file system of 62 sectors of 64 KiB, six NVRAM
    // and eight application-store sectors of 8 KiB.
    EXPECT_EQ(fs::file_size(settings(session_ + "-password.img")), 8192u);
    EXPECT_EQ(fs::file_size(settings(session_ + "-filesystem.img")), 36u + 62 * 65536);
    EXPECT_EQ(fs::file_size(settings(session_ + "-nvram.img")), 6u * 8192);
    EXPECT_EQ(fs::file_size(settings(session_ + "-appstore.img")), 8u * 8192);

    ASSERT_EQ(run("read", {"/save-flash"}), 0);
    EXPECT_TRUE(logged("vendor none"));
    EXPECT_TRUE(logged("nv hello nvram"));
    EXPECT_TRUE(logged("app app store data"));
    EXPECT_TRUE(logged("pw 1"));

    ASSERT_EQ(run("read", {branding}), 0);
    EXPECT_TRUE(logged("vendor 321"));
    EXPECT_TRUE(logged("nv hello nvram"));

    // Cleared: the saved files are not loaded, and are overwritten.
    std::string nvramBefore = readFile(settings(session_ + "-nvram.img"));
    ASSERT_EQ(run("read", {"/save-flash", "/clear-flash"}), 0);
    EXPECT_TRUE(logged("nv none"));
    EXPECT_TRUE(logged("app none"));
    EXPECT_TRUE(logged("pw 0"));
    EXPECT_NE(readFile(settings(session_ + "-nvram.img")), nvramBefore);
    ASSERT_EQ(run("read", {}), 0);
    EXPECT_TRUE(logged("nv none"));
}

TEST_F(FlashEndToEnd, WithoutTheSaveFlagNothingIsWritten) {
    ASSERT_EQ(run("write", {}), 0);
    EXPECT_TRUE(logged("wrote 0 1 1")) << appLines();
    EXPECT_FALSE(fs::exists(settings(session_ + "-nvram.img")));
    EXPECT_FALSE(fs::exists(settings(session_ + "-filesystem.img")));
    ASSERT_EQ(run("read", {}), 0);
    EXPECT_TRUE(logged("nv none"));
}

TEST_F(FlashEndToEnd, SessionsKeepTheirOwnFiles) {
    ASSERT_EQ(run("write", {"/save-flash", "/session=" + session_ + "b"}), 0);
    EXPECT_TRUE(fs::exists(settings(session_ + "b-nvram.img")));
    ASSERT_EQ(run("read", {}), 0);
    EXPECT_TRUE(logged("nv none"));
    ASSERT_EQ(run("read", {"/session=" + session_ + "b"}), 0);
    EXPECT_TRUE(logged("nv hello nvram"));
}

} // namespace
