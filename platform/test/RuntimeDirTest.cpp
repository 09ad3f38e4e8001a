/*
 * Tests how the private runtime folder is located, created and guarded, and which names may become
 * entries in it. The fixture points XDG_RUNTIME_DIR at a fresh temporary root, so the tests can
 * plant a wide-open folder, a link or a plain file where the real one belongs and see whether it
 * is repaired or refused.
 */
#include "platform/RuntimeDir.h"

#include "platform/PlatformError.h"
#include "platform/test/ScopedRuntimeDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnel::platform {
namespace {

namespace fs = std::filesystem;

// The test owns its runtime folder.
class PrivateRuntimeDir : public ::testing::Test {
protected:
    // Uses lstat so that a symbolic link would show its own mode, not its target's; the mask keeps
    // just the permission bits.
    static mode_t modeOf(const std::string& path) {
        struct stat st {};
        EXPECT_EQ(::lstat(path.c_str(), &st), 0);
        return st.st_mode & 0777;
    }
    // Must stay declared before root_, which is initialised from it.
    test::ScopedRuntimeDir dir_;
    const std::string root_ = dir_.root();
};

TEST_F(PrivateRuntimeDir, BaseIsCreatedPrivate) {
    EXPECT_EQ(RuntimeDir::basePath(), root_ + "/tarnel");
    EXPECT_EQ(RuntimeDir::ensureBase(), root_ + "/tarnel");
    EXPECT_EQ(modeOf(root_ + "/tarnel"), 0700u);
    EXPECT_EQ(RuntimeDir::ensureSubdir("server"), root_ + "/tarnel/server");
    EXPECT_EQ(modeOf(root_ + "/tarnel/server"), 0700u);
}

TEST_F(PrivateRuntimeDir, WiderExistingBaseIsNarrowed) {
    // The umask can narrow the mode given to mkdir, so the chmod that follows sets 0777 for
    // certain.
    ASSERT_EQ(::mkdir((root_ + "/tarnel").c_str(), 0755), 0);
    ::chmod((root_ + "/tarnel").c_str(), 0777);
    RuntimeDir::ensureBase();
    EXPECT_EQ(modeOf(root_ + "/tarnel"), 0700u);
}

TEST_F(PrivateRuntimeDir, SymbolicLinkAsBaseIsRefused) {
    fs::create_directory(root_ + "/elsewhere");
    fs::create_directory_symlink(root_ + "/elsewhere", root_ + "/tarnel");
    EXPECT_THROW(RuntimeDir::ensureBase(), PlatformError);
}

TEST_F(PrivateRuntimeDir, FileAsSubfolderIsRefused) {
    RuntimeDir::ensureBase();
    { std::FILE* f = std::fopen((root_ + "/tarnel/client").c_str(), "w"); ASSERT_NE(f, nullptr); std::fclose(f); }
    EXPECT_THROW(RuntimeDir::ensureSubdir("client"), PlatformError);
}

TEST_F(PrivateRuntimeDir, RelativeOrMissingVariableFallsBackToTmp) {
    // For user id 1000 this is "/tmp/tarnel-1000". The test compares the path alone and creates
    // nothing there.
    std::string fallback = "/tmp/tarnel-" + std::to_string(::getuid());
    ::setenv("XDG_RUNTIME_DIR", "relative/dir", 1);
    EXPECT_EQ(RuntimeDir::basePath(), fallback);
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(RuntimeDir::basePath(), fallback);
}

TEST(RuntimeDirNames, OnlySinglePathComponentsAreSafe) {
    struct Case { std::string name; bool safe; };
    // The explicit length 3 keeps the zero byte inside the string; without it the name would end
    // after "a" and be acceptable. The last two rows sit on either side of the length limit.
    const Case cases[] = {
        {"default", true}, {"12345", true}, {"my session", true}, {".hidden", true},
        {"", false}, {".", false}, {"..", false}, {"a/b", false}, {"/", false},
        {"../x", false}, {std::string("a\0b", 3), false},
        {std::string(RuntimeDir::kMaxNameLength, 'x'), true},
        {std::string(RuntimeDir::kMaxNameLength + 1, 'x'), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RuntimeDir::isSafeName(c.name), c.safe) << '"' << c.name << '"';
}

} // namespace
} // namespace tarnel::platform
