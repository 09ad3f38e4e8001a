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

#include "jvm/core/VmInstance.h"
#include "jvm/core/JavaThreads.h"
#include "jvm/core/LockChecks.h"
#include "jvm/core/ObjectAllocator.h"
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
#include <vector>

namespace tarnel::jvm {
namespace {

using test::ExportHarness;
ExportHarness& harness() { return ExportHarness::instance(); }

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
    store(test::baseModule());
    store(test::counterModule(78, {{"base", "2.1", 0xCAFE0001}}));
    std::string printed = startAndLoadCounter();
    EXPECT_EQ(count(printed, "VM:LINK base"), 1u) << printed;
    EXPECT_EQ(count(printed, "VM:LINK counter"), 1u) << printed;

    printed = startAndLoadCounter();
    EXPECT_EQ(count(printed, "VM:LINK "), 0u) << printed;
    EXPECT_EQ(vmGlobalInstance()->linkGeneration, 3u);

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
    store(test::baseModule());
    store(test::counterModule(78, {{"base", "2.1", 0xCAFE0001}}));
    ASSERT_EQ(test::createVmOverFakes(), 0u);
    VmInstance* vm = vmGlobalInstance();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(vmLoadModuleGroup(vm, "counter"), 0u) << vm->textBuffer;
    VmModule* counter = vmModuleByName(vm, "counter");
    VmModule* base = vmModuleByName(vm, "base");
    ASSERT_TRUE(counter && base);
    EXPECT_EQ(counter->slotCount, 2u);
    EXPECT_EQ(counter->slotCapacity, 2u);
    EXPECT_EQ(base->slotCapacity, 255u);

    VmModule* loaded = nullptr;
    EXPECT_EQ(vmLoadModule(vm, 0, "base", &loaded), 0u);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(loaded, base);
    EXPECT_EQ(base->slotCount, 1u);
    EXPECT_EQ(base->slotCapacity, 1u);
    EXPECT_EQ(std::vector<std::uint16_t>(counter->slotIndexes, counter->slotIndexes + 2),
              (std::vector<std::uint16_t>{counter->moduleIndex, base->moduleIndex}));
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

// A module whose stored fixups are current is taken as verified, so a
// stored module that replaces another must not leave the old one's fixup
// records behind: not when the old module goes at once, nor when its
// deletion waits for the next start because the VM holds it.
TEST_F(ModuleLoading, AReplacedModuleLeavesNoFixupRecords) {
    for (const bool heldByTheVm : {false, true}) {
        SCOPED_TRACE(heldByTheVm ? "deleted at the next start" : "deleted at once");
        TearDown();
        SetUp();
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
            for (const std::string& name : c.stored) store(member(name, set));
            ASSERT_EQ(test::createVmOverFakes(), 0u);
            VmInstance* vm = vmGlobalInstance();
            cmmForgetChecksum();
            ::testing::internal::CaptureStderr();
            EXPECT_EQ(byName ? vmLoadModuleByName(c.load) : vmLoadModuleGroup(vm, c.load), c.status);
            const std::string printed = ::testing::internal::GetCapturedStderr();
            EXPECT_EQ(printed.find("VM:+VS") != std::string::npos, byName && c.status == 0) << printed;
            EXPECT_EQ(cmmChecksumState().accumulatedCount, byName ? c.loaded.size() : 0u);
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
                EXPECT_EQ(start->useCount, 1u);
            }
        }
    }
}

// The second sibling stored nowhere: every slot from 1 reads removed.
TEST_F(ModuleLoading, AMissingSecondSiblingRemovesEverySlotFromOne) {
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
    EXPECT_EQ(vmWellKnownClass(vm, WellKnownClass::kRoot), kNoClass);
}

// Two stored modules define the persistable class a.b.C: the one loaded
// second fails and stays out.
TEST_F(ModuleLoading, TwoModulesDefiningOnePersistableClassLoadOnlyOne) {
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
    store(test::namedClasses("core", {{"java.lang", "Text"}, {"java.lang", "String"}, {"java.lang", "Object"}}));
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
// through its imports; the others stay missing. The thread class gives the
// main thread its Java object, whose class the class maps know by its id.
TEST_F(ModuleLoading, TheLinkPassFindsTheWellKnownClassesOfTheLoadedModules) {
    tools::UnlinkedModuleSpec library =
        test::namedClasses("runtime", {{"java.lang", "Object"}, {"java.lang", "Error"}, {"java.lang", "String"}});
    tools::ClassSpec thread;
    thread.package = "java.lang";
    thread.name = "Thread";
    thread.fields = {{"slice", tools::encodeTypeList({{5}})}, {"state", tools::encodeTypeList({{5}})}};
    library.classes.push_back(thread);
    store(library);
    store(test::namedClasses("app", {{"net.kov.app", "Main"}}, {"runtime"}));
    ASSERT_EQ(test::createVmOverFakes(), 0u);
    ASSERT_EQ(vmLoadModuleByName("app"), 0u) << vmGlobalInstance()->textBuffer;
    ASSERT_EQ(vmLinkAll(), 0u) << vmGlobalInstance()->textBuffer;
    VmInstance* vm = vmGlobalInstance();
    const std::uint32_t runtime = vmModuleByName(vm, "runtime")->moduleIndex;
    EXPECT_EQ(vmWellKnownClass(vm, WellKnownClass::kRoot), vmMakeClassRef(runtime, 0));
    EXPECT_EQ(vmWellKnownClass(vm, WellKnownClass::kError), vmMakeClassRef(runtime, 1));
    EXPECT_EQ(vmWellKnownClass(vm, WellKnownClass::kString), vmMakeClassRef(runtime, 2));
    EXPECT_EQ(vmWellKnownClass(vm, WellKnownClass::kThrowable), kNoClass);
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

} // namespace
} // namespace tarnel::jvm
