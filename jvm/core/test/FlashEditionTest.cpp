// Rebasing of cached flash addresses when the flash database moves records.
#include "jvm/core/FlashEdition.h"
#include "jvm/core/test/VmTestSupport.h"

#include <vector>

namespace tarnel::jvm {
namespace {

using test::VmTest;

class FlashEditionTest : public VmTest {
protected:
    // A code module whose code and data records live in fake flash.
    VmModule* flashModule() {
        // A 44-byte header and 64 bytes of code. Each code byte holds its own offset in the
        // record, so codeBase[k] must read 44 + k, and a pointer that is off by some bytes shows
        // at once.
        std::vector<std::uint8_t> code(44 + 64, 0);
        wrU32(&code[0], kModuleTag);
        wrU16(&code[36], 78);
        for (std::size_t i = 44; i < code.size(); ++i) code[i] = static_cast<std::uint8_t>(i);
        codeRecord = host().addRecord(code.data(), static_cast<std::uint32_t>(code.size()));
        std::uint8_t data[64] = {0x7A, 0xDA, 0xFF, 0xFF};
        dataRecord = host().addRecord(data, sizeof data);
        VmModule* m = vmNewModuleRecord(vm);
        m->codeRecordHandle = codeRecord;
        m->dataRecordHandle = dataRecord;
        vmSetModuleSlot(vm, m, 1);
        // Fills the cached addresses from the two handles, so the slot and handles must be set
        // before it.
        vmModuleSyncPointers(m, vm);
        // Marks the present edition as seen, so that the next check reacts only to moves the test
        // makes itself.
        vm->seenEdition = host().edition();
        return m;
    }
    std::uint32_t codeRecord = 0, dataRecord = 0;
};

TEST_F(FlashEditionTest, UnchangedEditionDoesNothing) {
    flashModule();
    vmCheckFlashEdition(vm);
    vmCheckFlashEdition(vm);
    EXPECT_EQ(vm->changeCounter, 0u);
}

TEST_F(FlashEditionTest, MovedRecordsAreRebasedAndTheCounterAdvancesByTwo) {
    VmModule* m = flashModule();
    host().moveRecord(codeRecord);
    host().moveRecord(dataRecord);
    // Two records have moved but one check handles both: the 2 below comes from the counter and
    // its cell being the same word, not from the number of moves.
    vmCheckFlashEdition(vm);
    EXPECT_EQ(vm->changeCounter, 2u);  // the default cell designates the counter itself
    EXPECT_EQ(m->recordAddress, host().pointTable[codeRecord]);
    EXPECT_EQ(m->codeBase + 0, host().record(codeRecord) + 44);
    EXPECT_EQ(m->dataSectionHeader + 0, host().record(dataRecord));
    EXPECT_EQ(m->codeBase[5], 44 + 5);
    std::uint32_t cell = 0;
    // With a cell of its own, each word advances by one: the counter from 2 to 3, the cell from 0
    // to 1.
    vm->changeCounterCell = &cell;
    host().moveRecord(codeRecord);
    vmCheckFlashEdition(vm);
    EXPECT_EQ(vm->changeCounter, 3u);
    EXPECT_EQ(cell, 1u);
}

TEST_F(FlashEditionTest, RunningThreadKeepsItsCodeOffset) {
    VmModule* m = flashModule();
    VmThread t;
    vmThreadInitRecord(&t, vm, 1, 0);
    t.module = m;
    vm->threadTable[1] = &t;
    vm->currentThread = 1;
    // An offset other than 0 shows that the position within the code is carried over, not just the
    // base.
    vm->interpreterCodePointer = m->codeBase + 17;
    host().moveRecord(codeRecord);
    vmCheckFlashEdition(vm);
    EXPECT_EQ(vm->interpreterCodePointer, m->codeBase + 17);
    EXPECT_EQ(*vm->interpreterCodePointer, 44 + 17);
    // The thread lives on this function's stack, so the table must let go of it before the test
    // returns.
    vm->threadTable[1] = nullptr;
    vm->currentThread = 0;
}

TEST_F(FlashEditionTest, ThreadlessVmLeavesTheCodePointerAlone) {
    VmModule* m = flashModule();
    const std::uint8_t marker = 0;
    // An address outside the module's code: with no current thread, the check must leave it
    // exactly as it is.
    vm->interpreterCodePointer = &marker;
    host().moveRecord(codeRecord);
    vmCheckFlashEdition(vm);
    EXPECT_EQ(vm->interpreterCodePointer, &marker);
    EXPECT_EQ(m->codeBase + 0, host().record(codeRecord) + 44);
}

TEST_F(FlashEditionTest, FixedModulesAndFlashChunksFollowTheirFlags) {
    VmModule* m = flashModule();
    // The flag holds back only the code address; the data record of the same module is still
    // rebased below.
    m->flags |= modflag::kFixedCode;
    const DeviceAddr oldCode = m->recordAddress;
    VmModule* chunk = vmNewChunkModule(vm);
    std::uint8_t rec[16] = {};
    chunk->codeRecordHandle = host().addRecord(rec, sizeof rec);
    chunk->flags |= modflag::kFlashChunk;
    host().moveRecord(codeRecord);
    host().moveRecord(dataRecord);
    host().moveRecord(chunk->codeRecordHandle);
    vmCheckFlashEdition(vm);
    EXPECT_EQ(m->recordAddress, oldCode);
    EXPECT_EQ(m->dataSectionHeader + 0, host().record(dataRecord));
    EXPECT_EQ(chunk->recordAddress, host().pointTable[chunk->codeRecordHandle]);
}

TEST_F(FlashEditionTest, VtableCacheWaitsForTheStartedVm) {
    VmModule* m = flashModule();
    // Virtual-table record: 12-byte header (counts at the offset in u16 @10), offsets per class.
    std::uint8_t vt[12 + 2 + 2 + 8] = {};
    wrU32(vt, 0xFFFF2201);
    // Counted from the offsets at byte 12: the offset of class 0 lies at 12, its count at 14, and
    // its table at 12 + 4 = 16.
    wrU16(vt + 10, 2);  // counts array 2 bytes behind the offsets
    wrU16(vt + 12, 4);  // class 0's table 4 bytes in
    wrU16(vt + 14, 1);  // count of class 0
    m->vtableRecordHandle = host().addRecord(vt, sizeof vt);
    std::uint8_t classModules[6 + 2] = {}, classIndexes[6 + 1] = {};
    // After a 6-byte header each class has a u16 module number here and one index byte in the
    // other record, so class 0 maps to module 1, index 0.
    wrU16(classModules + 6, 1);
    vm->classTableModuleRecord = host().addRecord(classModules, sizeof classModules);
    vm->classTableIndexRecord = host().addRecord(classIndexes, sizeof classIndexes);
    vm->classTableCount = 1;
    const std::uint8_t* cache[1] = {nullptr};
    vm->vtableCache = cache;
    vm->vtableCacheCapacity = 1;
    host().moveRecord(m->vtableRecordHandle);
    vmCheckFlashEdition(vm);
    EXPECT_EQ(cache[0], nullptr);  // not started yet
    EXPECT_EQ(vmClassTableLookup(vm, 0), vmMakeClassRef(1, 0));
    vmSetStateFlag(vm, vmstate::kStarted);
    // A second move is needed, because the check above has already taken note of the first and an
    // unchanged edition does nothing.
    host().moveRecord(m->vtableRecordHandle);
    vmCheckFlashEdition(vm);
    EXPECT_EQ(cache[0], host().record(m->vtableRecordHandle) + 12 + 4);
    EXPECT_EQ(vmModuleVtableCount(m, 0), 1u);
    // The cache is a local array, so the VM must not keep its address after the test.
    vm->vtableCache = nullptr;
}

} // namespace
} // namespace tarnel::jvm
