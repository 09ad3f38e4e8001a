/*
 * Tests the named session lock: one holder per name, release on reassignment or process death, and
 * refusal of names and links that would lead elsewhere. A name already taken is an ordinary
 * result, with isHeld false and holder giving the process id, whereas a bad name or a planted link
 * throws PlatformError.
 */
#include "platform/SessionLock.h"

#include "platform/PlatformError.h"
#include "platform/test/ScopedRuntimeDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using tarnel::platform::PlatformError;
using tarnel::platform::SessionLock;
using tarnel::platform::test::ScopedRuntimeDir;

TEST(SessionLock, SecondTakerOfANameIsRefusedAndNamesTheHolder) {
    ScopedRuntimeDir runtime;
    SessionLock first = SessionLock::acquire("alpha");
    ASSERT_TRUE(first.isHeld());
    EXPECT_EQ(first.path(), runtime.base() + "/session/alpha.lock");

    // The refusal must also work inside one process. Locks owned by a whole process, such as fcntl
    // record locks, would let this second attempt through.
    SessionLock second = SessionLock::acquire("alpha");
    EXPECT_FALSE(second.isHeld());
    EXPECT_EQ(second.holder(), ::getpid());
    // Other names are free.
    EXPECT_TRUE(SessionLock::acquire("beta").isHeld());

    // Assigning an empty lock releases "alpha"; second never held it and does not stand in the
    // way.
    first = SessionLock();
    EXPECT_TRUE(SessionLock::acquire("alpha").isHeld());
}

// A holder that dies without cleaning up leaves the name free: the kernel
// drops the lock with the process.
TEST(SessionLock, KilledHolderLeavesTheNameFree) {
    ScopedRuntimeDir runtime;
    // The child reports through this pipe once it has tried the lock, so the parent cannot get
    // there first.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        SessionLock held = SessionLock::acquire("crashing");
        const char byte = held.isHeld() ? 'y' : 'n';
        (void)!::write(ready[1], &byte, 1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    // Blocks until the child reports. The parent has closed its write end, so a child that dies
    // early gives 0 here instead of a hang.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(byte, 'y');

    SessionLock refused = SessionLock::acquire("crashing");
    EXPECT_FALSE(refused.isHeld());
    EXPECT_EQ(refused.holder(), child);

    ::kill(child, SIGKILL);
    int status = 0;
    // kill just sends the signal; after waitpid the child is gone and its lock released.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(SessionLock::acquire("crashing").isHeld());
}

// A symbolic link planted where the lock file goes is not followed.
TEST(SessionLock, PlantedLinkIsNotFollowed) {
    ScopedRuntimeDir runtime;
    SessionLock::acquire("probe");  // makes the folder
    const std::string victim = runtime.root() + "/victim";
    std::ofstream(victim) << "keep";
    std::filesystem::create_symlink(victim, runtime.base() + "/session/planted.lock");
    EXPECT_THROW(SessionLock::acquire("planted"), PlatformError);
    std::ifstream in(victim);
    std::string text;
    in >> text;
    // Opening through the link with truncation, or writing a process id there, would have changed
    // this text.
    EXPECT_EQ(text, "keep");
}

TEST(SessionLock, NameThatCannotNameAFileIsRefused) {
    ScopedRuntimeDir runtime;
    for (const char* name : {"", ".", "..", "a/b"}) {
        try {
            SessionLock::acquire(name);
            ADD_FAILURE() << "accepted \"" << name << "\"";
        } catch (const PlatformError& error) {
            EXPECT_EQ(error.errnoValue(), EINVAL) << name;
        }
    }
}

} // namespace
