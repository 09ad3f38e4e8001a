// Handles, object storage, allocation of objects, arrays and strings.
#include "jvm/core/ArrayAccess.h"
#include "jvm/core/ObjectAllocator.h"
#include "jvm/core/test/VmProgram.h"
#include "jvm/core/test/VmTestSupport.h"

#include <cstring>
#include <string>

namespace tarnel::jvm {
namespace {

using test::FakeHostConfig;
using test::VmTest;

// A new handle is marked reserved and has no storage yet. Freeing puts it at the front of the free
// list, so the next request gets the same number.
TEST_F(VmTest, HandlesAreTakenAndFreedThroughTheFreeList) {
    const std::uint32_t inUse = vm->handlesInUse;
    const ObjectRef a = vmNewHandle(vm, nullptr);
    const ObjectRef b = vmNewHandle(vm, nullptr);
    ASSERT_NE(a, 0u);
    EXPECT_EQ(a & 0x3FFF, 0u);
    EXPECT_NE(vmRefHandle(a), vmRefHandle(b));
    EXPECT_EQ(*vmHandleEntryOfRef(vm->handles, a), kHandleReserved);
    EXPECT_EQ(*vmRefHandleState(vm->handles, a), hstate::kNew);
    EXPECT_EQ(vm->handlesInUse, inUse + 2);
    vmFreeHandle(vmHandleEntryOfRef(vm->handles, a), vm, a);
    EXPECT_TRUE(vmHandleEntryIsFree(*vmHandleEntryOfRef(vm->handles, a)));
    EXPECT_EQ(vm->handlesInUse, inUse + 1);
    EXPECT_EQ(vmNewHandle(vm, nullptr), a);  // last freed comes back first
    // The counter stands at 2 because this handle has been handed out twice.
    EXPECT_EQ(vm->handles.reuseCounters[vmRefHandle(a)], 2u);
}

// A handle that flash may still refer to must not be given to another object at once, or the old
// reference would lead to the new object. Freeing such a handle only moves it to quarantine, where
// it still counts as in use.
TEST_F(VmTest, FlashReferencedHandleWaitsInQuarantine) {
    const ObjectRef a = vmNewHandle(vm, nullptr);
    const std::uint32_t inUse = vm->handlesInUse;
    *vmRefHandleState(vm->handles, a) |= hstate::kFlashReferenced;
    vmFreeHandle(vmHandleEntryOfRef(vm->handles, a), vm, a);
    EXPECT_EQ(vm->handlesInUse, inUse);
    EXPECT_EQ(vm->quarantinedHandles, 1u);
    EXPECT_NE(vmNewHandle(vm, nullptr), a);
    // The release reports whether it gave anything back: true now, false at the end when the
    // quarantine is empty.
    EXPECT_TRUE(vmReleaseQuarantine(vm));
    EXPECT_EQ(vm->quarantinedHandles, 0u);
    EXPECT_EQ(vmNewHandle(vm, nullptr), a);
    EXPECT_FALSE(vmReleaseQuarantine(vm));
}

TEST_F(VmTest, ObjectsGetHeaderClassIdAndFlagBits) {
    // Each triple is the number of 4-byte field slots, the class id and the class flags; the
    // classes get the indexes 0, 1 and 2 of module 1.
    installClasses({{3, 21, classflag::kPersistable | classflag::kNoGroup}, {1, 22, 0}, {2, 23, classflag::kAbstract}});
    const ObjectRef a = vmAllocObject(nullptr, vm, vmMakeClassRef(1, 0), false);
    ASSERT_NE(a, 0u);
    const std::uint8_t* h = vmRefToHeader(vm, a);
    EXPECT_EQ(vmHeaderHandle(h), vmRefHandle(a));
    // The block size includes the 8-byte header: three field slots are 12 bytes, so 20 in all.
    EXPECT_EQ(vmHeaderBlockBytes(h), 8u + 12u);
    EXPECT_EQ(vmHeaderWord1(h), 21u | hdr::kPersistable | hdr::kNoGroup);
    // Fields must start as zero, since Java code may read them before it writes them.
    for (int i = 0; i < 12; ++i) EXPECT_EQ(h[8 + i], 0);
    const ObjectRef b = vmAllocObject(nullptr, vm, vmMakeClassRef(1, 1), false);
    EXPECT_EQ(vmHeaderWord1(vmRefToHeader(vm, b)), 22u);
    // Between the data of two neighbours lie the 12 data bytes of the first and the 8-byte header
    // of the second.
    EXPECT_EQ(vmRefToAddress(vm, b), vmRefToAddress(vm, a) + 12 + 8);  // back to back in one chunk
    // The process is charged for data only, not for headers: 12 bytes for the first object and 4
    // for the second.
    EXPECT_EQ(vmProcessEntry(vm, 0)->heapBytes, 16u);
}

TEST_F(VmTest, AbstractClassWithoutForceConsumesNoHandle) {
    installClasses({{2, 23, classflag::kAbstract}});
    const std::uint32_t inUse = vm->handlesInUse;
    EXPECT_EQ(vmAllocObject(nullptr, vm, vmMakeClassRef(1, 0), false), 0u);
    // The refusal must not cost a handle; with `force` set, the last line gets an object of the
    // same class.
    EXPECT_EQ(vm->handlesInUse, inUse);
    EXPECT_NE(vmAllocObject(nullptr, vm, vmMakeClassRef(1, 0), true), 0u);
}

// `pieces` and `pieceBytes` matter only for arrays that are split; contiguous and failing cases
// leave them 0.
struct ArrayCase {
    std::uint32_t type;
    std::int32_t length;
    VmStatus status;
    bool contiguous;
    std::uint32_t pieces, pieceBytes;
};

class ArrayLayoutTest : public VmTest, public ::testing::WithParamInterface<ArrayCase> {};

TEST_P(ArrayLayoutTest, ContiguousOrPiecedByTheSizeRules) {
    const ArrayCase c = GetParam();
    const std::uint32_t inUse = vm->handlesInUse;
    ObjectRef a = 0;
    ASSERT_EQ(vmAllocArray(nullptr, vm, c.type, &a, c.length, 0), c.status);
    if (c.status != status::kOk) {
        // A failed allocation leaves the caller's reference at null.
        EXPECT_EQ(a, 0u);
        EXPECT_EQ(vm->handlesInUse, inUse);  // no handle leaked
        return;
    }
    const std::uint8_t* h = vmRefToHeader(vm, a);
    EXPECT_TRUE(vmObjectIsArray(h));
    EXPECT_EQ(vmObjectLength(h), std::uint32_t(c.length));
    EXPECT_EQ(vmObjectElementType(h), c.type);
    EXPECT_EQ(vmObjectIsContiguous(h), c.contiguous);
    EXPECT_TRUE(vmHeaderBit(h, hdr::kPersistable));
    // A contiguous array has its elements right behind the header, so there is no piece table to
    // look at.
    if (c.contiguous) return;
    const std::uint8_t* table = h + 8;
    EXPECT_EQ(vmPiecedArrayPieceCount(table), c.pieces);
    // Pieces have a power of two as their size, so a byte offset splits by shift and mask: with
    // 256-byte pieces, offset 300 is byte 44 of piece 1.
    EXPECT_EQ(vmPiecedArrayOffsetMask(table), c.pieceBytes - 1);
    EXPECT_EQ(1u << vmPiecedArrayShift(table), c.pieceBytes);
    // Each piece is an object with a handle and header of its own, and its length counts elements:
    // 256 bytes of ints are 64.
    const std::uint8_t* piece = vmRefToHeader(vm, vmPiecedArrayPiece(table, 0));
    EXPECT_TRUE(vmObjectIsArrayPiece(piece));
    EXPECT_TRUE(vmObjectIsContiguous(piece));
    EXPECT_EQ(vmObjectLength(piece), c.pieceBytes >> vmTypeSizeShift(c.type));
}

// 1024 ints stay in one block and 1025 are split: sixteen 256-byte pieces hold 4096 of their 4100
// bytes, so a 17th is needed. The longs take 4104 bytes, which is eight pieces of 512 and a ninth.
// A length of 131072 no longer fits the 17 bits of the header and is refused as out of memory.
INSTANTIATE_TEST_SUITE_P(
    Sizes, ArrayLayoutTest,
    ::testing::Values(ArrayCase{jtype::kByte, 4095, 0, true, 0, 0}, ArrayCase{jtype::kByte, 4096, 0, false, 17, 256},
                      ArrayCase{jtype::kInt, 1024, 0, true, 0, 0}, ArrayCase{jtype::kInt, 1025, 0, false, 17, 256},
                      ArrayCase{jtype::kLong, 513, 0, false, 9, 512}, ArrayCase{jtype::kBoolean, 0, 0, true, 0, 0},
                      ArrayCase{jtype::kByte, -1, status::kNegativeArraySize, false, 0, 0},
                      ArrayCase{jtype::kByte, 131072, status::kOutOfMemory, false, 0, 0},
                      ArrayCase{jtype::kDouble, 131071, 0, false, 2048, 512}));

TEST_F(VmTest, LargestByteArrayPassesTheLengthTest) {
    // Sets the VM up again with a larger heap and 4096 handles, so that memory does not get in the
    // way of the length test.
    SetUpVm(FakeHostConfig{8u << 20, 4096, 1000});
    ObjectRef a = 0;
    ASSERT_EQ(vmAllocArray(nullptr, vm, jtype::kByte, &a, 131071, 0), status::kOk);
    EXPECT_EQ(vmRefArrayLength(vm, a), 131071u);
}

// The last argument chooses the form: 0 follows the size rules, -1 forces one block and a positive
// value is the piece size in bytes. 2000 ints would normally be split, but their 8000 bytes fit a
// chunk; 2556 ints are refused and not split, since the caller asked for one block. 64 ints in
// pieces of 64 bytes make four.
TEST_F(VmTest, ForcedContiguousArrayMustFitOneChunk) {
    ObjectRef a = 0;
    EXPECT_EQ(vmAllocArray(nullptr, vm, jtype::kInt, &a, 2000, -1), status::kOk);
    EXPECT_TRUE(vmObjectIsContiguous(vmRefToHeader(vm, a)));
    EXPECT_EQ(vmAllocArray(nullptr, vm, jtype::kInt, &a, 2556, -1), status::kOutOfMemory);
    EXPECT_EQ(vmAllocArray(nullptr, vm, jtype::kInt, &a, 64, 64), status::kOk);  // explicit piece size
    EXPECT_EQ(vmPiecedArrayPieceCount(vmRefToAddress(vm, a)), 4u);
}

TEST_F(VmTest, ObjectArrayKeepsItsArrayTypeWord) {
    installClasses({{1, 30, 0}, {1, 31, classflag::kPersistable}});
    // The type word is looked up from the header in both forms, so callers need not know whether
    // the array was split.
    for (std::int32_t length : {3, 2000}) {  // contiguous and pieced
        ObjectRef a = 0;
        ASSERT_EQ(vmAllocObjectArray(nullptr, vm, &a, vmMakeClassRef(1, 0), length, 0), status::kOk);
        std::uint8_t* h = vmRefToHeader(vm, a);
        const std::uint32_t word = rdU32(vmArrayTypeDescriptor(vm, h));
        EXPECT_EQ(vmArrayTypeClassId(word), 30u);
        EXPECT_EQ(vmArrayTypeDimensions(word), 1u);
        EXPECT_EQ(vmArrayTypeElementType(word), jtype::kObject);
        EXPECT_FALSE(vmHeaderBit(h, hdr::kPersistable));  // element class lacks flag bit 7
        EXPECT_TRUE(vmRefIsArrayOf(vm, a, jtype::kObject, 1));
        EXPECT_FALSE(vmRefIsArrayOf(vm, a, jtype::kInt, 1));
    }
    ObjectRef b = 0;
    ASSERT_EQ(vmAllocObjectArray(nullptr, vm, &b, vmMakeClassRef(1, 1), 3, 0), status::kOk);
    // The array takes its persistable bit from the element class, and this class has the flag.
    EXPECT_TRUE(vmHeaderBit(vmRefToHeader(vm, b), hdr::kPersistable));
}

TEST_F(VmTest, MultiArrayBuildsEveryGivenLevel) {
    // The first 2 in the call is the number of lengths given, the second the number of dimensions
    // of the type. They differ in the next case, where one length is given for three dimensions.
    const std::int32_t lengths[] = {3, 4};
    ObjectRef a = 0;
    ASSERT_EQ(vmAllocMultiArray(nullptr, vm, &a, 2, 2, lengths, jtype::kInt, kNoClass), status::kOk);
    EXPECT_TRUE(vmRefIsArrayOf(vm, a, jtype::kInt, 2));
    for (std::uint32_t i = 0; i < 3; ++i) {
        const ObjectRef inner = rdU32(vmArrayElementPtr(vm, a, 4 * i));
        EXPECT_TRUE(vmRefIsArrayOf(vm, inner, jtype::kInt, 1));
        EXPECT_EQ(vmRefArrayLength(vm, inner), 4u);
    }
    const std::int32_t partial[] = {2};
    ASSERT_EQ(vmAllocMultiArray(nullptr, vm, &a, 1, 3, partial, jtype::kInt, kNoClass), status::kOk);
    EXPECT_EQ(rdU32(vmArrayElementPtr(vm, a, 0)), 0u);  // below the given dimension: null
    // The bad length is the inner one, and it fails the whole call even though the outer length is
    // fine.
    const std::int32_t negative[] = {2, -1};
    EXPECT_EQ(vmAllocMultiArray(nullptr, vm, &a, 2, 2, negative, jtype::kInt, kNoClass), status::kNegativeArraySize);
}

TEST_F(VmTest, StringsFromTextAreCompactStrings) {
    std::string longText(5000, 'x');
    // A changing pattern, because with 5000 equal characters a part copied to the wrong place
    // would not show.
    for (std::size_t i = 0; i < longText.size(); ++i) longText[i] = static_cast<char>('a' + i % 26);
    for (const std::string& text : {std::string("hello"), std::string(), longText}) {
        // Length -1 takes the text up to its terminator; a length of 3 below cuts it short.
        const ObjectRef s = vmMakeStringFromText(nullptr, vm, text.c_str(), -1, false);
        ASSERT_NE(s, 0u);
        const std::uint8_t* h = vmRefToHeader(vm, s);
        EXPECT_TRUE(vmObjectIsString(h));
        EXPECT_FALSE(vmObjectIsArray(h));
        EXPECT_EQ(vmObjectLength(h), text.size());
        ArrayElementsHandle window;
        // The window gives the characters as one run of bytes, however the string is stored. It
        // may be a temporary copy, so each one must be released, or the leak check at the end
        // finds it.
        const std::uint8_t* bytes = vmArrayElementsReadOnly(vm, s, &window);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), text.size()), text);
        vmArrayReleaseElements(vm, s, window);
    }
    const ObjectRef part = vmMakeStringFromText(nullptr, vm, "abcdef", 3, false);
    EXPECT_EQ(vmRefArrayLength(vm, part), 3u);
    // Ensures that the leak check below has blocks to go through, not an empty heap.
    EXPECT_EQ(vmTransientBlockCount(&vm->transient) > 0, true);
    vmTransientLeakCheck(&vm->transient, vm);  // the window copies were all freed
}

// 10224 bytes is the most that one object can take, and asking for a chunk directly or storage for
// a handle must agree on that limit. One byte more is refused, as a single block cannot span two
// chunks.
TEST_F(VmTest, ChunkCapacityLimitsOneObject) {
    EXPECT_NE(vmNewRamChunk(vm, 10224), nullptr);
    EXPECT_EQ(vmNewRamChunk(vm, 10225), nullptr);
    const ObjectRef h = vmNewHandle(vm, nullptr);
    EXPECT_NE(vmAllocStorage(vmHandleEntryOfRef(vm->handles, h), vm, 10224, h), nullptr);
    const ObjectRef g = vmNewHandle(vm, nullptr);
    EXPECT_EQ(vmAllocStorage(vmHandleEntryOfRef(vm->handles, g), vm, 10225, g), nullptr);
}

TEST_F(VmTest, NewChunkKeepsOneEmptySlotInReserve) {
    // Lists the unused module slots below the end of the used part of the table. Only slots behind
    // kFirstChunkModule count, the range that chunks use.
    auto empties = [&] {
        std::vector<std::uint32_t> e;
        for (std::uint32_t i = kFirstChunkModule + 1; i < vm->moduleSlotsUsed; ++i)
            if (!vm->moduleTable[i]) e.push_back(i);
        return e;
    };
    // Making chunks fills the holes until a single one is left, which is the reserve under test.
    vmNewChunkModule(vm);
    while (empties().size() > 1) vmNewChunkModule(vm);
    ASSERT_EQ(empties().size(), 1u);
    const std::uint32_t reserve = empties()[0];
    // Read before the next call, which moves this end on by one.
    const std::uint32_t used = vm->moduleSlotsUsed;
    EXPECT_EQ(vmNewChunkModule(vm)->moduleIndex, used);  // extends the table instead
    vmSetStateFlag(vm, vmstate::kReclaiming);
    EXPECT_EQ(vmNewChunkModule(vm)->moduleIndex, reserve);  // a reclaim may use it
}

TEST_F(VmTest, RemovedChunkLeavesTheSecondaryList) {
    VmModule* a = vmNewRamChunk(vm, 100);
    VmModule* b = vmNewRamChunk(vm, 100);
    const std::uint32_t ai = a->moduleIndex;
    vmRemoveModuleSlot(vm, ai);
    // The removed module must be gone from the whole list, not just from its front.
    for (VmModule* m = vmFirstSecondaryModule(vm); m; m = vmModuleNextSecondary(vm, m)) EXPECT_NE(m->moduleIndex, ai);
    EXPECT_EQ(vmFirstSecondaryModule(vm), b);
    // The address entry must be cleared too, since references into chunks are resolved through
    // this table.
    EXPECT_EQ(vm->ramChunkTable[ai], 0u);
}

// Removing a code module's slot gives back the transient blocks of its link
// table and its call cache, with the module record itself.
TEST(ModuleSlots, LinkTableBlocksLeakUntilRestart) {
    test::VmProgram p;
    VmModule* m = p.load("module leaving\nclass A\n  method one static stack 1\n    push_one\n    return_word\n  end\nend\n");
    // Both blocks must exist before the removal, or the drop by two below would prove nothing.
    ASSERT_NE(m->slotIndexes, nullptr);
    ASSERT_NE(m->callCache, nullptr);
    const TransientHeap& heap = p.vm->transient;
    const std::uint32_t fixedBlocks = heap.counts[ttag::kFixed];
    const std::uint32_t fixedBytes = heap.bytes[ttag::kFixed];
    vmRemoveModuleSlot(p.vm, m->moduleIndex);
    // The removal itself gives back two blocks under this tag. Their sizes depend on the module,
    // so for the bytes only a decrease is asked.
    EXPECT_EQ(heap.counts[ttag::kFixed], fixedBlocks - 2);
    EXPECT_LT(heap.bytes[ttag::kFixed], fixedBytes);
}

TEST_F(VmTest, HandleExhaustionGivesOutOfMemoryWithoutLeaks) {
    // A table of 40 handles, small enough to run out long before the 4 MB heap does. Each array of
    // two ints is one block and takes one handle.
    SetUpVm(FakeHostConfig{4u << 20, 40, 1000});
    std::vector<ObjectRef> arrays;
    ObjectRef a = 0;
    VmStatus s = status::kOk;
    // Pinned, so that the collections of the handle retry keep them.
    while ((s = vmAllocArray(nullptr, vm, jtype::kInt, &a, 2, 0)) == status::kOk) {
        arrays.push_back(a);
        // The 39 pins stay within the 50 places of the keep-alive list.
        vmPreventGC(vm, a);
    }
    EXPECT_EQ(s, status::kOutOfMemory);
    EXPECT_EQ(arrays.size(), 39u);  // handles 1-39; handle 0 is never handed out
    EXPECT_NE(host().output.find("VM:FHEXv="), std::string::npos);
    // A handle whose storage cannot be had goes back when its pin drops.
    vmFreeHandle(vmHandleEntryOfRef(vm->handles, arrays[0]), vm, arrays[0]);
    const std::uint32_t inUse = vm->handlesInUse;
    // With a limit of 1 byte the 8 bytes of the array are refused although a handle is free, so
    // this tests the failure after the handle shortage is over.
    vmProcessEntry(vm, 0)->heapLimit = 1;
    EXPECT_EQ(vmAllocArray(nullptr, vm, jtype::kInt, &a, 2, 0), status::kOutOfMemory);
    EXPECT_EQ(vm->handlesInUse, inUse);
}

// Each call returns the number of entries so far. The references are made up from handle numbers,
// as only the list's capacity is tested; the 51st entry is fatal.
TEST_F(VmTest, KeepAliveListHoldsFiftyReferences) {
    for (std::uint32_t i = 1; i <= 50; ++i) EXPECT_EQ(vmPreventGC(vm, i << 14), i);
    EXPECT_THROW(vmPreventGC(vm, 51u << 14), VmFatalError);
    ASSERT_FALSE(host().fatals.empty());
    EXPECT_EQ(host().fatals.back().code, status::kPreventGcOverflow);
    EXPECT_EQ(host().fatals.back().detail, "_preventGC overflow");
}

TEST_F(VmTest, ValidReferencesAndGroupMemberOffsets) {
    ObjectRef a = 0;
    ASSERT_EQ(vmAllocArray(nullptr, vm, jtype::kInt, &a, 4, 0), status::kOk);
    EXPECT_TRUE(vmIsValidRef(vm, a));
    // An offset is allowed only into a read-only group, so the same handle with offset 1 is not
    // valid here.
    EXPECT_FALSE(vmIsValidRef(vm, a + 1));  // word offset into a RAM object
    EXPECT_FALSE(vmIsValidRef(vm, 0));
    // Handles count from 0, so this one is just past the end of the table.
    EXPECT_FALSE(vmIsValidRef(vm, vm->handles.count << 14));
    EXPECT_FALSE(vmIsValidRef(vm, vmNewHandle(vm, nullptr)));  // reserved, no storage

    // A read-only group in a flash record: head (4 data words) then a member.
    std::uint8_t rec[8 + 8 + 16 + 8 + 8] = {};
    wrU32(rec, kFlashChunkTag);
    const ObjectRef g = vmNewHandle(vm, nullptr);
    // Word 0 holds the handle and the block size in words: the 8-byte header and 16 data bytes of
    // the head are 24 bytes, 6 words. The record header takes 8 bytes, so the next object starts
    // at 8 + 24 = 32.
    wrU32(rec + 8, (vmRefHandle(g) << 14) | (24 / 4));
    wrU32(rec + 12, hdr::kGroupHead | hdr::kReadOnlyGroup | 5);
    // The member has no handle of its own, so that part stays 0; its block is 16 bytes, header
    // included.
    wrU32(rec + 32, (16 / 4));
    wrU32(rec + 36, hdr::kReadOnlyGroup | 5);
    const std::uint32_t r = host().addRecord(rec, sizeof rec);
    *vmHandleEntryOfRef(vm->handles, g) = vmMakeHandleEntry(r, 16);
    *vmRefHandleState(vm->handles, g) = hstate::kKindRetired;
    EXPECT_TRUE(vmIsValidRef(vm, g));
    EXPECT_TRUE(vmIsValidRef(vm, g + 24 / 4));  // the member's data: 24 bytes behind the head's
    // Word 2 is 8 bytes into the head's data. An offset must land exactly on the data of a member,
    // not just somewhere in the record.
    EXPECT_FALSE(vmIsValidRef(vm, g + 2));      // inside the head
    *vmRefHandleState(vm->handles, g) = hstate::kKindRam;
    // The bytes are unchanged; only the kind in the state byte now says RAM, and that is enough to
    // refuse the offset.
    EXPECT_FALSE(vmIsValidRef(vm, g + 24 / 4));
}

TEST_F(VmTest, CompactionMovesAChunkBufferAndReferencesFollow) {
    // Allocated before the array's chunk buffer, so that freeing it leaves a hole below the buffer
    // for the compaction to close.
    void* gap = vmTransientHeapAlloc(&vm->transient, 5000, ttag::kVmTable);
    ObjectRef a = 0;
    ASSERT_EQ(vmAllocArray(nullptr, vm, jtype::kInt, &a, 8, 0), status::kOk);
    // Byte 28 is the last of the eight ints, so the whole array has to arrive at the new place.
    wrU32(vmArrayWritableElement(vm, a, 28), 0xC0FFEE);
    // Kept only for comparing addresses; after the compaction this pointer no longer leads to the
    // array.
    std::uint8_t* before = vmRefToAddress(vm, a);
    vmTransientHeapFree(&vm->transient, gap);
    vmTransientCompact(&vm->transient, vm);
    EXPECT_LT(vmRefToAddress(vm, a), before);
    // The same reference still finds the value, since it names a handle and the chunk's new
    // address is looked up at each access.
    EXPECT_EQ(rdU32(vmArrayElementPtr(vm, a, 28)), 0xC0FFEEu);
    EXPECT_TRUE(vmTransientCheck(&vm->transient, nullptr));
    EXPECT_TRUE(vmTransientCheckOwners(&vm->transient, vm));
}

TEST_F(VmTest, LeakedTemporaryBlockWritesTracesAndIsFatal42) {
    // This value comes back as w=321 in the trace of the leaked block, telling which native call
    // was running.
    vm->transient.nativeRow = 321;
    // The result is dropped on purpose. Blocks under this tag are temporary and must be gone at
    // the check, whereas chunk buffers may stay.
    vmTransientHeapAlloc(&vm->transient, 10, ttag::kRangeCopy);
    EXPECT_THROW(vmTransientLeakCheck(&vm->transient, vm), VmFatalError);
    EXPECT_NE(host().output.find("VM:TMLK"), std::string::npos);
    EXPECT_NE(host().output.find("VM:TBLKv=36,w=321\n"), std::string::npos);
    ASSERT_EQ(host().fatals.size(), 1u);
    EXPECT_EQ(host().fatals[0].code, 42u);
}

TEST_F(VmTest, ProcessBudgetRefusesBeyondItsLimit) {
    VmProcess* p = vmProcessEntry(vm, 0);
    p->heapLimit = 100;
    // Ten ints charge 40 of the 100 bytes. The next array needs 80, and 40 + 80 = 120 is over the
    // limit, so the trace shows s=40, q=100 and z=80.
    ObjectRef a = 0;
    EXPECT_EQ(vmAllocArray(nullptr, vm, jtype::kInt, &a, 10, 0), status::kOk);
    // The process entry now refers to the array, so the collection that a shortage starts cannot
    // free its 40 bytes and make room.
    p->processObject = a;  // still charged to the process after the shortage's collection
    EXPECT_EQ(vmAllocArray(nullptr, vm, jtype::kInt, &a, 20, 0), status::kOutOfMemory);
    EXPECT_NE(host().output.find("VM:AHSDt=0,i=0,x=0,s=40,q=100,z=80\n"), std::string::npos);
    EXPECT_NE(host().output.find("VM:HPEXv=80\n"), std::string::npos);
    // With the budget suspended the same request passes, which shows that the limit and not the
    // heap refused it.
    vmSetStateFlag(vm, vmstate::kBudgetSuspended);
    EXPECT_EQ(vmAllocArray(nullptr, vm, jtype::kInt, &a, 20, 0), status::kOk);
}

} // namespace
} // namespace tarnel::jvm

namespace tarnel::jvm {
namespace {

TEST_F(VmTest, IntegrityCheckNeedsGuardsStartAndTheSameHost) {
    EXPECT_FALSE(vmInstanceIsIntact(vm, host().table()));  // not started yet
    vmSetStateFlag(vm, vmstate::kStarted);
    // Both guards must hold the expected value; the last step clears just one of them and the
    // check fails.
    vm->innerGuard1 = vm->innerGuard2 = kGuardInner;
    EXPECT_TRUE(vmInstanceIsIntact(vm, host().table()));
    // A copy with the same contents at another address. The check compares which host table it is,
    // not what the table holds, so the copy is refused.
    HostInterface other = *host().table();
    EXPECT_FALSE(vmInstanceIsIntact(vm, &other));
    vm->innerGuard2 = 0;
    EXPECT_FALSE(vmInstanceIsIntact(vm, host().table()));
}

} // namespace
} // namespace tarnel::jvm
