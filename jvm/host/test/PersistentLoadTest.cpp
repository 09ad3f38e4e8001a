// The start's pass over the persistent records: objects back on their
// handles as persistent flash objects, unfinished commits passed over, bad
// objects dropped, corrupt stores refused with their reason.
#include "jvm/host/PersistentLoad.h"

#include "jvm/core/ObjectHeader.h"
#include "jvm/core/VmServices.h"
#include "jvm/host/ClassTable.h"
#include "jvm/host/PersistentStore.h"
#include "jvm/host/VmSystem.h"
#include "jvm/host/test/ExportHarness.h"
#include "jvm/host/test/VmOverFakes.h"

#include <TarnelExports.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace tarnel::jvm {
namespace {

using test::ExportHarness;
using Bytes = std::vector<std::uint8_t>;
using test::harness;

// Both ids lie inside the class maps the fixture installs, but only the known class is given a
// module. The other is therefore refused for having no class behind it, not for being out of
// range.
constexpr std::uint16_t kKnownClass = 4, kGoneClass = 9;

// Appends the word low byte first, the order in which the loader reads records.
void append32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// An object of three words: header and one body word.
Bytes object(std::uint32_t handle, std::uint32_t word1, std::uint32_t blockWords = 3) {
    // The first header word packs handle and block length: object(10, 4) yields the words 0x28003,
    // 4 and 0.
    Bytes b;
    append32(b, handle << 14 | blockWords);
    append32(b, word1);
    for (std::uint32_t i = 2; i < blockWords; ++i) append32(b, 0);
    return b;
}
Bytes plain(std::uint32_t handle, std::uint16_t classId = kKnownClass) { return object(handle, classId); }
// The read-only group flag shares the second header word with the class id. Objects carrying it
// stand or fall together.
Bytes member(std::uint32_t handle, std::uint16_t classId = kKnownClass) { return object(handle, classId | hdr::kReadOnlyGroup); }
// A string's second header word holds array flags in place of a class id, so neither of the two
// classes is involved.
Bytes text(std::uint32_t handle) { return object(handle, hdr::kCompactString | hdr::kArray | 3); }

// One record as laid out in flash: generation, module word, then the objects back to back. A
// module word other than 0 makes the record corrupt.
struct Record {
    std::uint32_t generation;
    std::vector<Bytes> objects;
    std::uint32_t moduleWord = 0;
};

class PersistentLoad : public ::testing::Test {
protected:
    void SetUp() override {
        harness().resetDevice();
        ASSERT_EQ(test::createVmOverFakes(), 0u);
        vm_ = vmGlobalInstance();
        ClassMaps maps;
        // Sized one past the highest id, so that kGoneClass still has an entry, which stays
        // without a module.
        maps.grow(kGoneClass + 1, {});
        maps.modules[kKnownClass] = 1;
        maps.indexes[kKnownClass] = 0;
        ASSERT_EQ(vmStoreInstallMaps(vm_, maps), 0u);
    }
    void TearDown() override {
        vmForgetInstance();
        harness().resetDevice();
    }
    // Writes the generation root first, then the records in the given order, and returns their
    // handles in that order. The roots are loaded last, because the walk compares record
    // generations with the loaded current one.
    std::vector<std::uint16_t> store(const std::vector<Record>& records, std::uint32_t current) {
        std::uint32_t root = 0;
        EXPECT_EQ(vmCreatePersistentRoot(vm_, kGenerationRootKey, current, &root), 0u);
        std::vector<std::uint16_t> handles;
        for (const Record& r : records) {
            Bytes bytes;
            append32(bytes, r.generation);
            append32(bytes, r.moduleWord);
            for (const Bytes& o : r.objects) bytes.insert(bytes.end(), o.begin(), o.end());
            const std::uint16_t h = harness().newRecord(DbGetHandle("VMPersist"), static_cast<std::uint32_t>(bytes.size()));
            std::memcpy(harness().recordBytes(h), bytes.data(), bytes.size());
            handles.push_back(h);
        }
        EXPECT_EQ(vmStoreLoadRoots(), 0u);
        return handles;
    }
    bool attached(std::uint32_t handle) { return !vmHandleEntryIsFree(vm_->handles.entries[handle]); }

    VmInstance* vm_ = nullptr;
};

TEST_F(PersistentLoad, OlderRecordsLoadAndAnUnfinishedCommitIsCounted) {
    // The current generation is the next one to be given out. Records 3 and 5 lie below it and
    // load; a record already carrying 9 belongs to a commit that never finished, so handle 12
    // stays free.
    const auto records = store({{3, {plain(10)}}, {5, {text(11)}}, {9, {plain(12)}}}, 9);
    const StoreWalk w = vmStoreWalkRecords(vm_);
    EXPECT_EQ(w.status, 0u);
    EXPECT_EQ(w.newer, 1u);
    EXPECT_EQ(w.loaded, 2u);
    // Offset 16 skips the 8-byte record head and the 8-byte object header.
    EXPECT_EQ(vm_->handles.entries[10], vmMakeHandleEntry(records[0], 16));
    EXPECT_EQ(vm_->handles.entries[11], vmMakeHandleEntry(records[1], 16));
    EXPECT_EQ(vm_->handles.states[10] & hstate::kKindMask, hstate::kKindRetired);
    EXPECT_FALSE(attached(12));
    // The free list skips the attached handles and the in-use count has them.
    std::vector<std::uint32_t> free;
    // A free entry holds the next free handle shifted left by one, with 0 ending the list. The
    // limit of 20 keeps a damaged list from looping forever.
    for (std::uint32_t h = vm_->freeHandleHead; h != 0 && free.size() < 20; h = vm_->handles.entries[h] >> 1)
        free.push_back(h);
    EXPECT_EQ(std::count(free.begin(), free.end(), 10u), 0);
    EXPECT_EQ(std::count(free.begin(), free.end(), 12u), 1);
    EXPECT_EQ(vm_->handlesInUse, 3u);
}

TEST_F(PersistentLoad, BadObjectsLoseTheirHandlesAndABadGroupMemberTheWholeGroup) {
    // Generation 2 is a loose object of the gone class. In generation 3 one bad member, handle 22,
    // takes 21 and 23 with it, while the sound group in generation 4 stays. Generation 5 names
    // handle 0. None of these makes the store corrupt, so the status remains 0.
    store({{2, {plain(20, kGoneClass)}},
           {3, {member(21), member(22, kGoneClass), member(23)}},
           {4, {member(24), member(25)}},
           {5, {plain(0)}}},
          9);
    const StoreWalk w = vmStoreWalkRecords(vm_);
    EXPECT_EQ(w.status, 0u);
    for (std::uint32_t h : {20u, 21u, 22u, 23u}) EXPECT_FALSE(attached(h)) << h;
    for (std::uint32_t h : {24u, 25u}) EXPECT_TRUE(attached(h)) << h;
}

TEST_F(PersistentLoad, CorruptRecordsAreRefusedWithTheirReason) {
    Bytes shortBlock = plain(30);
    // The low byte comes first and holds the block length here, so this changes the length from 3
    // to 1 and leaves the handle alone. One word is 4 bytes, less than a header.
    shortBlock[0] = 1;  // a block of one word
    Bytes longBlock = plain(30);
    longBlock[0] = 9;  // nine words in a three-word record
    // The walk reports the generation of the record it refuses along with the reason. Generations
    // must strictly rise, so a repeated 5 is refused, and a record may hold several objects only
    // as a group.
    struct Case {
        const char* what;
        std::vector<Record> records;
        std::uint32_t generation, reason;
    } cases[] = {
        {"a module word", {{5, {plain(30)}, 1}}, 5, storecorrupt::kModuleWord},
        {"generations 5 and 5", {{5, {plain(30)}}, {5, {plain(31)}}}, 5, storecorrupt::kGenerationOrder},
        {"a block below 8 bytes", {{4, {shortBlock}}}, 4, storecorrupt::kShortBlock},
        {"a block past the record", {{4, {longBlock}}}, 4, storecorrupt::kBlockPastRecord},
        {"two loose objects", {{4, {plain(30), plain(31)}}}, 4, storecorrupt::kLooseObjects},
        {"no object", {{6, {}}}, 6, storecorrupt::kEmptyRecord},
    };
    for (const Case& c : cases) {
        // Each case needs an empty device and a new VM, or the walk would also meet the records of
        // the case before.
        TearDown();
        SetUp();
        store(c.records, 9);
        const StoreWalk w = vmStoreWalkRecords(vm_);
        EXPECT_EQ(w.status, 17u) << c.what;
        EXPECT_EQ(w.generation, c.generation) << c.what;
        EXPECT_EQ(w.reason, c.reason) << c.what;
    }
}

TEST_F(PersistentLoad, TheLoadTracesACorruptStoreAndStopsWith17) {
    store({{5, {plain(30)}}, {5, {plain(31)}}}, 9);
    // The host without its error screen: the fatal error alone.
    HostInterface quiet = *vm_->host;
    // Without this callback the fatal error reaches the test as a VmFatalError exception, which
    // carries the status.
    quiet.fatalError = nullptr;
    const HostInterface* saved = vm_->host;
    vm_->host = &quiet;
    std::uint32_t newer = 0;
    ::testing::internal::CaptureStderr();
    // Stays 0 if nothing is thrown, so a load that wrongly succeeds fails the check for 17.
    VmStatus code = 0;
    try {
        vmStoreLoad(&newer);
    } catch (const VmFatalError& e) {
        code = e.code();
    }
    const std::string printed = ::testing::internal::GetCapturedStderr();
    // The copied interface lives on this stack frame, so the VM gets its own host back before the
    // frame ends and teardown runs.
    vm_->host = saved;
    EXPECT_EQ(code, 17u);
    EXPECT_NE(printed.find("PSCR"), std::string::npos) << printed;
}

} // namespace
} // namespace tarnel::jvm
