// Modules stored through the code store load by name with their imports,
// link, and are found linked; a name stored nowhere is not found.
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
#include "jvm/core/TypeTests.h"
#include "jvm/core/VmServices.h"
#include "jvm/core/VmThread.h"

#include <TarnelExports.h>
#include <gtest/gtest.h>

#include <string>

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
    static void store(const tools::UnlinkedModuleSpec& spec) {
        const tools::UnlinkedModule m = tools::writeUnlinkedModule(spec);
        const auto size = static_cast<std::uint32_t>(m.file.size());
        const std::uint32_t h = cmmCreateModule(size, m.file.data(), size);
        ASSERT_NE(h, 0u);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(cmmCommitModule(nullptr, h, 0, false, 0), kCommitAdded);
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

// An import that is stored nowhere leaves the importer's slots removed.
TEST_F(ModuleLoading, AMissingImportIsNotFoundByName) {
    store(test::counterModule(78, {{"base", "2.1", 0xCAFE0001}}));
    ASSERT_EQ(test::createVmOverFakes(), 0u);
    EXPECT_EQ(vmLoadModuleByName("counter"), 7u);
    EXPECT_STREQ(vmErrorTextWithDetail(7), "Module 'base' not found.");
    const VmModule* counter = vmModuleByName(vmGlobalInstance(), "counter");
    ASSERT_NE(counter, nullptr);
    EXPECT_EQ(counter->slotIndexes[1], kRemovedModule);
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

} // namespace
} // namespace tarnel::jvm
