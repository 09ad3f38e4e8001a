// Per-object method tables made by the host layer's service: an object given
// its own table keeps taking its class's methods where they have code, and
// its abstract methods' calls go to the proxy dispatcher of the table's
// target; the table is refused, with nothing changed, when flash or memory
// runs short or the object cannot be written.
#include "jvm/host/OldObjects.h"

#include "jvm/core/ArrayAccess.h"
#include "jvm/core/Collector.h"
#include "jvm/core/ObjectAllocator.h"
#include "jvm/core/ObjectGroups.h"
#include "jvm/core/ObjectStorage.h"
#include "jvm/core/StringIntern.h"
#include "jvm/core/TransientHeap.h"
#include "jvm/core/TypeTests.h"
#include "jvm/core/VmModule.h"
#include "jvm/core/VmThread.h"
#include "jvm/core/test/VmProgram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace tarnel::jvm {
namespace {

using test::VmProgram;

// Gadget's `spin` is abstract: a call of it on a Gadget with its own table
// reaches the target's dispatcher, which records the call.
const char* const kGadgets = R"(
module gadgets
class Object
end
class InternNode extends Object
  field s ref
  field next ref
end
class ProxyObject extends Object
  method dispatchWord virtual sig ref ref ref ref int args 5 stack 2
    push_int 0x0BAD
    return_word
  end
  method dispatchLong virtual sig ref ref ref ref int args 5 stack 2
    push_int 0x0BAD
    return_word
  end
  method dispatchVoid virtual sig ref ref ref ref int args 5 stack 2
    return_void
  end
end
class Recorder extends ProxyObject
  method dispatchWord virtual sig ref ref ref ref int args 5 stack 2
    load_ref_0
    put_static %Main $Main.self
    load_ref_1
    put_static %Main $Main.name
    load_ref_3
    put_static %Main $Main.args
    push_int 0x5151
    return_word
  end
end
class String extends Object
end
class Gadget extends Object
  method area virtual sig ref int short args 3 returns int stack 1
    push_byte 99
    return_word
  end
  method spin virtual abstract sig ref int short args 3 returns int
  end
end
class Main
  static name ref
  static args ref
  static self ref
  method area static sig ref locals 1 stack 5
    load_ref_0
    push_int 40000
    push_short -3
    invoke_virtual #Gadget.area 3
    return_word
  end
  method spin static sig ref locals 1 stack 5
    load_ref_0
    push_int 7
    push_short -2
    invoke_virtual #Gadget.spin 3
    return_word
  end
  method forget static locals 0 stack 1
    push_null
    put_static %Main $Main.self
    push_null
    put_static %Main $Main.name
    push_null
    put_static %Main $Main.args
    return_void
  end
end
)";

class MethodRecords : public ::testing::Test {
protected:
    void SetUp() override {
        p.load(kGadgets);
        vmSetWellKnownClass(p.vm, WellKnownClass::kRoot, cls("Object"));
        vmSetWellKnownClass(p.vm, WellKnownClass::kProxy, cls("ProxyObject"));
        vmSetWellKnownClass(p.vm, WellKnownClass::kInternNode, cls("InternNode"));
        vmSetWellKnownClass(p.vm, WellKnownClass::kString, cls("String"));
    }
    void TearDown() override { vmRemoveAllMethodRings(p.vm); }
    ClassRef cls(const std::string& name) const {
        const auto& names = p.assembled().classNames;
        const auto it = std::find(names.begin(), names.end(), name);
        return vmMakeClassRef(1, static_cast<std::uint32_t>(it - names.begin()));
    }
    std::uint32_t staticWord(const std::string& field) const {
        const std::uint32_t slot = p.assembled().staticSlots_.at("Main." + field);
        return rdU32(vmArrayElementPtr(p.vm, vmModuleTableGet(p.vm, 1)->statics[0], 4 * slot));
    }
    // The service as a native calls it: the object and the target in the
    // argument cells of the calling thread.
    VmStatus attach(ObjectRef object, ObjectRef target) {
        std::uint32_t cells[2] = {object, target};
        VmThread thread;
        thread.vm = p.vm;
        thread.sp = cells;
        return vmAttachMethodRecord(&thread);
    }
    bool hasRecordBit(ObjectRef object) const {
        return (vmHeaderWord1(vmRefToHeader(p.vm, object)) & hdr::kMethodRecord) != 0;
    }
    VmProgram p;
};

TEST_F(MethodRecords, AnAttachedTableTakesCodedMethodsAndDispatchesAbstractOnes) {
    const ObjectRef recorder = vmAllocObject(nullptr, p.vm, cls("Recorder"), false);
    VmPin recorderPin(p.vm, recorder);
    const ObjectRef gadget = vmAllocObject(nullptr, p.vm, cls("Gadget"), false);
    VmPin gadgetPin(p.vm, gadget);
    std::uint64_t got = 0;
    ASSERT_EQ(p.call("Main.area", {gadget}, &got), status::kThreadFinished);
    EXPECT_EQ(got & 0xFFFFFFFF, 99u);  // an ordinary object: its class's method
    ASSERT_EQ(attach(gadget, recorder), status::kOk);
    EXPECT_TRUE(hasRecordBit(gadget));
    const MethodRecordNode* node = vmFindMethodRing(p.vm, vmRefHandle(gadget));
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->target, recorder);
    // The flash record: a method reference per slot, then a byte per slot.
    const std::uint32_t n = node->slots;
    ASSERT_GE(n, 2u);
    const std::uint8_t* record = p.host().record(node->record);
    const std::uint32_t area = vmMakeMethodRef(1, p.method("Gadget.area"));
    const std::uint32_t spin = vmMakeMethodRef(1, p.method("Gadget.spin"));
    const std::uint32_t areaSlot = n - 2, spinSlot = n - 1;
    EXPECT_EQ(rdU32(record + 4 * areaSlot), area);
    EXPECT_EQ(rdU32(record + 4 * spinSlot), spin);
    EXPECT_EQ(record[4 * n + areaSlot], 1u);
    EXPECT_EQ(record[4 * n + spinSlot], 0u);

    ASSERT_EQ(p.call("Main.area", {gadget}, &got), status::kThreadFinished);
    EXPECT_EQ(got & 0xFFFFFFFF, 99u);
    ASSERT_EQ(p.call("Main.spin", {gadget}, &got), status::kThreadFinished);
    EXPECT_EQ(got & 0xFFFFFFFF, 0x5151u);
    // The dispatcher ran on the target with the call described.
    EXPECT_EQ(staticWord("self"), recorder);
    std::string name;
    const ObjectRef s = staticWord("name");
    for (std::uint32_t i = 0; i < vmStringLength(p.vm, s); ++i) name.push_back(static_cast<char>(vmStringElement(p.vm, s, i)));
    EXPECT_EQ(name, "spin");
    const ObjectRef args = staticWord("args");
    ASSERT_EQ(vmRefArrayLength(p.vm, args), 2u);
    EXPECT_EQ(rdU32(vmArrayElementPtr(p.vm, args, 0)), 7u);
    EXPECT_EQ(rdU32(vmArrayElementPtr(p.vm, args, 4)), static_cast<std::uint32_t>(-2));

    // A second table for the object replaces the first, whose record goes.
    const std::uint32_t first = node->record;
    ASSERT_EQ(attach(gadget, recorder), status::kOk);
    EXPECT_NE(std::find(p.host().freedRecords.begin(), p.host().freedRecords.end(), first), p.host().freedRecords.end());
    ASSERT_EQ(p.call("Main.area", {gadget}, &got), status::kThreadFinished);
    EXPECT_EQ(got & 0xFFFFFFFF, 99u);
}

// A slot whose method does not resolve is left to dispatch, with no method
// to describe: the call is Error.
TEST_F(MethodRecords, AnUnresolvedSlotCallsNothing) {
    const ObjectRef recorder = vmAllocObject(nullptr, p.vm, cls("Recorder"), false);
    VmPin recorderPin(p.vm, recorder);
    const ObjectRef gadget = vmAllocObject(nullptr, p.vm, cls("Gadget"), false);
    VmPin gadgetPin(p.vm, gadget);
    // The class's table as the cache holds it, its entry of `area` naming a
    // module that is not loaded.
    const std::uint32_t classId = vmObjectClassId(vmRefToHeader(p.vm, gadget));
    const std::uint8_t* real = p.vm->vtableCache[classId];
    const std::uint32_t n = vmModuleVtableCount(vmModuleTableGet(p.vm, 1), vmClassRefClassIndex(cls("Gadget")));
    std::vector<std::uint8_t> table(real, real + 4 * n);
    wrU16(table.data() + 4 * (n - 2), 0x7F00);
    p.vm->vtableCache[classId] = table.data();
    const VmStatus attached = attach(gadget, recorder);
    p.vm->vtableCache[classId] = real;
    ASSERT_EQ(attached, status::kOk);
    const MethodRecordNode* node = vmFindMethodRing(p.vm, vmRefHandle(gadget));
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->methods[n - 2], 0u);
    EXPECT_EQ(node->resolved[n - 2], 0u);
    std::uint64_t got = 0;
    EXPECT_EQ(p.call("Main.area", {gadget}, &got), status::kError);
}

// Flash refusing the record, or memory the node (the record is then
// freed): 52, and the object is as it was.
TEST_F(MethodRecords, ARefusedRecordLeavesTheObjectAsItWas) {
    const ObjectRef recorder = vmAllocObject(nullptr, p.vm, cls("Recorder"), false);
    VmPin recorderPin(p.vm, recorder);
    const ObjectRef gadget = vmAllocObject(nullptr, p.vm, cls("Gadget"), false);
    VmPin gadgetPin(p.vm, gadget);
    test::FakeHost& host = p.host();
    VmStatus s = status::kOutOfMemory;
    std::uint32_t failures = 0;
    for (std::uint64_t k = 1; s == status::kOutOfMemory && k < 10; ++k) {
        SCOPED_TRACE(k);
        const std::size_t freed = host.freedRecords.size();
        host.failAllocation = host.allocationPoints + k;
        s = attach(gadget, recorder);
        host.failAllocation = 0;
        if (s != status::kOutOfMemory) break;
        ++failures;
        EXPECT_FALSE(hasRecordBit(gadget));
        EXPECT_EQ(vmFindMethodRing(p.vm, vmRefHandle(gadget)), nullptr);
        // A record that was made is freed again.
        EXPECT_EQ(host.freedRecords.size(), freed + (k == 1 ? 0 : 1));
    }
    EXPECT_EQ(s, status::kOk);
    EXPECT_EQ(failures, 2u);  // the flash record, then the node
    EXPECT_TRUE(hasRecordBit(gadget));
}

// The collector keeps a table's target alive while its object lives, though
// only the table refers to it; when the object dies its node and flash
// record go with it, and the target after them.
TEST_F(MethodRecords, MethodRecordKeepsItsTargetAndLeavesWithItsObject) {
    // Pins come off the keep-alive stack last first.
    std::optional<VmPin> gadgetPin, recorderPin;
    const ObjectRef gadget = vmAllocObject(nullptr, p.vm, cls("Gadget"), false);
    gadgetPin.emplace(p.vm, gadget);
    const ObjectRef recorder = vmAllocObject(nullptr, p.vm, cls("Recorder"), false);
    recorderPin.emplace(p.vm, recorder);
    const std::uint32_t fixedBlocks = p.vm->transient.counts[ttag::kFixed];
    ASSERT_EQ(attach(gadget, recorder), status::kOk);
    const std::uint32_t record = vmFindMethodRing(p.vm, vmRefHandle(gadget))->record;
    ASSERT_NE(record, 0u);
    ASSERT_EQ(p.vm->transient.counts[ttag::kFixed], fixedBlocks + 1);
    recorderPin.reset();

    ASSERT_EQ(vmCollect(p.vm, gckind::kFull), status::kOk);
    ASSERT_TRUE(vmIsValidRef(p.vm, recorder));
    std::uint64_t got = 0;
    ASSERT_EQ(p.call("Main.spin", {gadget}, &got), status::kThreadFinished);
    EXPECT_EQ(got & 0xFFFFFFFF, 0x5151u);
    EXPECT_EQ(staticWord("self"), recorder);

    gadgetPin.reset();
    ASSERT_EQ(p.call("Main.forget", {}, &got), status::kThreadFinished);
    ASSERT_EQ(vmCollect(p.vm, gckind::kFull), status::kOk);
    EXPECT_FALSE(vmIsValidRef(p.vm, gadget));
    EXPECT_EQ(vmFindMethodRing(p.vm, vmRefHandle(gadget)), nullptr);
    EXPECT_NE(std::find(p.host().freedRecords.begin(), p.host().freedRecords.end(), record), p.host().freedRecords.end());
    EXPECT_EQ(p.vm->transient.counts[ttag::kFixed], fixedBlocks);
    ASSERT_EQ(vmCollect(p.vm, gckind::kFull), status::kOk);
    EXPECT_FALSE(vmIsValidRef(p.vm, recorder));
}

// Null is 53, an array 60; an object of a read-only group has no writable
// copy: 52, nothing made.
TEST_F(MethodRecords, ObjectsThatCannotTakeATableAreRefused) {
    const ObjectRef recorder = vmAllocObject(nullptr, p.vm, cls("Recorder"), false);
    VmPin recorderPin(p.vm, recorder);
    EXPECT_EQ(attach(0, recorder), status::kNullPointer);
    ObjectRef array = 0;
    ASSERT_EQ(vmAllocArray(nullptr, p.vm, jtype::kInt, &array, 3, 0), status::kOk);
    VmPin arrayPin(p.vm, array);
    EXPECT_EQ(attach(array, recorder), status::kIllegalArgument);
    EXPECT_EQ(vmFindMethodRing(p.vm, vmRefHandle(array)), nullptr);

    const ObjectRef gadget = vmAllocObject(nullptr, p.vm, cls("Gadget"), false);
    VmPin gadgetPin(p.vm, gadget);
    vmSetHeaderBit(vmRefToHeader(p.vm, gadget), hdr::kPersistable);
    ASSERT_EQ(vmGroupObject(p.vm, gadget), status::kOk);
    ASSERT_TRUE(vmObjectInReadOnlyGroup(vmRefToHeader(p.vm, gadget)));
    const std::size_t records = p.host().freedRecords.size();
    EXPECT_EQ(attach(gadget, recorder), status::kOutOfMemory);
    EXPECT_FALSE(hasRecordBit(gadget));
    EXPECT_EQ(vmFindMethodRing(p.vm, vmRefHandle(gadget)), nullptr);
    EXPECT_EQ(p.host().freedRecords.size(), records);
}

} // namespace
} // namespace tarnel::jvm
