#include "platform/ConfinedFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace tarnel::platform {
namespace {

namespace fs = std::filesystem;

class ConfinedFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("confined-" + std::to_string(getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "inside" / "sub");
        fs::create_directories(root / "outside");
    }
    void TearDown() override { fs::remove_all(root); }
    std::string folder() const { return (root / "inside").string(); }
    static std::string read(const fs::path& p) {
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    fs::path root;
};

TEST_F(ConfinedFileTest, AppendsWithoutTruncating) {
    ASSERT_TRUE(appendToConfinedFile(folder(), "log.txt", "one"));
    ASSERT_TRUE(appendToConfinedFile(folder(), "log.txt", "two"));
    EXPECT_EQ(read(root / "inside" / "log.txt"), "onetwo");
    ASSERT_TRUE(appendToConfinedFile(folder(), "sub/deep.txt", "x"));
    EXPECT_EQ(read(root / "inside" / "sub" / "deep.txt"), "x");
}

TEST_F(ConfinedFileTest, RefusesNamesThatLeaveTheFolder) {
    fs::create_symlink(root / "outside", root / "inside" / "link");
    fs::create_symlink(root / "outside" / "target.txt", root / "inside" / "file-link");
    const char* refused[] = {"", "/etc/passwd", "../outside/x.txt", "sub/../../outside/x.txt", "link/x.txt",
                             "file-link", "missing-dir/x.txt"};
    for (const char* name : refused) EXPECT_FALSE(appendToConfinedFile(folder(), name, "data")) << name;
    EXPECT_TRUE(fs::is_empty(root / "outside"));
}

} // namespace
} // namespace tarnel::platform
