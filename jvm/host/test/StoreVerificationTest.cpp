// The start's check of the persistent store over objects written into
// "VMPersist" as a previous run would have left them: a sound store passes,
// a broken one is repaired, with the fatal-error screen only when no module
// deletion left the check pending.
#include "jvm/host/StoreVerification.h"

#include "jvm/core/ObjectHeader.h"
#include "jvm/core/ObjectStorage.h"
#include "jvm/core/TypeTests.h"
#include "jvm/core/VmServices.h"
#include "jvm/host/ClassTable.h"
#include "jvm/host/ModuleStore.h"
#include "jvm/host/PersistentStore.h"
#include "jvm/host/VmSystem.h"
#include "jvm/host/test/ExportHarness.h"
#include "jvm/host/test/VmOverFakes.h"
#include "tools/modfile/UnlinkedModuleWriter.h"

#include <TarnelExports.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace tarnel::jvm {
namespace {

using test::ExportHarness;
using Bytes = std::vector<std::uint8_t>;
using test::harness;

// The module of the stored classes: java.lang.Object, java.lang.String, the store's
// util.LongIntHashtable and app.Item with one field holding an Item.
constexpr std::uint8_t kObjectIndex = 0;

tools::UnlinkedModuleSpec storeModule() {
    tools::UnlinkedModuleSpec s;
    s.name = "keep";
    s.version = "1";
    const auto cls = [](const char* package, const char* name, bool withField) {
        tools::ClassSpec c;
        c.package = package;
        c.name = name;
        c.flags = classflag::kPersistable;
        // The field holds another Item (class 3 of this module).
        if (withField) c.fields = {{"next", tools::encodeTypeList({{7, 0, 0, 3}})}};
        return c;
    };
    s.classes = {cls("java.lang", "Object", false), cls("java.lang", "String", false), cls("util", "LongIntHashtable", false),
                 cls("app", "Item", true), cls("java.lang", "Class", false), cls("java.lang", "Throwable", false)};
    // Public classes extending Object, as the link check wants them.
    for (std::size_t i = 0; i < s.classes.size(); ++i) {
        s.classes[i].flags |= 1;
        if (i != kObjectIndex) s.classes[i].superSlot = 0, s.classes[i].superClass = kObjectIndex;
    }
    return s;
}

enum : std::uint32_t { kObject = 0, kString = 1, kTable = 2, kItem = 3 };
enum : std::uint32_t { kRootHandle = 100, kTableHandle = 101, kItemHandle = 102, kTailHandle = 103, kUnused = 140 };

void append32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// What the previous run left: the root array {table, item}, the item's
// field naming the tail item.
struct Stored {
    std::uint32_t rootFirst = kTableHandle;
    std::uint32_t itemNext = kTailHandle;
    bool tailPersistable = true;
};

struct VerifyCase {
    const char* what;
    Stored stored;
    bool checkPending;
    const char* screen;          // the fatal-error screen, "" for none
    bool rootKept;               // the store root survives
    std::uint32_t itemSlot;      // root slot 1 afterwards
};

class StoreVerification : public ::testing::Test {
protected:
    void SetUp() override { harness().resetDevice(); }
    void TearDown() override {
        vmForgetInstance();
        cmmForgetPending();
        harness().resetDevice();
    }

    // Installs the module and learns its class ids in a first run.
    void installModule() {
        for (const char* db : {"VMByteCode", "VMByteData", "VMFixups", "VMPersist", "VMEventLog"}) DbGetHandle(db);
        const tools::UnlinkedModule m = tools::writeUnlinkedModule(storeModule());
        const auto size = static_cast<std::uint32_t>(m.file.size());
        const std::uint32_t h = cmmCreateModule(size, m.file.data(), size);
        ASSERT_NE(h, 0u);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(cmmCommitModule(nullptr, h, 0, false, 0), kCommitAdded);
        ASSERT_EQ(test::createVmOverFakes(), 0u);
        EXPECT_EQ(vmLoadAllStoredModules(vmGlobalInstance()), 0u);
        ::testing::internal::GetCapturedStderr();
        const VmModule* keep = vmModuleByName(vmGlobalInstance(), "keep");
        ASSERT_NE(keep, nullptr);
        for (std::uint32_t c = 0; c < 4; ++c)
            ids_[c] = vmClassIdOf(vmGlobalInstance(), vmMakeClassRef(keep->moduleIndex, c));
    }

    // One record per object, each of the next generation (a store's records
    // rise in generation).
    void persist(VmInstance* vm, const Bytes& object) {
        Bytes bytes;
        append32(bytes, ++generation_);
        append32(bytes, 0);
        bytes.insert(bytes.end(), object.begin(), object.end());
        const std::uint16_t h = harness().newRecord(DbGetHandle("VMPersist"), static_cast<std::uint32_t>(bytes.size()));
        std::memcpy(harness().recordBytes(h), bytes.data(), bytes.size());
        (void)vm;
    }
    Bytes plain(std::uint32_t handle, std::uint32_t cls, std::vector<std::uint32_t> fields, bool persistable = true) {
        Bytes b;
        append32(b, handle << 14 | (2 + static_cast<std::uint32_t>(fields.size())));
        append32(b, ids_[cls] | (persistable ? hdr::kPersistable : 0));
        for (std::uint32_t f : fields) append32(b, f);
        return b;
    }
    Bytes rootArray(std::vector<std::uint32_t> elements) {
        Bytes b;
        const auto n = static_cast<std::uint32_t>(elements.size());
        append32(b, kRootHandle << 14 | (3 + n));
        append32(b, n | jtype::kObject << 17 | hdr::kArray | hdr::kContiguous | hdr::kPersistable);
        for (std::uint32_t e : elements) append32(b, e);
        append32(b, vmMakeArrayTypeWord(ids_[kObject], 1, jtype::kObject));
        return b;
    }

    // Writes the objects and roots of the previous run, then starts anew.
    VmInstance* restartOver(const Stored& s, bool checkPending) {
        VmInstance* vm = vmGlobalInstance();
        persist(vm, rootArray({vmMakeRef(s.rootFirst, 0), vmMakeRef(kItemHandle, 0)}));
        persist(vm, plain(kTableHandle, kTable, {}));
        persist(vm, plain(kItemHandle, kItem, {vmMakeRef(s.itemNext, 0)}));
        persist(vm, plain(kTailHandle, kItem, {0}, s.tailPersistable));
        std::uint32_t record = 0;
        EXPECT_EQ(vmCreatePersistentRoot(vm, kGenerationRootKey, 9, &record), 0u);
        EXPECT_EQ(vmCreatePersistentRoot(vm, kStoreRootKey, vmMakeRef(kRootHandle, 0), &record), 0u);
        if (checkPending) vmSetPersistentFlag(kFlagStoreCheck);
        vmForgetInstance();
        EXPECT_EQ(test::createVmOverFakes(), 0u);
        vm = vmGlobalInstance();
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(vmLoadAllStoredModules(vm), 0u);
        ::testing::internal::GetCapturedStderr();
        // Loading the store found the root and string classes.
        const VmModule* keep = vmModuleByName(vm, "keep");
        EXPECT_EQ(vmWellKnownClass(vm, WellKnownClass::kRoot), vmMakeClassRef(keep->moduleIndex, kObject));
        EXPECT_EQ(vmWellKnownClass(vm, WellKnownClass::kString), vmMakeClassRef(keep->moduleIndex, kString));
        table_ = *vm->host;
        table_.fatalError = [](std::uint32_t error, const char* detail, bool continuable) {
            gScreens += std::to_string(error) + ":" + (detail ? detail : "") + (continuable ? "" : " (final)") + ";";
        };
        vm->host = &table_;
        return vm;
    }

    std::uint32_t ids_[4] = {};
    std::uint32_t generation_ = 1;
    HostInterface table_;
    static std::string gScreens;
};
std::string StoreVerification::gScreens;

TEST_F(StoreVerification, SoundStoresPassAndBrokenOnesAreRepaired) {
    const VerifyCase cases[] = {
        {"a sound store", {}, false, "", true, vmMakeRef(kItemHandle, 0)},
        {"a field naming a free handle, check pending", {kTableHandle, kUnused, true}, true, "", true, 0},
        {"a field naming a free handle", {kTableHandle, kUnused, true}, false, "29:10;", true, 0},
        {"an object that is not persistable", {kTableHandle, kTailHandle, false}, true, "", true, 0},
        {"a field holding an object of another class", {kTableHandle, kTableHandle, true}, false, "29:11;", true, 0},
        {"a root whose first element is no table", {kItemHandle, kTailHandle, true}, false, "28:5;", false, 0},
    };
    for (const VerifyCase& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        generation_ = 1;
        installModule();
        VmInstance* vm = restartOver(c.stored, c.checkPending);
        gScreens.clear();
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(vmVerifyPersistentStore(vm), 0u);
        const std::string printed = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(gScreens, c.screen);
        EXPECT_NE(printed.find("VM:+VS\n"), std::string::npos) << printed;
        EXPECT_NE(printed.find("VM:-VS\n"), std::string::npos) << printed;
        EXPECT_FALSE(vmFindPersistentFlag(kFlagStoreCheck));
        const ObjectRef root = vm->collector.storeRoot;
        EXPECT_EQ(root != 0, c.rootKept);
        if (root != 0) {
            EXPECT_EQ(vmStoreRootProblem(vm, root), 0u);
            EXPECT_EQ(rdU32(vmRefToAddress(vm, root) + 4), c.itemSlot);
        }
        const bool repaired = c.rootKept && c.itemSlot == 0;
        EXPECT_EQ(printed.find("PSRB") != std::string::npos, repaired) << printed;
    }
}

// A load that fails leaves a fresh handle table behind (handles it had taken
// are free again), so that the next try loads the store cleanly.
TEST_F(StoreVerification, AFailedLoadBuildsTheHandleTableAnewAndATryAfterItPasses) {
    installModule();
    VmInstance* vm = restartOver({}, false);
    for (int i = 0; i < 3; ++i) ASSERT_NE(vmNewHandle(vm, nullptr), 0u);  // left by the failed load
    ASSERT_GT(vm->handlesInUse, 1u);
    // A module table entry out of the code range fails the class maps.
    VmModule* keep = vmModuleByName(vm, "keep");
    ASSERT_NE(keep, nullptr);
    const std::uint32_t index = keep->moduleIndex;
    keep->moduleIndex = 0;
    ::testing::internal::CaptureStderr();
    const VmStatus failed = vmVerifyPersistentStore(vm);
    ::testing::internal::GetCapturedStderr();
    keep->moduleIndex = static_cast<decltype(keep->moduleIndex)>(index);
    EXPECT_EQ(failed, 43u);
    EXPECT_EQ(vm->handlesInUse, 1u);
    EXPECT_EQ(vm->quarantinedHandles, 0u);
    EXPECT_EQ(vm->freeHandleHead, 1u);
    EXPECT_TRUE(vmHandleTableIsIntact(vm));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(vmVerifyPersistentStore(vm), 0u);
    ::testing::internal::GetCapturedStderr();
    ASSERT_NE(vm->collector.storeRoot, 0u);
    EXPECT_EQ(vmStoreRootProblem(vm, vm->collector.storeRoot), 0u);
    EXPECT_EQ(rdU32(vmRefToAddress(vm, vm->collector.storeRoot) + 4), vmMakeRef(kItemHandle, 0));
}

// A device with no persistent objects yet: the pass loads the modules and passes.
TEST_F(StoreVerification, AnEmptyStorePasses) {
    installModule();
    vmForgetInstance();
    ASSERT_EQ(test::createVmOverFakes(), 0u);
    VmInstance* vm = vmGlobalInstance();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(vmVerifyPersistentStore(vm), 0u);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("VM:+VS\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("VM:-VS\n"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("PSRB"), std::string::npos) << printed;
    EXPECT_NE(vmModuleByName(vm, "keep"), nullptr);
    EXPECT_EQ(vm->collector.storeRoot, 0u);
}

} // namespace
} // namespace tarnel::jvm
