// The persistent store as System Startup opens it over the export fakes:
// class-table and dirty-bits records, dirty bits, stamps and the roots.
#include "jvm/host/HostLayer.h"
#include "jvm/host/OldObjects.h"
#include "jvm/host/PersistentStore.h"
#include "jvm/host/VmSystem.h"
#include "jvm/host/test/ExportHarness.h"
#include "jvm/host/test/VmOverFakes.h"
#include "jvm/host/test/WorkingFolder.h"

#include "jvm/core/ArrayAccess.h"
#include "jvm/core/ObjectAllocator.h"
#include "jvm/core/PersistentObjects.h"
#include "jvm/host/PersistentLoad.h"
#include "jvm/core/VmServices.h"

#include <TarnelExports.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace tarnel::jvm {
namespace {

using test::ExportHarness;
using test::WorkingFolder;
using test::harness;

// The fixture starts no VM in SetUp: tests call start() themselves, some after placing records in
// flash, others again to act out a restart.
class Store : public ::testing::Test {
protected:
    void SetUp() override { harness().resetDevice(); }
    void TearDown() override {
        // Cleared first, because the generation-limit test leaves it set and a host call during
        // teardown could then end in another HarnessStop.
        harness().stopping = false;
        vmForgetInstance();
        harness().resetDevice();
    }
    // Drops the running instance but leaves the device's records, so a second call behaves as a
    // restart over the same flash. The status is that of VM creation, which includes opening the
    // store.
    static VmStatus start() {
        vmForgetInstance();
        for (const char* db : {"VMFixups", "VMPersist", "VMEventLog", "VMClassTable", "VMDirtyBits"}) DbGetHandle(db);
        return test::createVmOverFakes();
    }
    static std::uint32_t word(std::uint16_t record, std::uint32_t offset) {
        std::uint32_t v;
        std::memcpy(&v, harness().recordBytes(record) + offset, 4);
        return v;
    }
};

TEST_F(Store, OpenOnEmptyFlashCreatesTheClassTableAndDirtyBits) {
    ASSERT_EQ(start(), 0u);
    const auto table = harness().recordsOf("VMClassTable");
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(word(table[0], 0), kClassEntriesTag);
    // 12 bytes are the 4-byte tag and one 8-byte entry, the one that ends the list.
    EXPECT_EQ(harness().records[table[0]].size, 12u);
    EXPECT_EQ(word(table[0], 4), 0xFFFFFFFFu);  // the empty entry: id 0xFFFF ends the list
    EXPECT_EQ(word(table[1], 0), kNamePoolTag);
    // The name pool is only its tag as long as no class has been entered.
    EXPECT_EQ(harness().records[table[1]].size, 4u);
    const auto dirty = harness().recordsOf("VMDirtyBits");
    ASSERT_EQ(dirty.size(), 1u);
    EXPECT_EQ(word(dirty[0], 0), kDirtyBitsTag);
    EXPECT_EQ(word(dirty[0], 4), 1u);
    // Eight bytes of tag and generation come before one bit per handle, in whole words. With 1000
    // handles, 125 + 12 = 137 is cut to 136: the 8 head bytes and 128 bytes of bits.
    EXPECT_EQ(harness().records[dirty[0]].size, (vmGlobalInstance()->handleCount / 8 + 12) & ~3u);
    // A restart finds them again.
    ASSERT_EQ(start(), 0u);
    // The same record handles come back, so the restart opened the tables and did not create new
    // ones.
    EXPECT_EQ(harness().recordsOf("VMClassTable"), table);
    EXPECT_EQ(harness().recordsOf("VMDirtyBits").size(), 1u);
}

TEST_F(Store, DirtyBitsAreWrittenBackWithTheGeneration) {
    ASSERT_EQ(start(), 0u);
    EXPECT_FALSE(vmStoreIsDirty(5));
    vmStoreMarkDirty(5);
    EXPECT_TRUE(vmStoreIsDirty(5));
    EXPECT_FALSE(vmStoreIsDirty(4));
    vmStoreMarkDirty(9);
    vmStoreMarkClean(9);
    EXPECT_FALSE(vmStoreIsDirty(9));
    // The collector's sweep reaches the same bits through its hook.
    vmGlobalInstance()->collector.markDirty(vmGlobalInstance(), 11);
    EXPECT_TRUE(vmStoreIsDirty(11));
    // Set by hand to a value the new record does not have, so the check below shows that it was
    // written.
    vmGlobalInstance()->collector.storeGeneration = 6;
    ASSERT_EQ(vmStoreWriteDirtyBits(true), 0u);
    const std::uint16_t record = harness().recordsOf("VMDirtyBits")[0];
    EXPECT_EQ(word(record, 4), 6u);
    // A set bit means clean. Byte 8 covers handles 0 to 7, so handle 5 alone turns 0xFF into 0xDF;
    // handles 9 and 11 are in the next byte.
    EXPECT_EQ(harness().recordBytes(record)[8], 0xDF);  // bit 5 clear: dirty
    // The next start loads them.
    ASSERT_EQ(start(), 0u);
    EXPECT_TRUE(vmStoreIsDirty(5));
}

TEST_F(Store, ADirtyBitsRecordTooLongForTheHandlesMustBeErasedBeyond) {
    ASSERT_EQ(start(), 0u);
    // A started store tells how many bytes this handle count needs. It is then dropped and the
    // device emptied, so the cases begin without its records.
    const std::uint32_t needed = vmPersistentStore()->dirtyBytes;
    vmForgetInstance();
    harness().resetDevice();
    struct Case {
        std::uint32_t size;
        std::uint8_t last;
        // A longer record is accepted if the excess is still erased; a cleared bit there would
        // mark a handle that does not exist, and the start fails with 17. A 16-byte record,
        // shorter than needed, is accepted with the bits it has.
        VmStatus result;
    } cases[] = {{needed + 8, 0xFF, 0}, {needed + 8, 0x7F, 17}, {16, 0xFF, 0}};
    for (const Case& c : cases) {
        harness().resetDevice();
        const std::uint16_t r = harness().newRecord(DbGetHandle("VMDirtyBits"), c.size);
        std::uint8_t* b = harness().recordBytes(r);
        std::memset(b, 0xFF, c.size);
        const std::uint32_t tag = kDirtyBitsTag;
        std::memcpy(b, &tag, 4);
        b[8] = 0xFE;  // handle 0 dirty
        // The last byte of the long records lies beyond the handles' bits; for the 16-byte record,
        // 0xFF changes nothing.
        b[c.size - 1] = c.last;
        EXPECT_EQ(start(), c.result) << c.size;
        // Only a start that succeeded has bits to ask about. Handle 0 being dirty shows that the
        // record was read, not replaced by a clean one.
        if (c.result == 0) {
            EXPECT_TRUE(vmStoreIsDirty(0)) << c.size;
        }
    }
}

TEST_F(Store, StampsCountGenerationsUpToTheLimit) {
    ASSERT_EQ(start(), 0u);
    const std::uint16_t r = harness().newRecord(DbGetHandle("VMPersist"), 16);
    std::memset(harness().recordBytes(r), 0xFF, 16);
    vmGlobalInstance()->collector.storeGeneration = 41;
    // Stamping writes the current generation into the record's first word, returns it and moves
    // the counter on, so 41 is used once and 42 comes next.
    EXPECT_EQ(vmStoreStamp(r), 41u);
    EXPECT_EQ(word(r, 0), 41u);
    EXPECT_EQ(vmGlobalInstance()->collector.storeGeneration, 42u);
    // One past the last usable generation: the stamp must end in the fatal-error screen and not
    // wrap or reuse a number.
    vmGlobalInstance()->collector.storeGeneration = kLastGeneration + 1;
    harness().stopping = true;  // the fatal-error screen's wait ends the call
    harness().screenTexts.clear();
    EXPECT_THROW(vmStoreStamp(r), test::HarnessStop);
    EXPECT_NE(std::find(harness().screenTexts.begin(), harness().screenTexts.end(), "JVM Error 516"),
              harness().screenTexts.end());
}

TEST_F(Store, RootsAreCreatedLoadedAndSaved) {
    ASSERT_EQ(start(), 0u);
    ASSERT_EQ(vmStoreLoadRoots(), 0u);
    CollectorState& c = vmGlobalInstance()->collector;
    // On a store without roots, loading creates them with generation 1 and no root object.
    EXPECT_EQ(c.storeGeneration, 1u);
    EXPECT_EQ(c.storeRoot, 0u);
    c.storeGeneration = 7;
    c.storeRoot = 0x1234;
    ASSERT_EQ(vmStoreSaveRoots(), 0u);
    ASSERT_EQ(start(), 0u);
    ASSERT_EQ(vmStoreLoadRoots(), 0u);
    EXPECT_EQ(vmGlobalInstance()->collector.storeGeneration, 7u);
    // Loading sets both generation fields from the one stored root.
    EXPECT_EQ(vmGlobalInstance()->collector.ppoGeneration, 7u);
    EXPECT_EQ(vmGlobalInstance()->collector.storeRoot, 0x1234u);
    // A store of another format is reported and loads on.
    std::uint32_t record = 0, value = 0;
    // Fetches the format root's record and value, so that the value can be changed to 2 in place
    // and no longer match.
    ASSERT_EQ(vmStoreRootByKey(kStoreFormatRootKey, 1, &record, &value), 0u);
    ASSERT_EQ(vmSetPersistentRootValue(vmGlobalInstance(), record, 2), 0u);
    const WorkingFolder here;
    // The process id keeps test runs going on at the same time from sharing a file.
    const std::string path = "store-debug-" + std::to_string(getpid()) + ".txt";
    JvmOpenDebugFile(path.c_str());
    // The mismatch goes only to the debug file; the status stays 0, so the text is the only sign
    // of it.
    EXPECT_EQ(vmStoreLoadRoots(), 0u);
    JvmCloseDebugFile();
    EXPECT_NE(test::readWholeFile(path).find("VM:refno mismatch"), std::string::npos);
    std::remove(path.c_str());
}

TEST_F(Store, TheCollectorsCommitWritesTheGenerationAndStoreRootBackBeforeTheyWereRead) {
    ASSERT_EQ(start(), 0u);
    CollectorState& c = vmGlobalInstance()->collector;
    c.storeGeneration = 12;
    c.storeRoot = 0x8000;
    // The roots have not been loaded in this run, so the commit has to find or create their
    // records itself before writing.
    ASSERT_EQ(vmCommitStoreRoots(vmGlobalInstance()), 0u);
    ASSERT_EQ(start(), 0u);
    ASSERT_EQ(vmStoreLoadRoots(), 0u);
    EXPECT_EQ(vmGlobalInstance()->collector.storeGeneration, 12u);
    EXPECT_EQ(vmGlobalInstance()->collector.ppoGeneration, 12u);
    EXPECT_EQ(vmGlobalInstance()->collector.storeRoot, 0x8000u);
}

TEST_F(Store, StartUpHoldsPersistenceBackAndComesUpInTheSecureModeOfTheLastRun) {
    ASSERT_EQ(start(), 0u);
    // Creation leaves one deferral open, so nothing is persisted until a matching
    // vmEndDeferredPersistence closes it.
    EXPECT_EQ(vmGlobalInstance()->deferredPersistenceDepth, 1u);
    EXPECT_FALSE(vmIsSecureOldObjects(vmGlobalInstance()));
    EXPECT_FALSE(vmHasOldObjectSet(vmGlobalInstance()));
    // The flag outlives the instance, and the next start reads it to bring up secure mode together
    // with its old-object set.
    vmSetPersistentFlag(kFlagSecureOldObjects);
    ASSERT_EQ(start(), 0u);
    EXPECT_TRUE(vmIsSecureOldObjects(vmGlobalInstance()));
    EXPECT_TRUE(vmHasOldObjectSet(vmGlobalInstance()));
    vmClearPersistentFlag(kFlagSecureOldObjects);
    // The next instance, at the same place, starts without this one's set.
    ASSERT_EQ(start(), 0u);
    EXPECT_FALSE(vmHasOldObjectSet(vmGlobalInstance()));
}

// Persisted in one commit, three objects load back: each has a record of
// its own with its own generation, and the commit's generation covers them.
TEST_F(Store, AGraphPersistedIntoSeveralRecordsLoadsBack) {
    ASSERT_EQ(start(), 0u);
    VmInstance* vm = vmGlobalInstance();
    std::vector<ObjectRef> arrays;
    for (std::uint32_t i = 0; i < 3; ++i) {
        ObjectRef a = 0;
        ASSERT_EQ(vmAllocArray(nullptr, vm, jtype::kInt, &a, 1000, 0), 0u);
        // The first elements hold 1, 2 and 3, so the arrays can be told apart after loading.
        wrU32(vmArrayWritableElement(vm, a, 0), i + 1);
        arrays.push_back(a);
    }
    ASSERT_EQ(vm->deferredPersistenceDepth, 1u);  // the set-up's scope
    // While the deferral is open these calls only gather the arrays. Closing it below writes the
    // three in one commit.
    for (ObjectRef a : arrays) ASSERT_EQ(vmMakePersistent(vm, a, false), 0u);
    ASSERT_EQ(vmEndDeferredPersistence(vm), 0u);
    std::vector<std::uint32_t> generations;
    // Other records share this database, so only those shaped like object records count: a
    // generation below the limit, then a module word of 0.
    for (std::uint16_t r : harness().recordsOf("VMPersist"))
        if (word(r, 0) < kLastGeneration && word(r, 4) == 0) generations.push_back(word(r, 0));
    ASSERT_EQ(generations.size(), 3u);
    EXPECT_LT(generations[0], generations[1]);
    EXPECT_LT(generations[1], generations[2]);
    // The counter ends one past the last record. Had it stopped at the last generation, the walk
    // would take that record for an unfinished commit.
    EXPECT_EQ(vm->collector.storeGeneration, generations[2] + 1);
    const StoreWalk walk = vmStoreWalkRecords(vm);
    EXPECT_EQ(walk.status, 0u) << walk.generation << " " << walk.reason;
    EXPECT_EQ(walk.loaded, 3u);
    EXPECT_EQ(walk.newer, 0u);
    // The walk puts the objects back on the same handles, so the references taken before the
    // commit still reach them.
    for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(rdU32(vmArrayElementPtr(vm, arrays[i], 0)), i + 1);
    // The roots say the same after a restart.
    ASSERT_EQ(start(), 0u);
    ASSERT_EQ(vmStoreLoadRoots(), 0u);
    EXPECT_EQ(vmGlobalInstance()->collector.storeGeneration, generations[2] + 1);
}

} // namespace
} // namespace tarnel::jvm
