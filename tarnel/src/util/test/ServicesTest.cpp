/*
 * Exercises the services in force when no test double is installed: fatal reports that end the
 * process, interrupt exclusion, the event queue, UI calls and folders. The fatal cases run in a
 * child process, whose exit status and error output are matched; the others run in the test
 * process and share its services, so they leave them as they found them.
 */
#include "util/Services.h"

#include "RecordingServices.h"
#include "TemporaryFolder.h"
#include "util/Exception.h"
#include "util/FunctionWithResult.h"
#include "util/LogPrint.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tarnel {
namespace {

// Until the kernel's failure reporter exists, a fatal condition ends the
// process with the failure's exit code after writing its text.
class DefaultServicesDeathTest : public ::testing::Test {
protected:
    // The threadsafe style runs the test program afresh for the child instead of only forking, so
    // threads of the parent cannot disturb it.
    DefaultServicesDeathTest() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// An exit status keeps only the low eight bits, so 346 arrives as 346 - 256 = 90.
TEST_F(DefaultServicesDeathTest, FatalLogEndsWithTheAssertionFailureCode) {
    EXPECT_EXIT(LogPrint(2, "src/kernel/Probe", 12, "broken %d", 5), ::testing::ExitedWithCode(346 & 0xFF),
                "Assertion Failure\nbroken 5\n\\(src/kernel/Probe:12\\)");
}

TEST_F(DefaultServicesDeathTest, EmptyAssertionTextNamesThePlace) {
    EXPECT_EXIT(services().failures().catastrophicAssertionFailure("src/x", 3, ""),
                ::testing::ExitedWithCode(346 & 0xFF), "Assertion failure at\nsrc/x:3");
}

TEST_F(DefaultServicesDeathTest, ReportedExceptionEndsWithTheDeviceFailureCode) {
    EXPECT_EXIT(services().failures().reportException(std::runtime_error("gone"), "on the thread named T", false),
                ::testing::ExitedWithCode(302 & 0xFF), "An exception occurred on the thread named T:\ngone");
}

// Reporting would end the process, so reaching the last line is the check.
TEST(DefaultServices, AlreadyReportedExceptionIsSkipped) {
    Exception done("done");
    done.setReported();
    services().failures().reportException(done, "", false);
    SUCCEED();
}

TEST(DefaultServices, InterruptsDisabledExcludeOtherThreads) {
    std::atomic<int> inside{0};
    std::atomic<int> worst{0};
    // The counter goes up and down inside the guarded scope. If both threads were ever in it
    // together, one of them would see 2; the atomics keep such an overlap countable.
    auto work = [&] {
        for (int i = 0; i < 2000; ++i) {
            InterruptsDisabled disabled;
            int now = ++inside;
            worst = std::max(worst.load(), now);
            --inside;
        }
    };
    std::thread a(work);
    std::thread b(work);
    a.join();
    b.join();
    EXPECT_EQ(worst.load(), 1);
}

// Each call returns the state before it. Leaving the nested scope must not enable interrupts, so
// the first enabling call still returns false and the second returns true.
TEST(DefaultServices, NestedDisablingKeepsTheOuterState) {
    InterruptControl& control = services().interrupts();
    EXPECT_TRUE(control.setInterruptsEnabled(false));
    {
        InterruptsDisabled nested;
        EXPECT_FALSE(control.setInterruptsEnabled(false));
    }
    EXPECT_FALSE(control.setInterruptsEnabled(true));
    EXPECT_TRUE(control.setInterruptsEnabled(true));
}

TEST(DefaultServices, EventsWaitUntilDrained) {
    std::vector<int> order;
    services().events().post([&] { order.push_back(1); });
    services().events().post([&] {
        order.push_back(2);
        services().events().post([&] { order.push_back(3); });
    });
    EXPECT_TRUE(order.empty());
    // The third event is posted while the second runs, yet the same drain runs it and counts it.
    EXPECT_EQ(defaultEventQueue().drain(), 3u);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(defaultEventQueue().pending(), 0u);
}

TEST(DefaultServices, UiCallsRunAndFoldersExist) {
    Shell& shell = services().shell();
    FunctionWithResult<int> function([] { return 7; });
    shell.callOnUiThreadSync(function);
    EXPECT_EQ(function.result, 7);
    EXPECT_EQ(shell.startDirectory().text().back(), '/');
    EXPECT_TRUE(shell.isInteractive());
}

TEST(DefaultServices, SettingsFolderIsMadeUnderHome) {
    testing::TemporaryFolder temporary("tarnel-home-");
    std::string home = temporary.path().substr(0, temporary.path().size() - 1);
    const char* old = std::getenv("HOME");
    // Copied because setenv may invalidate the pointer from getenv. An unset HOME is told apart
    // from an empty one so that it can be unset again.
    std::string saved = old != nullptr ? old : "";
    setenv("HOME", home.c_str(), 1);
    Path folder = services().shell().userSettingsDirectory();
    if (old != nullptr) {
        setenv("HOME", saved.c_str(), 1);
    } else {
        unsetenv("HOME");
    }
    EXPECT_EQ(folder.text(), home + "/net/kov/tarnel/");
    EXPECT_TRUE(folder.isDirectory());
}

} // namespace
} // namespace tarnel
