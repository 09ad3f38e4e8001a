/*
 * Answers whether one class is assignable to another by walking superclasses and interface lists,
 * and fills the caches that the inline tests read first. A miss function computes the answer,
 * stores it over whatever held the slot, and returns it. Instance tests go through the
 * assignability test, so one miss can fill both caches. The caches live in the VM instance and
 * rest on class references and class ids, so they must be cleared when those change meaning.
 */
#include "jvm/core/TypeTests.h"

#include "jvm/core/FlashEdition.h"
#include "jvm/core/ObjectStorage.h"
#include "jvm/core/VmModule.h"

#include <algorithm>
#include <iterator>

namespace tarnel::jvm {

namespace {

bool isInterface(const VmInstance* vm, ClassRef c) {
    const std::uint8_t* d = vmClassRefDescriptor(vm, c);
    return d && (vmClassFlags(d) & classflag::kInterface) != 0;
}

// True when one of the interfaces that class c lists is `target` or extends it.
bool listsInterface(const VmInstance* vm, ClassRef c, ClassRef target, std::uint32_t depth) {
    // Searches depth first through the listed interfaces and their own lists, without looking at
    // c's superclasses; the caller walks those. An entry that resolves to no class is passed over.
    const std::uint8_t* d = vmClassRefDescriptor(vm, c);
    const VmModule* m = vmClassRefModule(vm, c);
    if (!d || !m || depth > 64) return false;  // depth bounds a cyclic list in damaged data
    const std::uint8_t* list = vmClassList(d, cdesc::kInterfaces);
    const std::uint32_t n = vmClassInterfaceCount(d);
    for (std::uint32_t i = 0; i < n; ++i) {
        const ClassRef iface = vmResolveLocalClassRef(m, list + 2 * i);
        if (iface == target || (iface != kNoClass && listsInterface(vm, iface, target, depth + 1))) return true;
    }
    return false;
}

ClassRef superOf(const VmInstance* vm, ClassRef c) {
    const std::uint8_t* d = vmClassRefDescriptor(vm, c);
    const VmModule* m = vmClassRefModule(vm, c);
    return d && m ? vmClassSuperRef(d, m) : kNoClass;
}

// Superclass chains are at most this long; a longer one is damaged data.
constexpr std::uint32_t kMaxChain = 1024;

} // namespace

void vmSetWellKnownClass(VmInstance* vm, WellKnownClass role, ClassRef c) {
    vm->wellKnownClasses[static_cast<unsigned>(role)] = c;
    // A missing class, or one without a descriptor, stores id 0, which vmIsStringObject takes as
    // no string class.
    const std::uint8_t* d = c == kNoClass ? nullptr : vmClassRefDescriptor(vm, c);
    const std::uint32_t id = d ? vmClassId(d) : 0;
    if (role == WellKnownClass::kRoot) vm->rootClassId = id;
    if (role == WellKnownClass::kString) vm->stringClassId = id;
    if (role == WellKnownClass::kClassObject) vm->classObjectClassId = id;
}

// An interface does not count as extending itself; equality is for the caller to test.
bool vmInterfaceExtends(const VmInstance* vm, ClassRef iface, ClassRef target) {
    return listsInterface(vm, iface, target, 0);
}

bool vmIsAssignableSlow(const VmInstance* vm, ClassRef a, ClassRef b) {
    if (a == kNoClass || b == kNoClass) return false;
    if (a == b) return true;
    // Interfaces do not occur in the superclass chain, so a class target needs only that chain. It
    // starts at a's superclass because a == b is already answered.
    if (!isInterface(vm, b)) {
        std::uint32_t steps = 0;
        for (ClassRef c = superOf(vm, a); c != kNoClass && steps < kMaxChain; c = superOf(vm, c), ++steps)
            if (c == b) return true;
        return false;
    }
    std::uint32_t steps = 0;
    // Starts at a itself, since its own interface list counts as well as those of its
    // superclasses.
    for (ClassRef c = a; c != kNoClass && steps < kMaxChain; c = superOf(vm, c), ++steps)
        if (listsInterface(vm, c, b, 0)) return true;
    // The proxy rule is tried last, by asking whether a is the proxy class or derives from it. The
    // test proxy != b keeps the inner call from recursing again.
    const ClassRef proxy = vmWellKnownClass(vm, WellKnownClass::kProxy);
    return proxy != kNoClass && proxy != b && vmIsAssignableSlow(vm, a, proxy);
}

void vmClearAssignableCache(VmInstance* vm) {
    // A zeroed entry could match only the pair 0, 0, and equal classes are answered before the
    // cache is read, so zero serves as empty.
    std::fill(std::begin(vm->assignableSources), std::end(vm->assignableSources), ClassRef{0});
    std::fill(std::begin(vm->assignableTargets), std::end(vm->assignableTargets), ClassRef{0});
    std::fill(std::begin(vm->assignableAnswers), std::end(vm->assignableAnswers), 0u);
    std::fill(std::begin(vm->interfaceSlotKeys), std::end(vm->interfaceSlotKeys), std::uint64_t{0});
    vmClearInstanceTestCache(vm);
}

void vmClearInstanceTestCache(VmInstance* vm) {
    // Real keys have bit 63 set, so a zero key cannot match and the stored answers may stay.
    std::fill(std::begin(vm->instanceTestKeys), std::end(vm->instanceTestKeys), std::uint64_t{0});
}

bool vmInstanceTestMiss(VmInstance* vm, std::uint32_t classId, ClassRef c) {
    const bool answer = vmIsAssignable(vm, vmClassTableLookup(vm, classId), c);
    // Class id 5 and class 0x00020003 give 5 ^ 0x18 ^ 2 = 31 in the low 8 bits. The full key is
    // stored because many pairs share a slot.
    const std::uint32_t slot = vmInstanceTestSlot(classId, c);
    vm->instanceTestKeys[slot] = vmInstanceTestKey(classId, c);
    vm->instanceTestAnswers[slot] = answer ? 1 : 0;
    return answer;
}

bool vmIsAssignableMiss(VmInstance* vm, ClassRef a, ClassRef b) {
    // For a = 0x00020003 and b = 0x00010004 the slot is 16 ^ 12 ^ 2 ^ 4 = 26.
    const std::uint32_t h = vmAssignableCacheSlot(a, b);
    const bool answer = vmIsAssignableSlow(vm, a, b);
    vm->assignableSources[h] = a;
    vm->assignableTargets[h] = b;
    // The bit may still hold the answer of the pair that had this slot before, so a false answer
    // has to clear it.
    if (answer)
        vmBitSet(vm->assignableAnswers, h);
    else
        vmBitClear(vm->assignableAnswers, h);
    return answer;
}

bool vmIsStringObject(const VmInstance* vm, const std::uint8_t* h) {
    if (vmObjectIsString(h)) return true;
    if (vmObjectIsArray(h)) return false;
    // A string may also be a plain object of the string class. Without the zero test, an object
    // with class id 0 would pass as a string while no string class is stored.
    return vm->stringClassId != 0 && vmObjectClassId(h) == vm->stringClassId;
}

bool vmIsArrayOfType(VmInstance* vm, ObjectRef object, ClassRef elementClass, std::uint32_t dimensions) {
    if (vmRefHandle(object) == 0) return false;
    std::uint8_t* h = vmRefToHeader(vm, object);
    if (!vmObjectIsArray(h)) return false;
    const std::uint8_t* word = vmArrayTypeDescriptor(vm, h);
    if (!word) return false;  // an array of primitives has no element class
    const std::uint32_t w = rdU32(word);
    // The count must be equal: an array of two dimensions is not accepted as one dimension of
    // arrays.
    if (vmArrayTypeDimensions(w) != dimensions) return false;
    const std::uint32_t elementType = vmArrayTypeElementType(w);
    // String elements have an element type of their own, so their class comes from the well-known
    // slot and not from a class id.
    if (elementType == jtype::kString) return vmIsAssignable(vm, vmWellKnownClass(vm, WellKnownClass::kString), elementClass);
    if (elementType != jtype::kObject) return false;
    return vmIsAssignable(vm, vmClassTableLookup(vm, vmArrayTypeClassId(w)), elementClass);
}

} // namespace tarnel::jvm
