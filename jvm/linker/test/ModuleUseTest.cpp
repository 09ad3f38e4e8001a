// Whether anything still refers to a module: linked modules written by the
// module-file writer, with objects, arrays, well-known class slots and
// process slots that point into them, and whether they may be removed.
#include "jvm/core/ModuleUse.h"

#include "jvm/core/Collector.h"
#include "jvm/core/ArrayAccess.h"
#include "jvm/core/JavaThreads.h"
#include "jvm/core/ObjectGroups.h"
#include "jvm/core/ObjectAllocator.h"
#include "jvm/core/ObjectStorage.h"
#include "jvm/core/TypeTests.h"
#include "jvm/core/VmInstance.h"
#include "jvm/core/VmThread.h"
#include "jvm/core/test/VmProgram.h"
#include "jvm/linker/Breakpoints.h"
#include "jvm/linker/ModuleLinker.h"
#include "jvm/linker/test/ModuleFixtures.h"
#include "jvm/linker/test/ModuleInstall.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tarnel::jvm {
namespace {

// Counter's file names this one import, and SetUp passes the matching one-entry index list {kBase}
// to installModule.
const tools::ImportSpec kBaseImport{"base", "2.1", 0xCAFE0001};

using ClassIds = std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint16_t>;

// Link services that hand out class ids in order, and the class table
// that maps them back, as the start-up's class table does.
struct ClassTable {
    // Keyed by module index, then class index. Ids start at 1, so 0 is never handed out.
    ClassIds ids;
    std::vector<std::uint8_t> modules, indexes;

    // The returned service captures this table by address, so the table must stay in place until
    // linking is done.
    LinkServices services() {
        return {[this](const VmModule* m, std::uint32_t classIndex) -> std::optional<std::uint16_t> {
            // The new id is computed before insertion: the first pair gets 1, the second 2. A pair
            // seen before keeps its stored id and the computed one is dropped.
            const auto [it, added] =
                ids.try_emplace(std::make_pair(m->moduleIndex, classIndex), static_cast<std::uint16_t>(ids.size() + 1));
            return it->second;
        }};
    }
    // Call this after linking, since linking is what fills ids. It takes a snapshot: an id handed
    // out later has no entry in the arrays. With two classes, modules gets 6 bytes and indexes 3,
    // entry 0 staying zero.
    void install(VmInstance* vm) {
        modules.assign(2 * (ids.size() + 1), 0);
        indexes.assign(ids.size() + 1, 0);
        for (const auto& [key, id] : ids) {
            // Two bytes per id, so id 2 lands at bytes 4 and 5.
            wrU16(&modules[2 * id], static_cast<std::uint16_t>(key.first));
            indexes[id] = static_cast<std::uint8_t>(key.second);
        }
        // The VM borrows the vectors' storage, so this table must outlive the VM's use of it, and
        // refilling the vectors means installing again.
        vm->classTableModules = modules.data();
        vm->classTableIndexes = indexes.data();
        // The count includes the unused entry 0, so it is one more than the number of ids.
        vm->classTableCount = static_cast<std::uint32_t>(indexes.size());
    }
};
constexpr std::uint32_t kBase = 1, kCounter = 2;

// base (module 1) and counter importing it (module 2), both linked.
class ModuleUse : public ::testing::Test {
public:
    // Also called directly by the table-driven tests, to give each case a new program.
    void SetUp() override {
        program = std::make_unique<test::VmProgram>();
        test::installRuntime(host(), vm());
        base = install(kBase, tools::writeUnlinkedModule(test::baseModule()), {});
        counter = install(kCounter, tools::writeUnlinkedModule(test::counterModule(78, {kBaseImport})), {kBase});
        ASSERT_EQ(vmLinkModule(vm(), counter, classes.services(), nullptr), status::kOk) << vm()->textBuffer;
        // Must follow the link above: before it no ids exist, and the VM would get a table holding
        // nothing but entry 0.
        classes.install(vm());
        base->useCount = 1;  // imported by counter, as loading counts it
    }

    static test::FakeHost& host() { return test::VmProgram::host(); }
    VmInstance* vm() { return program->vm; }

    VmModule* install(std::uint32_t index, const tools::UnlinkedModule& module, const std::vector<std::uint16_t>& imports,
                      const std::vector<std::uint16_t>& siblings = {}) {
        written.push_back(module);
        // The view stops 44 bytes plus the code size into the file; the module's data is handed
        // over as a separate argument.
        return test::installModule(host(), vm(), index, {module.file.data(), 44 + module.code.size()}, module.data,
                                   imports, siblings);
    }

    // Keeps the object alive through collections for the rest of the test.
    ObjectRef keep(ObjectRef o) {
        EXPECT_NE(o, 0u);
        pins.push_back(std::make_unique<VmPin>(vm(), o));
        return o;
    }
    ObjectRef counterObject() { return keep(vmAllocObject(nullptr, vm(), vmMakeClassRef(kCounter, 0), false)); }

    std::uint32_t inUse(std::uint32_t moduleIndex) { return vmModuleInUse(vm(), vmModuleTableGet(vm(), moduleIndex)); }

    std::unique_ptr<test::VmProgram> program;
    std::vector<tools::UnlinkedModule> written;
    ClassTable classes;
    // Declared after program, so the pins are destroyed before the VM they were made on.
    std::vector<std::unique_ptr<VmPin>> pins;
    VmModule* base = nullptr;
    VmModule* counter = nullptr;
};

TEST_F(ModuleUse, EachKindOfReferenceGivesItsReason) {
    struct Case {
        const char* what;
        std::function<void(ModuleUse&)> arrange;
        // Compared for equality, so a reason too many fails a case just as a missing one does.
        // Having both masks shows that a reference is charged to the right module.
        std::uint32_t counterMask, baseMask;
        const char* trace;  // expected in the VM output, or null
    };
    const std::vector<Case> cases = {
        {"nothing refers to either module", [](ModuleUse&) {}, 0, 0, nullptr},
        {"an instance of a class of the module", [](ModuleUse& f) { f.counterObject(); }, moduleuse::kInstance, 0,
         "VM:COUIv=16,r="},
        {"two instances are reported once",
         [](ModuleUse& f) {
             f.counterObject();
             f.counterObject();
         },
         moduleuse::kInstance, 0, nullptr},
        {"an instance inside a read-only object group",
         [](ModuleUse& f) {
             // An array of base's class holding a counter: only the member refers to counter.
             ObjectRef a = 0;
             // The array is pinned before the counter is allocated, so a collection during that
             // allocation cannot take it.
             ASSERT_EQ(vmAllocObjectArray(nullptr, f.vm(), &a, vmMakeClassRef(kBase, 0), 1, 0), status::kOk);
             f.keep(a);
             const ObjectRef o = vmAllocObject(nullptr, f.vm(), vmMakeClassRef(kCounter, 0), false);
             ASSERT_NE(o, 0u);
             // Stores the reference straight into the element. The counter gets no pin of its own;
             // from here on the pinned array is what keeps it alive.
             wrU32(vmArrayWritableElement(f.vm(), a, 0), o);
             // As objects of persistable classes are made.
             for (ObjectRef r : {a, o}) vmSetHeaderBit(vmRefToHeader(f.vm(), r), hdr::kPersistable);
             ASSERT_EQ(vmFormObjectGroup(f.vm(), a), status::kOk);
             // Proves the group was really formed; otherwise the counter would be an ordinary
             // instance and the case would test nothing new.
             ASSERT_TRUE(vmObjectInReadOnlyGroup(vmRefToHeader(f.vm(), a)));
         },
         moduleuse::kGroupMember, moduleuse::kReferenceArray, "VM:COUIv=32,r="},
        {"an array of the module's class",
         [](ModuleUse& f) {
             ObjectRef a = 0;
             // The three elements are never filled: the array's own class is enough to count as a
             // reference, and no instance is reported.
             ASSERT_EQ(vmAllocObjectArray(nullptr, f.vm(), &a, vmMakeClassRef(kCounter, 0), 3, 0), status::kOk);
             f.keep(a);
         },
         moduleuse::kReferenceArray, 0, "VM:COUIv=8,r="},
        {"a well-known class slot",
         [](ModuleUse& f) { vmSetWellKnownClass(f.vm(), WellKnownClass::kProxy, vmMakeClassRef(kCounter, 0)); },
         moduleuse::kWellKnownClass, 0, "VM:COUI"},
        {"a process slot in use running the module",
         [](ModuleUse& f) {
             // The process object is what puts the slot in use; the next case sets the module
             // index alone and expects 0. Being of base's class, the object also gives base its
             // instance reason.
             VmProcess& p = f.vm()->processTable[5];
             p.processObject = f.keep(vmAllocObject(nullptr, f.vm(), vmMakeClassRef(kBase, 0), false));
             p.moduleIndex = kCounter;
         },
         moduleuse::kProcessSlot, moduleuse::kInstance, nullptr},
        {"a free process slot naming the module",
         [](ModuleUse& f) { f.vm()->processTable[5].moduleIndex = kCounter; }, 0, 0, nullptr},
        {"collection inhibited", [](ModuleUse& f) { f.vm()->collectionInhibitCount = 1; }, moduleuse::kInhibited,
         moduleuse::kInhibited, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Pins belong to the current VM, so they go before SetUp replaces the program.
        pins.clear();
        // Restarts the ids at 1 for the new VM.
        classes = {};
        SetUp();
        // The host is shared by successive programs, so text from SetUp or an earlier case could
        // otherwise satisfy the trace check.
        host().output.clear();
        c.arrange(*this);
        EXPECT_EQ(inUse(kCounter), c.counterMask);
        EXPECT_EQ(inUse(kBase), c.baseMask);
        if (c.trace) {
            EXPECT_NE(host().output.find(c.trace), std::string::npos) << host().output;
        }
        // Undoes the inhibited case before its pins are released and its program is replaced.
        vm()->collectionInhibitCount = 0;
        pins.clear();
    }
}

// A thread whose process runs a module of the set gives 64 alone: the
// instance beside it is not looked for.
TEST_F(ModuleUse, ARunningThreadAloneEndsTheCheck) {
    counterObject();
    VmThread* t = vmCreateThread(vm(), 3);
    ASSERT_NE(t, nullptr);
    // Slot 3 is the process the thread was created for, which ties the running thread to counter.
    vm()->processTable[3].moduleIndex = kCounter;
    host().output.clear();
    EXPECT_EQ(inUse(kCounter), moduleuse::kRunningThread);
    EXPECT_NE(host().output.find("VM:COUIv=64,"), std::string::npos) << host().output;
    // The thread counts against the module its process runs, not against counter's import.
    EXPECT_EQ(inUse(kBase), 0u);
    EXPECT_EQ(vmCanRemoveModule(vm(), counter, 0), 2u);
    vmKillThread(vm(), t);
}

TEST_F(ModuleUse, RemovalIsRefusedWhileUsedAndAllowedOnceUnused) {
    struct Case {
        const char* what;
        std::function<void(ModuleUse&)> arrange;
        std::uint32_t module;
        std::uint32_t mode;
        std::uint32_t expected;
    };
    // An answer of 0 allows removal and 2 refuses it. The garbage case allocates without keep, so
    // nothing holds the object and it must not block removal.
    const std::vector<Case> cases = {
        {"an unused module that nothing imports", [](ModuleUse&) {}, kCounter, 0, 0},
        {"a module another one imports", [](ModuleUse&) {}, kBase, 0, 2},
        {"a module with a live instance", [](ModuleUse& f) { f.counterObject(); }, kCounter, 0, 2},
        {"a module whose instance is garbage",
         [](ModuleUse& f) { EXPECT_NE(vmAllocObject(nullptr, f.vm(), vmMakeClassRef(kCounter, 0), false), 0u); },
         kCounter, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pins.clear();
        classes = {};
        SetUp();
        host().output.clear();
        c.arrange(*this);
        EXPECT_EQ(vmCanRemoveModule(vm(), vmModuleTableGet(vm(), c.module), c.mode), c.expected);
        // The trace is expected for counter's refusal; base, refused because it is imported, is
        // checked by its answer alone.
        if (c.expected != 0 && c.module == kCounter) {
            EXPECT_NE(host().output.find("VM:CCUV"), std::string::npos) << host().output;
        }
        pins.clear();
    }
}

// Builds one member holding a single class, such as Calpha for alpha. Members share one timestamp
// and list the full set, themselves included.
tools::UnlinkedModuleSpec sibling(const std::string& name, std::vector<std::string> set) {
    tools::UnlinkedModuleSpec s = test::namedClasses(name, {{"app", "C" + name}});
    s.siblings = std::move(set);
    s.timestamp = 0x40000007;
    return s;
}

// A sibling set is one unit: an instance of one member keeps all of them,
// and a member goes alone only when asked with mode bit 0.
TEST(ModuleUseSiblings, AnInstanceOfOneMemberKeepsTheWholeSet) {
    test::VmProgram program;
    test::installRuntime(test::VmProgram::host(), program.vm);
    const std::vector<std::string> set = {"alpha", "beta", "gamma"};
    std::vector<tools::UnlinkedModule> files;
    std::vector<VmModule*> members;
    for (std::uint32_t i = 0; i < 3; ++i) {
        files.push_back(tools::writeUnlinkedModule(sibling(set[i], set)));
        // Indexes run 11, 12, 13 for alpha, beta, gamma, in the same order as the sibling list.
        members.push_back(test::installModule(test::VmProgram::host(), program.vm, i + 11,
                                              {files.back().file.data(), 44 + files.back().code.size()},
                                              files.back().data, {}, {11, 12, 13}));
    }
    ClassTable classes;
    // One call, given the first member, serves the whole set: the instance made later is of module
    // 13, which is never passed to the linker itself.
    ASSERT_EQ(vmLinkModule(program.vm, members[0], classes.services(), nullptr), status::kOk) << program.vm->textBuffer;
    classes.install(program.vm);
    for (VmModule* m : members) EXPECT_EQ(vmModuleInUse(program.vm, m), 0u) << vmModuleDisplayName(m);
    // Beta is unused, yet mode 0 refuses it because it would leave its siblings behind. The next
    // line sets bit 0 and alpha may go. Both calls just answer; the modules stay installed for the
    // checks below.
    EXPECT_EQ(vmCanRemoveModule(program.vm, members[1], 0), 2u);
    EXPECT_EQ(vmCanRemoveModule(program.vm, members[0], 1), 0u);

    const ObjectRef o = vmAllocObject(nullptr, program.vm, vmMakeClassRef(13, 0), false);
    ASSERT_NE(o, 0u);
    VmPin pin(program.vm, o);
    for (VmModule* m : members) EXPECT_EQ(vmModuleInUse(program.vm, m), moduleuse::kInstance) << vmModuleDisplayName(m);
    // Mode bit 0 lifts the sibling rule but not the use check: gamma's instance still holds alpha.
    EXPECT_EQ(vmCanRemoveModule(program.vm, members[0], 1), 2u);
}

} // namespace
} // namespace tarnel::jvm
