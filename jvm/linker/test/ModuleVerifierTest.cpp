// The verifier over modules written by the module-file writer: every
// fixture module of the linker passes the file check as the code store
// holds it before the commit, and a written module with a fault planted
// where a check looks fails with that check's number.
#include "jvm/linker/ModuleVerifier.h"

#include "jvm/core/NativeTable.h"
#include "jvm/core/ObjectAllocator.h"
#include "jvm/core/ObjectStorage.h"
#include "jvm/core/VmInstance.h"
#include "jvm/core/test/VmProgram.h"
#include "jvm/linker/VmText.h"
#include "jvm/linker/test/ModuleFixtures.h"
#include "jvm/linker/test/ModuleInstall.h"
#include "tools/modfile/ModuleFileWriter.h"

#include <gtest/gtest.h>

#include <functional>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tarnel::jvm {
namespace {

using tools::ByteList;

// The code record (header and code) and the data record (8-byte record
// header, then the section) of a written module.
struct Records {
    ByteList code, data;
};
Records recordsOf(const tools::UnlinkedModule& m) {
    Records r;
    r.code.assign(m.file.begin(), m.file.begin() + long(44 + m.code.size()));
    r.data.assign(8, 0);
    r.data.insert(r.data.end(), m.data.begin(), m.data.end());
    return r;
}
void put16(ByteList& b, std::size_t at, std::uint16_t v) { tools::putU16(b, at, v); }

std::uint32_t fileCheck(const Records& r) {
    return vmVerifyCodeFile(r.code.data(), std::uint32_t(r.code.size()), r.data.data(), std::uint32_t(r.data.size()));
}

struct FixtureRow {
    const char* name;
    std::function<tools::UnlinkedModuleSpec()> make;
};

class FixtureModulesFileCheck : public ::testing::TestWithParam<FixtureRow> {};

TEST_P(FixtureModulesFileCheck, Pass) {
    EXPECT_EQ(fileCheck(recordsOf(tools::writeUnlinkedModule(GetParam().make()))), 0u);
}

const FixtureRow kFixtureRows[] = {
    {"runtime", [] { return test::runtimeModule(); }},
    {"base", [] { return test::baseModule(); }},
    {"base_74", [] { return test::baseModule(74); }},
    {"library_78", [] { return test::libraryModule(78); }},
    {"library_74", [] { return test::libraryModule(74); }},
    {"ledger", [] { return test::ledgerModule(); }},
    {"counter_78", [] { return test::counterModule(78); }},
    {"counter_74", [] { return test::counterModule(74); }},
    {"caller", [] { return test::callerModule(); }},
    {"caller_listed_statics", [] { return test::callerModule("bump", 0, "value", false, true); }},
    {"named_classes", [] { return test::namedClasses("pair", {{"a", "One"}, {"", "Two"}}, {"base"}); }},
};
INSTANTIATE_TEST_SUITE_P(Rows, FixtureModulesFileCheck, ::testing::ValuesIn(kFixtureRows),
                         [](const auto& info) { return std::string(info.param.name); });

// Modules of the plain writer (names, slots and aliases, code no method
// names) pass the file check too.
class PlainModulesFileCheck : public ::testing::TestWithParam<tools::CodeModuleSpec> {};

TEST_P(PlainModulesFileCheck, Pass) {
    const ByteList file = tools::writeCodeModule(GetParam());
    const std::size_t codeEnd = 44 + GetParam().code.size();
    Records r;
    r.code.assign(file.begin(), file.begin() + long(codeEnd));
    r.data.assign(8, 0);
    r.data.insert(r.data.end(), file.begin() + long(codeEnd), file.end() - long(GetParam().trailer.size()));
    EXPECT_EQ(fileCheck(r), 0u);
}

INSTANTIATE_TEST_SUITE_P(Rows, PlainModulesFileCheck,
                         ::testing::Values(tools::CodeModuleSpec{"plain", "1.0", 0x40000000, {1, 2, 3}, {}, {}, {}, {}, {}},
                                           tools::CodeModuleSpec{"odd", "2", 0x40000000, {1, 2, 3, 4}, {"A", "Bee"},
                                                                 {{"other", "1"}}, {"alias"}, {}, {1, 0, 0, 0}}));

// Faults planted in the written counter module: by the writer's text form,
// by a change of its description, or on the records themselves.
struct FaultRow {
    const char* fault;
    const char* text;
    std::function<void(tools::UnlinkedModuleSpec&)> change;
    std::function<void(Records&, const tools::UnlinkedModule&)> bytes;
    std::uint32_t number;
};

class WrittenModuleFaults : public ::testing::TestWithParam<FaultRow> {};

TEST_P(WrittenModuleFaults, FailTheFileCheckWithTheirNumber) {
    tools::UnlinkedModuleSpec description = test::counterModule(78);
    if (GetParam().change) GetParam().change(description);
    tools::UnlinkedModule module = tools::writeUnlinkedModule(description);
    if (GetParam().text) tools::applyFaults(module, GetParam().text);
    Records r = recordsOf(module);
    if (GetParam().bytes) GetParam().bytes(r, module);
    EXPECT_EQ(fileCheck(r), GetParam().number);
}

// A byte of the first class descriptor (data record offset).
std::size_t descriptorAt(const tools::UnlinkedModule& m, std::size_t field) { return 8 + m.classes.at(0) + field; }

const FaultRow kFaultRows[] = {
    {"as_written", nullptr, nullptr, nullptr, 0},
    {"no_code_record", nullptr, nullptr, [](Records& r, const auto&) { r.code.clear(); }, 3498},
    {"data_record_cut", nullptr, nullptr, [](Records& r, const auto&) { r.data.resize(r.data.size() - 1); }, 3511},
    {"codfile_version_76", "header 36 u16 76", nullptr, nullptr, 0},
    {"codfile_version_77_with_layout_0", "header 36 u16 77; data 1 u8 0", nullptr, nullptr, 3515},
    {"timestamp_too_old", "header 12 u32 0x2FFFFFFF", nullptr, nullptr, 3503},
    {"flags_high_byte", "header 43 u8 1", nullptr, nullptr, 3504},
    {"magic_rewritten", "header 0 u8 0", nullptr, nullptr, 3630},
    {"run_time_word_26_written", "header 26 u16 0", nullptr, nullptr, 3632},
    {"run_time_handle_written", "header 28 u8 5", nullptr, nullptr, 3633},
    {"slot_lists_over_the_header", "data 6 u16 20", nullptr, nullptr, 3528},
    {"class_name_outside_the_names", "class0 2 u16 0xFFF0", nullptr, nullptr, 318},
    {"interface_not_abstract", "class0 22 u16 0x20", nullptr, nullptr, 3099},
    {"final_interface", "class0 22 u16 0x38", nullptr, nullptr, 3100},
    {"abstract_and_final", "class0 22 u16 0x18", nullptr, nullptr, 3108},
    {"first_table_at_42", "class0 24 u16 42", nullptr, nullptr, 3113},
    {"class_reference_to_no_slot", "ref0 0 u16 9", nullptr, nullptr, 236},
    {"invalid_opcode_in_a_body", "method:Counter.bump 1 u8 0xFE", nullptr, nullptr, 0},
    {"field_flags_miscounted", nullptr, nullptr,
     [](Records& r, const auto& m) { put16(r.data, descriptorAt(m, 38), std::uint16_t(r.data[descriptorAt(m, 36)] + 1)); }, 3127},
    {"field_flag_above_15", nullptr, [](auto& s) { s.classes[0].fields[0].flags = 16; }, nullptr, 3142},
    {"two_access_bits_on_a_field", nullptr, [](auto& s) { s.classes[0].fields[1].flags = 3; }, nullptr, 2941},
    {"static_flag_above_15", nullptr,
     [](auto& s) { s.staticSlots = 1; s.classes[0].statics = {{"n", tools::encodeTypeList({{5}}), 0, 0x20}}; }, nullptr, 3151},
    {"static_slot_beyond_the_count", nullptr,
     [](auto& s) { s.staticSlots = 1; s.classes[0].statics = {{"n", tools::encodeTypeList({{5}}), 3, 0}}; }, nullptr, 3157},
    {"site_beyond_the_code", nullptr, [](auto& s) { s.fixup(tools::Fixups::kOwnClassField)[0].sites.push_back(0x4000); }, nullptr, 149},
};
INSTANTIATE_TEST_SUITE_P(Rows, WrittenModuleFaults, ::testing::ValuesIn(kFaultRows),
                         [](const auto& info) { return std::string(info.param.fault); });

TEST(WrittenModuleFaultText, RefusesWhatItCannotPlace) {
    tools::UnlinkedModule module = tools::writeUnlinkedModule(test::counterModule(78));
    for (const char* text : {"header 44 u8 0", "code 0 u64 1", "class9 0 u8 0", "somewhere 0 u8 0", "data 1 u8",
                             "data x u8 0"})
        EXPECT_THROW(tools::applyFaults(module, text), std::exception) << text;
}

// Written modules installed on a VM, linked and then checked as linked.
class LinkCheck : public ::testing::Test {
protected:
    void SetUp() override { program = std::make_unique<test::VmProgram>(); }
    VmInstance* vm() { return program->vm; }

    VmModule* install(std::uint32_t index, const tools::UnlinkedModuleSpec& description,
                      const std::vector<std::uint16_t>& imports = {}) {
        written.push_back(tools::writeUnlinkedModule(description));
        const tools::UnlinkedModule& m = written.back();
        return test::installModule(test::VmProgram::host(), vm(), index, {m.file.data(), 44 + m.code.size()}, m.data,
                                   imports);
    }
    LinkServices services() {
        return {[this](const VmModule* m, std::uint32_t classIndex) -> std::optional<std::uint16_t> {
            const auto [it, added] = classIds.try_emplace(std::make_pair(m->moduleIndex, classIndex),
                                                          static_cast<std::uint16_t>(classIds.size() + 1));
            return it->second;
        }};
    }

    std::unique_ptr<test::VmProgram> program;
    std::deque<tools::UnlinkedModule> written;
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint16_t> classIds;
};

TEST_F(LinkCheck, LinkedFixtureModulesPass) {
    VmModule* runtime = install(1, test::runtimeModule());
    VmModule* ledger = install(2, test::ledgerModule(), {1});
    ASSERT_EQ(vmLinkModule(vm(), ledger, services()), 0u) << vm()->textBuffer;
    for (const VmModule* m : {runtime, ledger}) {
        const ModuleVerification v = vmLinkCheckModule(vm(), m);
        EXPECT_EQ(v.error, 0u) << vmModuleDisplayName(m) << " at " << v.offset;
    }
}

// Every fixture module of the linker, installed over the modules it
// imports (version 78 with the runtime module as the last import, version
// 74 with copies of the runtime classes of its own), links, and then each
// installed module passes the link check and keeps its VTable record.
struct InstalledModule {
    std::function<tools::UnlinkedModuleSpec()> make;
    std::vector<std::uint16_t> imports;
};
struct LinkedRow {
    const char* name;
    std::vector<InstalledModule> modules;  // at indexes 1, 2, ...; the last is linked
};

class LinkedFixtureModules : public LinkCheck, public ::testing::WithParamInterface<LinkedRow> {};

TEST_P(LinkedFixtureModules, PassTheLinkCheck) {
    // A native table without rows: the library's native method stays unbound
    // (the program's own rows are not in the linker's name form).
    static const NativeRow noRows[] = {{nullptr, nullptr}};
    vm()->nativeTable = noRows;
    std::vector<VmModule*> installed;
    for (const InstalledModule& m : GetParam().modules) {
        installed.push_back(install(std::uint32_t(installed.size() + 1), m.make(), m.imports));
        ASSERT_NE(installed.back(), nullptr);
    }
    ASSERT_EQ(vmLinkModule(vm(), installed.back(), services()), 0u) << vm()->textBuffer;
    for (const VmModule* m : installed) {
        const ModuleVerification v = vmLinkCheckModule(vm(), m);
        EXPECT_EQ(v.error, 0u) << vmModuleDisplayName(m) << " at " << v.offset;
        EXPECT_NE(m->vtableRecordHandle, 0u) << vmModuleDisplayName(m);
    }
}

const InstalledModule kRuntime{[] { return test::runtimeModule(); }, {}};
const InstalledModule kBase{[] { return test::baseModule(); }, {1}};
const InstalledModule kCounter{[] { return test::counterModule(78); }, {1}};

const LinkedRow kLinkedRows[] = {
    {"runtime", {kRuntime}},
    {"ledger", {kRuntime, {[] { return test::ledgerModule(); }, {1}}}},
    {"base", {kRuntime, kBase}},
    {"base_74", {{[] { return test::baseModule(74); }, {}}}},
    {"library_78", {kRuntime, {[] { return test::baseWithMax(); }, {1}}, {[] { return test::libraryModule(78); }, {2, 1}}}},
    {"library_74", {kRuntime, {[] { return test::baseWithMax(); }, {1}}, {[] { return test::libraryModule(74); }, {2}}}},
    {"counter_78", {kRuntime, kCounter}},
    {"counter_74", {{[] { return test::counterModule(74); }, {}}}},
    {"caller", {kRuntime, kCounter, {[] { return test::callerModule(); }, {2, 1}}}},
    {"caller_listed_statics",
     {kRuntime, kCounter, {[] { return test::callerModule("bump", 0, "value", false, true); }, {2, 1}}}},
    {"named_classes",
     {kRuntime, kBase, {[] { return test::namedClasses("pair", {{"a", "One"}, {"", "Two"}}, {"base"}); }, {2, 1}}}},
};
INSTANTIATE_TEST_SUITE_P(Rows, LinkedFixtureModules, ::testing::ValuesIn(kLinkedRows),
                         [](const auto& info) { return std::string(info.param.name); });

// A backward branch needs a declared state at its target, as a compiler
// leaves one: the writer puts type-map entries in front of the header.
// Without one the link fails with the error and its offset.
TEST_F(LinkCheck, ABackwardBranchNeedsADeclaredStateAtItsTarget) {
    constexpr std::uint8_t kEnter = 14, kNop = 204, kGoto = 161;
    for (bool declared : {false, true}) {
        SetUp();
        tools::UnlinkedModuleSpec description = test::ledgerModule();
        tools::MethodSpec spin = test::method("spin", {0}, tools::encodeTypeList({{10}}),
                                              tools::methodflag::kStatic | tools::methodflag::kPublic,
                                              tools::MethodList::kStatic, {kEnter, kNop, kGoto, 0xFE}, 0);
        if (declared) spin.typeMap = {{1, {}}};
        description.classes[1].methods.push_back(spin);
        install(1, test::runtimeModule());
        VmModule* ledger = install(2, description, {1});
        if (declared) {
            ASSERT_EQ(vmLinkModule(vm(), ledger, services()), 0u) << vm()->textBuffer;
            EXPECT_EQ(vmLinkCheckModule(vm(), ledger).error, 0u);
            continue;
        }
        EXPECT_EQ(vmLinkModule(vm(), ledger, services()), 61u);
        const std::uint32_t offset = written.back().methods.at("Ledger.spin") + 2u;
        EXPECT_STREQ(vm()->textBuffer,
                     ("Module 'ledger' has verification error 1041 at offset " + std::string(vmHexText(offset, 4))).c_str());
        // The failed module keeps no VTable record: the one the link filed in
        // "VMFixups" is deleted, so the next start verifies it again.
        EXPECT_EQ(ledger->vtableRecordHandle, 0u);
        const test::FakeHost& host = test::VmProgram::host();
        ASSERT_EQ(host.deletedRecords.size(), 1u);
        EXPECT_EQ(host.pointTable[host.deletedRecords[0]], 0u);
    }
}

// A lenient class (flag bit 6) ends the check of a method at a reference
// that does not resolve, but only in a module the host confirms signed;
// elsewhere the reference fails with its number.
TEST_F(LinkCheck, ALenientClassIsHonouredOnlyInASignedModule) {
    constexpr std::uint8_t kEnter = 14, kLoadRef0 = 63, kGetField = 99, kReturnWord = 24;
    for (bool signedModule : {true, false}) {
        SetUp();
        tools::UnlinkedModuleSpec description = test::ledgerModule();
        description.classes[1].flags |= 1u << 6;
        tools::MethodSpec loose = test::method("loose", tools::encodeTypeList({{7, 0, 0, 1}}), tools::encodeTypeList({{5}}),
                                               tools::methodflag::kStatic | tools::methodflag::kPublic,
                                               tools::MethodList::kStatic, {kEnter, kLoadRef0, kGetField, 255, kReturnWord});
        description.classes[1].methods.push_back(loose);
        install(1, test::runtimeModule());
        VmModule* ledger = install(2, description, {1});
        ASSERT_EQ(vmLinkModule(vm(), ledger, services()), 0u) << vm()->textBuffer;
        test::VmProgram::host().referenceAllowed = signedModule;
        const ModuleVerification v = vmLinkCheckModule(vm(), ledger);
        test::VmProgram::host().referenceAllowed = true;
        EXPECT_EQ(v.error, signedModule ? 0u : 1391u) << signedModule;
        EXPECT_EQ(v.offset, signedModule ? 0u : written.back().methods.at("Ledger.loose") + 2u) << signedModule;
    }
}

// The code a lenient class leaves unchecked in a signed module still runs
// into its unresolved operands: a class operand raises NoClassDefFoundError
// (77) and a member operand Error (68), instead of reading through them.
TEST_F(LinkCheck, UncheckedCodeOfALenientClassRaisesNoClassDefFoundOrError) {
    constexpr std::uint8_t kEnter = 14, kLoadRef0 = 63, kGetField = 99, kReturnWord = 24, kNewObject = 184,
                           kReturnVoid = 31, kUnresolved = 255;
    using tools::methodflag::kPublic, tools::methodflag::kStatic;
    tools::UnlinkedModuleSpec description = test::ledgerModule();
    description.classes[1].flags |= 1u << 6;
    description.classes[1].methods.push_back(
        test::method("looseField", tools::encodeTypeList({{7, 0, 0, 1}}), tools::encodeTypeList({{5}}), kStatic | kPublic,
                     tools::MethodList::kStatic, {kEnter, kLoadRef0, kGetField, kUnresolved, kReturnWord}));
    description.classes[1].methods.push_back(test::method("looseClass", {0}, {0}, kStatic | kPublic, tools::MethodList::kStatic,
                                                          {kEnter, kNewObject, kUnresolved, kReturnVoid}, 0));
    install(1, test::runtimeModule());
    VmModule* ledger = install(2, description, {1});
    ASSERT_EQ(vmLinkModule(vm(), ledger, services()), 0u) << vm()->textBuffer;
    ASSERT_EQ(vmLinkCheckModule(vm(), ledger).error, 0u);

    const ObjectRef self = vmAllocObject(nullptr, vm(), vmMakeClassRef(2, 1), false);
    ASSERT_NE(self, 0u);
    VmPin pin(vm(), self);
    const tools::UnlinkedModule& module = written.back();
    std::uint64_t result = 0;
    EXPECT_EQ(program->callAt(2, module.methods.at("Ledger.looseField"), {self}, &result), status::kError);
    EXPECT_EQ(program->callAt(2, module.methods.at("Ledger.looseClass"), {}, &result), status::kNoClassDefFound);
}

// An abstract class keeps only the slot numbers of its own methods; a
// call through it finds its method by them, and a slot number that names
// no method of the chain fails 2434 at the call.
TEST_F(LinkCheck, ACallThroughAnAbstractClassFindsItsMethodBySlotNumber) {
    install(1, test::runtimeModule());
    VmModule* ledger = install(2, test::ledgerModule(), {1});
    ASSERT_EQ(vmLinkModule(vm(), ledger, services()), 0u) << vm()->textBuffer;
    ASSERT_EQ(vmLinkCheckModule(vm(), ledger).error, 0u);
    // Entry (class 0) keeps one slot number: make it name slot 5.
    std::uint8_t* record = test::VmProgram::host().record(ledger->vtableRecordHandle);
    const std::uint16_t entrySlots = rdU16(record + 12);
    ASSERT_NE(entrySlots, 0u);
    wrU16(record + 12 + entrySlots, 5);
    const ModuleVerification v = vmLinkCheckModule(vm(), ledger);
    EXPECT_EQ(v.error, 2434u);
    EXPECT_EQ(v.offset, written.back().methods.at("Entry.viaEntry") + 2u);
}

// Method names are stored packed; the link check matches the constructor
// and class-initialiser names by their expansion, and a name that only
// begins with "<init>" is an ordinary one.
TEST_F(LinkCheck, SpecialMethodNamesAreMatchedByTheirExpansion) {
    constexpr std::uint8_t kEnter = 14, kReturnVoid = 31;
    using tools::methodflag::kConstructor, tools::methodflag::kPublic, tools::methodflag::kStatic;
    const struct {
        const char* name;
        std::uint16_t flags;
        std::uint32_t error;
    } rows[] = {
        {"init", kStatic | kPublic, 0},
        {"<init>", kStatic | kPublic, 2983},
        {"<init>", kStatic | kPublic | kConstructor, 2985},
        {"<init>x", kStatic | kPublic | kConstructor, 2991},
        {"<clinit>", kStatic | kPublic, 2977},
    };
    for (const auto& row : rows) {
        SetUp();
        tools::UnlinkedModuleSpec description = test::ledgerModule();
        description.classes[1].methods.push_back(test::method(row.name, {0}, {0}, row.flags, tools::MethodList::kStatic,
                                                              {kEnter, kReturnVoid}, 0));
        install(1, test::runtimeModule());
        VmModule* ledger = install(2, description, {1});
        // A structural error reports no offset.
        EXPECT_EQ(vmLinkModule(vm(), ledger, services()), row.error ? 61u : 0u) << row.name;
        if (!row.error) {
            EXPECT_EQ(vmLinkCheckModule(vm(), ledger).error, 0u) << row.name;
        } else {
            EXPECT_STREQ(vm()->textBuffer, ("Module 'ledger' has verification error " + std::to_string(row.error)).c_str());
        }
    }
}

// The pass over all modules brackets its work with "VM:+V" and "VM:-V";
// the first module that fails ends it with the traces of the reason and
// the module's name: 7 and the verifier's number for a body the verifier
// refuses, 0 and 61 for references the host refuses, 1 and 61 for a
// broken signing rule (classes in a reserved package, unsigned). The
// module list holds the ledger before the runtime module.
TEST_F(LinkCheck, ThePassOverAllModulesReportsTheFirstFailure) {
    const struct {
        const char* name;
        bool referencesAllowed, signedModules, breakVTable;
        std::uint32_t result;
        const char* traces;
    } rows[] = {
        {"passes", true, true, false, 0, "VM:+V\nVM:-V\n"},
        {"references_refused", false, true, false, 61, "VM:+V\nVM:VCPKv=0\nVM:VCPNs=ledger\n"},
        {"unsigned_reserved_package", true, false, false, 61, "VM:+V\nVM:VCPKv=1\nVM:VCPNs=ledger\n"},
        {"verifier_refuses_a_body", true, true, true, 2434, "VM:+V\nVM:VCPKv=7\nVM:VCPNs=ledger\n"},
    };
    for (const auto& row : rows) {
        SetUp();
        install(1, test::runtimeModule());
        VmModule* ledger = install(2, test::ledgerModule(), {1});
        ASSERT_EQ(vmLinkModule(vm(), ledger, services()), 0u) << vm()->textBuffer;
        if (row.breakVTable) {
            // Entry's one slot number names a slot no method of its chain has.
            std::uint8_t* record = test::VmProgram::host().record(ledger->vtableRecordHandle);
            wrU16(record + 12 + rdU16(record + 12), 5);
        }
        if (!row.signedModules) ledger->flags |= modflag::kSpecialPackage;
        test::FakeHost& host = test::VmProgram::host();
        host.moduleReferencesAllowed = row.referencesAllowed;
        host.referenceAllowed = row.signedModules;
        host.output.clear();
        EXPECT_EQ(vmVerifyAllModulesPass(vm()), row.result) << row.name;
        host.moduleReferencesAllowed = true;
        host.referenceAllowed = true;
        EXPECT_EQ(host.output, row.traces) << row.name;
    }
    EXPECT_EQ(vmVerifyAllModulesPass(nullptr), 19u);
}

} // namespace
} // namespace tarnel::jvm
