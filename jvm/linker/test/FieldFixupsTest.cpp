/*
 * Runs the passes that patch field operands in a module's code and compares the resulting bytes,
 * error texts and word numbers with values worked out by hand. The fixture installs a class of 300
 * fields as module 1 and notes where the reading method begins; installWith then adds an app
 * module with the fixups a test wants. Class references have to be resolved before the patching,
 * because the passes are handed the resolved `section` along with `code`, the buffer they rewrite.
 * The last test sends another module through a longer sequence of passes.
 */
#include "jvm/linker/FieldFixups.h"

#include "jvm/core/VmInstance.h"
#include "jvm/linker/ClassResolution.h"
#include "jvm/linker/DataSection.h"
#include "jvm/linker/InstanceLayout.h"
#include "jvm/linker/VirtualTables.h"
#include "jvm/linker/test/LinkerTestSupport.h"
#include "jvm/linker/test/ModuleFixtures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnel::jvm {
namespace {

using tools::ByteList;
using tools::Fixups;

const ByteList kInt = tools::encodeTypeList({{5}});
// No field of the wide class has this type, so looking up f1 with it misses although the name
// exists.
const ByteList kLong = tools::encodeTypeList({{6}});

// A base module with a class of 300 int fields, and a module whose class
// extends it with one field of its own (at word 300) and whose code reads
// six fields: the operand bytes are at 2, 4, 6, 8, 10 and 12 of its method.
class FieldFixups : public test::LinkerTest {
protected:
    void SetUp() override {
        LinkerTest::SetUp();
        tools::UnlinkedModuleSpec base;
        base.name = "wide";
        base.version = "1";
        tools::ClassSpec big;
        big.package = "w";
        big.name = "Big";
        // An int takes one word, so the field number is also the word index. The count goes past
        // 256 because a one-byte operand ends at 255.
        for (int i = 0; i < 300; ++i) big.fields.push_back({"f" + std::to_string(i), kInt});
        base.classes = {big};
        install(1, tools::writeUnlinkedModule(base));
        start = tools::writeUnlinkedModule(spec()).methods.at("Sub.touch");  // the fixups do not move code
    }

    // Installs the module with the given instance-field fixups and resolves
    // its class references into `section`.
    VmModule* installWith(std::vector<tools::FixupSpec> instanceFixups, std::vector<tools::FixupSpec> ownFixups) {
        tools::UnlinkedModuleSpec s = spec();
        s.fixup(Fixups::kInstanceField) = std::move(instanceFixups);
        s.fixup(Fixups::kOwnClassField) = std::move(ownFixups);
        written = tools::writeUnlinkedModule(s);
        // The passes patch this copy; `written` keeps the bytes as the writer produced them.
        code = written.code;
        VmModule* m = install(next++, written, {1});
        section = written.data;
        EXPECT_EQ(vmResolveAllClassRefs(vm, m, section), status::kOk);
        return m;
    }

    tools::UnlinkedModuleSpec spec() const {
        tools::UnlinkedModuleSpec app;
        app.name = "app";
        app.version = "1";
        app.imports = {{"wide", "1", 0}};
        tools::ClassSpec sub;
        sub.package = "a";
        sub.name = "Sub";
        // Slot 0 is the module itself and slot 1 its first import; the class references below
        // count the same way.
        sub.superSlot = 1;
        sub.fields = {{"own", kInt}};
        sub.methods = {test::method("touch", tools::encodeTypeList({{7, 0, 0, 0}}), {0}, tools::methodflag::kPublic,
                                    tools::MethodList::kVirtual, {14, 95, 0, 95, 0, 97, 0, 99, 0, 95, 0, 95, 0})};
        app.classes = {sub};
        app.classRefs = {{1, "w", "Big", 0, 0}, {0, "a", "Sub", 0, 0}};
        return app;
    }

    // The opcode is the byte just before the site: for k = 2 the operand is at start + 6 and its
    // opcode, 97, at start + 5.
    std::uint16_t site(std::uint32_t k) const { return static_cast<std::uint16_t>(start + 2 + 2 * k); }

    tools::UnlinkedModule written;
    std::vector<std::uint8_t> code, section;
    std::uint32_t start = 0;
    std::uint32_t next = 2;
};

// A word above 255 is stored less 256 and the opcode goes up by one: 299 gives operand 43 and
// turns 97 into 98, while 255 still fits and keeps 95. An own-class fixup gives the field by its
// index, not by name, and one fixup may list several sites.
TEST_F(FieldFixups, WordIndexesNarrowAndWide) {
    VmModule* m = installWith({{0, "f0", kInt, 0, 0, {site(0)}},
                               {0, "f255", kInt, 0, 0, {site(1)}},
                               {0, "f299", kInt, 0, 0, {site(2)}},
                               {1, "f10", kInt, 0, 0, {site(3)}}},
                              {{0, "", {}, 0, 0, {site(4), site(5)}}});
    ASSERT_EQ(vmFixInstanceFields(vm, m, section, code, false), status::kOk);
    ASSERT_EQ(vmFixOwnFields(vm, m, section, code, false), status::kOk);
    const std::uint32_t at = start + 1;
    // f0 at word 0; f255 at 255; f299 at 299 (wide, 43); f10 through the
    // subclass's reference at 10; the subclass's own field at 300 (wide, 44).
    EXPECT_EQ(ByteList(code.begin() + at, code.begin() + at + 12),
              (ByteList{95, 0, 95, 255, 98, 43, 99, 10, 96, 44, 96, 44}));
    // Reset brings back the narrow forms and 255.
    ASSERT_EQ(vmFixInstanceFields(vm, m, section, code, true), status::kOk);
    ASSERT_EQ(vmFixOwnFields(vm, m, section, code, true), status::kOk);
    // The reset has to lower the 96 at sites 4 and 5 to 95, yet leave an opcode that was still
    // narrow, such as the 99 at site 3, as it is.
    EXPECT_EQ(ByteList(code.begin() + at, code.begin() + at + 12),
              (ByteList{95, 255, 95, 255, 97, 255, 99, 255, 95, 255, 95, 255}));
}

TEST_F(FieldFixups, AFieldAtWord300UsesTheWideOpcodeWithOperand44) {
    VmModule* m = installWith({}, {{0, "", {}, 0, 0, {site(0)}}});
    ASSERT_EQ(vmFixOwnFields(vm, m, section, code, false), status::kOk);
    EXPECT_EQ(code[site(0) - 1], 96);
    EXPECT_EQ(code[site(0)], 44);
    // The lookup returns the plain word number; turning it into opcode and operand is left to the
    // passes.
    EXPECT_EQ(vmFindInstanceField(vm, m, vmMakeClassRef(1, 0), "f299", kInt), 299u);
}

TEST_F(FieldFixups, MissingFieldsFail) {
    struct Case {
        const char* what;
        std::vector<tools::FixupSpec> fixups;
        const char* detail;
    } cases[] = {
        {"no such name", {{0, "nothing", kInt, 0, 0, {site(0)}}}, "Symbol 'Big.nothing' not found."},
        {"another type", {{0, "f1", kLong, 0, 0, {site(0)}}}, "Symbol 'Big.f1' not found."},
        {"no name at all", {{0, "", kInt, 0, 0, {site(0)}}}, "Symbol 'Big.<private>' not found."},
    };
    for (const Case& c : cases) {
        VmModule* m = installWith(c.fixups, {});
        // Cleared so that the message of the case before cannot pass for this one's.
        vm->textBuffer[0] = 0;
        EXPECT_EQ(vmFixInstanceFields(vm, m, section, code, false), kLinkFailed) << c.what;
        EXPECT_STREQ(vm->textBuffer, c.detail) << c.what;
    }
    // Inherited fields do not count for the index: the superclass has 300, but index 5 is still
    // out of range.
    VmModule* m = installWith({}, {{0, "", {}, 0, 5, {site(0)}}});  // field 5 of a class of one field
    EXPECT_EQ(vmFixOwnFields(vm, m, section, code, false), kLinkFailed);
}

// The library fixture in both layouts goes through the passes written so far.
TEST_F(FieldFixups, LibraryFixtureRunsThroughThePasses) {
    for (std::uint16_t version : {78, 74}) {
        SCOPED_TRACE(version);
        const tools::UnlinkedModule lib = tools::writeUnlinkedModule(test::libraryModule(version));
        VmModule* m = install(next++, lib, {1});
        // Takes the place of the wide module at index 1, which the library imports, before the
        // first pass runs.
        install(1, tools::writeUnlinkedModule(test::baseModule()));
        std::vector<std::uint8_t> data = lib.data, libCode = lib.code, out;
        ASSERT_EQ(vmResolveAllClassRefs(vm, m, data), status::kOk);
        ASSERT_EQ(vmTranslateClassRefs(vm, m, data), status::kOk);
        ASSERT_EQ(vmInstanceSizes(vm, m, data, false), status::kOk);
        ASSERT_EQ(vmBuildReferenceMaps(vm, m, &out), status::kOk);
        ASSERT_EQ(vmBuildVTables(vm, m, &out), status::kOk);
        ASSERT_EQ(vmFixInstanceFields(vm, m, data, libCode, false), status::kOk);
        ASSERT_EQ(vmFixOwnFields(vm, m, data, libCode, false), status::kOk);
        const std::uint32_t grow = lib.methods.at("Circle.grow");
        EXPECT_EQ(ByteList(libCode.begin() + grow + 3, libCode.begin() + grow + 9), (ByteList{95, 0, 63, 44, 95, 0}));
        EXPECT_EQ(rdU16(&data[lib.classes[1] + descfield::kInstanceWords]), 3u);  // an int and a long
        // Puts the wide module back for the next round. `next` is not reset, so the second library
        // gets index 3.
        SetUp();
    }
}

} // namespace
} // namespace tarnel::jvm
