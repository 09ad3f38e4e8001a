// What the code store tells the running VM when modules come and go (the
// host messages {129, 5, handle} and {129, 6}), and the start's deletion of
// modules whose sibling set is not stored whole.
#include "jvm/host/CodeStore.h"
#include "jvm/host/HostLayer.h"
#include "jvm/host/ModuleStore.h"
#include "jvm/host/test/ExportHarness.h"
#include "jvm/host/test/VmOverFakes.h"
#include "jvm/host/VmSystem.h"
#include "jvm/linker/test/ModuleFixtures.h"

#include "jvm/core/VmServices.h"

#include <TarnelExports.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace tarnel::jvm {
namespace {

using test::ExportHarness;
using Message = std::array<std::uint32_t, 7>;
using test::harness;

// Every test drives the real store calls and then reads two records of what happened: the messages
// the harness collected and the text printed to stderr. The three databases are asked for again
// after each resetDevice, here and in the tests that reset inside a loop.
class StoreNotices : public ::testing::Test {
protected:
    void SetUp() override {
        harness().resetDevice();
        cmmForgetPending();
        for (const char* db : {"VMByteCode", "VMByteData", "VMFixups"}) DbGetHandle(db);
    }
    // SetUp does not clear vmRunning, so a test that leaves it true relies on this method to keep
    // the next test's first commits quiet.
    void TearDown() override {
        vmForgetInstance();
        jvmHost().vmRunning = false;
        cmmForgetPending();
        harness().resetDevice();
    }

    // The class name is derived from the module name ("solo" holds app.Csolo), so modules of
    // different names never share a class. The set lists its head first, and an empty set makes a
    // module that stands by itself.
    static tools::UnlinkedModuleSpec spec(const std::string& name, const std::vector<std::string>& set = {}) {
        tools::UnlinkedModuleSpec s = test::namedClasses(name, {{"app", "C" + name}});
        s.siblings = set;
        return s;
    }
    // Commits the module through the store as a loader would; its handle.
    static std::uint32_t store(const tools::UnlinkedModuleSpec& s, std::uint32_t expected = kCommitAdded) {
        const tools::UnlinkedModule m = tools::writeUnlinkedModule(s);
        const auto size = static_cast<std::uint32_t>(m.file.size());
        const std::uint32_t h = cmmCreateModule(size, m.file.data(), size);
        EXPECT_NE(h, 0u);
        ::testing::internal::CaptureStderr();
        // The last argument 0 commits outside any transaction. A wrong answer is recorded but does
        // not stop the test, and the handle is returned for scheduled additions as well.
        EXPECT_EQ(cmmCommitModule(nullptr, h, 0, false, 0), expected);
        ::testing::internal::GetCapturedStderr();
        return h;
    }
    // Taking also empties the harness's list, so each check sees just the messages posted since
    // the previous call. Tests that ignore the result use it to drop what their preparation
    // posted.
    static std::vector<Message> takeMessages() {
        std::vector<Message> taken(harness().messages.begin(), harness().messages.end());
        harness().messages.clear();
        return taken;
    }
    // The walk with false also yields set members that are not heads, in the order they were
    // stored. A module whose name cannot be read becomes "?", so it shows up as a mismatch and not
    // as a missing entry.
    static std::vector<std::string> storedNames() {
        std::vector<std::string> names;
        char name[128];
        for (std::uint32_t h = cmmFirstModule(false); h != 0; h = cmmNextModule(h, false))
            names.push_back(cmmModuleName(h, name, sizeof name) ? name : "?");
        return names;
    }
};

// Messages are compared as whole arrays, so the four words after the handle must be zero too. The
// deletion message carries no handle: the receiver learns that something went, not what.
Message added(std::uint32_t handle) { return {129, 5, handle, 0, 0, 0, 0}; }
const Message kDeleted = {129, 6, 0, 0, 0, 0, 0};

TEST_F(StoreNotices, AnAddedModuleIsAnnouncedOnlyWhileTheVmRunsAndOnlyWhenVisible) {
    const std::uint32_t quiet = store(spec("quiet"));
    EXPECT_TRUE(takeMessages().empty()) << "nobody to tell before the VM runs";
    (void)quiet;

    // The flag alone turns the announcements on; no VM instance is created in this test.
    jvmHost().vmRunning = true;
    const std::uint32_t solo = store(spec("solo"));
    EXPECT_EQ(takeMessages(), std::vector<Message>{added(solo)});

    // Of a sibling set only the head is visible; its other members come quietly.
    const std::vector<std::string> set = {"alpha", "beta"};
    // The member is committed before its head so that its silence is checked alone; the head's
    // commit then has to post exactly one message.
    const std::uint32_t beta = store(spec("beta", set));
    EXPECT_TRUE(takeMessages().empty());
    const std::uint32_t alpha = store(spec("alpha", set));
    EXPECT_EQ(takeMessages(), std::vector<Message>{added(alpha)});
    (void)beta;

    // A transaction's commits are announced as they are filed.
    const std::uint32_t tx = cmmNewTransaction();
    // A transaction number of 0 would turn the commit below into one outside any transaction, so
    // the test stops here if none was given.
    ASSERT_NE(tx, 0u);
    const tools::UnlinkedModule m = tools::writeUnlinkedModule(spec("later"));
    const auto size = static_cast<std::uint32_t>(m.file.size());
    const std::uint32_t later = cmmCreateModule(size, m.file.data(), size);
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(cmmCommitModule(nullptr, later, 0, false, tx), kCommitAdded);
    // The commit already answered kCommitAdded, yet nothing is posted until cmmCommitAll files the
    // transaction.
    EXPECT_TRUE(takeMessages().empty());
    EXPECT_EQ(cmmCommitAll(nullptr, tx), kTransactionAdded);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(takeMessages(), std::vector<Message>{added(later)});
}

struct DeletionCase {
    const char* what;
    const char* deleted;   // the module asked to go
    bool running;          // the VM runs
    bool announced;        // {129, 6} posted
};

TEST_F(StoreNotices, ACompletedDeletionOfAVisibleModuleIsAnnounced) {
    const DeletionCase cases[] = {
        {"a module of no set", "solo", true, true},
        {"the head of a set, with the set", "alpha", true, true},
        {"a member of a set, alone", "beta", true, false},
        {"a module of no set before the VM runs", "solo", false, false},
    };
    // Each row starts from an emptied device holding solo, alpha and beta, since the row before it
    // deleted something.
    for (const DeletionCase& c : cases) {
        SCOPED_TRACE(c.what);
        harness().resetDevice();
        for (const char* db : {"VMByteCode", "VMByteData", "VMFixups"}) DbGetHandle(db);
        store(spec("solo"));
        store(spec("alpha", {"alpha", "beta"}));
        store(spec("beta", {"alpha", "beta"}));
        takeMessages();
        jvmHost().vmRunning = c.running;
        // This lookup also finds beta, which is not the head of its set.
        const std::uint32_t h = cmmFindModuleByName(c.deleted, true);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(cmmDeleteModule(nullptr, h, false), kDeleteDone);
        const std::string printed = ::testing::internal::GetCapturedStderr();
        // The letter u marks a deletion asked for through this call, where the start's own
        // deletions print s. The line is printed in every row, also in those that post no message.
        EXPECT_NE(printed.find("CMM: delete " + std::string(c.deleted) + "(" + std::to_string(h) + ",u)\n"),
                  std::string::npos)
            << printed;
        // Deleting alpha takes beta along but still posts a single message, not one for each
        // module.
        EXPECT_EQ(takeMessages(), c.announced ? std::vector<Message>{kDeleted} : std::vector<Message>{});
        jvmHost().vmRunning = false;
    }
}

TEST_F(StoreNotices, AScheduledAdditionIsNotAnnounced) {
    jvmHost().vmRunning = true;
    const std::uint32_t old = store(spec("alpha"));
    takeMessages();
    // The old module is flagged to go at the next start: the new one waits too.
    ASSERT_TRUE(cmmSetModuleFlags(old, kModuleActive | kModuleDeleted));
    // The new module has the same name as the old one and a timestamp one higher.
    tools::UnlinkedModuleSpec newer = spec("alpha");
    newer.timestamp += 1;
    store(newer, kCommitScheduled);
    EXPECT_TRUE(takeMessages().empty());
}

// A transaction filed whole, or abandoned, is followed by the VM's full
// collection (with its RAM reclaim pass); one with scheduled additions is not.
TEST_F(StoreNotices, TransactionsEndWithAFullCollectionUnlessAnAdditionWaits) {
    // The collection shows only through what the VM prints, so this test needs an instance and not
    // just the running flag.
    ASSERT_EQ(test::createVmOverFakes(), 0u);
    const tools::UnlinkedModule m = tools::writeUnlinkedModule(spec("alpha"));
    const auto size = static_cast<std::uint32_t>(m.file.size());
    // Leaves an open transaction holding one commit of alpha. With deleteFirst the stored alpha is
    // flagged to go first, which turns the same commit from added into scheduled.
    auto inTransaction = [&](bool deleteFirst) {
        const std::uint32_t tx = cmmNewTransaction();
        EXPECT_NE(tx, 0u);
        if (deleteFirst) {
            EXPECT_TRUE(cmmSetModuleFlags(cmmFindModuleByName("alpha", true), kModuleActive | kModuleDeleted));
        }
        const std::uint32_t h = cmmCreateModule(size, m.file.data(), size);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(cmmCommitModule(nullptr, h, 0, false, tx), deleteFirst ? kCommitScheduled : kCommitAdded);
        ::testing::internal::GetCapturedStderr();
        return tx;
    };
    struct Case {
        const char* what;
        bool abandon, deleteFirst;
        std::uint32_t answer;
        bool collected;
    };
    // The order of the rows matters: the abandoned row leaves no alpha behind, the second files
    // it, and the third needs that stored alpha to flag for deletion.
    const Case cases[] = {
        {"abandoned", true, false, kTransactionAdded, true},
        {"filed at once", false, false, kTransactionAdded, true},
        {"an addition waits for the start", false, true, kTransactionScheduled, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::uint32_t tx = inTransaction(c.deleteFirst);
        ::testing::internal::CaptureStderr();
        // Abandoning answers kTransactionAdded just as a full filing does, so the answer alone
        // does not tell the two apart. Capturing starts after the commit, so the printed text
        // comes from the transaction's end alone.
        EXPECT_EQ(c.abandon ? cmmAbandonAll(nullptr, tx) : cmmCommitAll(nullptr, tx), c.answer);
        const std::string printed = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(printed.find("VM:-RR\n") != std::string::npos, c.collected) << printed;
    }
}

struct SiblingStartCase {
    const char* what;
    std::vector<std::string> stored;    // members of the set {alpha, beta, gamma}, in store order
    std::vector<std::string> inactive;  // of those, additions waiting for the start
    std::vector<std::string> dropped;   // deleted with reason 's', in walk order
};

TEST_F(StoreNotices, TheStartDeletesModulesOfSiblingSetsThatAreNotStoredWhole) {
    const std::vector<std::string> set = {"alpha", "beta", "gamma"};
    // The walk follows store order and deletes as it goes. A head needs all its members, while a
    // member needs only its head. With {alpha, beta}, alpha goes for want of gamma, and beta then
    // finds no head. With {beta, alpha}, beta is tested while alpha is still stored and stays;
    // alpha goes after it.
    const SiblingStartCase cases[] = {
        {"a whole set stays", {"alpha", "beta", "gamma"}, {}, {}},
        {"a member waiting for the start counts", {"alpha", "beta", "gamma"}, {"gamma"}, {}},
        {"a head without a member goes, and the members after it", {"alpha", "beta"}, {}, {"alpha", "beta"}},
        {"members without their head go", {"beta", "gamma"}, {}, {"beta", "gamma"}},
        {"a member stored before its incomplete head stays until the next start", {"beta", "alpha"}, {}, {"alpha"}},
    };
    for (const SiblingStartCase& c : cases) {
        SCOPED_TRACE(c.what);
        harness().resetDevice();
        for (const char* db : {"VMByteCode", "VMByteData", "VMFixups"}) DbGetHandle(db);
        const std::uint32_t solo = store(spec("solo"));
        std::vector<std::uint32_t> handles;
        // The handles stand at the same positions as the names in c.stored, which the loops below
        // rely on.
        for (const std::string& name : c.stored) handles.push_back(store(spec(name, set)));
        for (std::size_t i = 0; i < c.stored.size(); ++i)
            for (const std::string& waiting : c.inactive) {
                if (c.stored[i] == waiting) {
                    // Clearing the flags takes away kModuleActive, which leaves the module as an
                    // addition waiting for the start.
                    ASSERT_TRUE(cmmSetModuleFlags(handles[i], 0));
                }
            }

        // The expected text is built in store order and compared whole, so an extra, missing or
        // misplaced line fails. For the waiting gamma it is the single line "CMM: add
        // gamma(handle)", as the start also completes waiting additions.
        std::string expected;
        std::vector<std::string> kept = {"solo"};
        for (std::size_t i = 0; i < c.stored.size(); ++i) {
            bool dropped = false;
            for (const std::string& d : c.dropped) dropped = dropped || d == c.stored[i];
            bool waiting = false;
            for (const std::string& w : c.inactive) waiting = waiting || w == c.stored[i];
            if (dropped)
                expected += "CMM: delete " + c.stored[i] + "(" + std::to_string(handles[i]) + ",s)\n";
            else
                kept.push_back(c.stored[i]);
            if (!dropped && waiting) expected += "CMM: add " + c.stored[i] + "(" + std::to_string(handles[i]) + ")\n";
        }
        ::testing::internal::CaptureStderr();
        cmmStartUp();
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), expected);
        EXPECT_EQ(storedNames(), kept);
        EXPECT_NE(cmmFindModuleByName("solo", true), 0u);
        (void)solo;
    }
}

// A member name is also stored when a module declares it as an alias: the
// set is whole, and nothing goes at the start.
TEST_F(StoreNotices, SiblingSetCompleteByAnAliasOfAnotherModule) {
    struct Case {
        const char* what;
        tools::UnlinkedModuleSpec member, standIn;
    };
    tools::UnlinkedModuleSpec head = spec("alpha", {"alpha", "beta"});
    tools::UnlinkedModuleSpec member = spec("beta", {"alpha", "beta"});
    tools::UnlinkedModuleSpec betaStandIn = spec("newbeta");
    betaStandIn.aliases = {"beta"};
    tools::UnlinkedModuleSpec alphaStandIn = spec("newalpha");
    alphaStandIn.aliases = {"alpha"};
    const Case cases[] = {
        {"the head finds its member under an alias", head, betaStandIn},
        {"a member finds its head under an alias", member, alphaStandIn},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        harness().resetDevice();
        for (const char* db : {"VMByteCode", "VMByteData", "VMFixups"}) DbGetHandle(db);
        store(c.standIn);
        store(c.member);
        ::testing::internal::CaptureStderr();
        cmmStartUp();
        // Empty output rules out deletions and additions alike.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(storedNames(), (std::vector<std::string>{c.standIn.name, c.member.name}));
    }
}

// A member name longer than 127 characters cannot be looked up: the test
// ends there and takes the set as complete, so nothing goes for it.
TEST_F(StoreNotices, AMemberNameTooLongToReadEndsTheTestAsComplete) {
    const std::string longName(130, 'x');
    // The name beta stands behind the long one and is not stored. Were the test to go on past the
    // long name, it would find beta missing and delete alpha.
    const std::uint32_t head = store(spec("alpha", {"alpha", longName, "beta"}));
    ::testing::internal::CaptureStderr();
    cmmStartUp();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(cmmFindModuleByName("alpha", true), head);
}

} // namespace
} // namespace tarnel::jvm
