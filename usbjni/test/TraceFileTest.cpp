// The library as a Java program loads it, without a device manager: the
// program finds no handheld and opens nothing, and the trace file the
// registry names records each call.
#include "JavaProgram.h"

#include "platform/Registry.h"
#include "platform/test/ScopedRuntimeDir.h"
#include "tests/WaitFor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tarnel::usbjni::test {
namespace {

namespace fs = std::filesystem;

// Runs a Java program twice, each time in its own runtime directory, and compares the trace file
// it leaves behind with the expected text. The registry file is written below the directory that
// becomes the program's HOME before the program starts. Both runs must list no devices and open
// nothing; just the run with a LogFile value may create the trace.
TEST(TraceFileTest, TheRegistryValueDecidesWhetherCallsAreTraced) {
    const struct {
        const char* name;
        bool named;
        std::string trace;
    } cases[] = {
        {"named", true,
         "Logging Started\n"
         "-->getAttachedDevices\n<--getAttachedDevices\n"
         "-->openChannelImpl\n<--openChannelImpl\n"
         "Logging Terminated\n"},
        {"not named", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::test::ScopedRuntimeDir runtime; // no device manager runs there
        const fs::path home = fs::path(runtime.root()) / "home";
        const fs::path trace = fs::path(runtime.root()) / "calls.trace";
        const fs::path out = fs::path(runtime.root()) / "program.out";
        platform::Registry registry(home / "net/kov/tarnel/registry.conf");
        // Written in both cases, so the second run has the key with a value in it and lacks
        // LogFile alone.
        registry.writeText("HKEY_CURRENT_USER/Software/Halvex/USBJNI", "Other", "value");
        if (c.named) {
            registry.writeText("HKEY_CURRENT_USER/Software/Halvex/USBJNI", "LogFile", trace.string());
        }
        JavaProgram program{{"HOME=" + home.string(), "XDG_RUNTIME_DIR=" + runtime.root()}};
        platform::ChildProcess java = program.start("list-open", out.string());
        ASSERT_EQ(tarnel::test::endWithin(java, "the Java program"), 0);
        EXPECT_EQ(JavaProgram::lines(out.string()), (std::vector<std::string>{"devices 0", "open false"}));
        ASSERT_EQ(fs::exists(trace), c.named);
        // In the unnamed case there is no file to open: the failed stream yields an empty string,
        // which equals the expected trace.
        std::ifstream in(trace);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), c.trace);
    }
}

} // namespace
} // namespace tarnel::usbjni::test
