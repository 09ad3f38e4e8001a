/*
 * Tests named shared memory blocks: the creator and a later opener see the same bytes, the name
 * lives as long as the creating object, and an opener refuses a block that is too small, has
 * another owner or can be written by others. Refusals are compared by errno value, mostly through
 * openErrno, and each name contains the process id and a label for the test.
 */
#include "platform/PlatformError.h"
#include "platform/SharedMemory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <unistd.h>

using tarnel::platform::PlatformError;
using tarnel::platform::SharedMemory;

namespace {

// A name no other test process uses at the same time.
std::string uniqueName(const char* what) {
    return std::string("tarnel-shm-test-") + std::to_string(::getpid()) + "-" + what;
}

// Gives 0 when the open succeeds, otherwise the errno value carried by the exception. The opened
// block is a temporary and is dropped at once, so a call leaves no mapping behind.
int openErrno(const std::string& name, std::size_t minimumSize,
              uid_t owner = SharedMemory::currentUser()) {
    try {
        SharedMemory::openExisting(name, minimumSize, owner);
    } catch (const PlatformError& e) {
        return e.errnoValue();
    }
    return 0;
}

TEST(SharedMemoryTest, OpenerSeesWhatCreatorWrites) {
    const auto name = uniqueName("share");
    SharedMemory owner = SharedMemory::create(name, 4096);
    SharedMemory peer = SharedMemory::openExisting(name, 4096);
    ASSERT_EQ(peer.size(), 4096u);
    // Six bytes: the five letters and the ending zero that EXPECT_STREQ needs.
    std::memcpy(owner.data(), "hello", 6);
    EXPECT_STREQ(static_cast<const char*>(peer.data()), "hello");
    // Offset 4095 is the last byte of the 4096, and this write goes the other way, from opener to
    // creator.
    static_cast<char*>(peer.data())[4095] = 'x';
    EXPECT_EQ(static_cast<const char*>(owner.data())[4095], 'x');
}

TEST(SharedMemoryTest, OpeningNeverCreates) {
    const auto name = uniqueName("absent");
    EXPECT_EQ(openErrno(name, 16), ENOENT);
    EXPECT_EQ(openErrno(name, 16), ENOENT); // still absent after the failed open
}

TEST(SharedMemoryTest, CreatorRemovesTheNameWhenDestroyed) {
    const auto name = uniqueName("gone");
    { SharedMemory owner = SharedMemory::create(name, 64); }
    EXPECT_EQ(openErrno(name, 16), ENOENT);
}

TEST(SharedMemoryTest, SecondCreateOfATakenNameFails) {
    const auto name = uniqueName("taken");
    SharedMemory owner = SharedMemory::create(name, 64);
    try {
        SharedMemory::create(name, 64);
        FAIL() << "second create succeeded";
    } catch (const PlatformError& e) {
        EXPECT_EQ(e.errnoValue(), EEXIST);
    }
}

struct RefusalCase {
    const char* what;
    mode_t mode;
    std::size_t size;
    std::size_t minimumSize;
    // Makes the opener expect the current user id plus one, so the owner check can be tested
    // without a second account.
    bool foreignOwner;
    int expectedErrno;
};

class SharedMemoryRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(SharedMemoryRefusalTest, RefusesUntrustedBlocks) {
    const RefusalCase& c = GetParam();
    const auto name = uniqueName(c.what);
    // The mode has to arrive whole: a umask of 022 left to act would turn 0620 into 0600, and the
    // "groupwrite" case would open without error.
    SharedMemory owner = SharedMemory::create(name, c.size, c.mode);
    const uid_t expected = c.foreignOwner ? SharedMemory::currentUser() + 1 : SharedMemory::currentUser();
    EXPECT_EQ(openErrno(name, c.minimumSize, expected), c.expectedErrno);
}

// Two rows expect success: a block of exactly the minimum size, and one that others may read but
// not write. "small" is one byte short, 99 against 100.
INSTANTIATE_TEST_SUITE_P(
    Cases, SharedMemoryRefusalTest,
    ::testing::Values(RefusalCase{"exact", 0600, 100, 100, false, 0},
                      RefusalCase{"small", 0600, 99, 100, false, EINVAL},
                      RefusalCase{"owner", 0600, 100, 100, true, EACCES},
                      RefusalCase{"groupwrite", 0620, 100, 100, false, EACCES},
                      RefusalCase{"otherwrite", 0602, 100, 100, false, EACCES},
                      RefusalCase{"othersread", 0644, 100, 100, false, 0}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(SharedMemoryTest, NamesWithSlashesAreRefused) {
    for (const char* bad : {"", "a/b", "/abs", ".", ".."}) {
        EXPECT_EQ(openErrno(bad, 1), EINVAL) << bad;
        EXPECT_THROW(SharedMemory::create(bad, 16), PlatformError) << bad;
    }
}

TEST(SharedMemoryTest, MovedFromObjectIsEmpty) {
    const auto name = uniqueName("move");
    SharedMemory a = SharedMemory::create(name, 64);
    SharedMemory b = std::move(a);
    EXPECT_FALSE(a.isMapped()); // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(b.isMapped());
    // The duty to remove the name moved along with the mapping, so resetting b frees it while a
    // still exists.
    b.reset();
    EXPECT_EQ(openErrno(name, 16), ENOENT);
}

} // namespace
