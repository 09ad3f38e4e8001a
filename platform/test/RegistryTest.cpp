/*
 * Tests the registry file store from outside: what one Registry writes, another on the same file
 * must find, and a value that is missing, malformed or of the other type reads as absent instead
 * of raising an error. The fixture gives each test its own folder. Some tests write the file by
 * hand or compare its whole text, so they pin down the file format as well.
 */
#include "platform/PlatformError.h"
#include "platform/Registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using tarnel::platform::PlatformError;
using tarnel::platform::Registry;

namespace {

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("registry-test-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    // SetUp leaves "sub" uncreated, so a first write has to make the parent folders itself.
    fs::path file() const { return dir_ / "sub" / "registry.conf"; }
    std::string contents() const {
        std::ifstream in(file());
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    fs::path dir_;
};

constexpr const char* kLogger = "HKEY_LOCAL_MACHINE/Software/Halvex/Logger";

TEST_F(RegistryTest, AbsentFileReadsAsAbsent) {
    Registry reg(file());
    EXPECT_FALSE(reg.readText(kLogger, "FilterIDs"));
    EXPECT_FALSE(reg.readNumber(kLogger, "MaxPriority"));
}

TEST_F(RegistryTest, ValuesRoundTripAcrossInstancesAndCase) {
    Registry(file()).writeNumber(kLogger, "MaxPriority", 10);
    // Backslashes and a trailing separator must still lead to the kLogger key. The value contains
    // a line break, which a line-based file can keep only in escaped form.
    Registry(file()).writeText("HKEY_LOCAL_MACHINE\\Software\\Halvex\\Logger\\", "FilterIDs", "a;b\\c\nd");
    Registry reg(file());
    EXPECT_EQ(reg.readNumber("hkey_local_machine/software/halvex/logger", "maxpriority"), 10u);
    EXPECT_EQ(reg.readText(kLogger, "FilterIDs"), "a;b\\c\nd");
}

TEST_F(RegistryTest, OtherTypeReadsAsAbsent) {
    Registry reg(file());
    reg.writeNumber(kLogger, "Mode", 1);
    reg.writeText(kLogger, "Name", "x");
    EXPECT_FALSE(reg.readText(kLogger, "Mode"));
    EXPECT_FALSE(reg.readNumber(kLogger, "Name"));
}

TEST_F(RegistryTest, OverwriteAndRemoveKeepOtherKeysAndForeignLines) {
    fs::create_directories(file().parent_path());
    std::ofstream(file()) << "# hand-written note\n[A/B]\nX=dword:0x10\nodd line\n\n[C]\nY=sz:keep\n";
    Registry reg(file());
    EXPECT_EQ(reg.readNumber("A/B", "X"), 16u);
    reg.writeNumber("A/B", "X", 3);
    reg.writeText("A/B", "Z", "new");
    reg.remove("C", "Y");
    reg.remove("C", "Absent");
    // X changes in place, Z joins the end of its section ahead of the blank line, and [C] keeps
    // its header after losing its only value.
    EXPECT_EQ(contents(), "# hand-written note\n[A/B]\nX=dword:3\nodd line\nZ=sz:new\n\n[C]\n");
}

TEST_F(RegistryTest, MalformedNumbersReadAsAbsent) {
    fs::create_directories(file().parent_path());
    // C is above 4294967295, the largest 32-bit number; D has a prefix but no digits.
    std::ofstream(file()) << "[K]\nA=dword:\nB=dword:12x\nC=dword:99999999999\nD=dword:0x\n";
    Registry reg(file());
    for (const char* name : {"A", "B", "C", "D"})
        EXPECT_FALSE(reg.readNumber("K", name)) << name;
}

TEST_F(RegistryTest, NamesThatWouldBreakTheFileAreRefused) {
    Registry reg(file());
    EXPECT_THROW(reg.writeText("K]", "a", "v"), PlatformError);
    EXPECT_THROW(reg.writeText("K", "a=b", "v"), PlatformError);
    EXPECT_THROW(reg.writeText("K", "a\nb", "v"), PlatformError);
    EXPECT_THROW(reg.writeText("", "a", "v"), PlatformError);
    // The names must be refused before anything touches the disk.
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(RegistryTest, DefaultFileFollowsHome) {
    const char* old = std::getenv("HOME");
    // Copied because setenv may invalidate the pointer that getenv returned.
    std::string saved = old ? old : "";
    ::setenv("HOME", "/some/home", 1);
    EXPECT_EQ(Registry::defaultFile(), fs::path("/some/home/net/kov/tarnel/registry.conf"));
    if (old)
        ::setenv("HOME", saved.c_str(), 1);
    else
        ::unsetenv("HOME");
}

} // namespace
