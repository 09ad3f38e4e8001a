// Every allocation point of a program failing in turn: the program ends with
// its answer or with an out-of-memory status, and the heap stays sound (the
// handle table's and transient memory's own checks pass, no temporary block
// is left over). CI sweeps a bounded range; TARNEL_VM_FAIL_SWEEP=full sweeps
// every point.
#include "jvm/core/Collector.h"
#include "jvm/core/ObjectAllocator.h"
#include "jvm/core/ObjectStorage.h"
#include "jvm/core/test/ListPrograms.h"
#include "jvm/core/test/ReachabilityChecker.h"
#include "jvm/core/test/VmProgram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

namespace tarnel::jvm::test {
namespace {

struct Outcome {
    VmStatus status;
    std::uint64_t result;
    std::uint64_t points;
};

// Runs the program with allocation point `failAt` (counted from the call; 0: none) failing.
Outcome runFailing(std::uint64_t failAt) {
    VmProgram p(FakeHostConfig{256u << 10, 1024, 1000});
    p.load(listProgram(60, true));
    FakeHost& host = FakeHost::instance();
    const std::uint64_t base = host.allocationPoints;
    host.failAllocation = failAt ? base + failAt : 0;
    Outcome o{};
    o.status = p.call("Main.lists", {3}, &o.result);
    o.points = host.allocationPoints - base;
    EXPECT_TRUE(vmHandleTableIsIntact(p.vm)) << "failing point " << failAt;
    EXPECT_TRUE(vmTransientCheck(&p.vm->transient, nullptr)) << "failing point " << failAt;
    EXPECT_NO_THROW(vmTransientLeakCheck(&p.vm->transient, p.vm)) << "failing point " << failAt;
    for (const FakeHost::Fatal& f : host.fatals) EXPECT_NE(f.code, status::kTransientLeak);
    host.failAllocation = 0;
    EXPECT_EQ(vmCollect(p.vm, 1), status::kOk);
    EXPECT_EQ(reachableHandles(p.vm), liveHandles(p.vm)) << "failing point " << failAt;
    return o;
}

TEST(AllocationFailures, EachFailingAllocationEndsCleanly) {
    const Outcome clean = runFailing(0);
    ASSERT_EQ(clean.status, status::kThreadFinished);
    ASSERT_EQ(clean.result & 0xFFFFFFFF, 60u * 61u / 2u);
    ASSERT_GT(clean.points, 20u);
    const char* sweep = std::getenv("TARNEL_VM_FAIL_SWEEP");
    const bool full = sweep && std::string_view(sweep) == "full";
    // The bounded sweep: the first 120 points, then about 60 more spread over the rest.
    const std::uint64_t stride = std::max<std::uint64_t>(17, clean.points / 60);
    for (std::uint64_t k = 1; k <= clean.points; k += (full || k < 120) ? 1 : stride) {
        const Outcome o = runFailing(k);
        // A failure the reclaim could not mend ends the thread with out of memory.
        if (o.status != status::kThreadFinished) {
            EXPECT_TRUE(o.status == status::kOutOfMemory || o.status == 6) << "point " << k << ": status " << o.status;
        } else {
            EXPECT_EQ(o.result & 0xFFFFFFFF, 60u * 61u / 2u) << "point " << k;
        }
        if (::testing::Test::HasFailure()) break;
    }
}

// An object is two allocations of the VM, its handle and its storage, even
// when a chunk has room for it: the sweep fails each of them. A failed one
// is mended by the reclaim, and the heap stays sound either way.
TEST(AllocationFailures, SweepFailsEachObjectsHandleAndStorage) {
    VmProgram p(FakeHostConfig{256u << 10, 1024, 1000});
    p.load(listProgram(60, true));
    FakeHost& host = FakeHost::instance();
    const ClassRef cls = vmMakeClassRef(1, 0);
    VmPin first(p.vm, vmAllocObject(nullptr, p.vm, cls, false));  // a chunk with room
    const std::uint64_t base = host.allocationPoints;
    VmPin probe(p.vm, vmAllocObject(nullptr, p.vm, cls, false));
    ASSERT_NE(probe.ref(), 0u);
    const std::uint64_t points = host.allocationPoints - base;
    EXPECT_GE(points, 2u);
    for (std::uint64_t k = 1; k <= points; ++k) {
        SCOPED_TRACE(k);
        host.failAllocation = host.allocationPoints + k;
        const ObjectRef o = vmAllocObject(nullptr, p.vm, cls, false);
        host.failAllocation = 0;
        EXPECT_NE(o, 0u);
        EXPECT_TRUE(vmIsValidRef(p.vm, o));
        EXPECT_TRUE(vmHandleTableIsIntact(p.vm));
        EXPECT_TRUE(vmTransientCheck(&p.vm->transient, nullptr));
    }
}

} // namespace
} // namespace tarnel::jvm::test
