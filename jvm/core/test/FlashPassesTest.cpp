// Objects between RAM and flash: flushing RAM chunks, copy-on-write,
// repacking flash chunks and erasing sectors, and the flash passes of the
// collector's kinds 3 and 4.
#include "jvm/core/ChunkCompaction.h"
#include "jvm/core/Collector.h"
#include "jvm/core/FlashPasses.h"
#include "jvm/core/test/GraphHeap.h"
#include "jvm/core/test/ReachabilityChecker.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarnel::jvm::test {
namespace {

// Tests build a small object graph, push its RAM chunks to flash and then check where each object
// lives, what it still holds and how much room was given back. Objects are named by handles, so a
// reference taken before a flush, a repack or a copy back to RAM stays usable afterwards, and only
// the kind bits in the handle's state change. Free records, free flash and dirty sectors are set
// on the one shared fake host, whose output log shows which passes ran. Several tests end by
// comparing reachable handles with live ones, which exposes both leaked and wrongly freed objects.
std::uint8_t kindOf(const GraphHeap& heap, ObjectRef r) { return heap.vm->handles.states[vmRefHandle(r)] & hstate::kKindMask; }

// A list of `n` nodes hanging off root slot `slot`, ids from `first`.
std::vector<ObjectRef> list(GraphHeap& heap, std::uint32_t slot, std::uint32_t n, std::uint32_t first) {
    // The result is in allocation order, so nodes[i] has id first + i, while the list itself runs
    // the other way because each node is put in front. Each node is hung off the root before the
    // next one is allocated, so a collection during the build cannot free it.
    std::vector<ObjectRef> nodes;
    for (std::uint32_t i = 0; i < n; ++i) {
        const ObjectRef node = heap.node(first + i);
        heap.prepend(slot, node);
        nodes.push_back(node);
    }
    return nodes;
}

// Adds up the RAM flag over the secondary modules; a chunk that has moved to flash adds nothing,
// so the difference between two calls is the number flushed.
std::uint32_t ramChunks(const VmInstance* vm) {
    std::uint32_t n = 0;
    for (VmModule* m = vmFirstSecondaryModule(vm); m; m = vmModuleNextSecondary(vm, m)) n += vmModuleFlag(m, modflag::kRamChunk);
    return n;
}

TEST(FlashPasses, FlushedObjectsAreReadInPlaceAndCopiedBackOnTheirFirstWrite) {
    GraphHeap heap;
    const std::vector<ObjectRef> nodes = list(heap, 0, 100, 1);
    ASSERT_EQ(vmFlushRamChunks(heap.vm), status::kOk);
    EXPECT_EQ(ramChunks(heap.vm), 0u);
    for (std::uint32_t i = 0; i < 100; ++i) {
        ASSERT_EQ(kindOf(heap, nodes[i]), hstate::kKindFlashChunk);
        EXPECT_EQ(heap.get(nodes[i], kFieldId), 1 + i);
        EXPECT_FALSE(heap.vm->handles.states[vmRefHandle(nodes[i])] & hstate::kNew);
    }
    // Counter 5 rises by one for each object copied back to RAM, so it is read before the first
    // write as a baseline.
    const std::uint64_t copies = heap.vm->memoryCounters[5];
    heap.set(nodes[50], kFieldB, nodes[3]);
    EXPECT_EQ(kindOf(heap, nodes[50]), hstate::kKindRam);
    EXPECT_EQ(heap.get(nodes[50], kFieldId), 51u);
    EXPECT_EQ(heap.get(nodes[50], kFieldB), nodes[3]);
    // Field A is the list link: node 50 was put in front of node 49, and the copy must keep that
    // link.
    EXPECT_EQ(heap.get(nodes[50], kFieldA), nodes[49]);
    EXPECT_EQ(heap.vm->memoryCounters[5], copies + 1);
    heap.set(nodes[50], kFieldC, nodes[4]);  // already in RAM: nothing copied
    EXPECT_EQ(heap.vm->memoryCounters[5], copies + 1);
    EXPECT_NE(FakeHost::instance().output.find("VM:+RR\n"), std::string::npos);
    EXPECT_EQ(reachableHandles(heap.vm), liveHandles(heap.vm));
}

TEST(FlashPasses, YoungCollectionsNeverFreeFlushedObjectsAndFullOnesReturnDeadRecords) {
    GraphHeap heap;
    list(heap, 0, 1000, 1);  // three chunks, two of them nothing but nodes
    // Dropping the root before the flush sends 1000 already dead nodes to flash, so the
    // collections below differ only in whether they free them.
    heap.setRoot(0, 0);
    ASSERT_EQ(vmFlushRamChunks(heap.vm), status::kOk);
    const std::uint32_t inUse = heap.vm->handlesInUse;
    EXPECT_EQ(vmCollect(heap.vm, gckind::kYoung), status::kOk);
    EXPECT_EQ(heap.vm->handlesInUse, inUse);
    const std::size_t freedBefore = FakeHost::instance().freedRecords.size();
    EXPECT_EQ(vmCollect(heap.vm, gckind::kFull), status::kOk);
    EXPECT_EQ(heap.vm->handlesInUse, inUse - 1000);
    // The third chunk also holds other objects and may survive, so only the two pure node chunks
    // are counted on.
    EXPECT_GE(FakeHost::instance().freedRecords.size(), freedBefore + 2);  // records without a live object
    EXPECT_EQ(reachableHandles(heap.vm), liveHandles(heap.vm));
}

TEST(FlashPasses, RamFlushStopsAfter409600BytesOfChunks) {
    GraphHeap heap(2u << 20, 24000);
    // The hard test mode's collections are for the flush, not for building
    // its heap: 19,200 allocations, each collecting a growing heap, took
    // minutes in the sanitizer build.
    const bool stress = heap.vm->collector.stress;
    heap.vm->collector.stress = false;
    // 8 lists of 2400 nodes make 19,200, and the id step of 10000 keeps the lists' ids apart.
    for (std::uint32_t slot = 0; slot < 8; ++slot) list(heap, slot, 2400, slot * 10000);  // about 45 chunks
    heap.vm->collector.stress = stress;
    const std::uint32_t before = ramChunks(heap.vm);
    // There must be more chunks than one flush may take; otherwise the flush could end by running
    // out of chunks and not by reaching its limit.
    ASSERT_GT(before, 41u);
    ASSERT_EQ(vmFlushRamChunks(heap.vm), status::kOk);
    EXPECT_EQ(before - ramChunks(heap.vm), 40u);  // 40 chunks of 10240 bytes
    EXPECT_EQ(reachableHandles(heap.vm), liveHandles(heap.vm));
}

TEST(FlashPasses, AChunkHoldingAPinnedArrayIsNotFlushed) {
    GraphHeap heap;
    ObjectRef array = 0;
    ASSERT_EQ(vmAllocArray(nullptr, heap.vm, jtype::kInt, &array, 10, 0), status::kOk);
    heap.setRoot(5, array);
    std::uint32_t count = 40;
    ObjectRef lock = 0;
    ASSERT_NE(vmArrayPinElements(heap.vm, array, 0, &count, &lock), nullptr);
    // A pinned chunk is passed over without an error, so the status is still kOk and only the
    // array's kind shows that it stayed.
    ASSERT_EQ(vmFlushRamChunks(heap.vm), status::kOk);
    EXPECT_EQ(kindOf(heap, array), hstate::kKindRam);
    vmArrayUnpinElements(heap.vm, lock);
    // The same array moves once its lock is released, so the pin alone had held it in RAM.
    ASSERT_EQ(vmFlushRamChunks(heap.vm), status::kOk);
    EXPECT_EQ(kindOf(heap, array), hstate::kKindFlashChunk);
}

TEST(FlashPasses, FlushingStartsAboveTheHalvedReservesAndStopsAtTheFullOnes) {
    GraphHeap heap;
    list(heap, 0, 1000, 1);
    const std::uint32_t before = ramChunks(heap.vm);
    FakeHost::instance().freeRecordCount = 250;
    // With 250 free records the flush is refused before its first chunk, so the RAM count is
    // unchanged.
    EXPECT_EQ(vmFlushRamChunks(heap.vm), status::kOutOfMemory);
    EXPECT_EQ(ramChunks(heap.vm), before);
    FakeHost::instance().freeRecordCount = 251;  // short by the full reserve after the first chunk
    EXPECT_EQ(vmFlushRamChunks(heap.vm), status::kOutOfMemory);
    // One record more lets a single chunk through before the flush stops. An out-of-memory status
    // therefore does not mean that nothing was moved.
    EXPECT_EQ(ramChunks(heap.vm), before - 1);
    FakeHost::instance().freeRecordCount = 3000;
    EXPECT_EQ(vmFlushRamChunks(heap.vm), status::kOk);
    EXPECT_EQ(ramChunks(heap.vm), 0u);
}

TEST(FlashPasses, RestoreRepacksTheSurvivorsOfFlashChunks) {
    GraphHeap heap;
    std::vector<ObjectRef> kept;
    for (std::uint32_t i = 0; i < 1200; ++i) {
        const ObjectRef n = heap.node(i);
        // Every fourth node is kept, 300 of 1200, and mixing them with the dying ones leaves holes
        // throughout the chunks. kept[i] has id 4 * i, so kept[2] is node 8.
        if (i % 4 == 0) {
            heap.prepend(0, n);
            kept.push_back(n);
        } else {
            heap.prepend(1, n);
        }
    }
    ASSERT_EQ(vmFlushRamChunks(heap.vm), status::kOk);
    heap.setRoot(1, 0);  // three quarters die; the roots array comes back to RAM
    // The collection has to come first: it finds the dead objects whose space the repacking then
    // squeezes out.
    ASSERT_EQ(vmCollect(heap.vm, gckind::kFull), status::kOk);
    FakeHost::instance().output.clear();
    ASSERT_EQ(vmRestoreFlashChunks(heap.vm, true), status::kOk);
    EXPECT_NE(FakeHost::instance().output.find("VM:+RSF\nVM:-RSF\n"), std::string::npos);
    // A freed count of zero in each secondary module means that no chunk still carries the space
    // of dead objects.
    for (VmModule* m = vmFirstSecondaryModule(heap.vm); m; m = vmModuleNextSecondary(heap.vm, m)) EXPECT_EQ(m->freed, 0u);
    for (std::uint32_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(kindOf(heap, kept[i]), hstate::kKindFlashChunk);
        EXPECT_EQ(heap.get(kept[i], kFieldId), 4 * i);
    }
    EXPECT_EQ(reachableHandles(heap.vm), liveHandles(heap.vm));
}

TEST(FlashPasses, RestoreNeedsFortyEightKilobytesOfFreeFlash) {
    GraphHeap heap;
    // 48 * 1024 is 49152, so this is one byte short; the limit itself is enough, as the second
    // call shows.
    FakeHost::instance().freeFlashBytes = 49151;
    EXPECT_EQ(vmRestoreFlashChunks(heap.vm, true), status::kOutOfMemory);
    EXPECT_NE(FakeHost::instance().output.find("VM:RSFx\n"), std::string::npos);
    FakeHost::instance().freeFlashBytes = 49152;
    EXPECT_EQ(vmRestoreFlashChunks(heap.vm, true), status::kOk);
}

TEST(FlashPasses, SectorCleanUpAsksTheHostAtMostFiveTimes) {
    GraphHeap heap;
    FakeHost& host = FakeHost::instance();
    host.dirtySectors = 7;
    EXPECT_TRUE(vmCleanFlashSectors(heap.vm));
    // Two of the seven dirty sectors are left for a later call.
    EXPECT_EQ(host.cleanedSectors, 5u);
    host.output.clear();
    host.dirtySectors = 0;
    EXPECT_FALSE(vmCleanFlashSectors(heap.vm));
    // With nothing to clean the pass still logs its start and end, and only the false result tells
    // that no sector was erased.
    EXPECT_EQ(host.output, "VM:+CSF\nVM:-CSF\n");
}

struct KindCase {
    std::uint32_t kind;
    bool flushes;
};
class CollectionKindFlashPasses : public ::testing::TestWithParam<KindCase> {};

TEST_P(CollectionKindFlashPasses, KindThreeFlushesRamAndClearsTheRequestKindFourDoesNot) {
    GraphHeap heap;
    list(heap, 0, 20, 1);
    vmSetStateFlag(heap.vm, vmstate::kCompactRequested);
    ASSERT_EQ(vmCollect(heap.vm, GetParam().kind), status::kOk);
    const std::string& out = FakeHost::instance().output;
    EXPECT_EQ(out.find("VM:+RR\n") != std::string::npos, GetParam().flushes);
    // The request outlives a kind 4 collection, so it still stands for a later one that does
    // flush.
    EXPECT_EQ(vmStateFlag(heap.vm, vmstate::kCompactRequested), !GetParam().flushes);
    EXPECT_NE(out.find("VM:+RSF\n"), std::string::npos);
    EXPECT_NE(out.find("VM:+CSF\n"), std::string::npos);  // the test device is idle
}

INSTANTIATE_TEST_SUITE_P(Kinds, CollectionKindFlashPasses, ::testing::Values(KindCase{3, true}, KindCase{4, false}));

TEST(FlashPasses, ALargeConstantArrayBecomesAPiecedRamArrayOnItsFirstWrite) {
    GraphHeap heap;
    FakeHost& host = FakeHost::instance();
    // A data record holding a 5000-byte constant byte array (4999 elements and the terminator).
    std::vector<std::uint8_t> record(8 + 8 + 5000, 0);
    wrU32(&record[0], 0xFFFFDA7A);
    // The header word sits at byte 12, right before the elements at byte 16, with the length in
    // its low bits and the element type shifted above it.
    wrU32(&record[12], hdr::kArray | hdr::kContiguous | hdr::kPersistable | (jtype::kByte << 17) | 4999);
    for (std::uint32_t i = 0; i < 4999; ++i) record[16 + i] = static_cast<std::uint8_t>(i * 7);
    const std::uint32_t handle = host.addRecord(record.data(), static_cast<std::uint32_t>(record.size()));
    const ObjectRef constant = vmNewHandle(heap.vm, nullptr);
    // The handle is wired by hand to offset 16 of the record, just past the header, and its state
    // is then marked as a module constant.
    heap.vm->handles.entries[vmRefHandle(constant)] = vmMakeHandleEntry(handle, 16);
    heap.vm->handles.states[vmRefHandle(constant)] |= hstate::kKindModuleConstant;
    heap.setRoot(6, constant);
    // Asking for a writable element is what triggers the copy; the pointer returned leads into the
    // RAM copy and not into the record.
    std::uint8_t* element = vmArrayWritableElement(heap.vm, constant, 4000);
    ASSERT_NE(element, nullptr);
    *element = 0xEE;
    EXPECT_EQ(kindOf(heap, constant), hstate::kKindRam);
    EXPECT_FALSE(vmObjectIsContiguous(vmRefToHeader(heap.vm, constant)));
    EXPECT_EQ(vmRefArrayLength(heap.vm, constant), 4999u);
    for (std::uint32_t i = 0; i < 4999; i += 13)
        EXPECT_EQ(*vmArrayElementPtr(heap.vm, constant, i), i == 4000 ? 0xEE : static_cast<std::uint8_t>(i * 7)) << i;
    // Element 4000 was 28000 modulo 256, which is 96, so it would differ here if 0xEE had reached
    // the record.
    EXPECT_EQ(record[16 + 4000], static_cast<std::uint8_t>(4000 * 7));  // the record itself is untouched
    // The collector must also cope with the pieced copy and keep it whole while root slot 6 holds
    // it.
    EXPECT_EQ(vmCollect(heap.vm, gckind::kFull), status::kOk);
    EXPECT_EQ(reachableHandles(heap.vm), liveHandles(heap.vm));
}

TEST(FlashPasses, AReadOnlyGroupMemberRefusesWrites) {
    GraphHeap heap;
    const ObjectRef n = heap.node(1);
    heap.setRoot(0, n);
    ASSERT_EQ(vmFlushRamChunks(heap.vm), status::kOk);
    // The bit is set after the flush, while the node is in flash, because the refusal is tested on
    // the copy back to RAM that a write would need.
    vmSetHeaderBit(vmRefToHeader(heap.vm, n), hdr::kReadOnlyGroup);  // as a packed group would have it
    EXPECT_EQ(vmMakeWritable(heap.vm, n), nullptr);
    // The null result comes with a state flag that records the refusal, and the node stays in
    // flash.
    EXPECT_TRUE(vmStateFlag(heap.vm, vmstate::kGroupWriteRefused));
    EXPECT_EQ(kindOf(heap, n), hstate::kKindFlashChunk);
}

} // namespace
} // namespace tarnel::jvm::test
