// Modules stored through the code store load by name with their imports,
// link, and are found linked; a name stored nowhere is not found.
#include "jvm/host/CodeChecksum.h"
#include "jvm/host/CodeStore.h"
#include "jvm/host/ModuleStore.h"
#include "jvm/host/VmSystem.h"
#include "jvm/host/test/ExportHarness.h"
#include "jvm/host/test/VmOverFakes.h"
#include "jvm/linker/DataSection.h"
#include "jvm/linker/InstanceLayout.h"
#include "jvm/linker/ModuleLinker.h"
#include "jvm/linker/test/ModuleFixtures.h"
#include "jvm/natives/RecordServices.h"

#include "jvm/core/VmInstance.h"
#include "jvm/core/JavaThreads.h"
#include "jvm/core/LockChecks.h"
#include "jvm/core/ObjectAllocator.h"
#include "jvm/core/ObjectGroups.h"
#include "jvm/core/ModuleCleanup.h"
#include "jvm/core/ObjectStorage.h"
#include "jvm/core/TypeTests.h"
#include "jvm/core/VmServices.h"
#include "jvm/core/VmThread.h"

#include <TarnelExports.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tarnel::jvm {
namespace {

using test::ExportHarness;
using test::harness;

class ModuleLoading : public ::testing::Test {
protected:
    void SetUp() override {
        harness().resetDevice();
        cmmForgetPending();
        for (const char* db : {"VMByteCode", "VMByteData", "VMFixups", "VMPersist", "VMEventLog"}) DbGetHandle(db);
    }
    void TearDown() override {
        vmForgetInstance();
        cmmForgetPending();
        harness().resetDevice();
    }

    // Installs the runtime module with java.lang's classes, which the
    // fixtures import and the link check needs.
    static void storeRuntime() { store(test::runtimeModule()); }

    // Installs the module through the code store as a loader would.
    static void store(const tools::UnlinkedModuleSpec& spec, std::uint32_t committed = kCommitAdded) {
        const tools::UnlinkedModule m = tools::writeUnlinkedModule(spec);
        const auto size = static_cast<std::uint32_t>(m.file.size());
        const std::uint32_t h = cmmCreateModule(size, m.file.data(), size);
        ASSERT_NE(h, 0u);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(cmmCommitModule(nullptr, h, 0, false, 0), committed);
        ::testing::internal::GetCapturedStderr();
    }
};

TEST_F(ModuleLoading, AStoredModuleLoadsByNameWithItsImportsAndLinks) {
    storeRuntime();
    store(test::baseModule());
    store(test::counterModule(78, {{"base", "2.1", 0xCAFE0001}}));
    ASSERT_EQ(test::createVmOverFakes(), 0u);
    ASSERT_EQ(vmLoadModuleByName("counter"), 0u) << vmGlobalInstance()->textBuffer;
    VmInstance* vm = vmGlobalInstance();
    for (const char* name : {"base", "counter"}) {
        const VmModule* m = vmModuleByName(vm, name);
        ASSERT_NE(m, nullptr) << name;
        EXPECT_TRUE(DataSectionReader(vmModuleDataBytes(vm, m)).linked()) << name;
        EXPECT_EQ(rdU16(vmModuleRecordBytes(m) + 42) & kCodeLinked, kCodeLinked) << name;
        EXPECT_EQ(rdU32(vmModuleRecordBytes(m) + 4), m->moduleIndex) << name;
    }
    const VmModule* counter = vmModuleByName(vm, "counter");
    EXPECT_EQ(vmModuleTableGet(vm, counter->slotIndexes[1]), vmModuleByName(vm, "base"));
    EXPECT_EQ(vmLinkAll(), 0u);

    EXPECT_EQ(vmLoadModuleByName("other"), 7u);
    EXPECT_STREQ(vmErrorTextWithDetail(7), "Module 'other' not found.");
}

// An import that is stored nowhere leaves the importer's slots removed;
// loading by name then drops the importer, so that a later load (once the
// import is installed) starts afresh.
TEST_F(ModuleLoading, AMissingImportIsNotFoundByName) {
    storeRuntime();
    store(test::counterModule(78, {{"base", "2.1", 0xCAFE0001}}));
    ASSERT_EQ(test::createVmOverFakes(), 0u);
    VmInstance* vm = vmGlobalInstance();
    VmModule* found = nullptr;
    EXPECT_EQ(vmFindOrLoadModule(vm, 0, "counter", &found), 7u);
    EXPECT_STREQ(vmErrorTextWithDetail(7), "Module 'base' not found.");
    const VmModule* counter = vmModuleByName(vm, "counter");
    ASSERT_NE(counter, nullptr);
    EXPECT_EQ(counter->slotIndexes[1], kRemovedModule);

    vmForgetInstance();
    ASSERT_EQ(test::createVmOverFakes(), 0u);
    vm = vmGlobalInstance();
    EXPECT_EQ(vmLoadModuleByName("counter"), 7u);
    EXPECT_STREQ(vmErrorTextWithDetail(7), "Module 'base' not found.");
    EXPECT_EQ(vmModuleByName(vm, "counter"), nullptr);
    EXPECT_EQ(vm->startModule, 0u);
}

// Loads "counter" in a fresh VM over the stored records; what the VM printed.
std::string startAndLoadCounter() {
    vmForgetInstance();
    EXPECT_EQ(test::createVmOverFakes(), 0u);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(vmLoadModuleByName("counter"), 0u) << vmGlobalInstance()->textBuffer;
    return ::testing::internal::GetCapturedStderr();
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The start's re-hash after a checksum mismatch takes linked modules, which
// the link patched in place, back to their unlinked images first: the
// hashes match what was installed, and a changed image still fails.
TEST_F(ModuleLoading, TheReHashOfABadChecksumReadsLinkedModulesUnlinked) {
    for (const bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "a linked module changed afterwards" : "as linked");
        TearDown();
        SetUp();
        cmmForgetChecksum();
        storeRuntime();
        store(test::baseModule());
        store(test::counterModule(78, {{"base", "2.1", 0xCAFE0001}}));
        ASSERT_EQ(test::createVmOverFakes(), 0u);
        ::testing::internal::CaptureStderr();
        ASSERT_EQ(vmLoadModuleByName("counter"), 0u) << vmGlobalInstance()->textBuffer;
        ::testing::internal::GetCapturedStderr();
        VmInstance* vm = vmGlobalInstance();
        VmModule* counter = vmModuleByName(vm, "counter");
        ASSERT_NE(counter->vtableRecordHandle, 0u);
        if (changed) harness().recordBytes(static_cast<std::uint16_t>(counter->codeRecordHandle))[45] ^= 0x40;
        ::testing::internal::CaptureStderr();
        const bool verified = cmmVerifyHashes();
        const std::string printed = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(verified, !changed) << printed;
        EXPECT_EQ(printed.find("hashes verified") != std::string::npos, !changed) << printed;
    }
}

TEST_F(ModuleLoading, AStartFindsLinkedModulesCurrentUntilAnImportIsReplaced) {
    storeRuntime();
    store(test::baseModule());
    store(test::counterModule(78, {{"base", "2.1", 0xCAFE0001}}));
    std::string printed = startAndLoadCounter();
    EXPECT_EQ(count(printed, "VM:LINK base"), 1u) << printed;
    EXPECT_EQ(count(printed, "VM:LINK counter"), 1u) << printed;

    printed = startAndLoadCounter();
    EXPECT_EQ(count(printed, "VM:LINK "), 0u) << printed;
    EXPECT_EQ(vmGlobalInstance()->linkGeneration, 4u);  // runtime, base and counter were linked

    // A new base replaces the old one, with no fixup records: both relink.
    vmForgetInstance();
    tools::UnlinkedModuleSpec newer = test::baseModule();
    newer.version = "2.2";
    store(newer);
    printed = startAndLoadCounter();
    EXPECT_EQ(count(printed, "VM:LINK base"), 1u) << printed;
    EXPECT_EQ(count(printed, "VM:LINK counter"), 1u) << printed;
}

// The loader grows a module's link table to the link's capacity and, once
// the module it was asked for is linked, gives that one a table of the
// entries it uses; an import loaded on the way keeps the larger table, which
// holds the same entries, until it is loaded itself.
TEST_F(ModuleLoading, ALoadedModuleKeepsALinkTableOfTheEntriesItUses) {
    storeRuntime();
    store(test::baseModule());
    store(test::counterModule(78, {{"base", "2.1", 0xCAFE0001}}));
    ASSERT_EQ(test::createVmOverFakes(), 0u);
    VmInstance* vm = vmGlobalInstance();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(vmLoadModuleGroup(vm, "counter"), 0u) << vm->textBuffer;
    VmModule* counter = vmModuleByName(vm, "counter");
    VmModule* base = vmModuleByName(vm, "base");
    ASSERT_TRUE(counter && base);
    VmModule* runtime = vmModuleByName(vm, "runtime");
    ASSERT_NE(runtime, nullptr);
    // Itself, base and runtime.
    EXPECT_EQ(counter->slotCount, 3u);
    EXPECT_EQ(counter->slotCapacity, 3u);
    EXPECT_EQ(base->slotCapacity, 255u);

    VmModule* loaded = nullptr;
    EXPECT_EQ(vmLoadModule(vm, 0, "base", &loaded), 0u);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(loaded, base);
    // Itself and runtime.
    EXPECT_EQ(base->slotCount, 2u);
    EXPECT_EQ(base->slotCapacity, 2u);
    EXPECT_EQ(std::vector<std::uint16_t>(counter->slotIndexes, counter->slotIndexes + 3),
              (std::vector<std::uint16_t>{counter->moduleIndex, base->moduleIndex, runtime->moduleIndex}));
}

// The fixup records in "VMFixups" (VTable, FieldRef, list) that name the
// code record as their owner.
std::vector<std::uint16_t> fixupsOwnedBy(std::uint32_t code) {
    std::vector<std::uint16_t> owned;
    for (const std::uint16_t r : harness().recordsOf("VMFixups")) {
        const std::uint8_t* b = harness().recordBytes(r);
        const std::uint32_t tag = rdU32(b);
        const std::uint32_t ownerAt = tag == 0xFFFF2201 ? 8 : tag == 0xFFFF2202 || tag == 0xFFFF2206 ? 4 : 0;
        if (ownerAt && rdU16(b + ownerAt) == static_cast<std::uint16_t>(code)) owned.push_back(r);
    }
    return owned;
}

// A record of the database: the two words, then four zero bytes.
std::uint16_t addTwoWords(const char* database, std::uint32_t first, std::uint32_t second) {
    const std::uint16_t r = harness().newRecord(DbGetHandle(database), 12);
    std::uint8_t* b = harness().recordBytes(r);
    wrU32(b, first);
    wrU32(b + 4, second);
    wrU32(b + 8, 0);
    return r;
}

bool contains(const std::vector<std::uint16_t>& records, std::uint32_t r) {
    return std::find(records.begin(), records.end(), r) != records.end();
}

// Deleting a module's records takes its code, data and module-info records,
// the fixup records it owns, its class-reference and breakpoint records, and
// notes the changed module set; the records of other modules stay. Without
// a VM nothing goes.
TEST_F(ModuleLoading, DeletingAModuleTakesEveryRecordItOwns) {
    struct Case {
        const char* what;
        bool linked;  // linked by an earlier run: it has fixup records
        bool vm;
    } cases[] = {{"a linked module", true, true}, {"a module with no fixup records", false, true},
                 {"no VM", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        storeRuntime();
        store(test::baseModule());
        store(test::counterModule(78, {{"base", "2.1", 0xCAFE0001}}));
        if (c.linked) startAndLoadCounter();
        vmForgetInstance();
        if (c.vm) {
            ASSERT_EQ(test::createVmOverFakes(), 0u);
        }
        const std::uint32_t counter = cmmFindModuleByName("counter", false), base = cmmFindModuleByName("base", false);
        const std::uint32_t data = cmmRecordWord(counter, 28), info = cmmRecordWord(counter, 32);
        ASSERT_TRUE(counter && base && data && info);
        const std::vector<std::uint16_t> fixups = fixupsOwnedBy(counter);
        EXPECT_EQ(fixups.size(), c.linked ? 2u : 0u);  // VTable and FieldRef
        const std::uint16_t ownRef = addTwoWords("VMClsRefs", 0xFFFF6666, counter);
        const std::uint16_t otherRef = addTwoWords("VMClsRefs", 0xFFFF6666, base);
        const std::uint16_t notARef = addTwoWords("VMClsRefs", 0xFFFF6667, counter);
        const std::uint16_t ownBreakpoint = addTwoWords("VMBreakpoints", 0xFFFFBBBB, counter);
        const std::uint16_t otherBreakpoint = addTwoWords("VMBreakpoints", 0xFFFFBBBB, base);
        const std::size_t baseFixups = fixupsOwnedBy(base).size();

        vmDeleteModuleRecords(counter);
        const bool gone = c.vm;
        EXPECT_EQ(!contains(harness().recordsOf("VMByteCode"), counter), gone);
        EXPECT_EQ(!contains(harness().recordsOf("VMByteData"), data), gone);
        EXPECT_EQ(!contains(harness().recordsOf("VMByteData"), info), gone);
        EXPECT_EQ(fixupsOwnedBy(counter).empty(), gone || fixups.empty());
        using Records = std::vector<std::uint16_t>;
        const Records refsLeft = gone ? Records{otherRef, notARef} : Records{ownRef, otherRef, notARef};
        EXPECT_EQ(harness().recordsOf("VMClsRefs"), refsLeft);
        const Records breakpointsLeft = gone ? Records{otherBreakpoint} : Records{ownBreakpoint, otherBreakpoint};
        EXPECT_EQ(harness().recordsOf("VMBreakpoints"), breakpointsLeft);
        EXPECT_EQ(vmFindPersistentFlag(kFlagStoreCheck), gone);
        EXPECT_TRUE(contains(harness().recordsOf("VMByteCode"), base));
        EXPECT_EQ(fixupsOwnedBy(base).size(), baseFixups);
    }
}

// A fixup record of "VMFixups": tag, the owner's handle as a u16 at
// `ownerAt`, zeros elsewhere.
std::uint16_t addFixup(std::uint32_t tag, std::uint32_t ownerAt, std::uint32_t owner) {
    const std::uint16_t r = harness().newRecord(DbGetHandle("VMFixups"), 16);
    std::uint8_t* b = harness().recordBytes(r);
    std::memset(b, 0, 16);
    wrU32(b, tag);
    wrU16(b + ownerAt, static_cast<std::uint16_t>(owner));
    return r;
}

// The VM's set-up sweeps the code databases: VTable, FieldRef and list
// records stay only while the code record they name names them back, other
// records of "VMFixups" stay; a module that names a fixup record which is
// gone is left naming none of them and links afresh.
TEST_F(ModuleLoading, CodeDatabaseCleanUpChecksFieldRefAndListRecords) {
    storeRuntime();
    store(test::baseModule());
    store(test::counterModule(78, {{"base", "2.1", 0xCAFE0001}}));
    startAndLoadCounter();
    vmForgetInstance();
    const std::uint32_t counter = cmmFindModuleByName("counter", false);
    const std::uint32_t info = cmmRecordWord(counter, 32);
    const std::vector<std::uint16_t> owned = fixupsOwnedBy(counter);
    ASSERT_EQ(owned.size(), 2u);  // VTable and FieldRef
    const std::uint32_t vtable = cmmRecordWord(info, 8), fieldRef = cmmRecordWord(info, 12);
    ASSERT_TRUE(contains(owned, vtable) && contains(owned, fieldRef));

    const std::uint32_t gone = 0x7FF0;  // no record has this handle
    ASSERT_FALSE(JvmHostTable()->recordExists(gone));
    struct Stray {
        const char* what;
        std::uint32_t tag, ownerAt, owner;
        bool kept;
    };
    const Stray strays[] = {
        {"a FieldRef record its module does not name", 0xFFFF2202, 4, counter, false},
        {"a list record its module does not name", 0xFFFF2206, 4, counter, false},
        {"a FieldRef record of a module that is gone", 0xFFFF2202, 4, gone, false},
        {"a list record of a module that is gone", 0xFFFF2206, 4, gone, false},
        {"a VTable record of a module that is gone", 0xFFFF2201, 8, gone, false},
        {"a persistent flag's marker", 0xFFFF2203, 8, 0, true},
    };
    std::vector<std::uint16_t> added;
    for (const Stray& st : strays) added.push_back(addFixup(st.tag, st.ownerAt, st.owner));
    ASSERT_EQ(test::createVmOverFakes(), 0u);
    for (std::size_t i = 0; i < std::size(strays); ++i) {
        SCOPED_TRACE(strays[i].what);
        EXPECT_EQ(contains(harness().recordsOf("VMFixups"), added[i]), strays[i].kept);
    }
    EXPECT_TRUE(contains(harness().recordsOf("VMFixups"), vtable));
    EXPECT_TRUE(contains(harness().recordsOf("VMFixups"), fieldRef));
    EXPECT_EQ(cmmRecordWord(cmmRecordWord(counter, 32), 12), fieldRef);
    vmForgetInstance();

    // The FieldRef record lost: the module-info record keeps its VTable
    // record and names no FieldRef record; the module is linked again.
    JvmHostTable()->deleteRecord(JvmHostTable()->fixupsDb(), fieldRef);
    ASSERT_EQ(test::createVmOverFakes(), 0u);
    const std::uint32_t rewritten = cmmRecordWord(counter, 32);
    EXPECT_EQ(cmmRecordWord(rewritten, 8), vtable);
    EXPECT_EQ(cmmRecordWord(rewritten, 12), 0u);
    EXPECT_EQ(cmmRecordWord(rewritten, 4), counter);
    EXPECT_NE(startAndLoadCounter().find("VM:LINK counter"), std::string::npos);
    const std::uint32_t relinked = cmmRecordWord(cmmRecordWord(counter, 32), 12);
    EXPECT_NE(relinked, 0u);
    EXPECT_TRUE(contains(fixupsOwnedBy(counter), relinked));
}

// A module whose stored fixups are current is taken as verified, so a
// stored module that replaces another must not leave the old one's fixup
// records behind: not when the old module goes at once, nor when its
// deletion waits for the next start because the VM holds it.
TEST_F(ModuleLoading, AReplacedModuleLeavesNoFixupRecords) {
    for (const bool heldByTheVm : {false, true}) {
        SCOPED_TRACE(heldByTheVm ? "deleted at the next start" : "deleted at once");
        TearDown();
        SetUp();
        storeRuntime();
        store(test::baseModule());
        store(test::counterModule(78, {{"base", "2.1", 0xCAFE0001}}));
        startAndLoadCounter();
        const std::uint32_t old = cmmFindModuleByName("counter", false);
        ASSERT_EQ(fixupsOwnedBy(old).size(), 2u);
        if (!heldByTheVm) {
            vmForgetInstance();
            ASSERT_EQ(test::createVmOverFakes(), 0u);  // a VM that has not loaded it
        }
        tools::UnlinkedModuleSpec newer = test::counterModule(78, {{"base", "2.1", 0xCAFE0001}});
        newer.version = "3.0";
        store(newer, heldByTheVm ? kCommitScheduled : kCommitAdded);
        if (heldByTheVm) {
            EXPECT_EQ(fixupsOwnedBy(old).size(), 2u);  // the running VM still uses them
            vmForgetInstance();
            ASSERT_EQ(test::createVmOverFakes(), 0u);
            ::testing::internal::CaptureStderr();
            cmmStartUp();
            ::testing::internal::GetCapturedStderr();
        }
        EXPECT_FALSE(contains(harness().recordsOf("VMByteCode"), old));
        EXPECT_TRUE(fixupsOwnedBy(old).empty());
        EXPECT_TRUE(vmFindPersistentFlag(kFlagStoreCheck));
        EXPECT_NE(startAndLoadCounter().find("VM:LINK counter"), std::string::npos);
    }
}

// A member of a sibling set of plain classes.
tools::UnlinkedModuleSpec member(const std::string& name, const std::vector<std::string>& set) {
    tools::UnlinkedModuleSpec s = test::namedClasses(name, {{"app", "C" + name}});
    s.siblings = set;
    return s;
}

struct GroupCase {
    const char* what;
    std::vector<std::string> stored;  // members of the set {alpha, beta, gamma} in the store
    const char* load;
    VmStatus status;
    const char* text;                 // the text buffer after the load
    std::vector<std::string> loaded;  // modules in the table afterwards
};

TEST_F(ModuleLoading, AGroupLoadsByNameWithItsWholeSiblingSet) {
    const std::vector<std::string> set = {"alpha", "beta", "gamma"};
    const GroupCase cases[] = {
        {"the head", {"alpha", "beta", "gamma"}, "alpha", 0, "", {"alpha", "beta", "gamma"}},
        {"a later member", {"alpha", "beta", "gamma"}, "gamma", 0, "", {"alpha", "beta", "gamma"}},
        {"a member missing", {"alpha", "beta"}, "beta", 7, "Module 'gamma' not found.", {}},
        {"nothing stored", {}, "beta", 7, "Module 'beta' not found.", {}},
    };
    // The group load itself, and the start-up's load by name over it, which
    // also checks the store and sums the loaded code.
    for (const bool byName : {false, true}) {
        for (const GroupCase& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (byName ? " by name" : " as a group"));
            TearDown();
            SetUp();
            storeRuntime();
            for (const std::string& name : c.stored) store(member(name, set));
            ASSERT_EQ(test::createVmOverFakes(), 0u);
            VmInstance* vm = vmGlobalInstance();
            cmmForgetChecksum();
            ::testing::internal::CaptureStderr();
            EXPECT_EQ(byName ? vmLoadModuleByName(c.load) : vmLoadModuleGroup(vm, c.load), c.status);
            const std::string printed = ::testing::internal::GetCapturedStderr();
            EXPECT_EQ(printed.find("VM:+VS") != std::string::npos, byName && c.status == 0) << printed;
            // The runtime module that the members import is loaded with them.
            EXPECT_EQ(cmmChecksumState().accumulatedCount, byName && !c.loaded.empty() ? c.loaded.size() + 1 : 0u);
            EXPECT_STREQ(vm->textBuffer, c.text);
            for (const std::string& name : set) {
                const VmModule* m = vmModuleByName(vm, name.c_str());
                const bool expected = std::find(c.loaded.begin(), c.loaded.end(), name) != c.loaded.end();
                ASSERT_EQ(m != nullptr, expected) << name;
                if (m) {
                    EXPECT_TRUE(DataSectionReader(vmModuleDataBytes(vm, m)).linked()) << name;
                }
            }
            const VmModule* start = vmModuleByName(vm, c.load);
            EXPECT_EQ(vm->startModule, start ? start->moduleIndex : 0u);
            if (start) {
                // The load's use, and for a member the head's.
                EXPECT_EQ(start->useCount, c.load == set[0] ? 1u : 2u);
            }
        }
    }
}

// The second sibling stored nowhere: every slot from 1 reads removed.
TEST_F(ModuleLoading, AMissingSecondSiblingRemovesEverySlotFromOne) {
    storeRuntime();
    const std::vector<std::string> set = {"alpha", "beta", "gamma"};
    store(member("alpha", set));
    store(member("gamma", set));
    ASSERT_EQ(test::createVmOverFakes(), 0u);
    VmInstance* vm = vmGlobalInstance();
    VmModule* found = nullptr;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(vmFindOrLoadModule(vm, 0, "alpha", &found), 7u);
    ::testing::internal::GetCapturedStderr();
    EXPECT_STREQ(vm->textBuffer, "Module 'beta' not found.");
    const VmModule* alpha = vmModuleByName(vm, "alpha");
    ASSERT_NE(alpha, nullptr);
    ASSERT_GT(alpha->slotCount, 3u);
    for (std::uint32_t s = 1; s < alpha->slotCount; ++s) EXPECT_EQ(alpha->slotIndexes[s], kRemovedModule) << s;
    EXPECT_TRUE(vmModuleHasRemovedSibling(alpha));
    // Asked for again, it answers with its verification errors.
    EXPECT_EQ(vmFindOrLoadModule(vm, 0, "alpha", &found), 61u);
    EXPECT_STREQ(vm->textBuffer, "Module 'alpha' has verification errors.");
}

HostInterface gRefusingTable;

TEST_F(ModuleLoading, AGroupThatHostSlot32RefusesAnswers61) {
    storeRuntime();
    store(test::baseModule());
    ASSERT_EQ(test::createVmOverFakes(), 0u);
    VmInstance* vm = vmGlobalInstance();
    gRefusingTable = *vm->host;
    static std::uint32_t asked;
    asked = 0;
    gRefusingTable.checkReference = [](VmThread*, const void* record) {
        // {instance, access rule, referencing record, referenced record, ...}
        std::memcpy(&asked, static_cast<const std::uint8_t*>(record) + sizeof(void*) + 4, 4);
        return false;
    };
    vm->host = &gRefusingTable;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(vmLoadModuleGroup(vm, "base"), 61u);
    ::testing::internal::GetCapturedStderr();
    const VmModule* base = vmModuleByName(vm, "base");
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(asked, base->codeRecordHandle);
}

TEST_F(ModuleLoading, EveryStoredModuleLoadsLargestFirst) {
    storeRuntime();
    store(test::baseModule());
    store(test::namedClasses("small", {{"s", "A"}}));
    store(test::namedClasses("large", {{"l", "A"}, {"l", "B"}, {"l", "C"}, {"l", "D"}}));
    ASSERT_EQ(test::createVmOverFakes(), 0u);
    VmInstance* vm = vmGlobalInstance();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(vmLoadAllStoredModules(vm), 0u);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_LT(printed.find("VM:LINK large"), printed.find("VM:LINK small")) << printed;
    for (const char* name : {"base", "small", "large"}) {
        const VmModule* m = vmModuleByName(vm, name);
        ASSERT_NE(m, nullptr) << name;
        EXPECT_TRUE(DataSectionReader(vmModuleDataBytes(vm, m)).linked()) << name;
    }
    // The root class is the runtime module's.
    EXPECT_EQ(vmWellKnownClass(vm, WellKnownClass::kRoot), vmMakeClassRef(vmModuleByName(vm, "runtime")->moduleIndex, 0));
}

// Two stored modules define the persistable class a.b.C: the one loaded
// second fails and stays out.
TEST_F(ModuleLoading, TwoModulesDefiningOnePersistableClassLoadOnlyOne) {
    storeRuntime();
    for (const char* name : {"one", "two"}) {
        tools::UnlinkedModuleSpec s = test::namedClasses(name, {{"a.b", "C"}});
        s.classes[0].flags = classflag::kPersistable;
        store(s);
    }
    ASSERT_EQ(test::createVmOverFakes(), 0u);
    VmInstance* vm = vmGlobalInstance();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(vmLoadAllStoredModules(vm), 0u);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_STREQ(vm->textBuffer, "Class 'a.b.C' multiply defined.");
    EXPECT_NE((vmModuleByName(vm, "one") != nullptr), (vmModuleByName(vm, "two") != nullptr)) << printed;
}

TEST_F(ModuleLoading, LoadingTheStoreCachesTheRootAndStringClasses) {
    // A module of its own java.lang classes (the link check needs Class
    // and Throwable too), every one but Object extending its Object.
    tools::UnlinkedModuleSpec spec;
    spec.name = "core";
    spec.version = "1";
    for (const char* name : {"Text", "String", "Object", "Class", "Throwable"}) {
        tools::ClassSpec c;
        c.package = "java.lang";
        c.name = name;
        c.flags = 1;
        if (std::string_view(name) != "Object") c.superSlot = 0, c.superClass = 2;
        spec.classes.push_back(c);
    }
    store(spec);
    ASSERT_EQ(test::createVmOverFakes(), 0u);
    VmInstance* vm = vmGlobalInstance();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(vmLoadAllStoredModules(vm), 0u);
    ::testing::internal::GetCapturedStderr();
    const VmModule* core = vmModuleByName(vm, "core");
    ASSERT_NE(core, nullptr);
    EXPECT_EQ(vmWellKnownClass(vm, WellKnownClass::kRoot), vmMakeClassRef(core->moduleIndex, 2));
    EXPECT_EQ(vmWellKnownClass(vm, WellKnownClass::kString), vmMakeClassRef(core->moduleIndex, 1));
}

TEST(TimeCounters, EachCounterGrowsByTheTicksSinceItsMark) {
    harness().resetDevice();
    ASSERT_EQ(test::createVmOverFakes(), 0u);
    VmInstance* vm = vmGlobalInstance();
    struct Case {
        std::uint32_t mark, counter, from, to, total;
    } cases[] = {
        {0, 1, 100, 250, 150},
        {0, 1, 300, 310, 160},                // counters accumulate
        {2, 8, 0xFFFFFFF0u, 0x10, 0x20},      // the tick count wraps
        {1, 0, 5, 5, 0},
        {3, 0, 5, 9, 0},                      // no such mark: nothing moves
        {0, 9, 5, 9, 0},                      // no such counter
    };
    for (const Case& c : cases) {
        harness().ticks = c.from;
        vmSaveTimeMark(vm, c.mark);
        harness().ticks = c.to;
        vmAddElapsedTime(vm, c.mark, c.counter);
        if (c.counter < kTimeCounters) {
            EXPECT_EQ(vm->timeCounters[c.counter], c.total) << c.mark << " " << c.counter;
        }
    }
    vmForgetInstance();
    harness().resetDevice();
}

// Loading by name counts the ticks since the VM was made, linking all
// modules those since its own start; both go to the link counter, and
// nothing to the others.
TEST_F(ModuleLoading, LoadingAndLinkingCountTheirTicksAsLinkTime) {
    storeRuntime();
    store(test::baseModule());
    harness().ticks = 1000;
    ASSERT_EQ(test::createVmOverFakes(), 0u);
    VmInstance* vm = vmGlobalInstance();
    struct Step {
        const char* what;
        std::uint32_t ticks, link;
    } steps[] = {
        {"load", 1040, 40},  // from the VM's creation at 1000
        {"link", 1100, 40},  // from its own start: no tick passes meanwhile
    };
    ::testing::internal::CaptureStderr();
    for (const Step& step : steps) {
        harness().ticks = step.ticks;
        EXPECT_EQ(std::string(step.what) == "load" ? vmLoadModuleByName("base") : vmLinkAll(), 0u) << step.what;
        EXPECT_EQ(vm->timeCounters[kStartupLinkCounter], step.link) << step.what;
        std::vector<std::uint32_t> others(vm->timeCounters, vm->timeCounters + kTimeCounters);
        others.erase(others.begin() + kStartupLinkCounter);
        EXPECT_EQ(others, std::vector<std::uint32_t>(kTimeCounters - 1, 0u)) << step.what;
    }
    ::testing::internal::GetCapturedStderr();
}

std::set<void*> gLent;
HostInterface gLendingTable;

// What the host lent the instance (lock tracking here) comes back when the
// instance goes, and the global instance is forgotten.
TEST_F(ModuleLoading, DestroyingTheInstanceGivesBackWhatTheHostLent) {
    storeRuntime();
    store(test::baseModule());
    ASSERT_EQ(test::createVmOverFakes(), 0u);
    VmInstance* vm = vmGlobalInstance();
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(vmLoadModuleByName("base"), 0u);
    ::testing::internal::GetCapturedStderr();
    gLent.clear();
    gLendingTable = *vm->host;
    gLendingTable.alloc = [](std::uint32_t size) {
        void* p = JvmHostTable()->alloc(size);
        gLent.insert(p);
        return p;
    };
    gLendingTable.free = [](void* p) {
        EXPECT_EQ(gLent.erase(p), 1u);
        JvmHostTable()->free(p);
    };
    vm->host = &gLendingTable;
    vm->optionFlags |= vmoption::kDebugLocks;
    VmThread* t = vmCreateThread(vm, 0);
    ASSERT_NE(t, nullptr);
    vmNoteMonitorEnter(vm, t, vmMakeRef(3, 0));
    vmNoteMonitorEnter(vm, t, vmMakeRef(4, 0));  // a nested pair
    EXPECT_EQ(vmLockPairCount(vm), 1u);
    EXPECT_FALSE(gLent.empty());
    vmDestroyInstance(vm);
    EXPECT_TRUE(gLent.empty());
    EXPECT_EQ(vmGlobalInstance(), nullptr);
}

// Host slot 33 on a device that is not secure: every signer check passes,
// so only a reference that names no stored module counts as depending.
TEST_F(ModuleLoading, HostSlot33AsksWhetherAModuleDependsOnAKrtModule) {
    struct Case {
        const char* what;
        bool baseStored;
        bool depends;
    } cases[] = {{"its import stored", true, false}, {"its import stored nowhere", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        storeRuntime();
        if (c.baseStored) store(test::baseModule());
        store(test::counterModule(78, {{"base", "2.1", 0xCAFE0001}}));
        ASSERT_EQ(test::createVmOverFakes(), 0u);
        VmInstance* vm = vmGlobalInstance();
        VmModule* counter = nullptr;
        ::testing::internal::CaptureStderr();
        vmFindOrLoadModule(vm, 0, "counter", &counter);
        ::testing::internal::GetCapturedStderr();
        counter = vmModuleByName(vm, "counter");
        ASSERT_NE(counter, nullptr);
        EXPECT_EQ(vm->host->dependsOnKrtModule(nullptr, counter), c.depends);
        EXPECT_TRUE(vm->host->dependsOnKrtModule(nullptr, nullptr));
    }
}

// The link pass caches the runtime library's well-known classes that the
// loaded modules define, found by their packed names from the start module
// through its imports; the others (here Error) stay missing. The thread
// class gives the main thread its Java object, whose class the class maps
// know by its id. (The link check needs Object, String, Class and Throwable.)
TEST_F(ModuleLoading, TheLinkPassFindsTheWellKnownClassesOfTheLoadedModules) {
    tools::UnlinkedModuleSpec library;
    library.name = "runtime";
    library.version = "1.0";
    for (const char* name : {"Object", "Throwable", "String", "Thread", "Class"}) {
        tools::ClassSpec c;
        c.package = "java.lang";
        c.name = name;
        c.flags = 1;
        if (std::string_view(name) != "Object") c.superSlot = 0, c.superClass = 0;
        library.classes.push_back(c);
    }
    library.classes[3].fields = {{"slice", tools::encodeTypeList({{5}})}, {"state", tools::encodeTypeList({{5}})}};
    tools::ClassSpec proxy;
    proxy.package = "net.kov.vm";
    proxy.name = "ProxyObject";
    proxy.flags = 1;
    proxy.superSlot = 0, proxy.superClass = 0;
    library.classes.push_back(proxy);
    store(library);
    // It imports "runtime" for its superclass.
    store(test::namedClasses("app", {{"net.kov.app", "Main"}}));
    ASSERT_EQ(test::createVmOverFakes(), 0u);
    ASSERT_EQ(vmLoadModuleByName("app"), 0u) << vmGlobalInstance()->textBuffer;
    ASSERT_EQ(vmLinkAll(), 0u) << vmGlobalInstance()->textBuffer;
    VmInstance* vm = vmGlobalInstance();
    const std::uint32_t runtime = vmModuleByName(vm, "runtime")->moduleIndex;
    EXPECT_EQ(vmWellKnownClass(vm, WellKnownClass::kRoot), vmMakeClassRef(runtime, 0));
    EXPECT_EQ(vmWellKnownClass(vm, WellKnownClass::kThrowable), vmMakeClassRef(runtime, 1));
    EXPECT_EQ(vmWellKnownClass(vm, WellKnownClass::kString), vmMakeClassRef(runtime, 2));
    EXPECT_EQ(vmWellKnownClass(vm, WellKnownClass::kClassObject), vmMakeClassRef(runtime, 4));
    EXPECT_EQ(vmWellKnownClass(vm, WellKnownClass::kError), kNoClass);
    EXPECT_EQ(vmWellKnownClass(vm, WellKnownClass::kProxy), vmMakeClassRef(runtime, 5));
    EXPECT_EQ(vmProcessEntry(vm, 0)->moduleIndex, vmModuleByName(vm, "app")->moduleIndex);
    // The main thread's Java object: a Thread whose first word is 5.
    const ObjectRef key = vmSystemThread(vm)->key;
    ASSERT_NE(key, 0u);
    EXPECT_EQ(vmClassOf(vm, key), vmMakeClassRef(runtime, 3));
    EXPECT_EQ(rdU32(vmRefToAddress(vm, key)), 5u);
}

// Asking the VM to let a module go: unknown records are not loaded, an
// imported or used module stays, a debugger holds removal back, and a free
// module is marked only when removal is asked for.
TEST_F(ModuleLoading, AModuleLeavesTheVmOnlyWhenNothingUsesIt) {
    struct Case {
        const char* what;
        const char* module;  // null: a record no module has
        bool remove;
        bool instance;
        bool debugger;
        std::uint32_t expected;
        bool marked;
    };
    const Case cases[] = {
        {"a record no module has", nullptr, true, false, false, 0, false},
        {"an imported module", "base", true, false, false, 2, false},
        {"a module with a live instance", "counter", true, true, false, 2, false},
        {"a free module while a debugger is attached", "counter", true, false, true, 2, false},
        {"a free module, only asked", "counter", false, false, false, 0, false},
        {"a free module, removed", "counter", true, false, false, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        storeRuntime();
        store(test::baseModule());
        store(test::counterModule(78, {{"base", "2.1", 0xCAFE0001}}));
        ASSERT_EQ(test::createVmOverFakes(), 0u);
        ASSERT_EQ(vmLoadModuleByName("counter"), 0u) << vmGlobalInstance()->textBuffer;
        VmInstance* vm = vmGlobalInstance();
        VmModule* counter = vmModuleByName(vm, "counter");
        counter->useCount = 0;  // no longer the started module
        VmModule* m = c.module ? vmModuleByName(vm, c.module) : nullptr;
        ObjectRef o = 0;
        if (c.instance) {
            o = vmAllocObject(nullptr, vm, vmMakeClassRef(counter->moduleIndex, 0), false);
            ASSERT_NE(o, 0u);
            vmPreventGC(vm, o);
        }
        int session = 0;
        if (c.debugger) vm->debuggerSession = &session;
        EXPECT_EQ(vmRemoveModule(m ? m->codeRecordHandle : 0xFFFF, c.remove, false), c.expected);
        vm->debuggerSession = nullptr;
        if (o) vmPreventGCPop(vm, o);
        for (const char* name : {"base", "counter"}) {
            const bool marked = c.marked && m == vmModuleByName(vm, name);
            EXPECT_EQ(vmModuleIsMarkedForRemoval(vmModuleByName(vm, name)), marked) << name;
        }
        TearDown();
    }
}

// A module that leaves gives back the uses it holds of its imports, as does
// one whose load failed at a later import: the import can then be removed.
TEST_F(ModuleLoading, RemovedModulesKeepTheirImportUses) {
    struct Case {
        const char* what;
        std::vector<tools::ImportSpec> imports;
        bool loads;
    };
    const Case cases[] = {
        {"the importer removed", {{"base", "2.1", 0xCAFE0001}}, true},
        {"the importer's second import missing", {{"base", "2.1", 0xCAFE0001}, {"absent", "1.0", 0xCAFE0002}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        storeRuntime();
        store(test::baseModule());
        store(test::counterModule(78, c.imports));
        ASSERT_EQ(test::createVmOverFakes(), 0u);
        VmInstance* vm = vmGlobalInstance();
        VmModule* counter = nullptr;
        ::testing::internal::CaptureStderr();
        const VmStatus loaded = vmFindOrLoadModule(vm, 0, "counter", &counter);
        ::testing::internal::GetCapturedStderr();
        ASSERT_EQ(loaded == status::kOk, c.loads) << vm->textBuffer;
        VmModule* base = vmModuleByName(vm, "base");
        ASSERT_NE(base, nullptr);
        if (c.loads) {
            EXPECT_EQ(base->useCount, 1u);
            EXPECT_EQ(vmRemoveModule(base->codeRecordHandle, false, false), 2u);  // counter still imports it
            vmModuleMarkForRemoval(counter);
            EXPECT_EQ(vmRemoveMarkedModules(vm), 1u);
            EXPECT_EQ(vmModuleByName(vm, "counter"), nullptr);
        }
        EXPECT_EQ(base->useCount, 0u);
        EXPECT_EQ(vmRemoveModule(base->codeRecordHandle, false, false), 0u);
        TearDown();
    }
}

// The fixup handles of a linked module name the VTable and FieldRef records
// filed in "VMFixups" for its code record.
TEST_F(ModuleLoading, ALinkedModuleNamesTheFixupRecordsFiledForIt) {
    storeRuntime();
    store(test::baseModule());
    store(test::counterModule(78, {{"base", "2.1", 0xCAFE0001}}));
    ASSERT_EQ(test::createVmOverFakes(), 0u);
    ASSERT_EQ(vmLoadModuleByName("counter"), 0u) << vmGlobalInstance()->textBuffer;
    const std::vector<std::uint16_t>& fixups = harness().databaseRecords[harness().databaseHandles["VMFixups"]];
    // The filed record of that kind whose owner field names the code record.
    auto filed = [&](std::uint32_t tag, std::uint32_t ownerOffset, std::uint32_t owner) {
        std::uint32_t found = 0;
        for (const std::uint16_t r : fixups) {
            const std::uint8_t* b = harness().recordBytes(r);
            if (rdU32(b) == tag && rdU16(b + ownerOffset) == owner) found = r;
        }
        return found;
    };
    for (const char* name : {"base", "counter"}) {
        const VmModule* m = vmModuleByName(vmGlobalInstance(), name);
        ASSERT_NE(m, nullptr) << name;
        std::uint32_t handles[2] = {1, 1};
        vmModuleFixupHandles(m, handles);
        EXPECT_NE(handles[0], 0u) << name;
        EXPECT_NE(handles[1], 0u) << name;
        EXPECT_EQ(handles[0], filed(0xFFFF2201, 8, m->codeRecordHandle)) << name;
        EXPECT_EQ(handles[1], filed(0xFFFF2202, 4, m->codeRecordHandle)) << name;
    }
    std::uint32_t none[2] = {1, 1};
    vmModuleFixupHandles(nullptr, none);
    EXPECT_EQ(none[0], 0u);
    EXPECT_EQ(none[1], 0u);
}

// Deleting an installed module asks the VM whether it can go: a module the
// VM does not hold or nothing uses goes at once with its records; a used one
// stays, or with leave to wait is scheduled for the next start.
TEST_F(ModuleLoading, DeletingAModuleAsksTheVmWhetherItCanGo) {
    struct Case {
        const char* what;
        const char* module;
        bool instance;  // a live instance of counter's class
        bool mayDefer;
        std::uint32_t answer;
        const char* line;  // printed, with %d the module's handle; null: nothing
    };
    const Case cases[] = {
        {"a free module", "counter", false, false, kDeleteDone, "CMM: delete counter(%d,u)\n"},
        {"a module the VM has not loaded", "spare", false, false, kDeleteDone, "CMM: delete spare(%d,u)\n"},
        {"a module with a live instance", "counter", true, false, kDeleteInUse, nullptr},
        {"a module with a live instance, allowed to wait", "counter", true, true, kDeleteScheduled,
         "CMM: delete counter(%d) scheduled\n"},
        {"an imported module", "base", false, false, kDeleteInUse, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        storeRuntime();
        store(test::baseModule());
        store(test::counterModule(78, {{"base", "2.1", 0xCAFE0001}}));
        store(test::namedClasses("spare", {{"s", "Spare"}}));
        ASSERT_EQ(test::createVmOverFakes(), 0u);
        ASSERT_EQ(vmLoadModuleByName("counter"), 0u) << vmGlobalInstance()->textBuffer;
        VmInstance* vm = vmGlobalInstance();
        VmModule* counter = vmModuleByName(vm, "counter");
        counter->useCount = 0;  // no longer the started module
        ObjectRef o = 0;
        if (c.instance) {
            o = vmAllocObject(nullptr, vm, vmMakeClassRef(counter->moduleIndex, 0), false);
            ASSERT_NE(o, 0u);
            vmPreventGC(vm, o);
        }
        const std::uint32_t handle = cmmFindModuleByName(c.module, true);
        ASSERT_NE(handle, 0u);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(cmmDeleteModule(nullptr, handle, c.mayDefer), c.answer);
        const std::string printed = ::testing::internal::GetCapturedStderr();
        if (o) vmPreventGCPop(vm, o);
        char line[128] = "CMM: delete";
        if (c.line) std::snprintf(line, sizeof line, c.line, static_cast<int>(handle));
        EXPECT_EQ(printed.find(line) != std::string::npos, c.line != nullptr) << printed;
        const bool gone = c.answer == kDeleteDone;
        EXPECT_EQ(cmmFindModuleByName(c.module, false), gone ? 0u : handle);
        EXPECT_EQ(vmModuleByName(vm, c.module) == nullptr, gone || std::string(c.module) == "spare");
        EXPECT_EQ((cmmModuleFlags(handle) & kModuleDeleted) != 0, c.answer == kDeleteScheduled);
        TearDown();
    }
}

// The primary member of a sibling set takes the whole set with it; another
// member cannot go alone.
TEST_F(ModuleLoading, DeletingTheHeadOfASiblingSetDeletesTheSet) {
    const std::vector<std::string> set = {"alpha", "beta", "gamma"};
    storeRuntime();
    for (const std::string& name : set) store(member(name, set));
    ASSERT_EQ(test::createVmOverFakes(), 0u);
    VmInstance* vm = vmGlobalInstance();
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(vmLoadModuleByName("alpha"), 0u) << vm->textBuffer;
    ::testing::internal::GetCapturedStderr();
    vmModuleByName(vm, "alpha")->useCount = 0;  // no longer the started module
    std::vector<std::uint32_t> handles;
    for (const std::string& name : set) handles.push_back(cmmFindModuleByName(name.c_str(), true));

    EXPECT_EQ(cmmDeleteModule(nullptr, handles[1], false), kDeleteInUse);
    EXPECT_NE(cmmFindModuleByName("beta", true), 0u);

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(cmmDeleteModule(nullptr, handles[0], false), kDeleteDone);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    for (std::size_t i = 0; i < set.size(); ++i) {
        const std::string line = "CMM: delete " + set[i] + "(" + std::to_string(handles[i]) + ",u)\n";
        EXPECT_NE(printed.find(line), std::string::npos) << printed;
        EXPECT_EQ(cmmFindModuleByName(set[i].c_str(), false), 0u) << set[i];
        EXPECT_EQ(vmModuleByName(vm, set[i].c_str()), nullptr) << set[i];
    }
}

// A replacement of a module whose objects live on in a read-only group: the
// old module cannot go (8), so the new one must keep the layout of its
// persistable classes, and then waits for the next start.
TEST_F(ModuleLoading, ReplacingAModuleWhoseObjectsLiveInAGroupKeepsTheirLayout) {
    auto keep = [](const std::string& version, const std::string& field) {
        tools::UnlinkedModuleSpec s = test::namedClasses("keep", {{"k", "Kept"}});
        s.version = version;
        s.timestamp = version == "1" ? 0x40000000 : 0x40000001;
        s.classes[0].flags = classflag::kPersistable;
        s.classes[0].fields = {{field, tools::encodeTypeList({{5}})}};
        return s;
    };
    struct Case {
        const char* what;
        const char* field;
        std::uint32_t answer;
    } cases[] = {{"the same field", "a", kCommitScheduled}, {"a field renamed", "b", kCommitIncompatible}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        storeRuntime();
        store(keep("1", "a"));
        ASSERT_EQ(test::createVmOverFakes(), 0u);
        ASSERT_EQ(vmLoadModuleByName("keep"), 0u) << vmGlobalInstance()->textBuffer;
        VmInstance* vm = vmGlobalInstance();
        VmModule* kept = vmModuleByName(vm, "keep");
        kept->useCount = 0;  // no longer the started module
        const ObjectRef o = vmAllocObject(nullptr, vm, vmMakeClassRef(kept->moduleIndex, 0), false);
        ASSERT_NE(o, 0u);
        vmPreventGC(vm, o);
        ::testing::internal::CaptureStderr();
        ASSERT_EQ(vmGroupObject(vm, o), 0u);
        const std::uint32_t old = cmmFindModuleByName("keep", true);
        EXPECT_EQ(cmmDeleteModule(nullptr, old, false), kDeleteObjectsAlive);

        const tools::UnlinkedModule m = tools::writeUnlinkedModule(keep("2", c.field));
        const auto size = static_cast<std::uint32_t>(m.file.size());
        const std::uint32_t h = cmmCreateModule(size, m.file.data(), size);
        ASSERT_NE(h, 0u);
        EXPECT_EQ(cmmCommitModule(nullptr, h, 0, false, 0), c.answer);
        const std::string printed = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ((cmmModuleFlags(old) & kModuleDeleted) != 0, c.answer == kCommitScheduled) << printed;
        EXPECT_EQ(printed.find("VMModulesCompatible: ") != std::string::npos, c.answer == kCommitIncompatible)
            << printed;
        EXPECT_NE(vmModuleByName(vm, "keep"), nullptr);
        vmPreventGCPop(vm, o);
        TearDown();
    }
}

} // namespace
} // namespace tarnel::jvm
