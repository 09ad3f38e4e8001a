/*
 * Checks appending, opening, reading and writing of files named relative to one folder that the
 * names must not leave. The fixture builds two sibling folders and hands only "inside" to the
 * calls, so a new or changed file in "outside" reveals an escape. Opening gives -1 on refusal; an
 * opened file stays locked until closeConfinedFile.
 */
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
        // The process id keeps test processes running at once apart. The folder is cleared first,
        // as an earlier process with the same id may have left one.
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
    // The target does not exist yet, so following this link to create a file would leave something
    // in "outside", which the last check would find.
    fs::create_symlink(root / "outside" / "target.txt", root / "inside" / "file-link");
    // Covers a link as a folder on the way and as the file itself. "missing-dir/x.txt" stays
    // inside, yet is refused because parent folders are not created.
    const char* refused[] = {"", "/etc/passwd", "../outside/x.txt", "sub/../../outside/x.txt", "link/x.txt",
                             "file-link", "missing-dir/x.txt"};
    for (const char* name : refused) EXPECT_FALSE(appendToConfinedFile(folder(), name, "data")) << name;
    EXPECT_TRUE(fs::is_empty(root / "outside"));
}

TEST_F(ConfinedFileTest, OpensForWritingAndReadingUnderAnExclusiveLock) {
    const int w = openConfinedFile(folder(), "sub/trace.bin", true);
    ASSERT_GE(w, 0);
    EXPECT_TRUE(writeConfinedFile(w, "abc", 3));
    EXPECT_EQ(openConfinedFile(folder(), "sub/trace.bin", false), -1);  // locked by the writer
    // An open that emptied the file before getting the lock would lose the "abc" already written.
    EXPECT_EQ(openConfinedFile(folder(), "sub/trace.bin", true), -1);
    closeConfinedFile(w);
    EXPECT_EQ(read(root / "inside" / "sub" / "trace.bin"), "abc");  // the refused writer emptied nothing

    const int r = openConfinedFile(folder(), "sub/trace.bin", false);
    ASSERT_GE(r, 0);
    char buffer[8];
    // Asking for 8 bytes gives the 3 there are; the next read returns 0 for the end of the file.
    EXPECT_EQ(readConfinedFile(r, buffer, sizeof buffer), 3);
    EXPECT_EQ(readConfinedFile(r, buffer, sizeof buffer), 0);
    closeConfinedFile(r);
    EXPECT_EQ(openConfinedFile(folder(), "absent.bin", false), -1);
}

TEST_F(ConfinedFileTest, OpenRefusesNamesThatLeaveTheFolder) {
    fs::create_symlink(root / "outside", root / "inside" / "link");
    // Here the target exists with contents, so a write open that followed the link and emptied it
    // would show in the last check.
    std::ofstream(root / "outside" / "target.txt") << "secret";
    fs::create_symlink(root / "outside" / "target.txt", root / "inside" / "file-link");
    const char* refused[] = {"", "/etc/passwd", "../outside/target.txt", "link/target.txt", "file-link"};
    for (const char* name : refused) {
        EXPECT_EQ(openConfinedFile(folder(), name, false), -1) << name;
        EXPECT_EQ(openConfinedFile(folder(), name, true), -1) << name;
    }
    EXPECT_EQ(read(root / "outside" / "target.txt"), "secret");
}

} // namespace
} // namespace tarnel::platform
