#include "jvm/natives/ObjectServices.h"

#include "jvm/core/FlashEdition.h"
#include "jvm/core/ObjectAllocator.h"
#include "jvm/core/TypeTests.h"
#include "jvm/core/VmModule.h"
#include "jvm/host/NativeSupport.h"
#include "jvm/host/VmSystem.h"
#include "jvm/natives/NativeCall.h"
#include "jvm/natives/NativeTable.h"

#include <cstring>

namespace tarnel::jvm {

namespace {

// A new object kept alive until the outermost native returns; 0 stays 0.
ObjectRef keep(VmInstance* vm, ObjectRef made) {
    if (made) vmPreventGC(vm, made);
    return made;
}

} // namespace

ObjectRef vmNewArray(VmThread* thread, std::uint32_t kind, std::int32_t length, bool oneBlock) {
    VmInstance* vm = natServiceVm(thread);
    if (kind < 1 || kind > 12 || kind == 9 || kind == 10) return 0;
    ObjectRef out = 0;
    if (kind == 7 || kind == 8) {
        // Reference arrays are made without an element class.
        if (vmAllocObjectArray(thread, vm, &out, kNoClass, length, oneBlock ? -1 : 0) != status::kOk) return 0;
    } else if (vmAllocArray(thread, vm, kind, &out, length, oneBlock ? -1 : 0) != status::kOk) {
        return 0;
    }
    return keep(vm, out);
}

ObjectRef vmNewInstance(VmThread* thread, ClassRef cls) {
    VmInstance* vm = natServiceVm(thread);
    return keep(vm, cls == kNoClass ? 0 : vmAllocObject(thread, vm, cls, false));
}

ClassRef natFindClassByName(VmThread* thread, const std::uint8_t* classDesignation) {
    VmInstance* vm = natServiceVm(thread);
    if (!classDesignation) return kNoClass;
    const Designation d = natSplitDesignation(classDesignation, false);
    return vmFindClass(vm, natLookupModule(vm, thread), d.cls, d.package);
}

ObjectRef vmNewInstanceByName(VmThread* thread, const std::uint8_t* classDesignation) {
    return vmNewInstance(thread, natFindClassByName(thread, classDesignation));
}

ObjectRef vmNewInstanceByNumber(VmThread* thread, std::uint32_t classNumber) {
    return vmNewInstance(thread, vmClassTableLookup(natServiceVm(thread), classNumber));
}

ObjectRef vmNewStringFromText(VmThread* thread, const char* text, std::int32_t length) {
    VmInstance* vm = natServiceVm(thread);
    if (!text) return 0;
    return keep(vm, vmMakeStringFromText(thread, vm, text, length, false));
}

std::int32_t vmClassInfoByName(VmThread* thread, const std::uint8_t* classDesignation) {
    VmInstance* vm = natServiceVm(thread);
    const std::uint8_t* d = vmClassRefDescriptor(vm, natFindClassByName(thread, classDesignation));
    return d ? vmClassId(d) : -1;
}

bool vmInstanceOfNamed(VmThread* thread, ObjectRef object, const std::uint8_t* classDesignation) {
    const ClassRef c = natFindClassByName(thread, classDesignation);
    if (c == kNoClass) return false;
    return vmRefHandle(object) == 0 || vmIsAssignable(thread->vm, vmClassOf(thread->vm, object), c);
}

bool vmInstanceOfClassNumber(VmThread* thread, ObjectRef object, std::uint32_t classNumber) {
    VmInstance* vm = natServiceVm(thread);
    const ClassRef c = vmClassTableLookup(vm, classNumber);
    if (c == kNoClass) return false;
    return vmRefHandle(object) == 0 || vmIsAssignable(vm, vmClassOf(vm, object), c);
}

std::uint8_t* vmLockObject(VmThread* thread, ObjectRef object) {
    VmInstance* vm = natServiceVm(thread);
    return vmRefHandle(object) == 0 ? nullptr : vmPinObjectData(vm, object);
}

void vmUnlockObject(VmThread* thread, ObjectRef object) {
    VmInstance* vm = natServiceVm(thread);
    if (vmRefHandle(object) != 0) vmUnpinObjectData(vm, object);
}

std::uint8_t* vmObjectAddress(VmThread* thread, ObjectRef object) {
    VmInstance* vm = natServiceVm(thread);
    return vmRefHandle(object) == 0 ? nullptr : vmObjectDataAddress(vm, object);
}

VmStatus vmHostPrint(VmThread* thread, const char* text) {
    vmThreadGetVm(thread)->host->vmOutputPrint(text);
    return status::kOk;
}

} // namespace tarnel::jvm
