// The lock-debugging options: lock-order inversions and dangerous waits.
#include "jvm/core/LockChecks.h"
#include "jvm/core/JavaThreads.h"
#include "jvm/core/Monitors.h"
#include "jvm/core/ObjectAllocator.h"
#include "jvm/core/ObjectStorage.h"
#include "jvm/core/test/VmProgram.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace tarnel::jvm::test {
namespace {

class LockChecks : public ::testing::Test {
protected:
    void SetUp() override {
        p.load("module locks\nclass Object\nend\n");
        a = runnableThread();
        b = runnableThread();
        x = object();
        y = object();
    }
    VmThread* runnableThread() {
        VmThread* t = vmCreateThread(p.vm, 0);
        vmRunQueueAppend(p.vm, t);
        return t;
    }
    // A new object kept from collection (the stress mode collects at every allocation).
    ObjectRef object() {
        const ObjectRef o = vmAllocObject(nullptr, p.vm, vmMakeClassRef(1, 0), false);
        vmPreventGC(p.vm, o);
        return o;
    }
    static std::string hex(ObjectRef r) {
        char s[16];
        std::snprintf(s, sizeof s, "%x", r);
        return s;
    }
    // Runs `body` and answers the fatal error it ended with, or 0.
    template <typename F>
    VmStatus fatalOf(F body, std::string* text = nullptr) {
        try {
            body();
        } catch (const VmFatalError& e) {
            if (text) *text = e.what();
            return e.code();
        }
        return 0;
    }
    // t enters `outer`, then `inner` inside it, and leaves both.
    void nest(VmThread* t, ObjectRef outer, ObjectRef inner) {
        ASSERT_EQ(vmThreadEnterMonitor(t, outer), status::kOk);
        ASSERT_EQ(vmThreadEnterMonitor(t, inner), status::kOk);
        ASSERT_EQ(vmThreadExitMonitor(t, inner), status::kOk);
        ASSERT_EQ(vmThreadExitMonitor(t, outer), status::kOk);
    }
    VmProgram p;
    VmThread *a = nullptr, *b = nullptr;
    ObjectRef x = 0, y = 0;
};

TEST_F(LockChecks, ReverseOrderOfAnotherThreadIsFatalNamingBothObjects) {
    p.vm->optionFlags |= vmoption::kDebugLocks;
    nest(a, x, y);
    ASSERT_EQ(vmThreadEnterMonitor(b, y), status::kOk);
    std::string text;
    EXPECT_EQ(fatalOf([&] { vmThreadEnterMonitor(b, x); }, &text), status::kInterlacedSynchronization);
    EXPECT_NE(text.find(hex(x) + ", " + hex(y)), std::string::npos) << text;
}

TEST_F(LockChecks, TheSameOrderAndReEntryMakeNoInversion) {
    p.vm->optionFlags |= vmoption::kDebugLocks;
    EXPECT_EQ(fatalOf([&] {
                  nest(a, x, x);  // re-entering x inside x is no pair
                  EXPECT_EQ(vmLockPairCount(p.vm), 0u);
                  nest(a, x, y);
                  nest(b, x, y);
                  nest(a, x, y);  // a pair is recorded once
              }),
              0);
    EXPECT_EQ(vmLockPairCount(p.vm), 2u);  // one per thread
}

TEST_F(LockChecks, AReusedHandleDoesNotMatchItsOldRecords) {
    p.vm->optionFlags |= vmoption::kDebugLocks;
    nest(a, x, y);
    p.vm->handles.reuseCounters[vmRefHandle(x)] += 1;  // x's handle freed and taken again
    EXPECT_EQ(fatalOf([&] { nest(b, y, x); }), 0);
}

TEST_F(LockChecks, WaitingWhileHoldingAnotherMonitorIsFatal) {
    p.vm->optionFlags |= vmoption::kDebugWaits;
    ASSERT_EQ(vmThreadEnterMonitor(a, x), status::kOk);
    EXPECT_EQ(fatalOf([&] { EXPECT_EQ(vmThreadWait(a, x, 0), status::kMonitorWait); }), 0);  // x alone
    ASSERT_EQ(vmThreadEnterMonitor(b, y), status::kOk);
    ASSERT_EQ(vmThreadEnterMonitor(b, x), status::kOk);  // a's wait released x
    std::string text;
    EXPECT_EQ(fatalOf([&] { vmThreadWait(b, x, 0); }, &text), status::kDangerousWait);
    EXPECT_NE(text.find(hex(x) + " holding " + hex(y)), std::string::npos) << text;
}

// A thread killed while it holds monitors leaves no records behind: the next
// thread given its index holds nothing and has made no pairs.
TEST_F(LockChecks, AKilledThreadsHeldLocksPassToTheNextThreadWithItsIndex) {
    p.vm->optionFlags |= vmoption::kDebugLocks | vmoption::kDebugWaits;
    ASSERT_EQ(vmThreadEnterMonitor(a, x), status::kOk);
    ASSERT_EQ(vmThreadEnterMonitor(a, y), status::kOk);
    ASSERT_EQ(vmLockPairCount(p.vm), 1u);
    const std::uint32_t index = a->index;
    vmKillThread(p.vm, a);
    EXPECT_EQ(vmLockPairCount(p.vm), 0u);
    VmThread* c = runnableThread();
    ASSERT_EQ(c->index, index);
    const ObjectRef z = object();
    ASSERT_EQ(vmThreadEnterMonitor(c, z), status::kOk);
    EXPECT_EQ(vmLockPairCount(p.vm), 0u);
    EXPECT_EQ(fatalOf([&] { EXPECT_EQ(vmThreadWait(c, z, 0), status::kMonitorWait); }), 0);  // z alone
}

TEST_F(LockChecks, NothingIsTrackedWithTheOptionsOff) {
    nest(a, x, y);
    nest(b, y, x);
    EXPECT_EQ(p.vm->lockTracking, nullptr);
}

} // namespace
} // namespace tarnel::jvm::test
