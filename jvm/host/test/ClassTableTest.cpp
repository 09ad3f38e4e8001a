// Class ids and the class maps: persistable classes keep the ids their
// names have in the class table, a class defined by two modules is refused,
// other classes take ids no map knows, and the maps round-trip through their
// records into the VM's class lookup.
#include "jvm/host/ClassTable.h"

#include "jvm/core/DeviceAddress.h"
#include "jvm/core/FlashEdition.h"
#include "jvm/core/VmModule.h"
#include "jvm/core/VmServices.h"
#include "jvm/core/PackedNames.h"
#include "jvm/host/PersistentStore.h"
#include "jvm/host/test/ExportHarness.h"
#include "jvm/host/test/VmOverFakes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnel::jvm {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct ClassSpec {
    std::string name, package;
    bool persistable = false;
    std::uint16_t id = 0;  // as a linked module's descriptor holds it
};

// A name in the packed form that spells each character out (255 escapes).
Bytes packed(const std::string& text) {
    Bytes out;
    for (char c : text) out.push_back(kPackedEscape), out.push_back(static_cast<std::uint8_t>(c));
    out.push_back(0);
    return out;
}

void put16(Bytes& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// A data section with the classes: header, class offsets, descriptors, names.
Bytes dataSection(const std::vector<ClassSpec>& classes) {
    Bytes ds(0x34 + 2 * classes.size(), 0);
    ds[5] = static_cast<std::uint8_t>(classes.size());
    for (std::size_t c = 0; c < classes.size(); ++c) {
        const std::size_t at = ds.size();
        put16(ds, 0x34 + 2 * c, static_cast<std::uint32_t>(at));
        ds.resize(at + cdesc::kSize, 0);
        put16(ds, at + cdesc::kFlags, classes[c].persistable ? classflag::kPersistable : 0);
        put16(ds, at + cdesc::kClassId, classes[c].id);
        const Bytes name = packed(classes[c].name), package = packed(classes[c].package);
        put16(ds, at + cdesc::kClassName, static_cast<std::uint32_t>(ds.size()));
        ds.insert(ds.end(), name.begin(), name.end());
        put16(ds, at + cdesc::kPackageName, static_cast<std::uint32_t>(ds.size()));
        ds.insert(ds.end(), package.begin(), package.end());
    }
    return ds;
}

ClassIdPlan plan(const Bytes& ds, std::uint32_t module, const ClassTableImage& table, const ClassMaps& maps,
                 std::uint32_t counter) {
    return vmPlanClassIds(ds.data(), static_cast<std::uint32_t>(ds.size()), module, table, maps, counter);
}

// The maps after the classes of a module were linked under these ids.
void claim(ClassMaps& maps, const ClassIdPlan& p, std::uint32_t module, const ClassTableImage& table) {
    maps.grow(p.mapCount, vmClassTableEntries(table.entries.data(), static_cast<std::uint32_t>(table.entries.size())));
    for (std::size_t c = 0; c < p.ids.size(); ++c) {
        maps.indexes[p.ids[c]] = static_cast<std::uint8_t>(c);
        maps.modules[p.ids[c]] = static_cast<std::uint16_t>(module);
    }
}

TEST(ClassIds, NewPersistableClassesEnterTheTableAndOthersTakeFreeIds) {
    const Bytes ds = dataSection({{"Plain", "a.b"}, {"Kept", "a.b", true}, {"Other", ""}});
    const ClassIdPlan p = plan(ds, 3, vmNewClassTableImage(), ClassMaps{}, 0);
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.ids, (std::vector<std::uint16_t>{1, 3, 2}));  // the persistable class comes last
    EXPECT_EQ(p.idCounter, 3u);
    EXPECT_EQ(p.mapCount, 4u);
    ASSERT_TRUE(p.tableChanged);
    const auto entries = vmClassTableEntries(p.table.entries.data(), static_cast<std::uint32_t>(p.table.entries.size()));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].id, 3u);
    EXPECT_EQ(p.table.entries.size(), 16u);  // 4 + 6 x 2 + 3, rounded down
    const Bytes name = packed("Kept"), package = packed("a.b");
    EXPECT_EQ(Bytes(p.table.pool.begin() + entries[0].nameOffset, p.table.pool.begin() + entries[0].nameOffset + name.size()), name);
    EXPECT_EQ(Bytes(p.table.pool.begin() + entries[0].packageOffset,
                    p.table.pool.begin() + entries[0].packageOffset + package.size()),
              package);
}

TEST(ClassIds, AReplacedModuleKeepsItsPersistableClassIds) {
    const Bytes first = dataSection({{"Plain", "a.b"}, {"Record", "a.b", true}, {"Index", "a.b", true}});
    const ClassIdPlan p1 = plan(first, 1, vmNewClassTableImage(), ClassMaps{}, 0);
    ASSERT_TRUE(p1.ok);
    // The next run: the table holds both classes; the new version of the
    // module lists them in another order, beside a new plain class.
    const Bytes second = dataSection({{"Index", "a.b", true}, {"Helper", "a.b"}, {"Record", "a.b", true}});
    ClassMaps maps;
    maps.grow(p1.mapCount, vmClassTableEntries(p1.table.entries.data(), static_cast<std::uint32_t>(p1.table.entries.size())));
    const ClassIdPlan p2 = plan(second, 1, p1.table, maps, 0);
    ASSERT_TRUE(p2.ok) << p2.error;
    EXPECT_EQ(p2.ids[0], p1.ids[2]);
    EXPECT_EQ(p2.ids[2], p1.ids[1]);
    EXPECT_FALSE(p2.tableChanged);
    EXPECT_NE(p2.ids[1], p1.ids[1]);  // the plain class takes an id the table does not hold
    EXPECT_NE(p2.ids[1], p1.ids[2]);
}

TEST(ClassIds, AClassDefinedByTwoModulesIsRefusedWithItsName) {
    struct Case {
        const char* what;
        std::string package;
        const char* text;
    } cases[] = {
        {"a package", "a.b", "Class 'a.b.C' multiply defined."},
        {"the empty package", "", "Class 'C' multiply defined."},
    };
    for (const Case& c : cases) {
        const Bytes one = dataSection({{"C", c.package, true}});
        const ClassIdPlan p1 = plan(one, 1, vmNewClassTableImage(), ClassMaps{}, 0);
        ASSERT_TRUE(p1.ok) << c.what;
        ClassMaps maps;
        claim(maps, p1, 1, p1.table);
        const Bytes two = dataSection({{"D", "x"}, {"C", c.package, true}});
        const ClassIdPlan p2 = plan(two, 2, p1.table, maps, p1.idCounter);
        EXPECT_FALSE(p2.ok) << c.what;
        EXPECT_EQ(p2.error, c.text) << c.what;
        // The same module again (its next link) is no second definition.
        EXPECT_TRUE(plan(one, 1, p1.table, maps, p1.idCounter).ok) << c.what;
    }
}

TEST(ClassIds, ADataSectionWhoseClassesRunPastItIsRefused) {
    Bytes ds = dataSection({{"C", "a", true}});
    struct Case {
        const char* what;
        std::size_t offset;
        std::uint16_t value;
    } cases[] = {
        {"a class offset past the end", 0x34, 0xFFF0},
        {"a name offset past the end", 0x36 + cdesc::kClassName, 0xFFF0},
        {"a class count past the offsets", 5, 200},
    };
    for (const Case& c : cases) {
        Bytes bad = ds;
        if (c.offset == 5) bad[5] = static_cast<std::uint8_t>(c.value);
        else put16(bad, c.offset, c.value);
        EXPECT_FALSE(plan(bad, 1, vmNewClassTableImage(), ClassMaps{}, 0).ok) << c.what;
    }
    Bytes unended = ds;
    unended.back() = 'x';  // the last name has no zero inside the section
    EXPECT_FALSE(plan(unended, 1, vmNewClassTableImage(), ClassMaps{}, 0).ok);
    EXPECT_FALSE(vmPlanClassIds(nullptr, 0, 1, vmNewClassTableImage(), ClassMaps{}, 0).ok);
}

TEST(ClassMapsRecords, InstalledMapsAnswerTheVmsClassLookup) {
    test::ExportHarness::instance().resetDevice();
    ASSERT_EQ(test::createVmOverFakes(), 0u);
    VmInstance* vm = vmGlobalInstance();
    ClassMaps maps;
    maps.grow(5, {{2, 4, 6}});
    maps.indexes[3] = 7;
    maps.modules[3] = 12;
    ASSERT_EQ(vmStoreInstallMaps(vm, maps), 0u);
    EXPECT_EQ(vmClassTableLookup(vm, 3), vmMakeClassRef(12, 7));
    EXPECT_EQ(vmClassTableLookup(vm, 2), vmMakeClassRef(0, 0));  // held by the class table, no class loaded
    EXPECT_EQ(vmClassTableLookup(vm, 9), kNoClass);
    const ClassMaps back = vmStoreCurrentMaps(vm);
    EXPECT_EQ(back.indexes, maps.indexes);
    EXPECT_EQ(back.modules, maps.modules);
    const std::uint32_t first = vm->classTableModuleRecord;
    ASSERT_EQ(vmStoreInstallMaps(vm, back), 0u);
    EXPECT_NE(vm->classTableModuleRecord, first);
    EXPECT_FALSE(vm->host->recordExists(first));  // the old pair is freed
    // With no loaded module the rebuild keeps the class table's ids.
    ASSERT_EQ(vmStoreRebuildMaps(vm), 0u);
    EXPECT_EQ(vm->classTableCount, 1u);
    vmForgetInstance();
    test::ExportHarness::instance().resetDevice();
}

// A code module as the VM holds it, its records in the fake flash.
class LinkedModule {
public:
    LinkedModule(VmInstance* vm, std::uint32_t index, const Bytes& section) : vm_(vm), index_(index) {
        test::ExportHarness& h = test::ExportHarness::instance();
        const std::uint16_t code = h.newRecord(0xFFD0, 44);
        const std::uint16_t data = h.newRecord(0xFFD0, static_cast<std::uint32_t>(8 + section.size()));
        std::uint8_t* c = h.recordBytes(code);
        c[40] = static_cast<std::uint8_t>(section.size());
        c[41] = static_cast<std::uint8_t>(section.size() >> 8);
        std::copy(section.begin(), section.end(), h.recordBytes(data) + 8);
        module_.moduleIndex = static_cast<std::uint16_t>(index);
        module_.codeRecordHandle = code;
        module_.recordAddress = devAddr(c);
        module_.dataRecordHandle = data;
        module_.dataSectionHeader = h.recordBytes(data);
        vm->moduleTable[index] = &module_;
    }
    ~LinkedModule() { vm_->moduleTable[index_] = nullptr; }
    std::uint32_t codeRecord() const { return module_.codeRecordHandle; }
    // Assigns the ids and writes them into the descriptors, as the linker does.
    bool link(std::vector<std::uint16_t>* ids) {
        if (!vmStoreAssignClassIds(vm_, &module_, ids)) return false;
        auto* ds = const_cast<std::uint8_t*>(module_.dataSectionHeader) + 8;
        for (std::size_t c = 0; c < ids->size(); ++c) put16Raw(ds + rdU16(ds + 0x34 + 2 * c) + cdesc::kClassId, (*ids)[c]);
        return true;
    }

private:
    static void put16Raw(std::uint8_t* p, std::uint32_t v) {
        p[0] = static_cast<std::uint8_t>(v);
        p[1] = static_cast<std::uint8_t>(v >> 8);
    }
    VmInstance* vm_;
    std::uint32_t index_;
    VmModule module_;
};

TEST(ClassIdsInTheVm, ReplacedModulesKeepIdsAndASecondDefinitionIsRefused) {
    test::ExportHarness::instance().resetDevice();
    ASSERT_EQ(test::createVmOverFakes(), 0u);
    VmInstance* vm = vmGlobalInstance();
    std::vector<std::uint16_t> first, second, third;
    {
        LinkedModule one(vm, 1, dataSection({{"Helper", "a.b"}, {"C", "a.b", true}}));
        ASSERT_TRUE(one.link(&first));
        ASSERT_EQ(vmStoreRebuildMaps(vm), 0u);
        EXPECT_EQ(vmClassTableLookup(vm, first[1]), vmMakeClassRef(1, 1));
        EXPECT_EQ(vmClassTableLookup(vm, first[0]), vmMakeClassRef(1, 0));

        // The type helpers over the same maps.
        EXPECT_EQ(vmClassById(vm, first[1]), vmMakeClassRef(1, 1));
        EXPECT_EQ(vmClassIdOf(vm, vmMakeClassRef(1, 1)), first[1]);
        EXPECT_EQ(vmClassIdOf(vm, kNoClass), 0u);
        const std::uint16_t r = test::ExportHarness::instance().newRecord(0xFFD0, 20);
        std::uint8_t* b = test::ExportHarness::instance().recordBytes(r);
        wrU32(b + 8, 30u << 14 | 3);
        wrU32(b + 12, first[1]);
        vm->handles.entries[30] = vmMakeHandleEntry(r, 16);
        EXPECT_EQ(vmObjectClassModuleHandle(vm, vmMakeRef(30, 0)), one.codeRecord());
        EXPECT_EQ(vmObjectClassModuleHandle(vm, 0), 0u);

        LinkedModule two(vm, 2, dataSection({{"C", "a.b", true}}));
        EXPECT_FALSE(two.link(&second));
        EXPECT_STREQ(vm->textBuffer, "Class 'a.b.C' multiply defined.");
    }
    // The next start: the old module is gone, its new version is loaded.
    ASSERT_EQ(vmStoreRebuildMaps(vm), 0u);
    EXPECT_EQ(vmClassTableLookup(vm, first[1]), vmMakeClassRef(0, 0));  // held by the class table
    LinkedModule three(vm, 3, dataSection({{"C", "a.b", true}, {"Extra", "a.b"}}));
    ASSERT_TRUE(three.link(&third));
    EXPECT_EQ(third[0], first[1]);
    ASSERT_EQ(vmStoreRebuildMaps(vm), 0u);
    EXPECT_EQ(vmClassTableLookup(vm, first[1]), vmMakeClassRef(3, 0));
    vmForgetInstance();
    test::ExportHarness::instance().resetDevice();
}

} // namespace
} // namespace tarnel::jvm
