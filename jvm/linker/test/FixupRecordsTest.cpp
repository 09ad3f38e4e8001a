/*
 * Builds the two kinds of fixup record from a linked module's reference maps and virtual tables,
 * then checks them against the same bytes. The fixture prepares both payloads once; the tests read
 * the stored headers, store altered copies to see which reason a check reports, and make an
 * allocation fail.
 */
#include "jvm/linker/FixupRecords.h"

#include "jvm/core/VmInstance.h"
#include "jvm/linker/InstanceLayout.h"
#include "jvm/linker/VirtualTables.h"
#include "jvm/linker/test/LinkerTestSupport.h"
#include "jvm/linker/test/ModuleFixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace tarnel::jvm {
namespace {

class FixupRecords : public test::LinkerTest {
protected:
    void SetUp() override {
        LinkerTest::SetUp();
        // The library imports module 1, so its superclass chains can be followed once this is
        // installed.
        install(1, tools::writeUnlinkedModule(test::baseModule()));
        m = install(2, tools::writeUnlinkedModule(test::libraryModule(78)), {1});
        ASSERT_EQ(vmBuildReferenceMaps(vm, m, &maps), status::kOk);
        ASSERT_EQ(vmBuildVTables(vm, m, &tables), status::kOk);
    }
    VmModule* m = nullptr;
    std::vector<std::uint8_t> maps, tables;
};

TEST_F(FixupRecords, BuiltInThePoolWithTheirHeaders) {
    const std::uint32_t fieldRef = vmNewFieldRefRecord(vm, m, maps);
    ASSERT_NE(fieldRef, 0u);
    const std::uint8_t* r = host().record(fieldRef);
    EXPECT_EQ(rdU32(r), kFieldRefRecordTag);
    EXPECT_EQ(rdU16(r + 4), m->codeRecordHandle);
    EXPECT_EQ(rdU16(r + 6), 0xFFFFu);
    // Sizes are rounded up to whole groups of four: 8 header bytes and a 5-byte map need 13, so
    // such a record takes at least 16.
    EXPECT_EQ(host().recordSizes[fieldRef] % 4, 0u);
    EXPECT_TRUE(std::equal(maps.begin(), maps.end(), r + 8));
    EXPECT_EQ(vmCheckFieldRefRecord(vm, m, fieldRef, maps), status::kOk);

    const std::uint32_t vtable = vmNewVTableRecord(vm, m, 7, tables);
    ASSERT_NE(vtable, 0u);
    r = host().record(vtable);
    EXPECT_EQ(rdU32(r), kVTableRecordTag);
    EXPECT_EQ(rdU32(r + 4), 7u);
    EXPECT_EQ(rdU16(r + 10), 4u);  // two classes
    EXPECT_EQ(vmCheckVTableRecord(vm, m, vtable, tables), status::kOk);
}

// Reasons 1 to 3 belong to FieldRef records and 4 to 6 to VTable records, so the number alone
// tells the kind and whether header, size or content differed. Flipping a bit guarantees a changed
// value: the 4 at offset 10 becomes 6.
TEST_F(FixupRecords, TamperedRecordsGiveTheirReasons) {
    struct Case {
        const char* what;
        bool vtable;
        std::function<void(std::vector<std::uint8_t>&)> tamper;
        std::uint8_t reason;
    } cases[] = {
        {"FieldRef of another kind", false, [](auto& r) { r[0] ^= 1; }, 1},
        {"FieldRef of another owner", false, [](auto& r) { r[4] ^= 1; }, 1},
        {"FieldRef four bytes longer", false, [](auto& r) { r.insert(r.end(), 4, 0xFF); }, 2},
        {"FieldRef content", false, [](auto& r) { r[9] ^= 1; }, 3},
        {"VTable four bytes longer", true, [](auto& r) { r.insert(r.end(), 8, 0xFF); }, 4},
        {"VTable of another kind", true, [](auto& r) { r[1] ^= 1; }, 5},
        {"VTable count offset", true, [](auto& r) { r[10] ^= 2; }, 5},
        {"VTable content", true, [](auto& r) { r[12] ^= 1; }, 6},
    };
    for (const Case& c : cases) {
        const std::uint32_t built = c.vtable ? vmNewVTableRecord(vm, m, 1, tables) : vmNewFieldRefRecord(vm, m, maps);
        std::vector<std::uint8_t> bytes(host().record(built), host().record(built) + host().recordSizes[built]);
        c.tamper(bytes);
        // The altered bytes go in as a record of their own, and the check is given that handle
        // instead of the built one.
        const std::uint32_t stored = host().addRecord(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        vm->errorReason = 0;
        const VmStatus s = c.vtable ? vmCheckVTableRecord(vm, m, stored, tables) : vmCheckFieldRefRecord(vm, m, stored, maps);
        EXPECT_EQ(s, status::kVmError) << c.what;
        EXPECT_EQ(vm->errorReason, c.reason) << c.what;
    }
}

TEST_F(FixupRecords, ARefusedPoolRecordTellsTheSizes) {
    // Makes the very next allocation point fail. The caller sees handle 0, and the text carries
    // the size it asked for.
    host().failAllocation = host().allocationPoints + 1;
    vm->textBuffer[0] = 0;
    EXPECT_EQ(vmAllocFixupRecord(vm, "VTable", 70001), 0u);
    EXPECT_STREQ(vm->textBuffer, "VTable record size of 70001 exceeds max record size of 0.");
}

} // namespace
} // namespace tarnel::jvm
