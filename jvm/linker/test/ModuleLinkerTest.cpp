// The link driver over modules written by the module-file writer and
// installed as the code store leaves them: linked modules run in the
// interpreter, a restart finds them current, relinks follow their imports,
// and failures end in their texts and the "Linker error" line.
#include "jvm/linker/ModuleLinker.h"

#include "jvm/core/FlashEdition.h"
#include "jvm/core/ObjectAllocator.h"
#include "jvm/core/ArrayAccess.h"
#include "jvm/core/ObjectStorage.h"
#include "jvm/core/StringIntern.h"
#include "jvm/core/TypeTests.h"
#include "jvm/core/NativeTable.h"
#include "jvm/core/VmInstance.h"
#include "jvm/core/VmThread.h"
#include "jvm/core/PackedNames.h"
#include "jvm/linker/DataSection.h"
#include "jvm/linker/InstanceLayout.h"
#include "jvm/linker/MethodScan.h"
#include "jvm/linker/RelinkCheck.h"
#include "jvm/linker/VmText.h"
#include "jvm/linker/test/ModuleFixtures.h"
#include "jvm/linker/test/ModuleInstall.h"
#include "jvm/core/test/VmProgram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>

namespace tarnel::jvm {
namespace {

using tools::ByteList;
using tools::encodeTypeList;
using tools::Fixups;
using test::FakeHost;

const tools::ImportSpec kBaseImport{"base", "2.1", 0xCAFE0001};

// A VM over the fake host with the interpreter set up, on which written
// modules are installed and linked; class ids are handed out per class.
class ModuleLinker : public ::testing::Test {
protected:
    void SetUp() override {
        program = std::make_unique<test::VmProgram>();
        test::installRuntime(host(), vm());
    }

    static FakeHost& host() { return test::VmProgram::host(); }
    VmInstance* vm() { return program->vm; }

    VmModule* install(std::uint32_t index, const tools::UnlinkedModule& module,
                      const std::vector<std::uint16_t>& imports = {}, const std::vector<std::uint16_t>& siblings = {}) {
        return test::installModule(host(), vm(), index, {module.file.data(), 44 + module.code.size()}, module.data,
                                   imports, siblings);
    }

    LinkServices services() {
        return {[this](const VmModule* m, std::uint32_t classIndex) -> std::optional<std::uint16_t> {
            const auto key = std::make_pair(m->moduleIndex, classIndex);
            const auto [it, added] = classIds.try_emplace(key, static_cast<std::uint16_t>(classIds.size() + 1));
            return it->second;
        }};
    }

    // Links m; the class table then maps the class ids handed out, as the
    // start-up's does, so that objects of linked classes know their class.
    VmStatus link(VmModule* m, std::uint32_t* generation = nullptr) {
        const VmStatus s = vmLinkModule(vm(), m, services(), generation);
        tableModules.assign(2 * (classIds.size() + 1), 0);
        tableIndexes.assign(classIds.size() + 1, 0);
        for (const auto& [key, id] : classIds) {
            wrU16(&tableModules[2 * id], static_cast<std::uint16_t>(key.first));
            tableIndexes[id] = static_cast<std::uint8_t>(key.second);
        }
        vm()->classTableModules = tableModules.data();
        vm()->classTableIndexes = tableIndexes.data();
        vm()->classTableCount = static_cast<std::uint32_t>(tableIndexes.size());
        return s;
    }

    // Links the runtime module before a test takes something away that it
    // needs too.
    void linkRuntime() { ASSERT_EQ(link(vmModuleTableGet(vm(), test::kRuntimeIndex)), status::kOk) << vm()->textBuffer; }

    // base and counter importing it, each with a module-info record (and
    // the runtime module too); counter.
    VmModule* installCounterOverBase(std::uint16_t version) {
        baseModule = tools::writeUnlinkedModule(test::baseModule());
        counterOverBase = tools::writeUnlinkedModule(test::counterModule(version, {kBaseImport}));
        VmModule* b = install(1, baseModule);
        VmModule* c = install(2, counterOverBase, {1});
        addInfoRecord(vmModuleTableGet(vm(), test::kRuntimeIndex));
        addInfoRecord(b);
        addInfoRecord(c);
        return c;
    }

    // Gives the module a module-info record, as the code store does, so
    // that a later VM finds its fixup records.
    void addInfoRecord(VmModule* m) {
        std::vector<std::uint8_t> info(52, 0);
        wrU32(&info[0], kModuleInfoRecordTag);
        wrU32(&info[4], m->codeRecordHandle);
        const std::uint32_t handle = host().addRecord(info.data(), 52);
        wrU32(host().record(m->codeRecordHandle) + 32, handle);
    }

    // A new VM over the same flash: the modules are made again from their
    // records, and G is one more than the largest stored generation.
    void restart(std::uint32_t generation) {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> records;
        std::vector<std::vector<std::uint16_t>> slots;
        std::vector<std::uint32_t> indexes;
        for (std::uint32_t i = 1; i < kFirstChunkModule; ++i) {
            const VmModule* m = vmModuleTableGet(vm(), i);
            if (!m) continue;
            records.emplace_back(m->codeRecordHandle, m->dataRecordHandle);
            // A copy of the pointer: the packed record may hold it at a
            // 4-byte boundary, where no reference to it may be bound.
            const std::uint16_t* slotIndexes = m->slotIndexes;
            slots.emplace_back(slotIndexes, slotIndexes + m->slotCount);
            indexes.push_back(i);
        }
        program->vm = host().createVm();
        program->vm->linkGeneration = generation;
        host().output.clear();
        for (std::size_t i = 0; i < records.size(); ++i) {
            VmModule* m = vmNewModuleRecord(vm());
            m->codeRecordHandle = records[i].first;
            m->dataRecordHandle = records[i].second;
            m->slotIndexes = slotCopies.emplace_back(slots[i]).data();
            m->slotCount = m->slotCapacity = static_cast<std::uint16_t>(slots[i].size());
            vmSetModuleSlot(vm(), m, indexes[i]);
            vmModuleSyncPointers(m, vm());
        }
    }

    // A fixup handle of the module-info record: VTable at 8, FieldRef at 12.
    static std::uint32_t storedFixup(const VmModule* m, std::uint32_t at) {
        return rdU32(host().record(rdU32(vmModuleRecordBytes(m) + 32)) + at);
    }

    std::size_t linkLines() const {
        std::size_t n = 0;
        for (std::size_t at = 0; (at = host().output.find("VM:LINK ", at)) != std::string::npos; ++at) ++n;
        return n;
    }

    // Calls Counter.bump(c, by) in the interpreter; its result.
    std::uint32_t bump(VmModule* m, const tools::UnlinkedModule& module, ObjectRef c, std::uint32_t by) {
        std::uint64_t result = 0;
        EXPECT_EQ(program->callAt(m->moduleIndex, module.methods.at("Counter.bump"), {c, by}, &result),
                  status::kThreadFinished);
        return static_cast<std::uint32_t>(result);
    }

    std::unique_ptr<test::VmProgram> program;
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint16_t> classIds;
    std::vector<std::uint8_t> tableModules, tableIndexes;
    std::deque<std::vector<std::uint16_t>> slotCopies;
    tools::UnlinkedModule baseModule, counterOverBase;
};


TEST_F(ModuleLinker, AWrittenModuleLinksAndItsMethodRunsWithItsFieldsByWordIndex) {
    for (std::uint16_t version : {78, 74}) {
        SCOPED_TRACE(version);
        SetUp();  // a fresh VM and flash for each form
        classIds.clear();
        const tools::UnlinkedModule module = tools::writeUnlinkedModule(test::counterModule(version));
        VmModule* m = install(1, module);
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(link(m), status::kOk) << vm()->textBuffer;
        EXPECT_NE(host().output.find("VM:LINK counter\n"), std::string::npos);

        const DataSectionReader ds(vmModuleDataBytes(vm(), m));
        EXPECT_TRUE(ds.linked());
        EXPECT_EQ(ds.u16(module.classes[0] + descfield::kInstanceWords), 2u);
        EXPECT_EQ(rdU32(vmModuleRecordBytes(m) + 4), 1u);  // the module number of the linked code
        const std::uint32_t at = module.methods.at("Counter.bump");
        for (std::uint32_t operand : {4u, 8u, 11u}) EXPECT_EQ(m->codeBase[at + operand], 1u) << operand;

        const ObjectRef c = vmAllocObject(nullptr, vm(), vmMakeClassRef(1, 0), false);
        ASSERT_NE(c, 0u);
        VmPin pin(vm(), c);
        EXPECT_EQ(bump(m, module, c, 5), 5u);
        EXPECT_EQ(bump(m, module, c, 37), 42u);
        const std::uint8_t* body = vmRefToAddress(vm(), c);
        EXPECT_EQ(rdU32(body + 4), 42u);  // count is the second word
        EXPECT_EQ(rdU32(body), 0u);
    }
}

// An entry point names a static method by class reference, name and
// signature; it resolves in the linked module, and to nothing where the
// record is empty, the index is above 1 or no method matches.
TEST_F(ModuleLinker, EntryPointsResolveToTheStaticMethodTheyName) {
    const ByteList bumpType = encodeTypeList({{7, 0, 0, 0}, {5}});
    struct Case {
        const char* what;
        int classRef;
        std::string name;
        ByteList type;
        std::uint32_t index;
        bool found;
    } cases[] = {
        {"entry 0 names bump", 0, "bump", bumpType, 0, true},
        {"an entry without a record", -1, "bump", bumpType, 0, false},
        {"an index above 1", 0, "bump", bumpType, 2, false},
        {"another signature", 0, "bump", encodeTypeList({{5}}), 0, false},
        {"a method the class lacks", 0, "missing", bumpType, 0, false},
    };
    for (std::uint16_t version : {78, 74})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " " + std::to_string(version));
            SetUp();
            tools::UnlinkedModuleSpec draft = test::counterModule(version);
            draft.entryPoints[0] = {c.classRef, c.name, c.type};
            const tools::UnlinkedModule module = tools::writeUnlinkedModule(draft);
            VmModule* m = install(1, module);
            ASSERT_EQ(link(m), status::kOk) << vm()->textBuffer;
            const auto target = vmModuleEntryPoint(vm(), m, c.index);
            ASSERT_EQ(target.has_value(), c.found);
            if (!c.found) continue;
            EXPECT_EQ(target->module, m);
            EXPECT_EQ(target->codeOffset, module.methods.at("Counter.bump"));
        }
}

TEST_F(ModuleLinker, StaticCallsIntoAnImportAndVirtualCallsBindAndRun) {
    const tools::UnlinkedModule counter = tools::writeUnlinkedModule(test::counterModule(78));
    const tools::UnlinkedModule caller = tools::writeUnlinkedModule(test::callerModule());
    install(1, counter);
    VmModule* m = install(2, caller, {1});
    ASSERT_EQ(link(m), status::kOk) << vm()->textBuffer;
    EXPECT_EQ(host().output, "VM:LINK runtime\nVM:LINK counter\nVM:LINK caller\n");

    // Both sites share the one entry: slot 1, class 0, bump's code offset;
    // Counter has no initialiser, so the calls take the form without the check.
    const std::uint16_t bumpAt = counter.methods.at("Counter.bump");
    for (const char* name : {"Caller.call", "Caller.again"}) {
        const std::uint8_t* site = m->codeBase + caller.methods.at(name) + 3;
        EXPECT_EQ(std::vector<std::uint8_t>(site, site + 5),
                  (std::vector<std::uint8_t>{220, 1, 0, static_cast<std::uint8_t>(bumpAt & 0xFF),
                                             static_cast<std::uint8_t>(bumpAt >> 8)}))
            << name;
    }

    const ObjectRef c = vmAllocObject(nullptr, vm(), vmMakeClassRef(1, 0), false);
    ASSERT_NE(c, 0u);
    VmPin pin(vm(), c);
    for (const auto& [name, by, expected] : {std::tuple{"Caller.call", 5u, 5u}, std::tuple{"Caller.again", 37u, 42u}}) {
        std::uint64_t result = 0;
        EXPECT_EQ(program->callAt(m->moduleIndex, caller.methods.at(name), {c, by}, &result), status::kThreadFinished);
        EXPECT_EQ(static_cast<std::uint32_t>(result), expected) << name;  // a word result
    }

    // The virtual call takes value's slot, 0, and runs it on a Caller once
    // the class's table is in the virtual-table cache, as start-up puts it.
    EXPECT_EQ(rdU16(m->codeBase + caller.methods.at("Caller.viaVirtual") + 3), 0u);
    vm()->vtableCache[classIds.at({2, 0})] = vmModuleVtable(m, 0);
    const ObjectRef self = vmAllocObject(nullptr, vm(), vmMakeClassRef(2, 0), false);
    ASSERT_NE(self, 0u);
    VmPin pinSelf(vm(), self);
    std::uint64_t result = 0;
    EXPECT_EQ(program->callAt(m->moduleIndex, caller.methods.at("Caller.viaVirtual"), {self}, &result),
              status::kThreadFinished);
    EXPECT_EQ(static_cast<std::uint32_t>(result), 7u);
}

// An interface call across modules: the importer's reference names the
// interface of the library, the link check finds the method there, and the
// call runs the implementing class's method; the cache slot then holds the
// slot and class the call took.
TEST_F(ModuleLinker, InterfaceCallsIntoAnImportBindAndRun) {
    const tools::UnlinkedModule tasks = tools::writeUnlinkedModule(test::tasksModule());
    const tools::UnlinkedModule runner = tools::writeUnlinkedModule(test::runnerModule());
    VmModule* lib = install(1, tasks);
    VmModule* m = install(2, runner, {1});
    ASSERT_EQ(link(m), status::kOk) << vm()->textBuffer;
    EXPECT_EQ(host().output, "VM:LINK runtime\nVM:LINK tasks\nVM:LINK runner\n");

    vm()->vtableCache[classIds.at({1, 1})] = vmModuleVtable(lib, 1);
    const ObjectRef job = vmAllocObject(nullptr, vm(), vmMakeClassRef(1, 1), false);
    ASSERT_NE(job, 0u);
    VmPin pin(vm(), job);
    for (int call = 0; call < 2; ++call) {  // the second call takes the cached slot
        std::uint64_t result = 0;
        EXPECT_EQ(program->callAt(m->moduleIndex, runner.methods.at("Runner.start"), {job}, &result),
                  status::kThreadFinished);
        EXPECT_EQ(static_cast<std::uint32_t>(result), 9u) << call;
    }
    ASSERT_GE(m->callCacheBytes, 4u);
    EXPECT_EQ(rdU16(m->callCache + 2), classIds.at({1, 1}));

    // A null receiver is refused before any lookup.
    std::uint64_t result = 0;
    EXPECT_EQ(program->callAt(m->moduleIndex, runner.methods.at("Runner.start"), {0}, &result), status::kNullPointer);
}

TEST_F(ModuleLinker, FarStaticFieldAccessesTakeTheDeclaringClassAndStaticSlotInBothTableForms) {
    for (bool listed : {false, true}) {
        SCOPED_TRACE(listed ? "listed" : "scanned");
        SetUp();
        install(1, tools::writeUnlinkedModule(test::counterModule(78)));
        const tools::UnlinkedModule caller =
            tools::writeUnlinkedModule(test::callerModule("bump", 0, "value", false, listed));
        VmModule* m = install(2, caller, {1});
        ASSERT_EQ(link(m), status::kOk) << vm()->textBuffer;
        const std::uint8_t* site = m->codeBase + caller.methods.at("Caller.readTotal") + 1;
        EXPECT_EQ(std::vector<std::uint8_t>(site, site + 5), (std::vector<std::uint8_t>{110, 0, 0, 0, 0}));
    }
}

// Module-slot operands of compiled code name import slots: the code pass
// keeps a far string constant's slot 1 (counter), 2 (runtime), 0 (the
// module itself) and 255 (left for binding); a slot beyond the imports
// fails the link without a detail. The far form is not one the verifier
// accepts (1885), so a kept slot is seen behind the verification's failure.
TEST_F(ModuleLinker, ModuleSlotOperandsOfCompiledCodeMustNameAnImport) {
    constexpr std::uint8_t kPushStringFar = 41, kPop = 205, kReturnVoid = 31;
    const struct {
        std::uint8_t slot;
        bool kept;
    } cases[] = {{0, true}, {1, true}, {2, true}, {255, true}, {3, false}, {7, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.slot));
        SetUp();
        install(1, tools::writeUnlinkedModule(test::counterModule(78)));
        tools::UnlinkedModuleSpec draft = test::callerModule();
        draft.classes[0].methods.push_back(test::method("far", {0}, {0},
                                                       tools::methodflag::kStatic | tools::methodflag::kPublic,
                                                       tools::MethodList::kStatic,
                                                       {14, kPushStringFar, c.slot, 0, 0, kPop, kReturnVoid}));
        const tools::UnlinkedModule caller = tools::writeUnlinkedModule(draft);
        VmModule* m = install(2, caller, {1});
        ASSERT_EQ(link(m), kLinkFailed) << vm()->textBuffer;
        if (!c.kept) {
            EXPECT_STREQ(vm()->textBuffer, "");
            continue;
        }
        EXPECT_EQ(std::string(vm()->textBuffer),
                  "Module 'caller' has verification error 1885 at offset " +
                      std::string(vmHexText(caller.methods.at("Caller.far") + 1u, 4)));
        EXPECT_EQ(m->codeBase[caller.methods.at("Caller.far") + 2], c.slot);
    }
}

// Far static-field accesses of a layout-0 module are patched through its
// listed static-field table, and read the static's initial value.
TEST_F(ModuleLinker, ALayoutZeroModuleReadsItsStaticThroughTheListedTable) {
    constexpr std::uint8_t kGetStaticFar = 110, kReturnWord = 24;
    tools::UnlinkedModuleSpec s;
    s.codFileVersion = 74;
    s.name = "holder";
    s.version = "1";
    const ByteList intType = encodeTypeList({{5}});
    tools::ClassSpec holder;
    holder.package = "app";
    holder.name = "Holder";
    holder.statics = {{"total", intType, 0}};
    holder.methods = {test::method("readTotal", {0}, intType, tools::methodflag::kStatic | tools::methodflag::kPublic,
                                   tools::MethodList::kStatic, {14, kGetStaticFar, 255, 255, 0xFF, 0xFF, kReturnWord})};
    s.classes = {holder};
    s.staticSlots = 3;
    s.staticValues = {{0, 9}};
    s.classRefs = {{0, "app", "Holder", 0, 0}};
    test::extendObject(s);
    const auto at = static_cast<std::uint16_t>(tools::writeUnlinkedModule(s).methods.at("Holder.readTotal") + 2);
    s.fixup(Fixups::kStaticField) = {{0, "total", intType, 0, 0, {at}}};
    const tools::UnlinkedModule module = tools::writeUnlinkedModule(s);
    VmModule* m = install(1, module);
    ASSERT_EQ(link(m), status::kOk) << vm()->textBuffer;
    const std::uint8_t* site = m->codeBase + at - 1;
    EXPECT_EQ(std::vector<std::uint8_t>(site, site + 5), (std::vector<std::uint8_t>{kGetStaticFar, 0, 0, 0, 0}));
    std::uint64_t result = 0;
    EXPECT_EQ(program->callAt(1, module.methods.at("Holder.readTotal"), {}, &result), status::kThreadFinished);
    EXPECT_EQ(static_cast<std::uint32_t>(result), 9u);
}

// Far calls of a layout-0 module are patched through its listed
// static-method table with the link-table slot and the code offset, and run:
// Forward.call(Root r, int a, int b) calls the final r.second(a, b) of its
// import directly. A layout-0 type list names the import's class through a
// data site of the class-reference table.
TEST_F(ModuleLinker, ALayoutZeroModuleCallsAcrossModulesThroughTheListedTable) {
    constexpr std::uint8_t kDirectFar = 4, kLoadRef0 = 63, kLoadWord1 = 56, kLoadWord2 = 57, kReturnWord = 24;
    const ByteList intType = encodeTypeList({{5}});
    tools::UnlinkedModuleSpec base = test::baseModule(74);
    base.classes[0].methods.push_back(test::method("second", encodeTypeList({{7, 0, 0, 0}, {5, 1}}), intType,
                                                   tools::methodflag::kPublic | tools::methodflag::kFinal,
                                                   tools::MethodList::kInstance, {14, kLoadWord2, kReturnWord}, 3));
    const tools::UnlinkedModule library = tools::writeUnlinkedModule(base);
    install(1, library);
    tools::UnlinkedModuleSpec s;
    s.codFileVersion = 74;
    s.name = "forwarder";
    s.version = "1";
    s.imports = {{"base", "2.1", 0xCAFE0001}};
    // Root's entry is left for the data site: 255, 255 in the file.
    const ByteList signature = encodeTypeList({{7, 0, 255, 255}, {5, 1}});
    tools::ClassSpec cls;
    cls.package = "use";
    cls.name = "Forward";
    cls.flags = 1;
    cls.methods = {test::method("call", signature, intType, tools::methodflag::kStatic | tools::methodflag::kPublic,
                                tools::MethodList::kStatic,
                                {14, kLoadRef0, kLoadWord1, kLoadWord2, kDirectFar, 255, 0xFF, 0xFF, 3, kReturnWord}, 3)};
    s.classes = {cls};
    s.classRefs = {{1, "lang", "Root"}};
    test::extendObject(s);
    const auto at = static_cast<std::uint16_t>(tools::writeUnlinkedModule(s).methods.at("Forward.call") + 5);
    s.fixup(Fixups::kStaticMethod) = {{0, "second", signature, 0, 0, {at}}};
    const tools::UnlinkedModule draft = tools::writeUnlinkedModule(s);
    std::vector<std::uint16_t> dataSites;
    for (auto found = draft.data.begin();
         (found = std::search(found, draft.data.end(), signature.begin(), signature.end())) != draft.data.end(); ++found)
        dataSites.push_back(static_cast<std::uint16_t>((found - draft.data.begin()) + 1));
    ASSERT_FALSE(dataSites.empty());
    s.fixup(Fixups::kClassForData) = {{0, "", {}, 0, 0, dataSites}};
    const tools::UnlinkedModule forwarder = tools::writeUnlinkedModule(s);
    VmModule* m = install(2, forwarder, {1});
    ASSERT_EQ(link(m), status::kOk) << vm()->textBuffer;
    const std::uint16_t second = library.methods.at("Root.second");
    const std::uint8_t* site = m->codeBase + at - 1;
    EXPECT_EQ(std::vector<std::uint8_t>(site, site + 5),
              (std::vector<std::uint8_t>{kDirectFar, 1, static_cast<std::uint8_t>(second & 0xFF),
                                         static_cast<std::uint8_t>(second >> 8), 3}));
    const ObjectRef root = vmAllocObject(nullptr, vm(), vmMakeClassRef(1, 0), false);
    ASSERT_NE(root, 0u);
    VmPin pin(vm(), root);
    std::uint64_t result = 0;
    EXPECT_EQ(program->callAt(2, forwarder.methods.at("Forward.call"), {root, 3, 42}, &result), status::kThreadFinished);
    EXPECT_EQ(static_cast<std::uint32_t>(result), 42u);
}

// Class operands of compiled code that name a class of a plain import
// {import slot, class-reference index} bind through the class-reference
// list: the caller's cast to app.Counter names the counter module's class
// and lets a Counter through. Distinct operands beyond the list's entries
// fail the link.
TEST_F(ModuleLinker, ClassOperandsOfAnImportBindThroughTheClassReferenceList) {
    constexpr std::uint8_t kLoadRef0 = 63, kCheckCastRef = 194, kInstanceOfRef = 192, kReturnRef = 27;
    const struct {
        const char* what;
        tools::ByteList code;
        std::size_t entries;
        VmStatus status;
    } cases[] = {
        {"one operand, one entry", {14, kLoadRef0, kCheckCastRef, 1, 0, kReturnRef}, 1, status::kOk},
        {"the same operand twice",
         {14, kLoadRef0, kCheckCastRef, 1, 0, kCheckCastRef, 1, 0, kReturnRef}, 1, status::kOk},
        {"a list not used to its capacity", {14, kLoadRef0, kCheckCastRef, 1, 0, kReturnRef}, 2, status::kOk},
        {"a second operand overflows",
         {14, kLoadRef0, kCheckCastRef, 1, 0, kInstanceOfRef, 1, 1, kReturnRef}, 1, kLinkFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        install(1, tools::writeUnlinkedModule(test::counterModule(78)));
        tools::UnlinkedModuleSpec draft = test::callerModule();
        const tools::ByteList counterType = encodeTypeList({{7, 0, 1, 0}});
        draft.classes[0].methods.push_back(test::method("pass", counterType, counterType,
                                                       tools::methodflag::kStatic | tools::methodflag::kPublic,
                                                       tools::MethodList::kStatic, c.code, 2));
        draft.fixup(Fixups::kClassForCode).clear();
        for (std::size_t i = 0; i < c.entries; ++i) draft.fixup(Fixups::kClassForCode).push_back({0, "", {}, 0, 0, {}});
        const tools::UnlinkedModule caller = tools::writeUnlinkedModule(draft);
        VmModule* m = install(2, caller, {1});
        ASSERT_EQ(link(m), c.status) << vm()->textBuffer;
        if (c.status != status::kOk) continue;
        const std::uint32_t pass = caller.methods.at("Caller.pass");
        EXPECT_EQ(m->codeBase[pass + 3], 1u);  // the counter module's slot
        EXPECT_EQ(m->codeBase[pass + 4], 0u);  // app.Counter, its class 0
        const ObjectRef counter = vmAllocObject(nullptr, vm(), vmMakeClassRef(1, 0), false);
        ASSERT_NE(counter, 0u);
        VmPin pin(vm(), counter);
        std::uint64_t result = 0;
        ASSERT_EQ(program->callAt(2, pass, {counter}, &result), status::kThreadFinished);
        EXPECT_EQ(static_cast<ObjectRef>(result), counter);
    }
}

// A listed method table patches its sites {slot, class, u16} with the class
// in which the method was found and its code offset; the call then runs.
TEST_F(ModuleLinker, AListedMethodTablePatchesItsCallSites) {
    constexpr std::uint8_t kLoadRef0 = 63, kLoadWord1 = 56, kStaticInitFar = 8, kReturnWord = 24;
    // The call checks Counter's initialisation, whose state lies in its two static words.
    tools::UnlinkedModuleSpec counterDraft = test::counterModule(78);
    counterDraft.staticSlots = 2;
    const tools::UnlinkedModule counter = tools::writeUnlinkedModule(counterDraft);
    install(1, counter);
    tools::UnlinkedModuleSpec draft = test::callerModule();
    const ByteList parameters = encodeTypeList({{7, 0, 1, 0}, {5}});
    draft.classes[0].methods.push_back(test::method(
        "listed", parameters, encodeTypeList({{5}}), tools::methodflag::kStatic | tools::methodflag::kPublic,
        tools::MethodList::kStatic, {14, kLoadRef0, kLoadWord1, kStaticInitFar, 255, 255, 0xFF, 0xFF, kReturnWord}, 2));
    draft.listMethodFixups = true;
    const auto at = static_cast<std::uint16_t>(tools::writeUnlinkedModule(draft).methods.at("Caller.listed") + 4);
    draft.fixup(Fixups::kMethod) = {{0, "bump", parameters, 0, 0, {at}}};
    const tools::UnlinkedModule caller = tools::writeUnlinkedModule(draft);
    VmModule* m = install(2, caller, {1});
    ASSERT_EQ(link(m), status::kOk) << vm()->textBuffer;
    const std::uint16_t bump = counter.methods.at("Counter.bump");
    const std::uint8_t* site = m->codeBase + at;
    EXPECT_EQ(std::vector<std::uint8_t>(site, site + 4),
              (std::vector<std::uint8_t>{1, 0, static_cast<std::uint8_t>(bump & 0xFF), static_cast<std::uint8_t>(bump >> 8)}));
    const ObjectRef c = vmAllocObject(nullptr, vm(), vmMakeClassRef(1, 0), false);
    ASSERT_NE(c, 0u);
    VmPin pin(vm(), c);
    std::uint64_t result = 0;
    EXPECT_EQ(program->callAt(2, caller.methods.at("Caller.listed"), {c, 6}, &result), status::kThreadFinished);
    EXPECT_EQ(static_cast<std::uint32_t>(result), 6u);
}

std::vector<std::uint8_t> packedText(const std::string& text);

// Methods resolve by name and signature up the class chain: instance
// methods (virtual, then the others) before static ones, the receiver
// compared in the class named and skipped in its superclasses.
TEST_F(ModuleLinker, MethodsResolveAmongInstanceAndStaticMethodsUpTheChain) {
    const ByteList intType = encodeTypeList({{5}});
    const ByteList onBase = encodeTypeList({{7, 0, 0, 0}}), onSub = encodeTypeList({{7, 0, 0, 1}});
    tools::UnlinkedModuleSpec spec;
    spec.codFileVersion = 78;
    spec.name = "chain";
    spec.version = "1";
    tools::ClassSpec base;
    base.package = "app";
    base.name = "Base";
    base.methods = {
        test::method("size", onBase, intType, tools::methodflag::kPublic, tools::MethodList::kVirtual, {14, 36, 3, 24}),
        test::method("hidden", onBase, intType, tools::methodflag::kPrivate, tools::MethodList::kInstance, {14, 36, 4, 24}),
        test::method("make", {0}, intType, tools::methodflag::kStatic | tools::methodflag::kPublic,
                     tools::MethodList::kStatic, {14, 36, 5, 24}, 0),
    };
    tools::ClassSpec sub;
    sub.package = "app";
    sub.name = "Sub";
    sub.superSlot = 0;
    sub.superClass = 0;
    spec.classes = {base, sub};
    spec.classRefs = {{0, "app", "Base", 0, 0}, {0, "app", "Sub", 0, 1}};
    test::extendObject(spec);
    const tools::UnlinkedModule module = tools::writeUnlinkedModule(spec);
    VmModule* m = install(1, module);
    ASSERT_EQ(link(m), status::kOk) << vm()->textBuffer;

    struct Case {
        const char* what;
        std::uint32_t classIndex;
        std::string name;
        ByteList signature;
        const char* found;  // "Class.method", or none
    } cases[] = {
        {"a virtual method of the class", 0, "size", onBase, "Base.size"},
        {"another instance method", 0, "hidden", onBase, "Base.hidden"},
        {"a static method", 0, "make", {0}, "Base.make"},
        {"from the subclass, its own receiver", 1, "size", onSub, "Base.size"},
        {"from the subclass, the superclass receiver", 1, "size", onBase, "Base.size"},
        {"the receiver of another class in the class named", 0, "size", onSub, nullptr},
        {"another signature", 0, "size", encodeTypeList({{7, 0, 0, 0}, {5}}), nullptr},
        {"a name no class has", 1, "absent", onSub, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> name = packedText(c.name);
        name.pop_back();
        const auto target = vmResolveMethodInHierarchy(
            vm(), m, vmMakeClassRef(1, c.classIndex),
            std::string_view(reinterpret_cast<const char*>(name.data()), name.size()), c.signature);
        ASSERT_EQ(target.has_value(), c.found != nullptr);
        if (!c.found) continue;
        EXPECT_EQ(target->codeOffset, module.methods.at(c.found));
        EXPECT_EQ(target->classIndex, 0u);  // found in Base
    }
}

// A process's statics start with the module's initial values: plain values
// before the marker entry, string constants after it; slots without an
// initial value start at 0.
TEST_F(ModuleLinker, StaticsStartWithTheirInitialValuesAndStringConstants) {
    {
        install(1, tools::writeUnlinkedModule(test::counterModule(78)));
        tools::UnlinkedModuleSpec draft = test::callerModule();
        draft.staticSlots = 6;
        draft.classes[0].statics.push_back({"mask", encodeTypeList({{5}}), 1});
        draft.classes[0].statics.push_back({"name", encodeTypeList({test::runtimeClass(draft, "String")}), 2});
        draft.staticValues = {{0, 42}, {1, 0xDEADBEEF}};
        draft.staticStrings = {{2, "caller"}};
        // Interned strings hang in nodes of the runtime's node class.
        tools::ClassSpec node;
        node.name = "InternNode";
        node.flags = 1;
        const tools::TypeEntry object = test::runtimeClass(draft, "Object");
        node.superSlot = object.slot;
        node.superClass = object.classIndex;
        node.fields = {{"string", encodeTypeList({{5}})}, {"next", encodeTypeList({{5}})}};
        draft.classes.push_back(node);
        const tools::UnlinkedModule caller = tools::writeUnlinkedModule(draft);
        VmModule* m = install(2, caller, {1});
        ASSERT_EQ(link(m), status::kOk) << vm()->textBuffer;
        vmSetWellKnownClass(vm(), WellKnownClass::kInternNode, vmMakeClassRef(2, 1));
        std::uint64_t result = 0;
        EXPECT_EQ(program->callAt(2, caller.methods.at("Caller.readTotal"), {}, &result), status::kThreadFinished);
        EXPECT_EQ(static_cast<std::uint32_t>(result), 42u);

        const ObjectRef statics = m->statics[0];
        ASSERT_NE(statics, 0u);
        ASSERT_EQ(vmRefArrayLength(vm(), statics), 6u + 2 * 2);  // and two words of each class's own
        auto slot = [&](std::uint32_t i) { return rdU32(vmArrayElementPtr(vm(), statics, 4 * i)); };
        EXPECT_EQ(slot(1), 0xDEADBEEFu);
        EXPECT_EQ(slot(3), 0u);
        const ObjectRef name = slot(2);
        ASSERT_TRUE(vmObjectIsString(vmRefToHeader(vm(), name)));
        std::string text;
        for (std::uint32_t i = 0; i < vmStringLength(vm(), name); ++i)
            text.push_back(static_cast<char>(vmStringElement(vm(), name, i)));
        EXPECT_EQ(text, "caller");
    }
}

TEST_F(ModuleLinker, TheLibraryModuleLinksOverItsImport) {
    const tools::UnlinkedModuleSpec spec = test::libraryModule(78);
    struct Case {
        const char* what;
        tools::UnlinkedModuleSpec base;
        VmStatus status;
        std::string detail;
    } cases[] = {
        {"an import with every member", test::baseWithMax(), status::kOk, ""},
        {"an import without the static method", test::baseModule(), kLinkFailed, "Symbol 'Root.max' not found."},
    };
    // A native table without rows: Circle.hash stays unbound.
    const NativeRow noRows[] = {{nullptr, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        vm()->nativeTable = noRows;
        install(1, tools::writeUnlinkedModule(c.base));
        const tools::UnlinkedModule library = tools::writeUnlinkedModule(spec);
        VmModule* m = install(2, library, {1});
        EXPECT_EQ(link(m), c.status) << host().output;
        if (c.status == status::kOk) {
            EXPECT_EQ(rdU16(m->codeBase + library.methods.at("Circle.hash") + 2), 0xFFFFu);
        }
        EXPECT_EQ(std::string(vm()->textBuffer), c.detail);
        EXPECT_NE(host().output.find("VM:LINK shapes\n"), std::string::npos) << host().output;
    }
}

// The test program's own native table (the fixture's default) is scanned
// when a native links: each row's name record is read within its bytes, and
// none binds Circle.hash.
TEST_F(ModuleLinker, TestSupportNativeRowsAreReadWithinTheirRecords) {
    ASSERT_EQ(vm()->nativeTable, host().nativeRows);
    install(1, tools::writeUnlinkedModule(test::baseWithMax()));
    const tools::UnlinkedModule library = tools::writeUnlinkedModule(test::libraryModule(78));
    VmModule* m = install(2, library, {1});
    ASSERT_EQ(link(m), status::kOk) << vm()->textBuffer;
    EXPECT_EQ(rdU16(m->codeBase + library.methods.at("Circle.hash") + 2), 0xFFFFu);
}

TEST_F(ModuleLinker, TheListRecordHoldsTheLinkTableEntriesBeyondTheFixedSlots) {
    VmModule* c = installCounterOverBase(78);
    ASSERT_EQ(link(c), status::kOk) << vm()->textBuffer;
    EXPECT_EQ(storedFixup(c, 16), 0u);  // only the fixed slots: no list record

    const auto listed = [&](std::vector<std::uint16_t> slots) {
        c->slotIndexes = slotCopies.emplace_back(std::move(slots)).data();
        c->slotCount = c->slotCapacity = static_cast<std::uint16_t>(slotCopies.back().size());
        EXPECT_EQ(vmWriteListRecord(vm(), c, false), status::kOk);
        const std::uint32_t handle = storedFixup(c, 16);
        const std::uint8_t* r = host().record(handle);
        std::vector<std::uint16_t> entries;
        if (!r) return std::make_pair(handle, entries);
        EXPECT_EQ(rdU32(r), kListRecordTag);
        EXPECT_EQ(rdU16(r + 4), static_cast<std::uint16_t>(c->codeRecordHandle));
        for (std::uint32_t i = 0; i < rdU16(r + 6); ++i) entries.push_back(rdU16(r + 8 + 2 * i));
        return std::make_pair(handle, entries);
    };
    // The fixed slots: counter, base and the runtime module.
    const std::uint16_t runtime = test::kRuntimeIndex;
    const auto [first, entries] = listed({2, 1, runtime, 7, 9});
    ASSERT_NE(first, 0u);
    EXPECT_EQ(entries, (std::vector<std::uint16_t>{7, 9}));
    EXPECT_EQ(host().recordSizes[first], 12u);  // 2n + 8, a multiple of 4
    EXPECT_EQ(listed({2, 1, runtime, 7, 9}), std::make_pair(first, entries));  // unchanged
    EXPECT_EQ(listed({2, 1, runtime, 8}), std::make_pair(first, std::vector<std::uint16_t>{8}));  // replaced in place
    EXPECT_EQ(listed({2, 1, runtime}), std::make_pair(first, std::vector<std::uint16_t>{8}));  // none beyond: kept
}

// In layout 0 a class of an import named from the data section (here the
// type of a static) is a table-28 site: 255, 255 in the file, the class
// reference's LocalClassRef once linked, and 255, 255 again in the unlinked
// image.
TEST_F(ModuleLinker, ALayoutZeroDataSiteTakesItsClassReference) {
    tools::UnlinkedModuleSpec spec = test::libraryModule(74);
    const ByteList rootType = encodeTypeList({{7, 0, 255, 255}});
    spec.classes[1].statics.push_back({"origin", rootType, 2});
    const tools::UnlinkedModule draft = tools::writeUnlinkedModule(spec);
    const auto found = std::search(draft.data.begin(), draft.data.end(), rootType.begin(), rootType.end());
    ASSERT_NE(found, draft.data.end());
    const auto site = static_cast<std::uint16_t>((found - draft.data.begin()) + (rootType.size() - 2));
    ASSERT_EQ(draft.data[site], 255u);
    spec.fixup(Fixups::kClassForData) = {{0, "", {}, 0, 0, {site}}};  // lang.Root, class reference 0

    const NativeRow noRows[] = {{nullptr, nullptr}};
    vm()->nativeTable = noRows;
    install(1, tools::writeUnlinkedModule(test::baseWithMax()));
    const tools::UnlinkedModule library = tools::writeUnlinkedModule(spec);
    ASSERT_EQ(library.data[site], 255u);
    VmModule* m = install(2, library, {1});
    ASSERT_EQ(link(m), status::kOk) << vm()->textBuffer;
    const std::span<const std::uint8_t> linked = vmModuleDataBytes(vm(), m);
    EXPECT_EQ(linked[site], 1u);  // the import's slot
    EXPECT_EQ(linked[site + 1], 0u);  // Root, its class 0
    const auto image = vmUnlinkedDataImage(vm(), m);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(ByteList(image->begin() + 8, image->end()), library.data);
    std::uint32_t stage = 0;
    EXPECT_EQ(vmRelinkCheck(vm(), m, &stage), status::kOk) << stage;
}

// Each link pass adds its time to a counter of its own, and the relink
// check as a whole to counter 0; the check runs no pass of the link.
TEST_F(ModuleLinker, LinkPassesAndTheRelinkCheckKeepTheirTimeCounters) {
    VmModule* c = installCounterOverBase(78);
    host().ticksPerRead = 1;
    const auto counting = [&] {
        std::vector<std::uint32_t> grew;
        for (std::uint32_t i = 0; i < kTimeCounters; ++i)
            if (vm()->timeCounters[i] != 0) grew.push_back(i);
        std::fill(std::begin(vm()->timeCounters), std::end(vm()->timeCounters), 0u);
        return grew;
    };
    ASSERT_EQ(link(c), status::kOk) << vm()->textBuffer;
    EXPECT_EQ(counting(), (std::vector<std::uint32_t>{3, 4, 5, 6, 7, 8}));
    std::uint32_t stage = 0;
    ASSERT_EQ(vmRelinkCheck(vm(), c, &stage), status::kOk) << stage;
    EXPECT_EQ(counting(), (std::vector<std::uint32_t>{0}));
}

// A later start makes the module again with only its fixed slots; current
// fixups bring back the entries of its list record, and entries that do not
// fit its table make it relink.
TEST_F(ModuleLinker, ARestartRestoresTheListedLinkTableEntries) {
    struct Case {
        const char* what;
        std::uint16_t capacity;
        std::size_t linkLines;
        std::vector<std::uint16_t> slots;
    } cases[] = {
        {"the entries fit", 255, 0, {2, 1, test::kRuntimeIndex, 7, 9}},
        {"no room for them", 4, 1, {2, 1, test::kRuntimeIndex}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        VmModule* m = installCounterOverBase(78);
        ASSERT_EQ(link(m), status::kOk) << vm()->textBuffer;
        m->slotIndexes = slotCopies.emplace_back(std::vector<std::uint16_t>{2, 1, test::kRuntimeIndex, 7, 9}).data();
        m->slotCount = m->slotCapacity = 5;
        ASSERT_EQ(vmWriteListRecord(vm(), m, false), status::kOk);

        restart(4);
        m = vmModuleTableGet(vm(), 2);
        std::vector<std::uint16_t>& table = slotCopies.emplace_back(255, static_cast<std::uint16_t>(kRemovedModule));
        table[0] = 2;
        table[1] = 1;
        table[2] = test::kRuntimeIndex;
        m->slotIndexes = table.data();
        m->slotCount = 3;
        m->slotCapacity = c.capacity;
        ASSERT_EQ(link(m), status::kOk) << vm()->textBuffer;
        EXPECT_EQ(linkLines(), c.linkLines);
        EXPECT_EQ(std::vector<std::uint16_t>(m->slotIndexes, m->slotIndexes + m->slotCount), c.slots);
    }
}

TEST_F(ModuleLinker, CallsThatCannotBindFailTheLinkWithTheirDetail) {
    struct Case {
        const char* what;
        tools::UnlinkedModuleSpec caller;
        std::string detail;
    } cases[] = {
        {"a method the import lacks", test::callerModule("nothing"), "Symbol 'Counter.nothing' not found."},
        {"more distinct calls than the table lists", test::callerModule("bump", 1), ""},
        {"a virtual method the class lacks", test::callerModule("bump", 0, "nothing"),
         "Symbol 'Caller.nothing' not found."},
        {"a virtual call to an interface", test::callerModule("bump", 0, "value", true),
         "Symbol 'Caller.value' not found. For virtual invocation."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        install(1, tools::writeUnlinkedModule(test::counterModule(78)));
        VmModule* m = install(2, tools::writeUnlinkedModule(c.caller), {1});
        EXPECT_EQ(link(m), kLinkFailed);
        EXPECT_EQ(std::string(vm()->textBuffer), c.detail);
        EXPECT_NE(host().output.find("Linker error: 'VerifyError' for caller\n"), std::string::npos) << host().output;
    }
}

std::vector<std::uint8_t> packedText(const std::string& text) {
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    bytes.resize(vmPackName(bytes.data(), static_cast<std::uint32_t>(bytes.size())));
    bytes.push_back(0);
    return bytes;
}

// A name record: package, class and method, then the text signature.
std::vector<std::uint8_t> nameRecord(const std::string& package, const std::string& cls, const std::string& method,
                                     const std::vector<std::uint8_t>& signature) {
    std::vector<std::uint8_t> record;
    for (const std::string& s : {package, cls, method}) {
        const auto p = s.empty() ? std::vector<std::uint8_t>{0} : packedText(s);
        record.insert(record.end(), p.begin(), p.end());
    }
    record.insert(record.end(), signature.begin(), signature.end());
    return record;
}

// The text signature (app.Counter, then these type codes).
std::vector<std::uint8_t> counterSignature(const std::vector<std::uint8_t>& more) {
    std::vector<std::uint8_t> text = {7};
    for (const char* name : {"app", "Counter"}) {
        const auto p = packedText(name);
        text.insert(text.end(), p.begin(), p.end());
    }
    text.insert(text.end(), more.begin(), more.end());
    text.push_back(0);
    return text;
}

VmStatus answerNinetyNine(VmThread* t) {
    t->sp[0] = 99;
    return status::kOk;
}
VmStatus answerNothing(VmThread*) { return status::kOk; }

// counter with the static native int peek(Counter c).
tools::UnlinkedModuleSpec counterWithNative(std::uint16_t version) {
    tools::UnlinkedModuleSpec s = test::counterModule(version);
    tools::MethodSpec peek = test::method("peek", encodeTypeList({{7, 0, 0, 0}}), encodeTypeList({{5}}),
                                          tools::methodflag::kStatic | tools::methodflag::kPublic,
                                          tools::MethodList::kStatic, {});
    peek.nativeOpcode = 9;
    peek.nativeCells = 1;
    s.classes[0].methods.push_back(peek);
    return s;
}

TEST_F(ModuleLinker, NativeMethodsBindToTheFirstMatchingRowAndRunThroughIt) {
    const std::vector<std::uint8_t> counterType = counterSignature({}), withInt = counterSignature({5});
    const std::vector<std::vector<std::uint8_t>> records = {
        nameRecord("app", "Other", "peek", counterType),  // another class
        nameRecord("", "Counter", "peek", withInt),        // another signature
        nameRecord("", "", "peek", counterType),           // package and class of the rows before
    };
    const NativeRow rows[] = {{records[0].data(), answerNothing},
                              {records[1].data(), answerNothing},
                              {records[2].data(), answerNinetyNine},
                              {nullptr, nullptr}};
    for (std::uint16_t version : {78, 74}) {
        SCOPED_TRACE(version);
        SetUp();
        vm()->nativeTable = rows;
        const tools::UnlinkedModule module = tools::writeUnlinkedModule(counterWithNative(version));
        VmModule* m = install(1, module);
        ASSERT_EQ(link(m), status::kOk) << vm()->textBuffer;
        const std::uint32_t peek = module.methods.at("Counter.peek");
        EXPECT_EQ(m->codeBase[peek + 2], 2u);
        EXPECT_EQ(m->codeBase[peek + 3], 0u);
        const ObjectRef c = vmAllocObject(nullptr, vm(), vmMakeClassRef(1, 0), false);
        VmPin pin(vm(), c);
        std::uint64_t result = 0;
        EXPECT_EQ(program->callAt(1, peek, {c}, &result), status::kThreadFinished);
        EXPECT_EQ(static_cast<std::uint32_t>(result), 99u);
        EXPECT_EQ(bump(m, module, c, 3), 3u);  // the field fixups hold with the native beside them
    }
}

// The row number goes into the stub low byte first; a method that matches
// no row stays unbound, and the link still succeeds.
TEST_F(ModuleLinker, RowNumbersAreWrittenLittleEndianAndUnmatchedNativesStayUnbound) {
    const std::vector<std::uint8_t> counterType = counterSignature({});
    const std::vector<std::uint8_t> record = nameRecord("app", "Counter", "peek", counterType);
    const std::vector<std::uint8_t> other = nameRecord("app", "Counter", "poke", counterType);
    for (const auto& [name, bytes] : {std::pair{&record, std::array<std::uint8_t, 2>{0x56, 0x04}},
                                      std::pair{&other, std::array<std::uint8_t, 2>{0xFF, 0xFF}}}) {
        SetUp();
        std::vector<NativeRow> rows(1112, NativeRow{nullptr, answerNothing});
        rows[1110].name = name->data();
        rows[1111].function = nullptr;
        vm()->nativeTable = rows.data();
        const tools::UnlinkedModule module = tools::writeUnlinkedModule(counterWithNative(78));
        VmModule* m = install(1, module);
        ASSERT_EQ(link(m), status::kOk) << vm()->textBuffer;
        const std::uint32_t peek = module.methods.at("Counter.peek");
        EXPECT_EQ(m->codeBase[peek + 2], bytes[0]);
        EXPECT_EQ(m->codeBase[peek + 3], bytes[1]);
    }
}

TEST_F(ModuleLinker, ARestartFindsTheFixupsCurrentAndARelinkedImportRelinksItsImporters) {
    VmModule* c = installCounterOverBase(78);
    VmModule* b = vmModuleTableGet(vm(), 1);
    const tools::UnlinkedModule& counter = counterOverBase;
    std::uint32_t generation = 0;
    ASSERT_EQ(link(c, &generation), status::kOk) << vm()->textBuffer;
    EXPECT_EQ(host().output, "VM:LINK runtime\nVM:LINK base\nVM:LINK counter\n");  // imports first
    EXPECT_EQ(generation, 3u);  // counter was built in the third generation
    EXPECT_EQ(vm()->linkGeneration, 4u);
    EXPECT_EQ(link(c), status::kOk);  // linked in this generation: nothing to say
    EXPECT_EQ(linkLines(), 3u);
    const std::vector<std::uint8_t> code(vmModuleRecordBytes(c), vmModuleRecordBytes(c) + 44 + counter.code.size());

    restart(4);
    ASSERT_EQ(link(vmModuleTableGet(vm(), 2)), status::kOk) << vm()->textBuffer;
    EXPECT_EQ(linkLines(), 0u);
    EXPECT_EQ(vm()->linkGeneration, 4u);
    EXPECT_TRUE(std::equal(code.begin(), code.end(), vmModuleRecordBytes(vmModuleTableGet(vm(), 2))));

    // Replacing base deletes its fixup records: at the next start it relinks,
    // and counter, built before it, with it.
    restart(4);
    b = vmModuleTableGet(vm(), 1);
    vm()->host->deleteRecord(vm()->host->fixupsDb(), storedFixup(b, 8));
    ASSERT_EQ(link(vmModuleTableGet(vm(), 2)), status::kOk) << host().output;
    EXPECT_EQ(host().output, "VM:LINK base\nVM:LINK counter\n");
    EXPECT_EQ(vm()->linkGeneration, 6u);
}

TEST_F(ModuleLinker, AFlashMoveBetweenLinksChangesNothing) {
    VmModule* c = installCounterOverBase(74);
    ASSERT_EQ(link(c), status::kOk) << vm()->textBuffer;
    for (std::uint32_t h = 1; h < host().nextRecord; ++h)
        if (host().pointTable[h]) host().moveRecord(h);
    vmRebaseFlashPointers(vm());
    restart(4);
    ASSERT_EQ(link(vmModuleTableGet(vm(), 2)), status::kOk) << vm()->textBuffer;
    EXPECT_EQ(linkLines(), 0u);
}

std::uint32_t gMoves = 0;
// Moves every record to new flash (the old bytes overwritten), as the host
// does when it compacts.
void moveAllRecords() {
    FakeHost& h = test::VmProgram::host();
    for (std::uint32_t r = 1; r < h.nextRecord; ++r)
        if (h.pointTable[r]) h.moveRecord(r);
    ++gMoves;
}

TEST_F(ModuleLinker, AFlashMoveBetweenEveryPassChangesNothing) {
    for (std::uint16_t version : {78, 74}) {
        SCOPED_TRACE(version);
        SetUp();
        classIds.clear();
        VmModule* c = installCounterOverBase(version);
        gMoves = 0;
        host().onTicks = moveAllRecords;
        const VmStatus s = link(c);
        host().onTicks = nullptr;
        ASSERT_EQ(s, status::kOk) << vm()->textBuffer;
        EXPECT_GT(gMoves, 20u);  // the passes of three modules, each moved before and after
        vmRebaseFlashPointers(vm());
        std::uint32_t stage = 0;
        EXPECT_EQ(vmRelinkCheck(vm(), c, &stage), status::kOk) << vm()->textBuffer << " at stage " << stage;
        restart(4);
        ASSERT_EQ(link(vmModuleTableGet(vm(), 2)), status::kOk) << vm()->textBuffer;
        EXPECT_EQ(linkLines(), 0u);
    }
}

// Every record a link makes is taken from the pool, built there with
// AND-writes over erased bytes and only then filed; no write ever needs a
// bit set again.
TEST_F(ModuleLinker, EveryRecordIsBuiltInThePoolWithAndWritesBeforeItIsFiled) {
    for (std::uint16_t version : {78, 74}) {
        SCOPED_TRACE(version);
        SetUp();
        VmModule* c = installCounterOverBase(version);
        host().filedRecords.clear();
        ASSERT_EQ(link(c), status::kOk) << vm()->textBuffer;
        EXPECT_FALSE(host().filedRecords.empty());  // fixup records, data and code records
        EXPECT_TRUE(host().writesAfterFiling.empty());
        EXPECT_TRUE(host().bitSettingWrites.empty());
        // A relink after the import's fixups went builds the same way.
        restart(4);
        vm()->host->deleteRecord(vm()->host->fixupsDb(), storedFixup(vmModuleTableGet(vm(), 1), 8));
        host().filedRecords.clear();
        ASSERT_EQ(link(vmModuleTableGet(vm(), 2)), status::kOk) << host().output;
        EXPECT_FALSE(host().filedRecords.empty());
        EXPECT_TRUE(host().writesAfterFiling.empty());
        EXPECT_TRUE(host().bitSettingWrites.empty());
    }
}

FakeHost::BitSettingWrite gLastFault{};
void noteFault(const FakeHost::BitSettingWrite& w) { gLastFault = w; }

// The fake flash keeps the host's AND-write rule: a write can only clear
// bits, and one that would set a bit is a fault of the program under test.
TEST_F(ModuleLinker, TheFakeFlashRefusesToSetABitWithAnAndWrite) {
    const std::uint8_t first[2] = {0x0F, 0xFF};
    const std::uint32_t r = vm()->host->addRecord(2);
    ASSERT_NE(r, 0u);
    vm()->host->andRecord(first, r, 0, 2);
    EXPECT_TRUE(host().bitSettingWrites.empty());
    host().writeFault = noteFault;
    const std::uint8_t second[1] = {0xF3};
    vm()->host->andRecord(second, r, 0, 1);
    ASSERT_EQ(host().bitSettingWrites.size(), 1u);
    EXPECT_EQ(gLastFault.record, r);
    EXPECT_EQ(gLastFault.offset, 0u);
    EXPECT_EQ(gLastFault.had, 0x0Fu);
    EXPECT_EQ(gLastFault.wanted, 0xF3u);
    EXPECT_EQ(host().record(r)[0], 0x03u);  // what flash holds after all
    // Clearing bits, or writing what is there, is no fault.
    const std::uint8_t third[2] = {0x01, 0x7F};
    vm()->host->andRecord(third, r, 0, 2);
    EXPECT_EQ(host().bitSettingWrites.size(), 1u);
    // Without a handler the program ends with the write named.
    host().writeFault = nullptr;
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(vm()->host->andRecord(second, r, 1, 1), "AND-write to record [0-9]+ at offset 1 would set bits");
}

tools::UnlinkedModuleSpec sibling(const std::string& name, std::vector<std::string> set, std::uint32_t timestamp = 0x40000007) {
    tools::UnlinkedModuleSpec s = test::namedClasses(name, {{"app", "C" + name}});
    s.siblings = std::move(set);
    s.timestamp = timestamp;
    return s;
}

TEST_F(ModuleLinker, ANonHeadSiblingLinksTheWholeSetFromItsHead) {
    const std::vector<std::string> set = {"alpha", "beta", "gamma"};
    std::vector<VmModule*> members;
    for (std::uint32_t i = 0; i < 3; ++i)
        members.push_back(install(i + 1, tools::writeUnlinkedModule(sibling(set[i], set)), {}, {1, 2, 3}));
    ASSERT_EQ(link(members[1]), status::kOk) << vm()->textBuffer;
    EXPECT_EQ(host().output, "VM:LINK runtime\nVM:LINK alpha\n");
    for (VmModule* m : members) {
        EXPECT_TRUE(DataSectionReader(vmModuleDataBytes(vm(), m)).linked()) << vmModuleDisplayName(m);
        EXPECT_NE(m->vtableRecordHandle, 0u);
    }
}

// The fixtures linked: library, plain and brittle importers, a sibling set
// of three, in both layouts. The pairs of module and written file.
struct LinkedFixture {
    const char* what;
    std::function<std::vector<std::pair<VmModule*, tools::UnlinkedModule>>(ModuleLinker&)> arrange;
};

class RelinkCheck : public ModuleLinker {
public:
    // A brittle module carries its compiled instance sizes, `words` per class.
    VmModule* installWritten(std::uint32_t index, const tools::UnlinkedModuleSpec& spec,
                             const std::vector<std::uint16_t>& imports = {},
                             const std::vector<std::uint16_t>& siblings = {},
                             const std::vector<std::uint16_t>& words = {}) {
        tools::UnlinkedModule& w = written.emplace_back(tools::writeUnlinkedModule(spec));
        for (std::size_t i = 0; i < words.size(); ++i) wrU16(&w.data[w.classes[i] + descfield::kInstanceWords], words[i]);
        VmModule* m = install(index, w, imports, siblings);
        addInfoRecord(m);
        linked.emplace_back(m, w);
        return m;
    }
    // Every fixture; the last module installed is the one that is linked.
    std::vector<std::pair<VmModule*, tools::UnlinkedModule>> linked;

    void arrange(const std::string& which) {
        static const NativeRow noRows[] = {{nullptr, nullptr}};
        vm()->nativeTable = noRows;
        const tools::UnlinkedModuleSpec brittleBase = test::brittle(test::baseModule());
        const tools::UnlinkedModuleSpec brittleCounter = test::brittle(test::counterModule(78, {kBaseImport}));
        const tools::UnlinkedModuleSpec library = test::libraryModule(78);
        if (which == "counter 78") installWritten(1, test::counterModule(78));
        if (which == "counter 74") installWritten(1, test::counterModule(74));
        if (which == "plain importer") {
            installWritten(1, test::baseModule());
            installWritten(2, test::counterModule(78, {kBaseImport}), {1});
        }
        if (which == "brittle importer") {
            installWritten(1, brittleBase, {}, {}, {1, 0});
            installWritten(2, brittleCounter, {1}, {}, {2});
        }
        if (which == "library") {
            installWritten(1, test::baseWithMax());
            installWritten(2, library, {1});
        }
        if (which == "caller" || which == "caller, listed statics" || which == "caller, class operand" ||
            which == "caller, caught class") {
            // Caller.readTotal reads a static of the import: a site that
            // names the module itself stays bound in its unlinked form.
            tools::UnlinkedModuleSpec counter = test::counterModule(78);
            counter.classes[0].statics = {{"total", encodeTypeList({{5}}), 0, 1}};  // public: read from another package
            counter.staticSlots = 1;
            installWritten(1, counter);
            tools::UnlinkedModuleSpec draft = test::callerModule("bump", 0, "value", false, which == "caller, listed statics");
            draft.fixup(Fixups::kStaticField)[0].classRef = 0;
            if (which == "caller, class operand") {
                constexpr std::uint8_t kLoadRef0 = 63, kCheckCastRef = 194, kReturnRef = 27;
                const tools::ByteList counterType = encodeTypeList({{7, 0, 1, 0}});
                draft.classes[0].methods.push_back(test::method("pass", counterType, counterType,
                                                               tools::methodflag::kStatic | tools::methodflag::kPublic,
                                                               tools::MethodList::kStatic,
                                                               {14, kLoadRef0, kCheckCastRef, 1, 0, kReturnRef}, 2));
                draft.fixup(Fixups::kClassForCode) = {{0, "", {}, 0, 0, {}}};
            }
            if (which == "caller, caught class") {
                // A handler of Caller.guarded catches java.lang.Throwable of the
                // runtime import.
                constexpr std::uint8_t kPushByte = 36, kReturnWord = 24;
                tools::MethodSpec guarded = test::method("guarded", {0}, encodeTypeList({{5}}),
                                                         tools::methodflag::kStatic | tools::methodflag::kPublic,
                                                         tools::MethodList::kStatic,
                                                         {14, kPushByte, 1, kReturnWord, kPushByte, 2, kReturnWord}, 2);
                draft.classes[0].methods.push_back(guarded);
                const tools::TypeEntry throwable = test::runtimeClass(draft, "Throwable");
                // Code offsets, once the method's place is known.
                guarded.handlers = {{1, 4, 4, throwable.slot, throwable.classIndex}};
                const std::uint16_t at = tools::writeUnlinkedModule(draft).methods.at("Caller.guarded");
                for (tools::HandlerSpec& h : guarded.handlers) h.start += at, h.end += at, h.handler += at;
                draft.classes[0].methods.back() = guarded;
                draft.fixup(Fixups::kClassForCode) = {{throwable.classIndex, "", {}, 0, 0, {}}};
            }
            installWritten(2, draft, {1});
        }
        if (which == "sibling set") {
            const std::vector<std::string> set = {"alpha", "beta", "gamma"};
            for (std::uint32_t i = 0; i < 3; ++i) installWritten(i + 1, sibling(set[i], set), {}, {1, 2, 3});
        }
    }

private:
    std::deque<tools::UnlinkedModule> written;
};

const char* const kLinkedFixtures[] = {"counter 78", "counter 74", "plain importer", "brittle importer", "library",
                                       "caller", "caller, listed statics", "caller, class operand", "caller, caught class",
                                       "sibling set"};

TEST_F(RelinkCheck, EveryLinkedFixtureUnlinksToItsFileBytesAndChecksClean) {
    for (const char* which : kLinkedFixtures) {
        SCOPED_TRACE(which);
        SetUp();
        linked.clear();
        arrange(which);
        ASSERT_FALSE(linked.empty());
        ASSERT_EQ(link(linked.back().first), status::kOk) << vm()->textBuffer;
        for (const auto& [m, file] : linked) {
            SCOPED_TRACE(vmModuleDisplayName(m));
            const auto data = vmUnlinkedDataImage(vm(), m);
            ASSERT_TRUE(data.has_value());
            ASSERT_GT(data->size(), 8u);
            EXPECT_EQ(rdU32(data->data() + 4), 0u);  // module number
            EXPECT_EQ(ByteList(data->begin() + 8, data->end()), file.data);
            const auto code = vmUnlinkedCodeImage(vm(), m);
            ASSERT_TRUE(code.has_value()) << vm()->textBuffer;
            EXPECT_EQ(ByteList(code->begin(), code->end()), ByteList(file.file.begin(), file.file.begin() + 44 + file.code.size()));
            std::uint32_t stage = 0;
            EXPECT_EQ(vmRelinkCheck(vm(), m, &stage), status::kOk) << stage;
            EXPECT_EQ(stage, 6u);
            EXPECT_EQ(m->flags & linkflag::kUnusable, 0u);
        }
    }
}

// Each tampered record gives its reason; the check stops at its stage and
// flags the module unusable.
TEST_F(RelinkCheck, ATamperedRecordGivesItsReason) {
    const auto replaceGrown = [](std::uint32_t* handle, std::uint32_t extra) {
        std::vector<std::uint8_t> bytes(host().record(*handle), host().record(*handle) + host().recordSizes[*handle]);
        bytes.resize(bytes.size() + extra, 0);
        *handle = host().addRecord(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    };
    struct Case {
        const char* what;
        std::function<void(VmModule*)> tamper;
        std::uint8_t reason;
        std::uint32_t stage;
        const char* fixture = "library";
        VmStatus status = status::kVmError;
    } cases[] = {
        {"FieldRef tag", [](VmModule* m) { host().record(m->fieldRefRecordHandle)[0] ^= 1; }, 1, 4},
        {"FieldRef size", [&](VmModule* m) { replaceGrown(&m->fieldRefRecordHandle, 4); }, 2, 4},
        {"FieldRef maps", [](VmModule* m) { host().record(m->fieldRefRecordHandle)[8] ^= 1; }, 3, 4},
        {"VTable larger", [&](VmModule* m) { replaceGrown(&m->vtableRecordHandle, 8); }, 4, 5},
        {"VTable owner", [](VmModule* m) { host().record(m->vtableRecordHandle)[8] ^= 1; }, 5, 5},
        {"VTable tables", [](VmModule* m) { host().record(m->vtableRecordHandle)[12] ^= 1; }, 6, 5},
        {"code module number", [](VmModule* m) { host().record(m->codeRecordHandle)[4] ^= 1; }, 7, 6},
        {"data module number", [](VmModule* m) { host().record(m->dataRecordHandle)[4] ^= 1; }, 8, 3},
        // Two sites of one entry now differ: the list overflows and the
        // code pass fails.
        {"a scanned call's code offset",
         [this](VmModule* m) { host().record(m->codeRecordHandle)[44 + linked.back().second.methods.at("Caller.call") + 6] ^= 1; },
         0, 6, "caller", kLinkFailed},
        {"a caught class bound through the list",
         [this](VmModule* m) {
             host().record(m->codeRecordHandle)[44 + linked.back().second.methods.at("Caller.guarded") + 7 + 7] ^= 1;
         },
         7, 6, "caller, caught class"},
        {"a scanned static's slot",
         [this](VmModule* m) { host().record(m->codeRecordHandle)[44 + linked.back().second.methods.at("Caller.readTotal") + 4] ^= 1; },
         7, 6, "caller"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        linked.clear();
        arrange(c.fixture);
        VmModule* m = linked.back().first;
        ASSERT_EQ(link(m), status::kOk) << vm()->textBuffer;
        ASSERT_GT(host().recordSizes[m->fieldRefRecordHandle], 8u);
        ASSERT_GT(host().recordSizes[m->vtableRecordHandle], 12u);
        c.tamper(m);
        vmModuleSyncPointers(m, vm());
        std::uint32_t stage = 0;
        EXPECT_EQ(vmRelinkCheck(vm(), m, &stage), c.status);
        EXPECT_EQ(vm()->errorReason, c.reason);
        EXPECT_EQ(stage, c.stage);
        EXPECT_NE(m->flags & linkflag::kUnusable, 0u);
    }
}

class LinkFailures : public ModuleLinker {
public:
    using ModuleLinker::linkRuntime;
    VmModule* installPublic(std::uint32_t index, const tools::UnlinkedModuleSpec& spec,
                            const std::vector<std::uint16_t>& imports = {}, const std::vector<std::uint16_t>& siblings = {}) {
        return install(index, written.emplace_back(tools::writeUnlinkedModule(spec)), imports, siblings);
    }

private:
    std::deque<tools::UnlinkedModule> written;
};

// Each failure: its status, its detail text and its closing line.
struct FailureCase {
    const char* what;
    std::function<VmModule*(LinkFailures&)> arrange;
    VmStatus status;
    const char* detail;
    const char* line;
};

tools::UnlinkedModuleSpec withFlags(tools::UnlinkedModuleSpec s, std::uint16_t flags) {
    if (flags & (1u << 4)) s = test::brittle(s);
    s.moduleFlags = flags;
    return s;
}

constexpr std::uint16_t kImportable = 1, kBrittle = 1 | (1u << 4);

TEST_F(LinkFailures, EachFailureGivesItsDetailAndItsLinkerErrorLine) {
    const auto counterWith = [](LinkFailures& t, std::uint16_t flags, std::uint16_t baseFlags, std::uint32_t stamp) {
        t.installPublic(1, withFlags(test::baseModule(), baseFlags));
        return t.installPublic(2, withFlags(test::counterModule(78, {{"base", "2.1", stamp}}), flags), {1});
    };
    const std::vector<std::string> set = {"alpha", "counter"};
    const FailureCase cases[] = {
        {"sibling head missing",
         [&](LinkFailures& t) { return t.installPublic(2, sibling("counter", set), {}, {9, 2}); },
         61, "Module 'counter' references undefined sibling module 'alpha'.", "Linker error: 'VerifyError' for counter\n"},
        {"sibling timestamp differs",
         [&](LinkFailures& t) {
             t.installPublic(1, sibling("alpha", set, 0x40000008), {}, {1, 2});
             return t.installPublic(2, sibling("counter", set), {}, {1, 2});
         },
         61, "Module 'counter' does not match codfile timestamp of sibling module 'alpha'.",
         "Linker error: 'VerifyError' for counter\n"},
        {"sibling lists differ",
         [&](LinkFailures& t) {
             t.installPublic(1, sibling("alpha", {"alpha", "other"}), {}, {1, 2});
             return t.installPublic(2, sibling("counter", set), {}, {1, 2});
         },
         61, "Module 'counter' does not match sibling set with module 'alpha'.", "Linker error: 'VerifyError' for counter\n"},
        {"import not loaded",
         [&](LinkFailures& t) {
             return t.installPublic(2, test::counterModule(78, {kBaseImport}), {7});
         },
         61, "", "Linker error: 'VerifyError' for counter\n"},
        {"import not importable",
         [&](LinkFailures& t) { return counterWith(t, kImportable, 0, 0xCAFE0001); }, 61, "",
         "Linker error: 'VerifyError' for counter\n"},
        {"brittle module imports a plain one",
         [&](LinkFailures& t) { return counterWith(t, kBrittle, kImportable, 0xCAFE0001); },
         61, "", "Linker error: 'VerifyError' for counter\n"},
        {"brittle timestamp differs",
         [&](LinkFailures& t) { return counterWith(t, kBrittle, kBrittle, 0xCAFE0002); }, 61,
         "Brittle timestamp mismatch with 'base'.", "Linker error: 'VerifyError' for counter\n"},
        {"secure API refused",
         [&](LinkFailures& t) {
             t.linkRuntime();
             FakeHost::instance().moduleReferencesAllowed = false;
             return t.installPublic(1, test::counterModule(78));
         },
         61, "Module 'counter' attempts to access a secure API.", "Linker error: 'VerifyError' for counter\n"},
        {"unsigned classes in protected packages",
         [&](LinkFailures& t) {
             FakeHost::instance().referenceAllowed = false;
             VmModule* m = t.installPublic(1, test::counterModule(78));
             m->flags |= modflag::kSpecialPackage;
             return m;
         },
         61,
         // cut at the text buffer's 127 characters
         "Unsigned module 'counter' may not contain classes in com.kov (except com.kov.samples), net.kov, net.zephra, "
         "java or javax.micro",
         "Linker error: 'VerifyError' for counter\n"},
        {"depends on a KRT-signed module without the KRT signature",
         [&](LinkFailures& t) {
             VmModule* m = t.installPublic(1, test::counterModule(78));
             FakeHost::instance().dependsOnKrt.push_back(m);
             return m;
         },
         61, "Module 'counter' must be signed with the KOV Runtime Code Signing Key (KRT).",
         "Linker error: 'VerifyError' for counter\n"},
        {"pool record refused",
         [&](LinkFailures& t) {
             VmModule* m = t.installPublic(1, test::counterModule(78));
             FakeHost::instance().failAllocation = FakeHost::instance().allocationPoints + 1;
             return m;
         },
         52, "", "Linker error: 'OutOfMemoryError' for counter\n"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        VmModule* m = c.arrange(*this);
        ASSERT_NE(m, nullptr);
        host().output.clear();
        vmCopyTextBounded(vm()->textBuffer, "an earlier text", sizeof vm()->textBuffer);
        EXPECT_EQ(link(m), c.status);
        if (c.status == 61) {
            EXPECT_STREQ(vm()->textBuffer, c.detail);
        }
        EXPECT_TRUE(host().output.ends_with(c.line)) << host().output;
        EXPECT_TRUE(vmModuleFlag(m, linkflag::kUnusable));
    }
}

// Only a module without the KRT signature is held to it: with it, a
// dependency on a KRT-signed module links.
TEST_F(LinkFailures, AKrtSignedModuleMayDependOnKrtSignedModules) {
    VmModule* m = installPublic(1, test::counterModule(78));
    host().dependsOnKrt.push_back(m);
    host().krtSigned.push_back(m);
    EXPECT_EQ(link(m), status::kOk) << vm()->textBuffer;
    EXPECT_TRUE(vmModuleFlag(m, linkflag::kVerified));
}

TEST_F(LinkFailures, AnUnusableModuleFailsAtOnceWithItsSavedText) {
    linkRuntime();
    host().moduleReferencesAllowed = false;
    VmModule* m = installPublic(1, test::counterModule(78));
    ASSERT_EQ(link(m), 61u);
    host().moduleReferencesAllowed = true;
    host().output.clear();
    vmCopyTextBounded(vm()->textBuffer, "an earlier text", sizeof vm()->textBuffer);
    EXPECT_EQ(link(m), 61u);
    EXPECT_EQ(host().output, "Module 'counter' attempts to access a secure API.\nLinker error: 'VerifyError' for counter\n");
}

// A module that fails its signing rules loses its VTable record, so that a
// later start does not take its stored fixups as current.
TEST_F(LinkFailures, AFailedVerificationDeletesTheVTableRecord) {
    host().referenceAllowed = false;
    VmModule* m = installPublic(1, test::counterModule(78));
    addInfoRecord(m);
    m->flags |= modflag::kSpecialPackage;
    ASSERT_EQ(link(m), 61u);
    EXPECT_EQ(m->vtableRecordHandle, 0u);
    ASSERT_EQ(host().deletedRecords.size(), 1u);
    EXPECT_EQ(host().pointTable[host().deletedRecords[0]], 0u);
    EXPECT_EQ(storedFixup(m, 8), 0u);
    EXPECT_EQ(storedFixup(m, 12), 0u);
    restart(vm()->linkGeneration);
    EXPECT_FALSE(vmFixupsCurrent(vm(), vmModuleTableGet(vm(), 1), 0));
}

} // namespace
} // namespace tarnel::jvm
