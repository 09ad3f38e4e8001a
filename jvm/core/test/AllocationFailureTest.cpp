// Every allocation point of a program failing in turn: the program ends with
// its answer or with an out-of-memory status, and the heap stays sound (the
// handle table's and transient memory's own checks pass, no temporary block
// is left over). CI sweeps a bounded range; TARNEL_VM_FAIL_SWEEP=full sweeps
// every point.
#include "jvm/core/Collector.h"
#include "jvm/core/ObjectAllocator.h"
#include "jvm/core/ObjectGroups.h"
#include "jvm/core/ObjectStorage.h"
#include "jvm/core/PersistentObjects.h"
#include "jvm/core/test/GraphHeap.h"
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

// The persisting and grouping program: a list of persistable nodes made
// persistent and committed, a ring of them grouped, the list written to
// (copy-on-write) and persisted again, the group expanded into RAM and
// written to, and a collection of every kind. Its answer is the sum of the
// ids the list and the expanded ring hold, or the first status that was not
// 0: an allocation that even the reclaim could not mend ends a step with out
// of memory (52), and grouping without a flash record with 15.
class PersistingProgram {
public:
    static constexpr std::uint32_t kListNodes = 24, kRingNodes = 12;

    explicit PersistingProgram(GraphHeap& heap) : heap_(heap), vm_(heap.vm) {}

    VmStatus run(std::uint32_t* answer) {
        VmStatus s = list();
        if (s == status::kOk) s = vmMakePersistentRetry(vm_, heap_.root(0), true);
        if (s == status::kOk) s = vmCommitPersistentStore(vm_);
        if (s == status::kOk) s = ring();
        if (s == status::kOk) s = vmGroupObject(vm_, heap_.root(1));
        if (s == status::kOk) s = rewriteList();
        if (s == status::kOk) s = vmMakePersistentRetry(vm_, heap_.root(0), true);
        ObjectRef expanded = 0;
        if (s == status::kOk) s = vmExpandGroup(vm_, nullptr, heap_.root(1), &expanded);
        if (s == status::kOk) s = setRoot(2, expanded);
        if (s == status::kOk) s = setId(expanded, 1000);
        for (std::uint32_t kind = gckind::kYoung; s == status::kOk && kind <= gckind::kFlash; ++kind)
            s = vmCollect(vm_, kind);
        if (s == status::kOk) *answer = sum(heap_.root(0), kListNodes) + sum(heap_.root(2), kRingNodes);
        return s;
    }

private:
    // Each write that needs a writable copy fails as the program's Java code
    // would: with out of memory.
    VmStatus setField(ObjectRef object, std::uint32_t field, std::uint32_t value) {
        std::uint8_t* body = vmMakeWritable(vm_, object);
        if (!body) return status::kOutOfMemory;
        wrU32(body + 4 * field, value);
        return status::kOk;
    }
    VmStatus setId(ObjectRef object, std::uint32_t id) { return setField(object, kFieldId, id); }
    VmStatus setRoot(std::uint32_t slot, ObjectRef value) {
        std::uint8_t* element = vmArrayWritableElement(vm_, heap_.roots, 4 * slot);
        if (!element) return status::kOutOfMemory;
        wrU32(element, value);
        return status::kOk;
    }
    ObjectRef newNode(std::uint32_t id) {
        const ObjectRef r = vmAllocObject(nullptr, vm_, vmMakeClassRef(1, 0), false);
        if (r) vmSetHeaderBit(vmRefToHeader(vm_, r), hdr::kPersistable);
        if (r && setId(r, id) != status::kOk) return 0;
        return r;
    }
    // Nodes 1..n linked through field a from root slot 0.
    VmStatus list() {
        for (std::uint32_t id = kListNodes; id >= 1; --id) {
            const ObjectRef n = newNode(id);
            if (!n) return status::kOutOfMemory;
            if (VmStatus s = setField(n, kFieldA, heap_.root(0)); s != status::kOk) return s;
            if (VmStatus s = setRoot(0, n); s != status::kOk) return s;
        }
        return status::kOk;
    }
    // Nodes 101..100+n in a ring through field a from root slot 1.
    VmStatus ring() {
        ObjectRef last = 0;
        for (std::uint32_t id = 100 + kRingNodes; id > 100; --id) {
            const ObjectRef n = newNode(id);
            if (!n) return status::kOutOfMemory;
            if (!last) last = n;
            if (VmStatus s = setField(n, kFieldA, heap_.root(1)); s != status::kOk) return s;
            if (VmStatus s = setRoot(1, n); s != status::kOk) return s;
        }
        return setField(last, kFieldA, heap_.root(1));
    }
    // Every third node of the persistent list gets ten times its id.
    VmStatus rewriteList() {
        ObjectRef n = heap_.root(0);
        for (std::uint32_t i = 0; n != 0; ++i, n = heap_.get(n, kFieldA))
            if (i % 3 == 0)
                if (VmStatus s = setId(n, 10 * rdU32(vmRefToAddress(vm_, n) + 4 * kFieldId)); s != status::kOk) return s;
        return status::kOk;
    }
    std::uint32_t sum(ObjectRef n, std::uint32_t count) const {
        std::uint32_t total = 0;
        for (std::uint32_t i = 0; i < count && n != 0; ++i, n = heap_.get(n, kFieldA))
            total += rdU32(vmRefToAddress(vm_, n) + 4 * kFieldId);
        return total;
    }

    GraphHeap& heap_;
    VmInstance* vm_;
};

struct PersistingOutcome {
    VmStatus status;
    std::uint32_t answer;
    std::uint64_t points;
};

// Runs the persisting program with allocation point `failAt` (counted from
// the program's start; 0: none) failing, and checks the heap afterwards.
PersistingOutcome runPersistingFailing(std::uint64_t failAt) {
    GraphHeap heap(256u << 10, 1024);
    vmSetStateFlag(heap.vm, vmstate::kStarted);  // the reclaim mends what it can
    FakeHost& host = FakeHost::instance();
    const std::uint64_t base = host.allocationPoints;
    host.failAllocation = failAt ? base + failAt : 0;
    PersistingOutcome o{};
    o.status = PersistingProgram(heap).run(&o.answer);
    o.points = host.allocationPoints - base;
    host.failAllocation = 0;
    EXPECT_TRUE(vmHandleTableIsIntact(heap.vm)) << "failing point " << failAt;
    EXPECT_TRUE(vmTransientCheck(&heap.vm->transient, nullptr)) << "failing point " << failAt;
    EXPECT_NO_THROW(vmTransientLeakCheck(&heap.vm->transient, heap.vm)) << "failing point " << failAt;
    for (const FakeHost::Fatal& f : host.fatals) ADD_FAILURE() << "failing point " << failAt << ": fatal " << f.code << " " << f.detail;
    EXPECT_EQ(vmCollect(heap.vm, gckind::kFull), status::kOk);
    EXPECT_EQ(reachableHandles(heap.vm), liveHandles(heap.vm)) << "failing point " << failAt;
    return o;
}

TEST(AllocationFailures, EachFailingAllocationOfPersistingAndGroupingEndsCleanly) {
    const PersistingOutcome clean = runPersistingFailing(0);
    ASSERT_EQ(clean.status, status::kOk);
    // The list after its rewrite, and the ring with its head's id replaced.
    std::uint32_t list = 0;
    for (std::uint32_t i = 0; i < PersistingProgram::kListNodes; ++i) list += (i % 3 == 0 ? 10 : 1) * (i + 1);
    const std::uint32_t ring = PersistingProgram::kRingNodes * 100 + PersistingProgram::kRingNodes * 13 / 2 - 101 + 1000;
    ASSERT_EQ(clean.answer, list + ring);
    ASSERT_GT(clean.points, 20u);
    const char* sweep = std::getenv("TARNEL_VM_FAIL_SWEEP");
    const bool full = sweep && std::string_view(sweep) == "full";
    const std::uint64_t stride = std::max<std::uint64_t>(13, clean.points / 30);
    for (std::uint64_t k = 1; k <= clean.points; k += (full || k < 60) ? 1 : stride) {
        const PersistingOutcome o = runPersistingFailing(k);
        if (o.status != status::kOk)
            EXPECT_TRUE(o.status == status::kOutOfMemory || o.status == 15) << "point " << k << ": status " << o.status;
        else
            EXPECT_EQ(o.answer, clean.answer) << "point " << k;
        if (::testing::Test::HasFailure()) break;
    }
}

} // namespace
} // namespace tarnel::jvm::test
