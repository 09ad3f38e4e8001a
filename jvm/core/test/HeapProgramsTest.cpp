// Assembled programs that allocate many times their heap (trees, arrays of
// every element type, strings, exceptions, threads) run to the end with a
// collection of one kind after every round, for every kind, and answer what
// their allocations held. The small heap makes the VM collect on its own too.
#include "jvm/core/Collector.h"
#include "jvm/core/TypeTests.h"
#include "jvm/core/test/ReachabilityChecker.h"
#include "jvm/core/test/VmProgram.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdlib>
#include <string>
#include <string_view>

namespace tarnel::jvm::test {
namespace {

// One element type of the arrays program: how a value goes in and comes out.
struct ElementKind {
    const char* make;   // the allocation, with the length on the stack
    const char* store;  // array, index, value on the stack
    const char* load;   // array, index on the stack
    bool wide;          // two-word values
};

// The order fixes the slot in which each array is kept, since both loops of arraysMethod count
// through this table. Round values run from 1 to 100 and fit every element type, so each reads
// back unchanged. Float and double arrays are used through the int and long opcodes, so their
// elements are compared as plain bits.
constexpr ElementKind kElementKinds[] = {
    {"new_array 1", "store_byte_elem", "load_byte_elem", false},    // boolean
    {"new_array 2", "store_byte_elem", "load_byte_elem", false},    // byte
    {"new_array 3", "store_half_elem", "load_char_elem", false},    // char
    {"new_array 4", "store_half_elem", "load_short_elem", false},   // short
    {"new_array 5", "store_int_elem", "load_int_elem", false},      // int
    {"new_array 6", "store_long_elem", "load_long_elem", true},     // long
    {"new_array 11", "store_int_elem", "load_int_elem", false},     // float
    {"new_array 12", "store_long_elem", "load_long_elem", true},    // double
    {"new_ref_array %Node", "store_ref_elem", "load_ref_elem", false},
};
// Nine kinds and the grid give ten arrays per round.
constexpr std::uint32_t kArraySlots = std::size(kElementKinds) + 1;  // and a two-dimensional int array

// The round's value: rounds % 100 + 1 (local 0 counts the rounds down).
constexpr const char* kRoundValue = "    load_word_0\n    push_byte 100\n    int_rem\n    push_one\n    int_add\n";

// The snippet calls N.collect, so any program it is spliced into must define that method. It ends
// in a newline, and the next instruction may follow directly.
std::string collectAfterRound(std::uint32_t kind) {
    return "    push_byte " + std::to_string(kind) + "\n    invoke_static 0 @N.collect\n";
}

// arrays(rounds): each round makes one array of every kind of length
// 1 + rounds·97 % 2500 (the long ones pieced), writes the round's value into
// its last element, keeps it, collects, and counts the kept arrays that
// read the value back: rounds × kArraySlots when all do.
std::string arraysMethod(std::uint32_t kind) {
    // Local 0 counts rounds down, 1 keeps the round's arrays, 2 is the length, 3 the array at
    // hand, 4 the count of good reads and 5 a node. With 40 rounds left the length is 1 + 3880 %
    // 2500 = 1381. Leaving and repeating the loop goes through goto_wide, because the generated
    // body between the two ends is long.
    std::string s = R"(
  method arrays static sig int locals 6 stack 8
    push_byte )" + std::to_string(kArraySlots) + R"(
    new_ref_array %Object
    store_ref_1
    push_zero
    store_word 4
  round:
    load_word_0
    if_gt_zero body
    goto_wide done
  body:
    load_word_0
    push_byte 97
    int_mul
    push_short 2500
    int_rem
    push_one
    int_add
    store_word_2
)";
    // Counts the table rows while the code that fills the arrays is written and is set back to 0
    // for the code that reads them, so that both use the same slot for the same kind.
    std::uint32_t slot = 0;
    for (const ElementKind& k : kElementKinds) {
        s += "    load_word_2\n    " + std::string(k.make) + "\n    store_ref_3\n";
        s += "    load_ref_3\n    load_word_2\n    push_one\n    int_sub\n";
        // A reference array needs an object to hold the value: the node is made, its field is set,
        // and then the node itself is pushed as the element. The other kinds push the value,
        // widened to two words for long and double.
        if (std::string(k.store) == "store_ref_elem")
            s += "    new_object %Node\n    store_ref 5\n    load_ref 5\n" + std::string(kRoundValue) +
                 "    put_field &Node.value\n    load_ref 5\n";
        else
            s += std::string(kRoundValue) + (k.wide ? "    int_to_long\n" : "");
        s += "    " + std::string(k.store) + "\n";
        // Storing the array in the kept array makes it reachable after local 3 is reused for the
        // next kind.
        s += "    load_ref_1\n    push_byte " + std::to_string(slot++) + "\n    load_ref_3\n    store_ref_elem\n";
    }
    // int[4][length]: the value goes into the last element of row 3.
    s += R"(    push_byte 4
    load_word_2
    new_multi_array 2 2 5
    store_ref_3
    load_ref_3
    push_byte 3
    load_ref_elem
    load_word_2
    push_one
    int_sub
)" + std::string(kRoundValue) +
         "    store_int_elem\n    load_ref_1\n    push_byte " + std::to_string(slot) + "\n    load_ref_3\n    store_ref_elem\n";
    // The collection comes once all ten arrays are filled and before the first is read, so each
    // value compared below has been through it.
    s += collectAfterRound(kind);
    slot = 0;
    for (const ElementKind& k : kElementKinds) {
        // Each check has a label of its own, as all of them are in one method. A mismatch jumps
        // over the increment alone, so one bad array lowers the answer by one and the remaining
        // arrays are still read.
        const std::string next = "next" + std::to_string(slot);
        s += "    load_ref_1\n    push_byte " + std::to_string(slot++) + "\n    load_ref_elem\n";
        s += "    load_word_2\n    push_one\n    int_sub\n    " + std::string(k.load) + "\n";
        if (std::string(k.load) == "load_ref_elem") s += "    get_field &Node.value\n";
        s += kRoundValue;
        // Long values have no compare-and-branch of their own here: long_cmp leaves 0 for equal
        // values, and a nonzero answer skips the increment.
        if (k.wide)
            s += "    int_to_long\n    long_cmp\n    if_nonzero " + next + "\n";
        else
            s += "    if_int_ne " + next + "\n";
        s += "    int_inc 4 1\n  " + next + ":\n";
    }
    s += "    load_ref_1\n    push_byte " + std::to_string(slot) +
         "\n    load_ref_elem\n    push_byte 3\n    load_ref_elem\n    load_word_2\n    push_one\n    int_sub\n"
         "    load_int_elem\n" +
         kRoundValue + "    if_int_ne grid\n    int_inc 4 1\n  grid:\n";
    s += R"(    int_inc 0 -1
    goto_wide round
  done:
    load_word 4
    return_word
  end
)";
    return s;
}

// The collect snippet is spliced in at the end of each round of trees, strings, exceptions and
// worker; arraysMethod adds its own. In make, the node waits on the operand stack while the
// recursive call allocates, so a collection in there must find it on the stack or in local 1. A
// tree of depth 8 has 2^9 - 1 = 511 nodes.
std::string heapProgram(std::uint32_t kind) {
    const std::string collect = collectAfterRound(kind);
    return R"(
module heapwork
class Object
end
class Throwable extends Object
  field message ref
  field trace ref
end
class Boom extends Throwable
  field value int
end
class Tree
  field left ref
  field right ref
end
class Node
  field next ref
  field value int
end
class N
  method collect static sig int native
    native_void 1 !collect
  end
  method string static sig ref native
    native_word 1 !make_string
  end
  method yield static native
    native_void 0 !yield
  end
  method print static sig int native
    native_void 1 !print_int
  end
end
class Main
  method make static sig int locals 2 stack 4
    new_object %Tree
    store_ref_1
    load_word_0
    if_le_zero leaf
    load_ref_1
    load_word_0
    push_byte 1
    int_sub
    invoke_static 0 @Main.make
    put_field &Tree.left
    load_ref_1
    load_word_0
    push_byte 1
    int_sub
    invoke_static 0 @Main.make
    put_field &Tree.right
  leaf:
    load_ref_1
    return_word
  end
  method count static sig ref stack 3
    load_ref_0
    get_field &Tree.left
    if_null leaf
    load_ref_0
    get_field &Tree.left
    invoke_static 0 @Main.count
    load_ref_0
    get_field &Tree.right
    invoke_static 0 @Main.count
    int_add
    push_byte 1
    int_add
    return_word
  leaf:
    push_byte 1
    return_word
  end
  ; trees(rounds): a tree of depth 6 lives throughout; each round builds and
  ; counts a tree of depth 8: rounds × 511 + 127.
  method trees static sig int locals 3 stack 4
    push_byte 6
    invoke_static 0 @Main.make
    store_ref_1
    push_zero
    store_word_2
  again:
    load_word_0
    if_le_zero done
    push_byte 8
    invoke_static 0 @Main.make
    invoke_static 0 @Main.count
    load_word_2
    int_add
    store_word_2
)" + collect + R"(    int_inc 0 -1
    goto again
  done:
    load_ref_1
    invoke_static 0 @Main.count
    load_word_2
    int_add
    return_word
  end
  ; strings(rounds): each round makes a string of 1 + rounds % 40 bytes whose
  ; last byte is 'a' + rounds % 26, keeps the last eight, collects and counts
  ; the kept strings that read their last character back: rounds.
  method strings static sig int locals 5 stack 6
    push_byte 8
    new_ref_array %Object
    store_ref_1
    push_zero
    store_word 4
  again:
    load_word_0
    if_le_zero done
    load_word_0
    push_byte 40
    int_rem
    push_one
    int_add
    store_word_2
    load_word_2
    new_array 2
    store_ref_3
    load_ref_3
    load_word_2
    push_one
    int_sub
    load_word_0
    push_byte 26
    int_rem
    push_byte 97
    int_add
    store_byte_elem
    load_ref_1
    load_word_0
    push_byte 8
    int_rem
    load_ref_3
    invoke_static 0 @N.string
    store_ref_elem
)" + collect + R"(    load_ref_1
    load_word_0
    push_byte 8
    int_rem
    load_ref_elem
    load_word_2
    push_one
    int_sub
    load_string_char
    load_word_0
    push_byte 26
    int_rem
    push_byte 97
    int_add
    if_int_ne skip
    int_inc 4 1
  skip:
    int_inc 0 -1
    goto again
  done:
    load_word 4
    return_word
  end
  method thrower static sig int locals 2 stack 3
    new_object %Boom
    store_ref_1
    load_ref_1
    load_word_0
    put_field &Boom.value
    load_ref_1
    throw
  end
  ; exceptions(rounds): each round throws an exception carrying the round
  ; number from a called method and adds what the handler catches:
  ; rounds·(rounds + 1)/2.
  method exceptions static sig int locals 3 stack 4
    push_zero
    store_word_2
  again:
    load_word_0
    if_le_zero done
  from:
    load_word_0
    invoke_static 0 @Main.thrower
  to:
    goto next
  handler:
    get_field &Boom.value
    load_word_2
    int_add
    store_word_2
  next:
)" + collect + R"(    int_inc 0 -1
    goto again
  done:
    load_word_2
    return_word
    catch from to handler Boom
  end
  ; worker: thirty rounds of a list of 300 nodes, yielding and collecting
  ; after each; prints the last list's sum, 45150.
  method worker static locals 4 stack 4
    push_byte 30
    store_word_0
  round:
    load_word_0
    if_le_zero finish
    push_null
    store_ref_1
    push_short 300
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
    int_inc 2 -1
    goto inner
  next:
    invoke_static 0 @N.yield
)" + collect + R"(    int_inc 0 -1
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
    invoke_static 0 @N.print
    return_void
  end
)" + arraysMethod(kind) +
           "end\n";
}

// Loads the program with a collection of `kind` after every round.
void loadHeapProgram(VmProgram& p, std::uint32_t kind) {
    // The class references come from positions in the assembled class list, so the program is
    // loaded before they can be formed. Both are set before a method runs, as the exceptions
    // program throws a subclass of Throwable.
    p.load(heapProgram(kind));
    const auto& names = p.assembled().classNames;
    const auto cls = [&](const std::string& name) {
        return vmMakeClassRef(1, static_cast<std::uint32_t>(std::find(names.begin(), names.end(), name) - names.begin()));
    };
    vmSetWellKnownClass(p.vm, WellKnownClass::kRoot, cls("Object"));
    vmSetWellKnownClass(p.vm, WellKnownClass::kThrowable, cls("Throwable"));
}

// The parameter is the kind of collection that the program asks for after each round, so each test
// below runs once for each kind.
class HeapPrograms : public ::testing::TestWithParam<std::uint32_t> {
protected:
    void SetUp() override { loadHeapProgram(p, GetParam()); }
    std::uint32_t call(const std::string& method, std::uint32_t rounds) {
        std::uint64_t result = 0;
        EXPECT_EQ(p.call(method, {rounds}, &result), status::kThreadFinished) << method;
        return static_cast<std::uint32_t>(result);
    }
    // After the program: the collector's own consistency holds and a full
    // collection leaves exactly the reachable objects.
    void expectConsistentHeap() {
        // This shows that the kind under test really ran during the program. The full collection
        // that follows must succeed before the handle table and the transient area are checked.
        EXPECT_GT(p.vm->collector.collections[GetParam()], 0u);
        ASSERT_EQ(vmCollect(p.vm, gckind::kFull), status::kOk);
        EXPECT_TRUE(vmHandleTableIsIntact(p.vm));
        EXPECT_TRUE(vmTransientCheck(&p.vm->transient, nullptr));
    }
    // 384 KiB of memory and 2048 handles. The tree test alone makes 120 × 511 nodes, far more than
    // the handles could name at once, so it can finish only if dead objects give theirs back.
    VmProgram p{FakeHostConfig{384u << 10, 2048, 1000}};
};

TEST_P(HeapPrograms, TreesRunToTheEnd) {
    EXPECT_EQ(call("Main.trees", 120), 120u * 511u + 127u);
    expectConsistentHeap();
}

TEST_P(HeapPrograms, ArraysOfEveryElementTypeRunToTheEnd) {
    EXPECT_EQ(call("Main.arrays", 40), 40u * kArraySlots);
    expectConsistentHeap();
}

TEST_P(HeapPrograms, StringsRunToTheEnd) {
    // Each string is kept in slot rounds % 8 and read back from that slot after the collection in
    // the same round. An entry is overwritten eight rounds later and becomes garbage.
    EXPECT_EQ(call("Main.strings", 6000), 6000u);
    expectConsistentHeap();
}

TEST_P(HeapPrograms, ExceptionsRunToTheEnd) {
    EXPECT_EQ(call("Main.exceptions", 3000), 3000u * 3001u / 2u);
    expectConsistentHeap();
}

TEST_P(HeapPrograms, ThreadsRunToTheEnd) {
    // All four threads exist before the run loop starts, so their lists are built in turn and a
    // collection asked for by one meets the half-built lists of the others on their stacks.
    for (int i = 0; i < 4; ++i) ASSERT_NE(p.start("Main.worker"), nullptr);
    EXPECT_EQ(p.run(), status::kOk);
    const std::string& out = VmProgram::host().output;
    std::size_t lines = 0;
    // Each worker prints 300 × 301 / 2 = 45150 when its last list is whole. The newline in the
    // pattern keeps a longer number from matching.
    for (std::size_t at = out.find("value=45150\n"); at != std::string::npos; at = out.find("value=45150\n", at + 1))
        ++lines;
    EXPECT_EQ(lines, 4u);
    expectConsistentHeap();
}

INSTANTIATE_TEST_SUITE_P(Kinds, HeapPrograms, ::testing::Values(0u, 1u, 2u, 3u, 4u),
                         [](const auto& info) { return "kind" + std::to_string(info.param); });

// Every allocation point of each program failing in turn (as the list
// program's sweep does): the program ends with its answer or out of memory
// (52, or 6 when the OutOfMemoryError it raised was not caught), and the
// heap stays sound. CI sweeps a bounded range; TARNEL_VM_FAIL_SWEEP=full
// sweeps every point.
struct SweepCase {
    const char* method;
    std::uint32_t rounds;
    std::uint32_t answer;
};

class AllocationFailures : public ::testing::TestWithParam<SweepCase> {
protected:
    struct Outcome {
        VmStatus status;
        std::uint32_t result;
        std::uint64_t points;
    };
    // Runs the program with allocation point `failAt` (counted from the call; 0: none) failing.
    static Outcome runFailing(const SweepCase& c, std::uint64_t failAt) {
        // A smaller heap and fewer handles than in the tests above, and a fresh VM for each
        // failing point, so that no run inherits the state left by an earlier failure.
        VmProgram p(FakeHostConfig{256u << 10, 1024, 1000});
        loadHeapProgram(p, gckind::kFull);
        FakeHost& host = FakeHost::instance();
        // Loading allocates too, so the count is taken after it. If loading used 50 points, failAt
        // 3 makes point 53 fail, the third one of the program itself.
        const std::uint64_t base = host.allocationPoints;
        host.failAllocation = failAt ? base + failAt : 0;
        Outcome o{};
        std::uint64_t result = 0;
        o.status = p.call(c.method, {c.rounds}, &result);
        o.result = static_cast<std::uint32_t>(result);
        o.points = host.allocationPoints - base;
        // These checks look at the state as the failed run left it, before the full collection
        // below can tidy up.
        EXPECT_TRUE(vmHandleTableIsIntact(p.vm)) << "failing point " << failAt;
        EXPECT_TRUE(vmTransientCheck(&p.vm->transient, nullptr)) << "failing point " << failAt;
        EXPECT_NO_THROW(vmTransientLeakCheck(&p.vm->transient, p.vm)) << "failing point " << failAt;
        for (const FakeHost::Fatal& f : host.fatals) EXPECT_NE(f.code, status::kTransientLeak);
        // Failing is switched off first, because the collection must succeed whatever the program
        // ended with.
        host.failAllocation = 0;
        EXPECT_EQ(vmCollect(p.vm, gckind::kFull), status::kOk);
        // After a full collection the live handles must be exactly the reachable ones: an extra
        // one is an object that was kept for no reason, a missing one an object that was freed
        // while in use.
        EXPECT_EQ(reachableHandles(p.vm), liveHandles(p.vm)) << "failing point " << failAt;
        return o;
    }
};

TEST_P(AllocationFailures, EachFailingAllocationOfTheProgramEndsCleanly) {
    const SweepCase& c = GetParam();
    // The run without a failure proves the expected answer and tells how many points there are to
    // sweep.
    const Outcome clean = runFailing(c, 0);
    ASSERT_EQ(clean.status, status::kThreadFinished);
    ASSERT_EQ(clean.result, c.answer);
    ASSERT_GT(clean.points, 2u);
    const char* sweep = std::getenv("TARNEL_VM_FAIL_SWEEP");
    const bool full = sweep && std::string_view(sweep) == "full";
    // The bounded sweep: the first 40 points, then about 20 more spread over
    // the rest (the sanitizer build runs each program some fifteen times slower).
    const std::uint64_t stride = std::max<std::uint64_t>(23, clean.points / 20);
    // With 2000 points the stride is 100, so the sweep takes 1 to 40 and then 140, 240 and so on.
    // With 300 points it is 23, as the division would give only 15.
    for (std::uint64_t k = 1; k <= clean.points; k += (full || k < 40) ? 1 : stride) {
        const Outcome o = runFailing(c, k);
        // A failed allocation need not end the program. If it finishes all the same, its answer
        // must be the usual one.
        if (o.status != status::kThreadFinished)
            EXPECT_TRUE(o.status == status::kOutOfMemory || o.status == 6) << "point " << k << ": status " << o.status;
        else
            EXPECT_EQ(o.result, c.answer) << "point " << k;
        // One failing point is enough to report; the points after it would mostly repeat the same
        // messages.
        if (::testing::Test::HasFailure()) break;
    }
}

// Round counts are small because each point costs a whole run. The names drop the five characters
// of "Main.", since a test name may not contain a dot.
INSTANTIATE_TEST_SUITE_P(Programs, AllocationFailures,
                         ::testing::Values(SweepCase{"Main.trees", 6, 6u * 511u + 127u},
                                           SweepCase{"Main.arrays", 6, 6u * kArraySlots},
                                           SweepCase{"Main.strings", 600, 600u},
                                           SweepCase{"Main.exceptions", 300, 300u * 301u / 2u}),
                         [](const auto& info) { return std::string(info.param.method).substr(5); });

} // namespace
} // namespace tarnel::jvm::test
