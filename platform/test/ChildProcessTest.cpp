/*
 * Starts real children, mainly through sh, and checks what the parent can pass in and learn back.
 * A normal end gives the exit code, death by a signal gives 128 plus the signal number, and
 * failures to start or wait arrive as PlatformError. Tests that need only the status use run(),
 * which starts and waits in one step.
 */
#include "platform/ChildProcess.h"

#include "platform/PlatformError.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>

namespace tarnel::platform {
namespace {

int run(const std::vector<std::string>& argv, const ChildProcess::Options& options = {}) {
    return ChildProcess::start(argv, options).wait();
}

TEST(ChildProcess, ExitStatusAndSignalsAreReported) {
    struct Case { std::string script; int status; };
    // In the last script the shell signals itself: SIGTERM is 15, so the status is 143.
    const Case cases[] = {
        {"exit 0", 0}, {"exit 7", 7}, {"exit 255", 255}, {"kill -TERM $$", 128 + 15},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run({"sh", "-c", c.script}), c.status) << c.script;
}

TEST(ChildProcess, BoundedWaitSeesTheEndOrLeavesTheChildRunning) {
    ChildProcess ended = ChildProcess::start({"sh", "-c", "exit 3"});
    ASSERT_TRUE(ended.waitFor(std::chrono::minutes(1)));
    // A successful waitFor() must keep the status, so that a later wait() can still return it.
    EXPECT_EQ(ended.wait(), 3);

    ChildProcess running = ChildProcess::start({"sleep", "600"});
    // The child sleeps far longer than 20 ms, so false means still running. The kill below then
    // ends it, and its status is 128 + 9 = 137.
    EXPECT_FALSE(running.waitFor(std::chrono::milliseconds(20)));
    ASSERT_EQ(::kill(running.pid(), SIGKILL), 0);
    ASSERT_TRUE(running.waitFor(std::chrono::minutes(1)));
    EXPECT_EQ(running.wait(), 128 + SIGKILL);
}

TEST(ChildProcess, ArgumentsArriveVerbatim) {
    // Blanks, quotes, backslashes and shell characters reach the child as given.
    EXPECT_EQ(run({"sh", "-c", R"(test "$1" = "a b" && test "$2" = '"q"' && test "$3" = 'x\y;$z' && test $# = 3)",
                   "sh", "a b", "\"q\"", "x\\y;$z"}),
              0);
}

TEST(ChildProcess, GivenEnvironmentReplacesTheCallers) {
    ChildProcess::Options options;
    options.environment = std::vector<std::string>{"TARNEL_PROBE=yes", "PATH=/usr/bin:/bin"};
    // The shell itself does the checking: HOME is not in the given list, so it must be empty in
    // the child.
    EXPECT_EQ(run({"sh", "-c", "test \"$TARNEL_PROBE\" = yes && test -z \"$HOME\""}, options), 0);
}

TEST(ChildProcess, TheCallersEnvironmentWithReplacementsKeepsOneEntryPerName) {
    ::setenv("TARNEL_PROBE_A", "old", 1);
    ::setenv("TARNEL_PROBE_AB", "kept", 1);
    // The list holds its own strings, so both variables can be unset before the checks, and a
    // failed check leaves neither behind.
    const std::vector<std::string> environment =
        ChildProcess::currentEnvironmentWith({"TARNEL_PROBE_A=new", "TARNEL_PROBE_C=added"});
    ::unsetenv("TARNEL_PROBE_A");
    ::unsetenv("TARNEL_PROBE_AB");
    auto count = [&](const std::string& entry) { return std::count(environment.begin(), environment.end(), entry); };
    EXPECT_EQ(count("TARNEL_PROBE_A=new"), 1);
    EXPECT_EQ(count("TARNEL_PROBE_A=old"), 0);
    EXPECT_EQ(count("TARNEL_PROBE_AB=kept"), 1) << "a longer name sharing the prefix stays";
    EXPECT_EQ(count("TARNEL_PROBE_C=added"), 1);
}

TEST(ChildProcess, MissingProgramThrowsNotFound) {
    try {
        // The failure must be an exception with ENOENT, not an exit status such as the 127 a shell
        // reports.
        run({"tarnel-no-such-program-xyz"});
        FAIL() << "a missing program started";
    } catch (const PlatformError& e) {
        EXPECT_EQ(e.errnoValue(), ENOENT);
    }
    EXPECT_THROW(run({}), PlatformError);
}

TEST(ChildProcess, DetachedChildIsNotWaitedFor) {
    ChildProcess::Options options;
    options.detached = true;
    ChildProcess child = ChildProcess::start({"sh", "-c", "exit 3"}, options);
    // The script ends with 3, but a detached child has no status to collect, so wait() throws.
    EXPECT_THROW(child.wait(), PlatformError);
}

} // namespace
} // namespace tarnel::platform
