// The profiler: position tables, call records and the interpreter's hooks.
// The clock is the VM's count of allocated objects (source 2), so every figure
// is exact: only `new_object` moves it.
#include "jvm/core/Profiler.h"

#include "jvm/core/ClassInit.h"
#include "jvm/core/JavaThreads.h"
#include "jvm/core/ObjectStorage.h"
#include "jvm/core/Opcodes.h"
#include "jvm/core/RunLoop.h"
#include "jvm/core/SoftFloat.h"
#include "jvm/core/TypeTests.h"
#include "jvm/core/test/VmProgram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace tarnel::jvm::test {
namespace {

constexpr std::uint32_t kAllocationCountClock = 2;

const std::string kProfiled = R"(
module prof
class Object
end
class Throwable extends Object
  field message ref
  field trace ref
end
class Boom extends Throwable
end
class Item
  field v int
end
class C
  static x int
  method <clinit> static stack 2
    lock_class %C
    clinit_enter
    push_byte 5
    put_static %C $C.x
    clinit_return
  end
end
)" + kClassObjectClass + R"(
class T
  method three static sig int stack 3      ; its loop's first instruction runs 3 times
  again:
    int_inc 0 1
    load_word_0
    push_byte 3
    if_int_lt again
    return_void
  end
  method floats static sig int stack 3     ; its float_add runs 3 times
  again:
    int_inc 0 1
    push_zero
    push_one
    float_add
    pop
    push_byte 3
    load_word_0
    if_int_gt again
    return_void
  end
  method readC static stack 2              ; get_static runs C's initialiser first
    get_static %C $C.x
    return_word
  end
  method deep static sig int stack 3       ; n + 1 nested calls, one object each
    new_object %Item
    pop
    load_word_0
    if_zero bottom
    load_word_0
    push_byte 1
    int_sub
    invoke_static 0 @T.deep
  bottom:
    return_void
  end
  method runDeep static stack 3
    push_byte 3
    invoke_static 0 @T.deep
    return_void
  end
  method thrower static stack 2
    new_object %Boom
    throw
  end
  method middle static stack 2
    invoke_static 0 @T.thrower
    return_void
  end
  method typedChain static sig long long stack 8   ; each instruction runs once
    nop2
    load_long 0
    nop2
    load_long 2
    double_div
    nop2
    push_long 4611686018427387904
    double_mul
    nop2
    store_long 0
    nop2
    load_long 0
    return_long
  end
  method catches static stack 3
  from:
    invoke_static 0 @T.middle
  to:
    push_byte 1
    return_word
  handler:
    pop
    push_byte 9
    return_word
    catch from to handler Boom
  end
end
)";

// Code offsets of the program: a method's entry instruction is at its
// offset, its first own instruction one byte further.
struct Profiled {
    VmProgram p;
    VmModule* module = nullptr;

    explicit Profiled(const std::map<std::uint32_t, std::vector<std::uint8_t>>& preloads = {}) {
        VmProgram::host().keyedPreloads = preloads;
        module = p.load(kProfiled);
        vmSetWellKnownClass(p.vm, WellKnownClass::kRoot, cls("Object"));
        vmSetWellKnownClass(p.vm, WellKnownClass::kThrowable, cls("Throwable"));
        vmSetWellKnownClass(p.vm, WellKnownClass::kClassObject, cls("ClassObject"));
        vmSetProfiling(p.vm, true, kAllocationCountClock);
    }
    ClassRef cls(const std::string& name) const {
        const auto& names = p.assembled().classNames;
        return vmMakeClassRef(1, static_cast<std::uint32_t>(std::find(names.begin(), names.end(), name) - names.begin()));
    }
    std::uint64_t run(const char* method, std::vector<std::uint32_t> args = {}) {
        std::uint64_t result = 0;
        EXPECT_EQ(p.call(method, args, &result), status::kThreadFinished) << method;
        return result;
    }
    std::uint32_t at(const char* method, std::uint32_t delta = 0) const { return p.method(method) + delta; }
    // The offset of a method's n-th own instruction (from 0).
    std::uint32_t instruction(const char* method, std::uint32_t n) const {
        std::uint32_t off = at(method, 1);
        for (std::uint32_t i = 0; i < n; ++i) off += 1 + kOperandLengths[module->codeBase[off]];
        return off;
    }
    ProfileTable* table() const { return module->profileTable; }
    // The entry of an offset that has one (never assigns a new one).
    const ProfileEntry* entry(std::uint32_t offset) const {
        if (!table() || !vmProfileHasEntry(table(), offset)) return nullptr;
        return vmProfileEntry(table(), offset);
    }
    std::uint32_t count(std::uint32_t offset) const { return entry(offset) ? entry(offset)->count : 0; }
    // The record {callee module, callee offset} of a call site.
    const ProfileCall* call(std::uint32_t site, std::uint32_t calleeModule, std::uint32_t calleeOffset) const {
        for (std::uint32_t n = entry(site) ? entry(site)->calls : 0; n != 0;) {
            const ProfileCall* c = vmProfileCallRecord(p.vm, n);
            if (!c) return nullptr;
            if (c->module == calleeModule && c->offset == calleeOffset) return c;
            n = c->next;
        }
        return nullptr;
    }
    // The module's keyed blocks as a coverage file would keep them.
    std::map<std::uint32_t, std::vector<std::uint8_t>> keyedContents() const {
        std::map<std::uint32_t, std::vector<std::uint8_t>> out;
        for (const auto& [key, block] : VmProgram::host().keyedBlocks) {
            const auto* bytes = static_cast<const std::uint8_t*>(block.first);
            out[key].assign(bytes, bytes + block.second);
        }
        return out;
    }
};

TEST(Profiler, AnInstructionRunThreeTimesCountsThree) {
    Profiled f;
    f.run("T.three", {0});
    EXPECT_EQ(f.count(f.at("T.three")), 1u);     // the method entry
    EXPECT_EQ(f.count(f.at("T.three", 1)), 3u);  // int_inc, the loop's head
}

// The escape prefix of a floating-point instruction reaches the loop, which
// counts it, and not its second-level dispatch directly.
TEST(Profiler, AFloatInstructionRunThreeTimesCountsThree) {
    Profiled f;
    f.run("T.floats", {0});
    const std::uint32_t add = f.instruction("T.floats", 3);
    ASSERT_EQ(f.module->codeBase[add], op::escape);
    EXPECT_EQ(f.count(add), 3u);
}

// Typed prefixes and floating-point operations right behind a typed load or
// an operation each reach the loop too.
TEST(Profiler, TypedPrefixesAndOperationsBehindFloatingPointValuesEachCountOnce) {
    Profiled f;
    const std::uint64_t a = 0x401C000000000000u, b = 0x4000000000000000u;  // 7 / 2 * 2
    EXPECT_EQ(f.run("T.typedChain", {vmDoubleLow(a), vmDoubleHigh(a), vmDoubleLow(b), vmDoubleHigh(b)}), a);
    std::uint32_t off = f.at("T.typedChain", 1);
    for (unsigned n = 0; n < 13; ++n) {
        const unsigned opcode = f.module->codeBase[off];
        EXPECT_EQ(f.count(off), 1u) << n << " " << kOpcodes[opcode].mnemonic;
        off += opcode == op::escape ? 2 : 1 + kOperandLengths[opcode];
    }
}

TEST(Profiler, AGetStaticThatRunsTheInitialiserFirstCountsOnce) {
    Profiled f;
    EXPECT_EQ(f.run("T.readC") & 0xFFFFFFFF, 5u);
    EXPECT_EQ(f.count(f.at("T.readC", 1)), 1u);
    EXPECT_EQ(f.count(f.at("C.<clinit>")), 1u);
    // The initialiser's call is recorded at the get_static.
    const ProfileCall* init = f.call(f.at("T.readC", 1), 1, f.at("C.<clinit>"));
    ASSERT_NE(init, nullptr);
    EXPECT_EQ(init->count, 1u);
}

TEST(Profiler, ARecursiveMethodsCallRecordGetsEachTickOnce) {
    Profiled f;
    f.run("T.deep", {0});  // the first object of the process takes more than one allocation
    vmProfileReset(f.p.vm);
    f.run("T.runDeep");
    const ProfileEntry* allocation = f.entry(f.at("T.deep", 1));
    ASSERT_NE(allocation, nullptr);
    EXPECT_EQ(allocation->count, 4u);
    EXPECT_EQ(allocation->ticks, 4u);
    // The outer call holds all four levels; the recursive site's record is
    // held by three frames at once at the deepest point, yet charged once.
    const ProfileCall* outer = f.call(f.instruction("T.runDeep", 1), 1, f.at("T.deep"));
    ASSERT_NE(outer, nullptr);
    EXPECT_EQ(outer->count, 1u);
    EXPECT_EQ(outer->ticks, 4u);
    const std::uint32_t site = f.instruction("T.deep", 7);
    ASSERT_EQ(f.module->codeBase[site], op::invoke_static);
    const ProfileCall* recursive = f.call(site, 1, f.at("T.deep"));
    ASSERT_NE(recursive, nullptr);
    EXPECT_EQ(recursive->count, 3u);
    EXPECT_EQ(recursive->ticks, 3u);
    EXPECT_EQ(outer->active, 0u);  // no frame holds them once the thread has left
    EXPECT_EQ(recursive->active, 0u);
}

TEST(Profiler, ANestedRunCountsButChargesNothing) {
    Profiled f;
    f.run("T.deep", {0});
    vmProfileReset(f.p.vm);
    // A nested run (threads cannot switch meanwhile) on a thread of its own.
    VmThread* t = vmCreateThread(f.p.vm, 0);
    std::uint32_t* slots = vmAllocStackBlock(t, 256);
    ASSERT_NE(slots, nullptr);
    t->stackBase = t->stackTop = slots;
    t->stackEnd = slots + 64;
    *t->stackTop++ = 1;  // deep's argument: two levels
    t->module = f.module;
    ASSERT_EQ(vmRunNested(t, f.module, f.at("T.deep")), status::kOk);
    const ProfileEntry* allocation = f.entry(f.at("T.deep", 1));
    ASSERT_NE(allocation, nullptr);
    EXPECT_EQ(allocation->count, 2u);
    EXPECT_EQ(allocation->ticks, 0u);
    const ProfileCall* recursive = f.call(f.instruction("T.deep", 7), 1, f.at("T.deep"));
    ASSERT_NE(recursive, nullptr);
    EXPECT_EQ(recursive->count, 1u);
    EXPECT_EQ(recursive->ticks, 0u);
}

TEST(Profiler, FramesLeftByAThrowReleaseTheirRecords) {
    Profiled f;
    EXPECT_EQ(f.run("T.catches") & 0xFFFFFFFF, 9u);
    EXPECT_EQ(f.count(f.instruction("T.catches", 4)), 1u);  // the handler's push_byte
    const ProfileCall* middle = f.call(f.at("T.catches", 1), 1, f.at("T.middle"));
    const ProfileCall* thrower = f.call(f.at("T.middle", 1), 1, f.at("T.thrower"));
    ASSERT_NE(middle, nullptr);
    ASSERT_NE(thrower, nullptr);
    EXPECT_EQ(middle->count, 1u);
    EXPECT_EQ(thrower->count, 1u);
    // The thrower's allocation (the only ones of the run) is inside both calls.
    const ProfileEntry* allocation = f.entry(f.at("T.thrower", 1));
    ASSERT_NE(allocation, nullptr);
    ASSERT_GT(allocation->ticks, 0u);
    EXPECT_EQ(thrower->ticks, allocation->ticks);
    EXPECT_EQ(middle->ticks, allocation->ticks);
    EXPECT_EQ(middle->active, 0u);
    EXPECT_EQ(thrower->active, 0u);
}

TEST(Profiler, AfterAResetEverythingReadsZeroAndEntriesStartAfresh) {
    Profiled f;
    f.run("T.runDeep");
    ProfileTable* table = f.table();
    ASSERT_NE(table, nullptr);
    ASSERT_GT(table->counter[0], 0u);
    vmProfileReset(f.p.vm);
    EXPECT_EQ(table->counter[0], 0u);
    EXPECT_EQ(table->counter[1], 0u);
    for (std::uint32_t off = 0; off < table->codeSize; ++off) EXPECT_FALSE(vmProfileHasEntry(table, off)) << off;
    const std::vector<std::uint8_t> zeroPage(kProfilePageBytes, 0);
    ASSERT_NE(table->pages[0], nullptr);
    EXPECT_EQ(std::memcmp(table->pages[0], zeroPage.data(), kProfilePageBytes), 0);
    for (std::uint32_t n = 1; const ProfileCall* c = vmProfileCallRecord(f.p.vm, n); ++n) {
        EXPECT_EQ(c->count, 0u) << n;
        EXPECT_EQ(c->ticks, 0u) << n;
    }
    // The first instruction run afterwards takes slot 0 of a fresh first page.
    f.run("T.three", {0});
    const std::uint32_t first = f.at("T.three");
    EXPECT_EQ(table->pageBytes[first], 1u);
    EXPECT_EQ(table->slotBytes[first], 0u);
    EXPECT_EQ(table->counter[1], 1u);
    EXPECT_EQ(f.count(f.at("T.three", 1)), 3u);
}

TEST(Profiler, PreloadedCountsCarryIntoTheNextRun) {
    std::map<std::uint32_t, std::vector<std::uint8_t>> saved;
    {
        Profiled first;
        first.run("T.three", {0});
        first.run("T.runDeep");
        saved = first.keyedContents();
    }
    Profiled second(saved);
    second.run("T.three", {0});
    EXPECT_EQ(second.count(second.at("T.three", 1)), 6u);
    EXPECT_EQ(second.count(second.at("T.deep", 1)), 4u);  // counted before, not run now
    // Call lists of the earlier run are dropped: its record numbers meant nothing here.
    EXPECT_EQ(second.call(second.instruction("T.runDeep", 1), 1, second.at("T.deep")), nullptr);
}

// Preloaded blocks that do not fit together: the table is cleared and counts from zero.
struct BadPreload {
    const char* name;
    void (*spoil)(std::map<std::uint32_t, std::vector<std::uint8_t>>& blocks, std::uint32_t base);
};

void setCounter(std::map<std::uint32_t, std::vector<std::uint8_t>>& b, std::uint32_t base, std::uint32_t next,
                std::uint32_t pages) {
    std::vector<std::uint8_t>& counter = b.at(base + kProfileCounterKey);
    std::memcpy(counter.data(), &next, 4);
    std::memcpy(counter.data() + 4, &pages, 4);
}

const BadPreload kBadPreloads[] = {
    {"next_slot_beyond_a_page", [](auto& b, std::uint32_t base) { setCounter(b, base, 256, 1); }},
    {"page_count_beyond_the_address_table", [](auto& b, std::uint32_t base) { setCounter(b, base, 0, 5000); }},
    {"page_count_beyond_what_the_code_fills", [](auto& b, std::uint32_t base) { setCounter(b, base, 0, 9); }},
    {"next_slot_without_a_page", [](auto& b, std::uint32_t base) { setCounter(b, base, 7, 0); }},
    {"page_number_beyond_the_page_count",
     [](auto& b, std::uint32_t base) { b.at(base + kProfilePageBytesKey)[3] = 200; }},
};

class ProfilerBadPreload : public ::testing::TestWithParam<BadPreload> {};

TEST_P(ProfilerBadPreload, TableIsClearedAndCountsFromZero) {
    std::map<std::uint32_t, std::vector<std::uint8_t>> saved;
    {
        Profiled first;
        first.run("T.three", {0});
        saved = first.keyedContents();
    }
    const std::uint32_t base = 1u << 16;
    GetParam().spoil(saved, base);
    Profiled second(saved);
    second.run("T.three", {0});
    EXPECT_EQ(second.count(second.at("T.three", 1)), 3u);
    EXPECT_EQ(second.table()->counter[1], 1u);
}

INSTANTIATE_TEST_SUITE_P(Profiler, ProfilerBadPreload, ::testing::ValuesIn(kBadPreloads),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Profiler, EntriesFillPagesInOrderAndStopAtTheLastPageNumber) {
    VmProgram p;
    ProfileTable table;
    const std::uint32_t codeSize = 65535;  // more offsets than 255 pages of entries
    ASSERT_EQ(vmProfileTableInit(&table, p.vm, codeSize, 2), status::kOk);
    EXPECT_EQ(vmProfileCallList(&table, 10), &vmProfileEntry(&table, 10)->calls);
    EXPECT_EQ(table.pageBytes[10], 1u);
    EXPECT_EQ(table.slotBytes[10], 0u);
    for (std::uint32_t off = 0; off < codeSize; ++off) {
        ProfileEntry* e = vmProfileEntry(&table, off);
        if (off < kProfileMaxPages * kProfilePageEntries) {
            ASSERT_NE(e, nullptr) << off;
            e->count += 1;
        } else {
            EXPECT_EQ(e, nullptr) << off;
        }
    }
    EXPECT_EQ(table.counter[1], kProfileMaxPages);
    EXPECT_EQ(table.pageBytes[0], 1u);
    EXPECT_EQ(table.slotBytes[0], 1u);  // offset 10 took slot 0
    EXPECT_EQ(vmProfileEntry(&table, 10)->count, 1u);
    EXPECT_EQ(vmProfileEntry(&table, codeSize), nullptr);
    vmProfileTableClear(&table);
    EXPECT_FALSE(vmProfileHasEntry(&table, 10));
    EXPECT_EQ(table.counter[1], 0u);
    vmProfileTableFreeBlocks(p.vm, &table);
}

TEST(Profiler, AModuleThatGoesGivesItsTableBack) {
    Profiled f;
    f.run("T.three", {0});
    ASSERT_FALSE(VmProgram::host().keyedBlocks.empty());
    vmRemoveModuleSlot(f.p.vm, f.module->moduleIndex);
    EXPECT_TRUE(VmProgram::host().keyedBlocks.empty());
}

TEST(Profiler, ClockSources) {
    VmProgram p;
    for (std::uint32_t i = 0; i < 6; ++i) p.vm->memoryCounters[i] = (std::uint64_t{i + 1} << 32) | (100 + i);
    p.vm->profileClockValue = 0x123456789;
    for (std::uint32_t s = 1; s <= 6; ++s) {
        p.vm->profileClockSelector = s;
        EXPECT_EQ(vmProfileClock(p.vm), 100 + s - 1) << s;  // the low word
    }
    p.vm->profileClockSelector = 7;
    EXPECT_EQ(vmProfileClock(p.vm), 0x123456789u);
    for (std::uint32_t s : {0u, 8u}) {
        p.vm->profileClockSelector = s;
        const std::uint64_t a = vmProfileClock(p.vm), b = vmProfileClock(p.vm);
        EXPECT_GE(b, a) << s;  // the time-stamp counter
    }
}

TEST(Profiler, OffRunsLeaveNoTables) {
    VmProgram p;
    VmModule* m = p.load(kProfiled);
    std::uint64_t result = 0;
    ASSERT_EQ(p.call("T.three", {0}, &result), status::kThreadFinished);
    const ProfileTable* table = m->profileTable;  // a packed field: read by value
    EXPECT_EQ(table, nullptr);
    EXPECT_TRUE(VmProgram::host().keyedBlocks.empty());
}

} // namespace
} // namespace tarnel::jvm::test
