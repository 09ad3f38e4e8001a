// The record file system kept between runs of the real program: a first
// run creates databases and records and compacts the file system on exit,
// so that the saved image holds only the blocks in use; a second run over
// the same settings folder finds every database and record.
#include "platform/ChildProcess.h"
#include "util/test/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using tarnel::testing::readFile;

class FilesystemEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(folder_ / "home");
        fs::create_directories(folder_ / "run");
        ASSERT_EQ(chdir(folder_.c_str()), 0);
    }

    int run(const std::string& mode, const std::vector<std::string>& extra) {
        fs::path logFile = folder_ / (session_ + ".log");
        fs::remove(logFile);
        std::vector<std::string> environment = tarnel::platform::ChildProcess::currentEnvironmentWith(
            {"HOME=" + (folder_ / "home").string(),
             "XDG_RUNTIME_DIR=" + (folder_ / "run").string(),
             "TARNEL_FS_TEST=" + mode});
        tarnel::platform::ChildProcess::Options options;
        options.environment = environment;
        // The colour handheld, whose display answers the hourglass.
        std::vector<std::string> argv = {TARNEL_PROGRAM, "/automate", "/handheld=zephra-colour",
                                         std::string("/app=") + FS_APP, "/session=" + session_};
        argv.insert(argv.end(), extra.begin(), extra.end());
        int code = tarnel::platform::ChildProcess::start(argv, options).wait();
        log_ = readFile(logFile);
        if (code != 0 || log_.find("App: '") == std::string::npos) {
            ADD_FAILURE() << "exit " << code << ": " << readFile(folder_ / "tarnel-failure.txt");
        }
        return code;
    }
    bool logged(const std::string& line) const { return log_.find("App: '" + line + "'") != std::string::npos; }
    fs::path image() const { return folder_ / "home/net/kov/tarnel" / (session_ + "-filesystem.img"); }

    std::string session_ = "records" + std::to_string(getpid());
    tarnel::testing::TemporaryFolder temporary_{"tarnel-fs-e2e-"};
    fs::path folder_ = temporary_.path();
    std::string log_;
};

std::uint32_t word(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = value << 8 | static_cast<std::uint8_t>(bytes[at + i]);
    }
    return value;
}

TEST_F(FilesystemEndToEnd, DatabasesSurviveARestartInACompactedImage) {
    ASSERT_EQ(run("write", {"/save-flash", "/compact-on-exit"}), 0);
    EXPECT_TRUE(logged("made 5")) << log_;
    EXPECT_NE(log_.find("Recovery complete"), std::string::npos);
    // Root and databases in block 1 of 64 KiB blocks, block 0 the spare:
    // compaction keeps two blocks.
    std::string saved = readFile(image());
    EXPECT_EQ(saved.size(), 36u + 2 * 65536);
    ASSERT_GE(saved.size(), 36u);
    EXPECT_EQ(word(saved, 20), 0x03010200u);
    EXPECT_EQ(saved.substr(28, 8), std::string("\x05\x04\x03\0\0\0\0\0", 8));

    ASSERT_EQ(run("read", {"/save-flash"}), 0);
    EXPECT_TRUE(logged("notes: early note"));
    EXPECT_TRUE(logged("notes: second note"));
    EXPECT_TRUE(logged("contacts: ada"));
    EXPECT_TRUE(logged("contacts: grace"));
    EXPECT_FALSE(logged("contacts: removed"));
    EXPECT_TRUE(logged("read done"));
    // Without compaction the whole region is saved.
    EXPECT_EQ(fs::file_size(image()), 36u + 126 * 65536);
}

} // namespace
