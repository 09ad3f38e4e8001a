// The transient compaction moves owned blocks down over free space and
// re-points whatever held them: these tests put a hole in front of a block,
// compact, and use the block through its holders afterwards.
#include "jvm/core/CollectionPolicy.h"
#include "jvm/core/Interpreter.h"
#include "jvm/core/JavaThreads.h"
#include "jvm/core/test/VmProgram.h"

#include <gtest/gtest.h>

namespace tarnel::jvm::test {
namespace {

// Main.outer(x) answers (x + 1) * 2 through Main.inner, which yields first:
// a thread stopped there has a frame of `outer` waiting for its return.
constexpr const char* kYieldingModule = R"(
module yielding
class Main
  method yield static native
    native_void 0 !yield
  end
  method inner static sig int stack 3
    invoke_static 0 @Main.yield
    load_word_0
    push_byte 1
    int_add
    return_word
  end
  method outer static sig int stack 3
    load_word_0
    invoke_static 0 @Main.inner
    push_byte 2
    int_mul
    return_word
  end
end
)";

// Compacts the transient memory now.
void compactTransient(VmInstance* vm) {
    vm->collector.transientCompactionWanted = true;
    vmCompactTransient(vm);
}

TEST(TransientRelocation, AMovedCodeModuleRecordIsRepointedInTheThreadsAndFramesThatRunIt) {
    VmProgram p(FakeHostConfig{1u << 20, 4096, 1000});
    VmInstance* vm = p.vm;
    void* hole = vmTransientHeapAlloc(&vm->transient, 20000, ttag::kVmTable);
    ASSERT_NE(hole, nullptr);
    VmModule* loaded = p.load(kYieldingModule);
    const std::uint32_t index = loaded->moduleIndex;
    VmThread* t = vmCreateThread(vm, 0);
    ASSERT_NE(t, nullptr);
    std::uint32_t* slots = vmAllocStackBlock(t, kFirstStackSlots * 4);
    ASSERT_NE(slots, nullptr);
    t->stackBase = t->stackTop = slots;
    t->stackEnd = slots + kFirstStackSlots;
    *t->stackTop++ = 20;
    t->module = loaded;
    ASSERT_TRUE(vmPushBottomFrame(t, p.method("Main.outer")));
    const std::uint32_t thread = t->index;
    // The first slice stops in `inner` at the yield.
    VmStatus s = vmInterpret(t);
    ASSERT_NE(s, status::kThreadFinished);
    t = vmThreadByIndex(vm, thread);
    ASSERT_EQ(t->module, loaded);
    ASSERT_EQ(vmFrameModule(t->topFrame), loaded);  // the frame of `outer`
    vmTransientHeapFree(&vm->transient, hole);

    compactTransient(vm);

    VmModule* moved = vmModuleTableGet(vm, index);
    ASSERT_NE(moved, loaded);  // the record went down into the hole
    t = vmThreadByIndex(vm, thread);
    EXPECT_EQ(t->module, moved);
    EXPECT_EQ(vmFrameModule(t->topFrame), moved);
    EXPECT_TRUE(vmTransientCheck(&vm->transient, nullptr));
    EXPECT_TRUE(vmTransientCheckOwners(&vm->transient, vm));
    for (int slice = 0; slice < 100 && s != status::kThreadFinished; ++slice) s = vmInterpret(vmThreadByIndex(vm, thread));
    EXPECT_EQ(s, status::kThreadFinished);
    EXPECT_EQ(vmThreadByIndex(vm, thread)->stackBase[0], 42u);
    vmKillThread(vm, vmThreadByIndex(vm, thread));
}

TEST(TransientRelocation, AMovedThreadRecordIsFoundThroughTheThreadTable) {
    VmProgram p(FakeHostConfig{1u << 20, 4096, 1000});
    VmInstance* vm = p.vm;
    void* hole = vmTransientHeapAlloc(&vm->transient, 20000, ttag::kVmTable);
    ASSERT_NE(hole, nullptr);
    // With every pool record taken, a thread's record comes from transient
    // memory and the compaction's pool balancing has no record to move it to.
    const std::uint32_t poolFree = vm->poolFreeHead;
    vm->poolFreeHead = 0;
    VmThread* t = vmCreateThread(vm, 0);
    ASSERT_NE(t, nullptr);
    ASSERT_FALSE(t->flags & tflag::kPooled);
    t->budget = 77;
    const std::uint32_t index = t->index;
    vmTransientHeapFree(&vm->transient, hole);

    compactTransient(vm);
    vm->poolFreeHead = poolFree;

    VmThread* moved = vmThreadByIndex(vm, index);
    ASSERT_NE(moved, nullptr);
    EXPECT_NE(moved, t);
    EXPECT_FALSE(moved->flags & tflag::kPooled);
    EXPECT_EQ(moved->budget, 77u);
    EXPECT_EQ(moved->index, index);
    EXPECT_TRUE(vmTransientCheckOwners(&vm->transient, vm));
    vmKillThread(vm, moved);
}

// The blocks of the virtual-table cache and of a module's breakpoint
// records and link error text: each is found through its one owner.
struct OwnedBlockCase {
    const char* name;
    unsigned tag;
    std::uint32_t holeBytes;  // the free space in front of the block
    bool moves;
};

class TransientOwnedBlocks : public ::testing::TestWithParam<OwnedBlockCase> {};

std::uint8_t* ownerOf(VmInstance* vm, VmModule* m, unsigned tag) {
    if (tag == ttag::kVtableCache) return static_cast<std::uint8_t*>(vm->vtableCacheBlock);
    if (tag == ttag::kBreakpointTable) return m->breakpointRecords;
    return reinterpret_cast<std::uint8_t*>(const_cast<char*>(m->errorText));
}

TEST_P(TransientOwnedBlocks, AMovedBlockIsFoundThroughItsOwnerWithItsContents) {
    const OwnedBlockCase& c = GetParam();
    VmProgram p(FakeHostConfig{1u << 20, 4096, 1000});
    VmInstance* vm = p.vm;
    VmModule* m = p.load(kYieldingModule);
    // A block payload of n bytes takes n + 4 bytes of the heap.
    void* hole = vmTransientHeapAlloc(&vm->transient, c.holeBytes - 4, ttag::kVmTable);
    ASSERT_NE(hole, nullptr);
    constexpr std::uint32_t kBytes = 64;
    auto* block = static_cast<std::uint8_t*>(vmTransientHeapAlloc(&vm->transient, kBytes, c.tag));
    ASSERT_NE(block, nullptr);
    for (std::uint32_t i = 0; i < kBytes; ++i) block[i] = static_cast<std::uint8_t>(i + 1);
    block[kBytes - 1] = 0;  // the text ends
    const std::uint8_t** programCache = vm->vtableCache;
    // The cache's pointers sit aligned inside the block, as the link pass puts them.
    constexpr std::uintptr_t kAlign = alignof(const std::uint8_t*);
    const std::uintptr_t cacheOffset = ((reinterpret_cast<std::uintptr_t>(block) + kAlign - 1) & ~(kAlign - 1)) -
                                       reinterpret_cast<std::uintptr_t>(block);
    if (c.tag == ttag::kVtableCache) {
        vm->vtableCacheBlock = block;
        vm->vtableCache = reinterpret_cast<const std::uint8_t**>(block + cacheOffset);
    } else if (c.tag == ttag::kBreakpointTable) {
        m->breakpointRecords = block;
    } else {
        m->errorText = reinterpret_cast<const char*>(block);
    }
    vmTransientHeapFree(&vm->transient, hole);

    compactTransient(vm);

    std::uint8_t* now = ownerOf(vm, m, c.tag);
    EXPECT_EQ(now != block, c.moves);
    for (std::uint32_t i = 0; i + 1 < kBytes; ++i) ASSERT_EQ(now[i], i + 1) << i;
    if (c.tag == ttag::kVtableCache) {
        EXPECT_EQ(reinterpret_cast<std::uint8_t*>(vm->vtableCache), now + cacheOffset);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(vm->vtableCache) % kAlign, 0u);
    }
    EXPECT_TRUE(vmTransientCheck(&vm->transient, nullptr));
    EXPECT_TRUE(vmTransientCheckOwners(&vm->transient, vm));
    vmTransientHeapFree(&vm->transient, now);
    vm->vtableCacheBlock = nullptr;
    vm->vtableCache = programCache;
    m->breakpointRecords = nullptr;
    m->errorText = nullptr;
}

INSTANTIATE_TEST_SUITE_P(
    Tags, TransientOwnedBlocks,
    ::testing::Values(OwnedBlockCase{"vtableCache", ttag::kVtableCache, 20008, true},
                      // a move by a distance that would misalign the cache's pointers
                      OwnedBlockCase{"vtableCacheMisaligned", ttag::kVtableCache, 20004, false},
                      OwnedBlockCase{"breakpointTable", ttag::kBreakpointTable, 20004, true},
                      OwnedBlockCase{"errorText", ttag::kModuleText, 20004, true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace tarnel::jvm::test
