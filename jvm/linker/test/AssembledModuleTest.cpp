// Modules written from the assembler's text form as a compiler leaves
// them: by the modfile program (the fixture tally.txt, written at build
// time) and through the assembler's API. They load, link and run.
#include "jvm/core/ObjectAllocator.h"
#include "jvm/core/ObjectStorage.h"
#include "jvm/core/VmInstance.h"
#include "jvm/core/test/VmProgram.h"
#include "jvm/linker/DataSection.h"
#include "jvm/linker/InstanceLayout.h"
#include "jvm/linker/ModuleLinker.h"
#include "jvm/linker/test/ModuleInstall.h"
#include "tools/modfile/ModuleAssembler.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tarnel::jvm {
namespace {

using test::AssembledModule;
using test::AssemblerError;
using test::AssemblerOptions;

// java.lang's classes as a module's own first four classes: the link check
// needs them, and every other class extends Object.
const std::string kJavaLang = "class Object package java.lang\nend\n"
                              "class String package java.lang extends Object\nend\n"
                              "class Class package java.lang extends Object\nend\n"
                              "class Throwable package java.lang extends Object\nend\n";
// The class index of the first class after them.
constexpr std::uint32_t kFirstOwnClass = 4;

AssembledModule assembleUnlinked(const std::string& text) {
    AssemblerOptions options;
    options.unlinked = true;
    return test::assembleModule(text, options);
}

class AssembledModules : public ::testing::Test {
protected:
    void SetUp() override { program = std::make_unique<test::VmProgram>(); }

    VmInstance* vm() { return program->vm; }

    // Installs a module file as the code store leaves it.
    VmModule* install(std::uint32_t index, const std::vector<std::uint8_t>& file) {
        EXPECT_GE(file.size(), 44u);
        const std::uint32_t code = rdU16(&file[38]), data = rdU16(&file[40]);
        EXPECT_EQ(file.size(), 44u + code + data);
        return test::installModule(test::VmProgram::host(), vm(), index, {file.data(), 44 + code},
                                   {file.data() + 44 + code, data});
    }

    VmStatus link(VmModule* m) {
        const LinkServices services{[this](const VmModule* module, std::uint32_t classIndex) -> std::optional<std::uint16_t> {
            const auto [it, added] = classIds.try_emplace(std::make_pair(module->moduleIndex, classIndex),
                                                          static_cast<std::uint16_t>(classIds.size() + 1));
            return it->second;
        }};
        return vmLinkModule(vm(), m, services, nullptr);
    }

    std::uint32_t call(VmModule* m, std::uint32_t offset, const std::vector<std::uint32_t>& args) {
        std::uint64_t result = 0;
        EXPECT_EQ(program->callAt(m->moduleIndex, offset, args, &result), status::kThreadFinished);
        return static_cast<std::uint32_t>(result);
    }

    std::unique_ptr<test::VmProgram> program;
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint16_t> classIds;
};

TEST_F(AssembledModules, TheModfileProgramWritesAModuleThatLinksAndRuns) {
    std::ifstream in(TALLY_MODULE_FILE, std::ios::binary);
    ASSERT_TRUE(in) << TALLY_MODULE_FILE;
    const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The program's file is the assembler's unlinked module, byte for byte.
    std::ifstream source(TALLY_MODULE_TEXT);
    const std::string text{std::istreambuf_iterator<char>(source), std::istreambuf_iterator<char>()};
    const AssembledModule module = test::assembleModule(text);
    ASSERT_TRUE(module.unlinked);
    EXPECT_EQ(module.image, file);
    EXPECT_EQ(rdU16(&file[36]), 78u);

    VmModule* m = install(1, file);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(link(m), status::kOk) << vm()->textBuffer;
    EXPECT_NE(test::VmProgram::host().output.find("VM:LINK tally\n"), std::string::npos);
    EXPECT_TRUE(DataSectionReader(vmModuleDataBytes(vm(), m)).linked());

    // The count field is the second word: each of the three sites says 1.
    const std::uint32_t bump = module.method("Tally.bump");
    for (std::uint32_t operand : {4u, 8u, 11u}) EXPECT_EQ(m->codeBase[bump + operand], 1u) << operand;
    const ObjectRef t = vmAllocObject(nullptr, vm(), vmMakeClassRef(1, kFirstOwnClass), false);
    ASSERT_NE(t, 0u);
    VmPin pin(vm(), t);
    EXPECT_EQ(call(m, bump, {t, 5}), 5u);
    EXPECT_EQ(call(m, bump, {t, 37}), 42u);

    // The virtual call takes value's slot, 0.
    const std::uint32_t viaVirtual = module.method("Tally.viaVirtual");
    EXPECT_EQ(rdU16(m->codeBase + viaVirtual + 3), 0u);
    vm()->vtableCache[classIds.at({1, kFirstOwnClass})] = vmModuleVtable(m, kFirstOwnClass);
    EXPECT_EQ(call(m, viaVirtual, {t}), 7u);
}

// A field at word 300 (the first of a class whose superclass has 300)
// takes the wide opcode with operand 44 when linked; the module holds the
// narrow form and 255 until then.
TEST_F(AssembledModules, AFieldAtWord300IsWrittenNarrowAndLinkedWide) {
    std::string text = "module wide\nunlinked 74\n" + kJavaLang + "class Base package app extends Object\n";
    for (int i = 0; i < 300; ++i) text += "  field f" + std::to_string(i) + " int\n";
    text += "end\n"
            "class Big package app extends Base\n"
            "  field last int\n"
            "  method read static sig ref:Big returns int\n"
            "    load_ref_0\n"
            "    get_field_wide &Big.last\n"
            "    return_word\n"
            "  end\n"
            "end\n";
    const AssembledModule module = assembleUnlinked(text);
    EXPECT_EQ(rdU16(&module.image[36]), 74u);
    const std::uint32_t read = module.method("Big.read");
    EXPECT_EQ(module.image[44 + read + 2], 99u);  // get_field, narrow
    EXPECT_EQ(module.image[44 + read + 3], 255u);

    VmModule* m = install(1, module.image);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(link(m), status::kOk) << vm()->textBuffer;
    EXPECT_EQ(m->codeBase[read + 2], 100u);  // get_field_wide
    EXPECT_EQ(m->codeBase[read + 3], 44u);
}

// A static with an initial value and a far access through the listed
// static-field table, in both code-file versions; a string initial value
// follows the marker as the offset of its constant.
TEST_F(AssembledModules, StaticsTakeTheirInitialValuesAndFarAccessesBindToTheirSlots) {
    const std::string text = "module holder\n" + kJavaLang +
                             "class Holder package app extends Object\n"
                             "  static spare int\n"
                             "  static total int = 9\n"
                             "  method readTotal static returns int\n"
                             "    get_static_far $Holder.total\n"
                             "    return_word\n"
                             "  end\n"
                             "end\n";
    for (const char* version : {"unlinked 78\n", "unlinked 74\n"}) {
        SCOPED_TRACE(version);
        SetUp();
        const AssembledModule module = test::assembleModule(version + text);
        EXPECT_EQ(module.staticSlots_.at("Holder.total"), 1u);
        const std::uint32_t read = module.method("Holder.readTotal");
        EXPECT_EQ(std::vector<std::uint8_t>(&module.image[44 + read + 1], &module.image[44 + read + 6]),
                  (std::vector<std::uint8_t>{110, 255, 255, 0xFF, 0xFF}));
        VmModule* m = install(1, module.image);
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(link(m), status::kOk) << vm()->textBuffer;
        // The declaring class {slot 0, its own first class} and static slot 1.
        EXPECT_EQ(std::vector<std::uint8_t>(m->codeBase + read + 1, m->codeBase + read + 6),
                  (std::vector<std::uint8_t>{110, 0, kFirstOwnClass, 1, 0}));
        EXPECT_EQ(call(m, read, {}), 9u);
    }
    const AssembledModule labelled =
        assembleUnlinked("module m\nclass A\n  static n int = 5\n  static label ref = \"unit\"\nend\n");
    const std::uint8_t* data = &labelled.image[44 + labelled.codeSize];
    const std::uint8_t* values = data + rdU16(data + 10);
    ASSERT_EQ(rdU16(data + 12) - rdU16(data + 10), 3 * 6);
    EXPECT_EQ(rdU16(values), 0u);
    EXPECT_EQ(rdU32(values + 2), 5u);
    EXPECT_EQ(rdU16(values + 6), 0xFFFFu);
    EXPECT_EQ(rdU32(values + 8), 0xFFFFFFFFu);
    EXPECT_EQ(rdU16(values + 12), 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data + rdU32(values + 14) + 8), 4), "unit");
    // Linked modules hold no initial values; a two-word static takes none.
    EXPECT_THROW(test::assembleModule(text), AssemblerError);
    EXPECT_THROW(assembleUnlinked("module m\nclass A\n  static big long = 1\nend\n"), AssemblerError);
}

// A type list of more than 62 bytes takes the ten-bit length form in both
// forms of module (a header byte cannot count it).
TEST_F(AssembledModules, SeventyParametersTakeTheTenBitTypeListForm) {
    std::string sig;
    for (int i = 0; i < 70; ++i) sig += " int";
    const std::string text = "module many\nclass A\n  method f static sig" + sig + " returns int\n    push_one\n"
                             "    return_word\n  end\nend\n";
    for (const bool unlinked : {false, true}) {
        SCOPED_TRACE(unlinked);
        AssemblerOptions options;
        options.unlinked = unlinked;
        const AssembledModule module = test::assembleModule(text, options);
        const std::uint8_t* header = &module.image[44 + module.method("A.f") - 14];
        const std::uint8_t* list = &module.image[44 + module.codeSize + rdU16(header + 2)];
        EXPECT_EQ(list[0], 0xC0 | (71 >> 4));
        EXPECT_EQ(list[1], 5 | ((71 & 0x0F) << 4));
        for (int i = 2; i < 71; ++i) ASSERT_EQ(list[i], 5) << i;
    }
}

TEST_F(AssembledModules, OperandsThatNeedTheScannedTablesAreRefusedInUnlinkedModules) {
    const std::string head = "module m\nunlinked\nclass A package p\n  static s int\n"
                             "  method f static\n    return_void\n  end\n  method g static\n";
    for (const std::string insn : {"invoke_static 0 @A.f", "get_static 0 $A.s", "new_object_ref %A"}) {
        SCOPED_TRACE(insn);
        try {
            assembleUnlinked(head + "    " + insn + "\n    return_void\n  end\nend\n");
            ADD_FAILURE() << "accepted";
        } catch (const AssemblerError& e) {
            EXPECT_NE(std::string(e.what()).find("is not written in an unlinked module"), std::string::npos) << e.what();
        }
    }
    EXPECT_THROW(assembleUnlinked("module m\nunlinked 77\n"), AssemblerError);
    // The own-class field table names a field by a byte.
    std::string many = "module m\nunlinked\nclass A\n";
    for (int i = 0; i < 257; ++i) many += "  field f" + std::to_string(i) + " int\n";
    many += "  method g static sig ref:A returns int\n    load_ref_0\n    get_field_wide &A.f256\n    return_word\n  end\nend\n";
    EXPECT_THROW(assembleUnlinked(many), AssemblerError);
}

} // namespace
} // namespace tarnel::jvm
