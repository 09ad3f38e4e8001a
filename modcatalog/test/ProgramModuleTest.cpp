/*
 * Checks modules that are reached through a programming library whose path is read from the
 * registry. Each test points HOME at its own temporary folder, writes the library setting there
 * and then asks for the library. The reported status tells the outcomes apart: 1 for a relative
 * path, 2 for a library without its start function and 0 for success. The last test goes on to
 * build modules directly and through a PackageDB.
 */
#include "modcatalog/Libraries/LoaderLib/ProgramModule.h"

#include "modcatalog/Libraries/LoaderLib/PackageDB.h"

#include "TestSupport.h"

#include "platform/Registry.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace modcatalog {
namespace {

using test::TempDir;

// Points this process's registry at a private folder that configures the
// test's programming library.
void configureLibrary(const TempDir& home, const char* library) {
    ::setenv("HOME", home.path().c_str(), 1);
    tarnel::platform::Registry registry;
    registry.writeText("HKEY_LOCAL_MACHINE/Software/Halvex/KOVProgram", "Library", library);
}

TEST(ProgramModuleLibrary, RelativeLibraryPathsAreIgnored) {
    TempDir home;
    configureLibrary(home, "libfake.so");
    EXPECT_EQ(kovProgramLibraryPath(), "");
    // Starts at a value that no check expects, so a call that leaves the status unset fails the
    // test.
    int status = -1;
    EXPECT_EQ(kovProgramLibrary(&status), nullptr);
    EXPECT_EQ(status, 1);
}

TEST(ProgramModuleLibrary, ALibraryWithoutStartIsRefused) {
    TempDir home;
    configureLibrary(home, MODCATALOG_NOT_KOVPROGRAM);
    int status = -1;
    EXPECT_EQ(kovProgramLibrary(&status), nullptr);
    EXPECT_EQ(status, 2);
}

TEST(ProgramModuleLibrary, ProgramsThroughTheConfiguredLibrary) {
    TempDir home;
    TempDir files;
    std::string tool = files.write("tool.prg", "program");
    std::string exe = files.write("setup.EXE", "exe");
    std::string hex = files.write("hexver.prg", "program");
    std::string other = files.write("other.bin", "data");
    {
        // Built before the setting exists. The lookup after configureLibrary must then succeed,
        // which shows that a failed search is not kept as the final answer.
        ProgramModule before(tool);
        EXPECT_FALSE(before.valid()) << "no library configured yet";
    }
    configureLibrary(home, MODCATALOG_FAKE_KOVPROGRAM);
    int status = -1;
    ASSERT_NE(kovProgramLibrary(&status), nullptr) << "looked for again after the first failure";
    EXPECT_EQ(status, 0);

    ProgramModule m(tool);
    ASSERT_TRUE(m.valid());
    EXPECT_EQ(m.kind(), kProgramModule);
    EXPECT_EQ(m.name(), "tool.prg");
    EXPECT_EQ(m.path(), tool);
    EXPECT_EQ(m.version().text(), "1.2.3.4");
    EXPECT_EQ(m.property(1), 1u);
    EXPECT_EQ(m.property(3), 4096u);
    EXPECT_TRUE(m.staysOutOfGroups()) << "a program";

    ProgramModule e(exe);
    ASSERT_TRUE(e.valid());
    EXPECT_EQ(e.property(1), 0u);
    EXPECT_TRUE(e.staysOutOfGroups()) << "an executable by its extension";

    ProgramModule h(hex);
    ASSERT_TRUE(h.valid());
    EXPECT_TRUE(h.version().hexForm());
    EXPECT_EQ(h.version().text(), "0x8C000F03");

    ProgramModule o(other);
    EXPECT_FALSE(o.valid());

    // The database must pick the same module kind for this path as the direct construction above.
    PackageDB db;
    LoaderModule* viaDb = db.getModule(tool, 1);
    ASSERT_NE(viaDb, nullptr);
    EXPECT_EQ(viaDb->kind(), kProgramModule);
}

} // namespace
} // namespace modcatalog
