// Every allocation point of a program failing in turn: the program ends with
// its answer or with an out-of-memory status, and the heap stays sound (the
// handle table's and transient memory's own checks pass, no temporary block
// is left over). CI sweeps a bounded range; TARNEL_VM_FAIL_SWEEP=full sweeps
// every point.
#include "jvm/core/Collector.h"
#include "jvm/core/ObjectStorage.h"
#include "jvm/core/test/ReachabilityChecker.h"
#include "jvm/core/test/VmProgram.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace tarnel::jvm::test {
namespace {

constexpr const char* kProgram = R"(
module failing
class Node
  field next ref
  field value int
end
class Main
  method lists static sig int locals 5 stack 4   ; rounds of lists with an array each; the last list's sum
  round:
    load_word_0
    if_le_zero finish
    push_null
    store_ref_1
    push_short 60
    store_word_2
  inner:
    load_word_2
    if_le_zero next
    new_object %Node
    store_ref_3
    load_ref_3
    load_ref_1
    put_field &Node.next
    load_ref_3
    load_word_2
    put_field &Node.value
    load_ref_3
    store_ref_1
    load_word_2
    push_byte 37
    int_mul
    new_array 5
    store_ref 4
    int_inc 2 -1
    goto inner
  next:
    int_inc 0 -1
    goto round
  finish:
    push_zero
    store_word_2
  walk:
    load_ref_1
    if_null done
    load_ref_1
    get_field &Node.value
    load_word_2
    int_add
    store_word_2
    load_ref_1
    get_field &Node.next
    store_ref_1
    goto walk
  done:
    load_word_2
    return_word
  end
end
)";

struct Outcome {
    VmStatus status;
    std::uint64_t result;
    std::uint64_t points;
};

// Runs the program with allocation point `failAt` (counted from the call; 0: none) failing.
Outcome runFailing(std::uint64_t failAt) {
    VmProgram p(FakeHostConfig{256u << 10, 1024, 1000});
    p.load(kProgram);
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
    for (std::uint64_t k = 1; k <= clean.points; k += (full || k < 120) ? 1 : 17) {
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

} // namespace
} // namespace tarnel::jvm::test
