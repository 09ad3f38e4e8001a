// The old-object set over the VM's handles and the rings of per-object
// method records.
#include "jvm/host/OldObjects.h"

#include "jvm/core/DeviceAddress.h"
#include "jvm/core/FlashEdition.h"
#include "jvm/core/ObjectHeader.h"
#include "jvm/core/VmServices.h"
#include "jvm/core/VmThread.h"
#include "jvm/host/PersistentStore.h"
#include "jvm/host/test/ExportHarness.h"
#include "jvm/host/test/VmOverFakes.h"

#include <TarnelExports.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace tarnel::jvm {
namespace {

using test::ExportHarness;
using test::harness;

// Fixture with a fresh VM and no old-object set, so that tests can also check the calls made
// before vmCreateOldObjectSet.
class OldObjects : public ::testing::Test {
protected:
    void SetUp() override {
        harness().resetDevice();
        ASSERT_EQ(test::createVmOverFakes(), 0u);
        vm_ = vmGlobalInstance();
    }
    void TearDown() override {
        // Rings and set are released while the instance still exists, since both hang off it and
        // removing a ring node also deletes a flash record through its host.
        vmRemoveAllMethodRings(vm_);
        vmFreeOldObjectSet(vm_);
        vmForgetInstance();
        harness().resetDevice();
    }
    // Overwrites the handle's whole state byte, not just its kind bits, so use it before other
    // state is set.
    void kind(std::uint32_t handle, std::uint8_t k) { vm_->handles.states[handle] = k; }
    VmInstance* vm_ = nullptr;
};

TEST_F(OldObjects, MarksAreKeptPerHandleExceptForModuleConstants) {
    vmMarkOldObject(vm_, vmMakeRef(5, 0));  // no set: nothing happens
    EXPECT_FALSE(vmIsOldObject(vm_, vmMakeRef(5, 0)));
    ASSERT_EQ(vmCreateOldObjectSet(vm_), 0u);
    kind(6, hstate::kKindModuleConstant);
    kind(7, hstate::kKindRetired);
    // Handle 6 is refused as a module constant, and the handle 40 past the table's count must be
    // ignored without touching memory beyond the set. That leaves 5 and 7 marked.
    for (std::uint32_t h : {5u, 6u, 7u, vm_->handles.count + 40}) vmMarkOldObject(vm_, vmMakeRef(h, 0));
    // The mark belongs to the handle, so a reference with offset 8 finds the mark made at offset
    // 0.
    EXPECT_TRUE(vmIsOldObject(vm_, vmMakeRef(5, 8)));
    EXPECT_FALSE(vmIsOldObject(vm_, vmMakeRef(6, 0)));
    EXPECT_TRUE(vmStateFlag(vm_, vmstate::kOldObjectsChanged));
    EXPECT_EQ(vmCountOldObjects(vm_), 2u);
    // The retired kind is what makes handle 7 a group member; handle 5 is old but has no such
    // kind.
    EXPECT_EQ(vmCountOldGroupMembers(vm_, false), 1u);  // handle 7
    vmClearOldObjectBit(vm_, vmMakeRef(5, 0));
    vmClearOldObjectBit(vm_, vmMakeRef(7, 0));
    EXPECT_FALSE(vmAnyOldObjects(vm_));
    EXPECT_FALSE(vmStateFlag(vm_, vmstate::kOldObjectsChanged));  // an empty set clears the state bit
    vmMarkOldObject(vm_, vmMakeRef(9, 0));
    vmClearOldObjects(vm_);
    EXPECT_FALSE(vmIsOldObject(vm_, vmMakeRef(9, 0)));
}

TEST_F(OldObjects, TheContentCheckRefusesADirtyOldObjectOutsideAGroup) {
    EXPECT_EQ(vmCheckOldObjectContent(vm_), 0u);  // no set: nothing to check
    ASSERT_EQ(vmCreateOldObjectSet(vm_), 0u);
    // Handles 20-23 in use; 20 clean, 21 a group member, 22 not old, 23 the offender.
    for (std::uint32_t h : {20u, 21u, 22u, 23u}) {
        // The object in a flash record: record head, header, one body word.
        const std::uint16_t r = harness().newRecord(0xFFD0, 20);
        std::uint8_t* b = harness().recordBytes(r);
        std::memset(b, 0, 20);
        // The first header word keeps the handle above bit 14 and the block length in words below
        // it: handle 20 with three words gives 0x50003.
        wrU32(b + 8, h << 14 | 3);
        wrU32(b + 12, 4);
        // A handle entry points at the body, past the record head and the header: 8 + 8 = 16.
        vm_->handles.entries[h] = vmMakeHandleEntry(r, 16);
    }
    kind(21, hstate::kKindRetired);
    for (std::uint32_t h : {20u, 21u, 23u}) vmMarkOldObject(vm_, vmMakeRef(h, 0));
    for (std::uint32_t h : {20u, 21u, 22u, 23u}) vmStoreMarkDirty(h);
    vmStoreMarkClean(20);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(vmCheckOldObjectContent(vm_), 76u);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    // The VM remembers the offender's reference, so the failure can be traced to one object and
    // not just to a status.
    EXPECT_EQ(vmNonPersistableObject(vm_), vmMakeRef(23, 0));
    EXPECT_NE(printed.find("NPOE"), std::string::npos) << printed;
    // The check reads the present dirty bits and keeps no verdict from the last run, so cleaning
    // handle 23 is enough to pass.
    vmStoreMarkClean(23);
    EXPECT_EQ(vmCheckOldObjectContent(vm_), 0u);
}

TEST_F(OldObjects, MethodRingsKeepTheirNodesByHandle) {
    std::vector<std::uint16_t> records;
    // Keys 32 apart share a ring: 1, 33 and 65 go to ring 1, and 2 goes to ring 2.
    for (std::uint32_t key : {1u, 33u, 65u, 2u}) {
        records.push_back(harness().newRecord(0xFFD0, 16));
        MethodRecordNode* node = vmNewMethodRecordNode(vm_, key, records.back(), 3);
        ASSERT_NE(node, nullptr);
        vmAddMethodRing(vm_, node);
    }
    auto ring1 = [&] {
        std::vector<std::uint32_t> keys;
        auto* head = static_cast<MethodRecordNode*>(vm_->methodRecordRings[1]);
        // The ring is circular, so the walk ends on coming back to the head. The empty check lets
        // the first step through, where the node is the head itself.
        for (MethodRecordNode* n = head; n && (keys.empty() || n != head); n = n->next) keys.push_back(n->key);
        return keys;
    };
    EXPECT_EQ(ring1(), (std::vector<std::uint32_t>{1, 33, 65}));  // each new node last
    MethodRecordNode* found = vmFindMethodRing(vm_, 65);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->recordAddress, devPtr(vmFlashRecordAddress(vm_, records[2])));
    EXPECT_EQ(found->slots, 3u);
    // 97 belongs to ring 1 as well but is not there, so the search has to stop after one full
    // turn.
    EXPECT_EQ(vmFindMethodRing(vm_, 97), nullptr);

    vmRemoveMethodRing(vm_, 1);  // the head: the next node becomes the head
    EXPECT_EQ(ring1(), (std::vector<std::uint32_t>{33, 65}));
    // Removing a node also deletes the flash record it was created with.
    EXPECT_FALSE(vm_->host->recordExists(records[0]));
    vmRemoveMethodRing(vm_, 65);
    vmRemoveMethodRing(vm_, 33);
    EXPECT_EQ(vm_->methodRecordRings[1], nullptr);
    EXPECT_NE(vmFindMethodRing(vm_, 2), nullptr);
    // Rebasing derives the record addresses again from the record handles. Nothing has moved here,
    // so the address must come out unchanged.
    vmRebaseMethodRings(vm_);
    EXPECT_EQ(vmFindMethodRing(vm_, 2)->recordAddress, devPtr(vmFlashRecordAddress(vm_, records[3])));
    vmRemoveAllMethodRings(vm_);
    EXPECT_EQ(vm_->methodRecordRings[2], nullptr);
    EXPECT_FALSE(vm_->host->recordExists(records[3]));
}

// A virtual call's slot on an object with a method record: the method of a
// resolved slot; nothing without a record, beyond the table or for an
// unresolved slot that names no method to dispatch.
TEST_F(OldObjects, InterfaceSlotsAnswerResolvedMethodsOnly) {
    MethodRecordNode* node = vmNewMethodRecordNode(vm_, 40, harness().newRecord(0xFFD0, 16), 3);
    ASSERT_NE(node, nullptr);
    vmAddMethodRing(vm_, node);
    // Slot 1 gets both a method and its resolved flag. Slot 2 is left unresolved, and slot 3 is
    // past the three-slot table, so both answer 0.
    node->methods[1] = vmMakeMethodRef(3, 0x120);
    node->resolved[1] = 1;
    VmThread thread;
    thread.vm = vm_;
    EXPECT_EQ(vmInterfaceSlot(&thread, vmMakeRef(40, 0), 1, 2), vmMakeMethodRef(3, 0x120));
    EXPECT_EQ(vmInterfaceSlot(&thread, vmMakeRef(40, 0), 3, 2), 0u);
    // Handle 41 has no node in the rings, which also answers 0.
    EXPECT_EQ(vmInterfaceSlot(&thread, vmMakeRef(41, 0), 1, 2), 0u);
    EXPECT_EQ(vmInterfaceSlot(&thread, vmMakeRef(40, 0), 2, 2), 0u);
}

} // namespace
} // namespace tarnel::jvm
