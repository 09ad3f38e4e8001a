/*
 * Checks the virtual method tables that vmBuildVTables derives from a module's classes, and the
 * lookups from a code offset to a class or to method info. Classes are described as specs, written
 * out as an unlinked module and installed before the linker functions run on them; the method
 * offsets recorded by the writer serve as the expected values. The content under test starts with
 * one 16-bit offset per class, followed by one 16-bit count per class. For a concrete class with
 * slots, the offset leads to four-byte entries, each a 16-bit module number and a 16-bit method
 * offset.
 */
#include "jvm/linker/VirtualTables.h"

#include "jvm/core/FlashEdition.h"
#include "jvm/linker/DataSection.h"
#include "jvm/linker/test/LinkerTestSupport.h"
#include "jvm/linker/test/ModuleFixtures.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace tarnel::jvm {
namespace {

using tools::ByteList;
using tools::MethodList;
namespace mf = tools::methodflag;

// Flags of 0 declare a package-private method, which is what the override cases across packages
// depend on.
struct Declared {
    std::string name;
    std::uint16_t flags;
};

// A negative super leaves the superclass fields at their defaults; otherwise super is a class
// index in the same module, reached through slot 0. The caller must pass as self the index the
// class will have in the module's class list, because it is encoded into every method's type list.
tools::ClassSpec makeTableClass(const std::string& package, const std::string& name, int super, std::uint16_t flags,
                           std::uint8_t self, const std::vector<Declared>& methods) {
    tools::ClassSpec c;
    c.package = package;
    c.name = name;
    c.flags = flags;
    if (super >= 0) {
        c.superSlot = 0;
        c.superClass = static_cast<std::uint8_t>(super);
    }
    for (const Declared& m : methods)
        c.methods.push_back(test::method(m.name, tools::encodeTypeList({{7, 0, 0, self}}), {0}, m.flags,
                                         MethodList::kVirtual, {14, 0x5B}));
    return c;
}

class VirtualTables : public test::LinkerTest {
protected:
    // Decodes class i's table of the content into "Class.method" names.
    std::vector<std::string> tableOf(const std::vector<std::uint8_t>& content, std::uint32_t classes, std::uint32_t i,
                                     const std::map<std::uint32_t, std::string>& names) {
        // With 9 classes, class 2 has its offset at byte 4 and its count at byte 18 + 4 = 22. A
        // count of 0 skips the loop, so an offset of 0 is never followed.
        const std::uint32_t offset = rdU16(&content[2 * i]), count = rdU16(&content[2 * classes + 2 * i]);
        std::vector<std::string> out;
        for (std::uint32_t s = 0; s < count; ++s) {
            const std::uint8_t* r = &content[offset + 4 * s];
            // Only module 1 can be named here, so an entry for another module shows up as "?" and
            // fails the comparison. An unknown method offset makes at() throw.
            out.push_back(rdU16(r) == 1 ? names.at(rdU16(r + 2)) : "?");
        }
        return out;
    }
};

TEST_F(VirtualTables, OverridingAppendingSharingAndAbstractSlots) {
    tools::UnlinkedModuleSpec s;
    s.name = "tables";
    s.version = "1";
    // The position in this list is the class index used by the super and self arguments and by the
    // cases below, so inserting or reordering a class means renumbering all of them.
    s.classes = {
        makeTableClass("p", "Plain", -1, 0, 0, {}),
        makeTableClass("p", "Base", -1, 0, 1, {{"run", mf::kPublic}, {"size", mf::kPublic}, {"hidden", 0}}),
        makeTableClass("p", "Sub", 1, 0, 2, {{"size", mf::kPublic}}),
        makeTableClass("p", "Same", 1, 0, 3, {}),
        makeTableClass("p", "Mid", 1, 1u << 4, 4, {{"run", mf::kPublic}, {"draw", mf::kPublic}}),
        makeTableClass("p", "Leaf", 4, 0, 5, {}),
        makeTableClass("q", "Other", 1, 0, 6, {{"size", mf::kPublic}, {"hidden", 0}}),
        makeTableClass("p", "Shape", -1, 1u << 5, 7, {{"area", mf::kPublic}}),
        makeTableClass("p", "Cousin", 1, 0, 8, {{"hidden", 0}}),
    };
    const tools::UnlinkedModule written = tools::writeUnlinkedModule(s);
    VmModule* m = install(1, written);
    std::map<std::uint32_t, std::string> names;
    // Inverts the writer's name-to-offset map, since the table entries carry offsets.
    for (const auto& [name, offset] : written.methods) names[offset] = name;

    std::vector<std::uint8_t> content;
    ASSERT_EQ(vmBuildVTables(vm, m, &content), status::kOk);
    // Must equal the number of classes in the spec, because it locates the counts that follow the
    // offsets.
    const std::uint32_t C = 9;
    struct Case {
        const char* what;
        std::uint32_t classIndex;
        std::vector<std::string> table;
    } cases[] = {
        {"no methods, no superclass", 0, {}},
        {"a root class", 1, {"Base.run", "Base.size", "Base.hidden"}},
        {"one override keeps the count", 2, {"Base.run", "Sub.size", "Base.hidden"}},
        {"nothing added", 3, {"Base.run", "Base.size", "Base.hidden"}},
        {"below an abstract class", 5, {"Mid.run", "Base.size", "Base.hidden", "Mid.draw"}},
        {"a package-private method of another package is not overridden", 6,
         {"Base.run", "Other.size", "Base.hidden", "Other.hidden"}},
        {"a package-private method of the same package is", 8, {"Base.run", "Base.size", "Cousin.hidden"}},
    };
    for (const Case& c : cases) EXPECT_EQ(tableOf(content, C, c.classIndex, names), c.table) << c.what;
    EXPECT_EQ(rdU16(&content[0]), 0u);                         // no table: offset 0
    EXPECT_EQ(rdU16(&content[2 * 3]), rdU16(&content[2 * 1])); // Same shares Base's table
    // The abstract class keeps its methods' slot numbers and its full count.
    const std::uint32_t mid = rdU16(&content[2 * 4]);
    EXPECT_EQ(rdU16(&content[mid]), 0u);
    EXPECT_EQ(rdU16(&content[mid + 2]), 3u);
    EXPECT_EQ(rdU16(&content[2 * C + 2 * 4]), 4u);
    // The interface has nothing.
    EXPECT_EQ(rdU16(&content[2 * 7]), 0u);
    EXPECT_EQ(rdU16(&content[2 * C + 2 * 7]), 0u);
}

// A superclass in another module contributes its stored table when that
// module has a VTable record, and is matched by name when it has none.
TEST_F(VirtualTables, SuperclassOfAnotherModule) {
    for (bool stored : {true, false}) {
        SCOPED_TRACE(stored);
        // Both passes install modules 1 and 2, so the fixture is set up again for each.
        SetUp();
        tools::UnlinkedModuleSpec lib;
        lib.name = "lib";
        lib.version = "1";
        lib.classes = {makeTableClass("p", "Base", -1, 0, 0, {{"run", mf::kPublic}, {"size", mf::kPublic}, {"hidden", 0}})};
        const tools::UnlinkedModule libWritten = tools::writeUnlinkedModule(lib);
        VmModule* base = install(1, libWritten);
        if (stored) {
            // The built content goes behind a 12-byte header, and the handle is stored before the
            // pointers are synced.
            std::vector<std::uint8_t> record(12, 0), content;
            ASSERT_EQ(vmBuildVTables(vm, base, &content), status::kOk);
            wrU32(&record[0], kVTableRecordTag);
            wrU16(&record[10], 2);
            record.insert(record.end(), content.begin(), content.end());
            base->vtableRecordHandle = host().addRecord(record.data(), static_cast<std::uint32_t>(record.size()));
            vmModuleSyncPointers(base, vm);
        }
        tools::UnlinkedModuleSpec app;
        app.name = "app";
        app.version = "1";
        app.imports = {{"lib", "1", 0}};
        tools::ClassSpec sub = makeTableClass("q", "Sub", -1, 0, 0, {{"size", mf::kPublic}, {"hidden", 0}});
        // Slot 1 refers to the first import, whereas slot 0 means the module itself.
        sub.superSlot = 1;
        app.classes = {sub};
        const tools::UnlinkedModule appWritten = tools::writeUnlinkedModule(app);
        VmModule* m = install(2, appWritten, {1});
        std::vector<std::uint8_t> content;
        ASSERT_EQ(vmBuildVTables(vm, m, &content), status::kOk);
        // With a single class the count sits at byte 2. Asserting four entries guards the fixed
        // 16-byte read below.
        ASSERT_EQ(rdU16(&content[2]), 4u);
        const std::uint8_t* t = &content[rdU16(&content[0])];
        const std::vector<std::uint32_t> refs = {rdU32(t), rdU32(t + 4), rdU32(t + 8), rdU32(t + 12)};
        // Reading an entry as one 32-bit value puts the module in the low half: module 1 with
        // offset 0x40 gives 0x00400001.
        auto ref = [](std::uint32_t module, std::uint32_t offset) { return module | (offset << 16); };
        // Sub.size replaces slot 1 across the module boundary, while Sub.hidden, being
        // package-private in q, cannot override the one in p and becomes slot 3.
        EXPECT_EQ(refs, (std::vector<std::uint32_t>{ref(1, libWritten.methods.at("Base.run")),
                                                   ref(2, appWritten.methods.at("Sub.size")),
                                                   ref(1, libWritten.methods.at("Base.hidden")),
                                                   ref(2, appWritten.methods.at("Sub.hidden"))}));
    }
}

TEST_F(VirtualTables, ASuperclassChainThatLoopsFails) {
    tools::UnlinkedModuleSpec s;
    s.name = "loop";
    s.version = "1";
    // A names class 1 as its superclass and B names class 0, so the walk upwards never reaches a
    // root and the build has to report failure.
    s.classes = {makeTableClass("p", "A", 1, 0, 0, {{"x", mf::kPublic}}), makeTableClass("p", "B", 0, 0, 1, {})};
    VmModule* m = install(1, tools::writeUnlinkedModule(s));
    std::vector<std::uint8_t> content;
    EXPECT_EQ(vmBuildVTables(vm, m, &content), kLinkFailed);
}

TEST_F(VirtualTables, ClassAtCodeOffset) {
    const tools::UnlinkedModule written = tools::writeUnlinkedModule(test::libraryModule(78));
    VmModule* m = install(1, written);
    EXPECT_EQ(vmClassAtCodeOffset(vm, m, written.methods.at("Shape.area")), 0u);
    EXPECT_EQ(vmClassAtCodeOffset(vm, m, written.methods.at("Circle.hash")), 1u);
    EXPECT_EQ(vmClassAtCodeOffset(vm, m, 0xFFF0), std::nullopt);
    const auto info = vmReadMethodInfo(vm, m, written.methods.at("Circle.<clinit>"));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->flags, mf::kStatic | mf::kClassInitialiser);
    // An offset that does not belong to a method yields no info, whether it is low or near the top
    // of the 16-bit range.
    EXPECT_EQ(vmReadMethodInfo(vm, m, 3), std::nullopt);
    EXPECT_EQ(vmReadMethodInfo(vm, m, 0xFFF0), std::nullopt);
}

} // namespace
} // namespace tarnel::jvm
