// The linker's work buffers and the removal of modules marked for removal.
#include "jvm/core/ChunkCompaction.h"
#include "jvm/core/Collector.h"
#include "jvm/core/ModuleCleanup.h"
#include "jvm/core/WorkBuffers.h"
#include "jvm/core/test/GraphHeap.h"
#include "jvm/core/test/ReachabilityChecker.h"

#include <gtest/gtest.h>

#include <new>
#include <vector>

namespace tarnel::jvm::test {
namespace {

FakeHost& workHost() { return FakeHost::instance(); }

// The next transient block fails, so a work buffer must be flash-backed.
void failNextTransientBlock() { workHost().failAllocation = workHost().allocationPoints + 1; }

TEST(WorkBuffers, AWorkBufferComesFromTransientMemoryWhileItHasRoom) {
    GraphHeap heap;
    std::uint8_t* data = vmAllocWorkBuffer(heap.vm, 1000, false);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(rdU32(data - kWorkBufferPrefix), 0u);  // not in flash
    for (std::uint32_t i = 0; i < 1000; ++i) ASSERT_EQ(data[i], 0);
    // Writing the last byte shows the full size is usable; the heap check after the free would
    // notice if it had run into a neighbouring block.
    data[999] = 7;
    EXPECT_FALSE(vmWorkBuffersBlockCollection(heap.vm));
    vmFreeWorkBuffer(heap.vm, data);
    EXPECT_TRUE(vmTransientCheck(&heap.vm->transient, nullptr));
}

struct FlashCase {
    std::uint32_t size;
    bool backed;
};

// Each parameter gives a buffer size and whether a flash-backed buffer of that size can be had.
class FlashBackedWorkBuffers : public ::testing::TestWithParam<FlashCase> {};

TEST_P(FlashBackedWorkBuffers, OnlyBuffersWhoseRecordFitsAreFlashBackedAndTheyHoldOffCollection) {
    const FlashCase c = GetParam();
    GraphHeap heap(1u << 20, 20000);  // handles enough for the flash-backed byte limit
    // The failure is set for the very next allocation point, so this call must come directly
    // before the request for the buffer and after the heap has been built.
    failNextTransientBlock();
    std::uint8_t* data = vmAllocWorkBuffer(heap.vm, c.size, false);
    ASSERT_EQ(data != nullptr, c.backed);
    // A refused size ends here: there is no prefix to read and nothing to free.
    if (!data) return;
    EXPECT_EQ(rdU32(data - kWorkBufferPrefix), 1u);
    // The tag lies in the four bytes before the prefix, whose first word says whether the buffer
    // is in flash (1) or transient memory (0).
    EXPECT_EQ(rdU32(data - kWorkBufferPrefix - 4), kWorkBufferTag);
    EXPECT_EQ(data[c.size - 1], 0);
    EXPECT_TRUE(vmWorkBuffersBlockCollection(heap.vm));
    const std::string before = heap.output();
    // The collector answers kOk even when it is held off, so the status proves nothing; the
    // unchanged output is what shows that no collection ran.
    EXPECT_EQ(vmCollect(heap.vm, gckind::kFull), status::kOk);
    EXPECT_EQ(heap.output(), before);  // no collection ran
    // The record handle has to be read before the free, which gives up the record that holds it.
    const std::uint32_t record = rdU32(data - kWorkBufferPrefix + 8);
    vmFreeWorkBuffer(heap.vm, data);
    EXPECT_FALSE(vmWorkBuffersBlockCollection(heap.vm));
    EXPECT_EQ(workHost().freedRecords.back(), record);
    // The same call now writes its log line, which shows that the buffer alone had held the
    // collection off.
    EXPECT_EQ(vmCollect(heap.vm, gckind::kFull), status::kOk);
    EXPECT_NE(heap.output().find("VM:+GC(F)"), std::string::npos);
}

// 65504 is the largest size that still gets a record and one byte more is refused. The size also
// names each test instance.
INSTANTIATE_TEST_SUITE_P(Sizes, FlashBackedWorkBuffers,
                         ::testing::Values(FlashCase{1000, true}, FlashCase{65504, true}, FlashCase{65505, false}),
                         [](const auto& info) { return std::to_string(info.param.size); });

// A code module in slot `index` whose data record holds one constant byte
// array of 100 elements, named by a live handle.
struct ModuleWithConstant {
    GraphHeap heap;
    std::uint32_t index = 0;
    std::uint32_t record = 0;
    ObjectRef constant = 0;
    ModuleWithConstant() {
        std::vector<std::uint8_t> bytes(8 + 8 + 100, 0);
        wrU32(&bytes[0], 0xFFFFDA7A);
        // The header word sits at offset 12, directly before the elements at 16, and carries the
        // array length 99 in its low bits.
        wrU32(&bytes[12], hdr::kArray | hdr::kContiguous | hdr::kPersistable | (jtype::kByte << 17) | 99);
        for (std::uint32_t i = 0; i < 99; ++i) bytes[16 + i] = static_cast<std::uint8_t>(i + 1);
        record = workHost().addRecord(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        // The member itself is the loop counter, so the empty body leaves the first free slot
        // below kFirstChunkModule in index, counting from 1.
        for (index = 1; index < kFirstChunkModule && heap.vm->moduleTable[index]; ++index) {
        }
        void* p = vmTransientHeapAlloc(&heap.vm->transient, sizeof(VmModule), ttag::kModuleRecord);
        // The record is built in place in the VM's transient heap, so this fixture never deletes
        // it.
        VmModule* m = new (p) VmModule();
        m->flags = modflag::kListed;
        m->dataRecordHandle = record;
        vmSetModuleSlot(heap.vm, m, index);
        constant = vmNewHandle(heap.vm, nullptr);
        // The handle is pointed straight at the module's data record, at offset 16 where the
        // elements begin, so the array depends on that record until it is moved.
        heap.vm->handles.entries[vmRefHandle(constant)] = vmMakeHandleEntry(record, 16);
        heap.vm->handles.states[vmRefHandle(constant)] |= hstate::kKindModuleConstant;
        // A root keeps the constant reachable, so the full collection in the test must not free
        // its handle.
        heap.setRoot(5, constant);
    }
};

TEST(ModuleCleanup, AMarkedCodeModuleGoesAfterItsConstantsMoveToFlashChunks) {
    ModuleWithConstant f;
    // An unmarked module must stay, so the first call removes nothing and the count of 1 below
    // comes from the mark alone.
    EXPECT_EQ(vmRemoveMarkedModules(f.heap.vm), 0u);
    vmModuleMarkForRemoval(f.heap.vm->moduleTable[f.index]);
    EXPECT_EQ(vmRemoveMarkedModules(f.heap.vm), 1u);
    EXPECT_EQ(f.heap.vm->moduleTable[f.index], nullptr);
    const std::uint8_t kind = f.heap.vm->handles.states[vmRefHandle(f.constant)] & hstate::kKindMask;
    EXPECT_EQ(kind, hstate::kKindFlashChunk);
    // The handle must name another record than the module's own, or the array would be lost along
    // with the module.
    EXPECT_NE(vmHandleChunkId(f.heap.vm->handles.entries[vmRefHandle(f.constant)]) & 0xFFFF, f.record);
    EXPECT_EQ(vmRefArrayLength(f.heap.vm, f.constant), 99u);
    for (std::uint32_t i = 0; i < 99; ++i) ASSERT_EQ(*vmArrayElementPtr(f.heap.vm, f.constant, i), i + 1) << i;
    EXPECT_TRUE(vmHandleTableIsIntact(f.heap.vm));
    ASSERT_EQ(vmCollect(f.heap.vm, gckind::kFull), status::kOk);
    // After a full collection the live handles must be exactly the reachable ones: a surplus would
    // be a leak from the move, a shortage a lost object.
    EXPECT_EQ(reachableHandles(f.heap.vm), liveHandles(f.heap.vm));
}

TEST(ModuleCleanup, WithADebuggerAttachedAMarkedCodeModuleStaysAndLosesItsMark) {
    ModuleWithConstant f;
    int session = 0;
    // Any non-null pointer serves as an attached session here, so the address of a local is
    // enough.
    f.heap.vm->debuggerSession = &session;
    VmModule* m = f.heap.vm->moduleTable[f.index];
    vmModuleMarkForRemoval(m);
    EXPECT_EQ(vmRemoveMarkedModules(f.heap.vm), 0u);
    EXPECT_EQ(f.heap.vm->moduleTable[f.index], m);
    EXPECT_FALSE(vmModuleIsMarkedForRemoval(m));
    // session is destroyed before f, so the pointer is cleared while the local still exists and
    // the heap is not torn down with a dangling one.
    f.heap.vm->debuggerSession = nullptr;
}

} // namespace
} // namespace tarnel::jvm::test
