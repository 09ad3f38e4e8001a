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

} // namespace
} // namespace tarnel::jvm::test
