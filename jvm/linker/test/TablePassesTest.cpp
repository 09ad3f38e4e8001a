/*
 * Checks the link passes that rewrite a module's code bytes in place, on copies of code the module
 * writer produced. One fixture builds the library module with known patch sites, in a form that
 * depends on its version. Each test runs a pass over it and compares the bytes at those sites. For
 * version 74, class references must be resolved in the data section before the code can be patched
 * from them; module slots need only the data as written.
 */
#include "jvm/linker/TablePasses.h"

#include "jvm/linker/ClassResolution.h"
#include "jvm/linker/DataSection.h"
#include "jvm/linker/test/LinkerTestSupport.h"
#include "jvm/linker/test/ModuleFixtures.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarnel::jvm {
namespace {

using tools::ByteList;
using tools::Fixups;

class TablePasses : public test::LinkerTest {
protected:
    // The library fixture with an entry stub opening Circle.area, class
    // reference sites in Circle.grow and, from layout 2, module-slot sites.
    tools::UnlinkedModule written(std::uint16_t version) {
        tools::UnlinkedModuleSpec s = test::libraryModule(version);
        s.classes[1].methods[0].code = {252, 1, 2, 3, 14, 0x5B};
        // A first write serves only to learn where the method's code starts, because fixup sites
        // are code offsets. The stub body is set before it, since a later change of code length
        // could move that offset.
        const std::uint16_t grow = tools::writeUnlinkedModule(s).methods.at("Circle.grow");
        if (version == 74)
            s.fixup(Fixups::kClassForCode) = {{0, "", {}, 0, 0, {grow}}, {2, "", {}, 0, 0, {static_cast<std::uint16_t>(grow + 3)}}};
        else
            s.fixup(Fixups::kModuleSlot) = {{0, "", {}, 1, 0, {grow, static_cast<std::uint16_t>(grow + 3)}}};
        return tools::writeUnlinkedModule(s);
    }
};

TEST_F(TablePasses, Layout0ClassReferencesAndMethods) {
    install(1, tools::writeUnlinkedModule(test::baseModule()));
    const tools::UnlinkedModule lib = written(74);
    VmModule* m = install(2, lib, {1});
    std::vector<std::uint8_t> data = lib.data, code = lib.code;
    ASSERT_EQ(vmResolveAllClassRefs(vm, m, data), status::kOk);
    ASSERT_EQ(vmFixClassRefs(data, code, false), status::kOk);
    const std::uint32_t grow = lib.methods.at("Circle.grow");
    // Each site takes two bytes, module then class. Circle's module byte is 0 although its module
    // is installed at index 2. The 44 between the sites must survive.
    EXPECT_EQ(ByteList(code.begin() + grow, code.begin() + grow + 5), (ByteList{1, 0, 44, 0, 1}));  // Root {1, 0}, Circle {0, 1}
    // With true the same sites are blanked to 255 instead of filled.
    ASSERT_EQ(vmFixClassRefs(data, code, true), status::kOk);
    EXPECT_EQ(ByteList(code.begin() + grow, code.begin() + grow + 5), (ByteList{255, 255, 44, 255, 255}));

    bool natives = false;
    ASSERT_EQ(vmPrepareLayout0Methods(vm, m, data, code, &natives), status::kOk);
    EXPECT_TRUE(natives);
    const std::uint32_t area = lib.methods.at("Circle.area");
    // Only the stub's four bytes 252, 1, 2, 3 are overwritten; the 14 after them stays.
    EXPECT_EQ(ByteList(code.begin() + area, code.begin() + area + 5), (ByteList{255, 255, 255, 255, 14}));
    const std::uint32_t guarded = lib.methods.at("Circle.guarded");
    EXPECT_EQ(code[guarded + 5 + 6], 0);  // the caught class names the module itself
}

TEST_F(TablePasses, ModuleSlotsFromLayout2) {
    const tools::UnlinkedModule lib = written(78);
    std::vector<std::uint8_t> code = lib.code;
    ASSERT_EQ(vmFixModuleSlots(lib.data, code, false), status::kOk);
    const std::uint32_t grow = lib.methods.at("Circle.grow");
    // A module-slot site is a single byte, unlike the two-byte class reference.
    EXPECT_EQ(code[grow], 1);
    EXPECT_EQ(code[grow + 3], 1);
    ASSERT_EQ(vmFixModuleSlots(lib.data, code, true), status::kOk);
    EXPECT_EQ(code[grow], 255);
    EXPECT_EQ(code[grow + 3], 255);
    // Layout 5 has no listed code class references.
    const std::vector<std::uint8_t> before = code;
    EXPECT_EQ(vmFixClassRefs(lib.data, code, false), status::kOk);
    EXPECT_EQ(code, before);
}

TEST_F(TablePasses, SitesOutsideTheCodeFail) {
    tools::UnlinkedModuleSpec s = test::libraryModule(78);
    // Offset 0xFFF0 (65520) lies past the end of the code, so the pass has to refuse it rather
    // than write there.
    s.fixup(Fixups::kModuleSlot) = {{0, "", {}, 1, 0, {0xFFF0}}};
    const tools::UnlinkedModule lib = tools::writeUnlinkedModule(s);
    std::vector<std::uint8_t> code = lib.code;
    EXPECT_EQ(vmFixModuleSlots(lib.data, code, false), kLinkFailed);
}

} // namespace
} // namespace tarnel::jvm
