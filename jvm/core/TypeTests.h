// TypeTests: assignability between classes, the class of an object, the
// array-type tests and the well-known classes of the core library.
//
// Every cast, instanceof, exception match and array store asks whether one
// class is assignable to another; the answers are kept in a direct-mapped
// cache of 256 entries in the instance (source, target, answer bit), replaced
// on every miss and cleared whenever a code module's slot changes hands. The walk itself follows the superclass chain, and for an
// interface target the interface lists of the class and its superclasses and
// the super-interfaces of those. Instances of the proxy class (and its
// subclasses) count as implementing every interface.
//
// The well-known classes (root, string, intern node, proxy, error, class
// object, thread, throwable, thread-dump exception) are kept in slots of the
// instance, 0xFFFF00FF while missing; the linker's start-up pass finds them by
// name and stores them with vmSetWellKnownClass.
#pragma once

#include "jvm/core/FlashEdition.h"
#include "jvm/core/ObjectStorage.h"
#include "jvm/core/VmInstance.h"

#include <cstdint>

namespace tarnel::jvm {

enum class WellKnownClass : std::uint8_t {
    kRoot = 0,
    kString,
    kInternNode,
    kProxy,
    kError,
    kClassObject,
    kThread,
    kThrowable,
    kDumpException,
};

// Stores a well-known class; the root, string and class-object classes also
// keep their class ids in the instance.
void vmSetWellKnownClass(VmInstance* vm, WellKnownClass role, ClassRef c);
inline ClassRef vmWellKnownClass(const VmInstance* vm, WellKnownClass role) {
    return vm->wellKnownClasses[static_cast<unsigned>(role)];
}
inline ClassRef vmThreadRootClass(const VmThread* t) { return vmWellKnownClass(t->vm, WellKnownClass::kRoot); }
inline ClassRef vmThreadStringClass(const VmThread* t) { return vmWellKnownClass(t->vm, WellKnownClass::kString); }
inline ClassRef vmThreadErrorClass(const VmThread* t) { return vmWellKnownClass(t->vm, WellKnownClass::kError); }
inline ClassRef vmThreadThrowableClass(const VmThread* t) { return vmWellKnownClass(t->vm, WellKnownClass::kThrowable); }
inline ClassRef vmThreadInternNodeClass(const VmThread* t) { return vmWellKnownClass(t->vm, WellKnownClass::kInternNode); }

// Assignability of class a to class b (false when either is none): the
// cache answers inline, a miss walks the classes and fills the entry.
bool vmIsAssignableSlow(const VmInstance* vm, ClassRef a, ClassRef b);
bool vmIsAssignableMiss(VmInstance* vm, ClassRef a, ClassRef b);
// The slot of a pair: the low 8 bits of ((((A * 2) ^ a8) * 2 ^ B) * 2) ^ b8
// (A, B the module indexes, a8, b8 the class indexes). Doubling distributes
// over exclusive-or, so it is computed as the flat form below: the target's
// half is known at the instruction and the source's takes two steps.
inline std::uint32_t vmAssignableCacheSlot(ClassRef a, ClassRef b) {
    const std::uint32_t A = a >> 16, B = b >> 16, a8 = a & 0xFF, b8 = b & 0xFF;
    return ((A << 3) ^ (a8 << 2) ^ (B << 1) ^ b8) & 0xFF;
}
inline bool vmIsAssignable(VmInstance* vm, ClassRef a, ClassRef b) {
    if (a == kNoClass || b == kNoClass) return false;
    if (a == b) return true;
    const std::uint32_t h = vmAssignableCacheSlot(a, b);
    if (vm->assignableSources[h] == a && vm->assignableTargets[h] == b) [[likely]]
        return vmBitTest(vm->assignableAnswers, h);
    return vmIsAssignableMiss(vm, a, b);
}
bool vmInterfaceExtends(const VmInstance* vm, ClassRef iface, ClassRef target);
// Forgets every cached answer (assignability and interface-call slots): a
// class reference names a module slot and a class index in it, so once a
// code module leaves its slot or a module takes one, the answers kept for
// those references no longer hold.
void vmClearAssignableCache(VmInstance* vm);
// Forgets the instance test answers (a part of the above): the class table
// gives class ids their classes.
void vmClearInstanceTestCache(VmInstance* vm);

// The class of an object: none for null, the string class for strings, the
// root class for arrays, else its own class.
inline ClassRef vmClassOf(const VmInstance* vm, ObjectRef object) {
    if (vmRefHandle(object) == 0) return kNoClass;
    const std::uint32_t w = vmHeaderWord1(vmRefToHeader(vm, object));
    if ((w & (hdr::kCompactString | hdr::kPiece | hdr::kArray)) == 0) [[likely]]
        return vmClassTableLookup(vm, w & 0xFFFF);
    if (w & hdr::kCompactString) return vm->wellKnownClasses[static_cast<unsigned>(WellKnownClass::kString)];
    return vm->wellKnownClasses[static_cast<unsigned>(WellKnownClass::kRoot)];
}
bool vmIsStringObject(const VmInstance* vm, const std::uint8_t* header);

// Whether the object whose header word 1 is `w` (not null) is an instance of
// class c. An object with a class of its own is answered from the instance
// test cache by its class id, without the class table; a string, an array
// and a miss take the assignability test.
bool vmInstanceTestMiss(VmInstance* vm, std::uint32_t classId, ClassRef c);
inline std::uint32_t vmInstanceTestSlot(std::uint32_t classId, ClassRef c) {
    return (classId ^ (c << 3) ^ (c >> 16)) & 0xFF;
}
inline std::uint64_t vmInstanceTestKey(std::uint32_t classId, ClassRef c) {
    return (std::uint64_t{1} << 63) | (std::uint64_t{classId} << 32) | c;
}
[[gnu::always_inline]] inline bool vmIsInstance(VmInstance* vm, std::uint32_t w, ClassRef c) {
    if ((w & (hdr::kCompactString | hdr::kPiece | hdr::kArray)) == 0) [[likely]] {
        const std::uint32_t id = w & 0xFFFF, slot = vmInstanceTestSlot(id, c);
        if (vm->instanceTestKeys[slot] == vmInstanceTestKey(id, c)) [[likely]]
            return vm->instanceTestAnswers[slot] != 0;
        return vmInstanceTestMiss(vm, id, c);
    }
    if (w & hdr::kCompactString) return vmIsAssignable(vm, vm->wellKnownClasses[static_cast<unsigned>(WellKnownClass::kString)], c);
    return vmIsAssignable(vm, vm->wellKnownClasses[static_cast<unsigned>(WellKnownClass::kRoot)], c);
}

// An array with `dimensions` dimensions whose element class is assignable to
// `elementClass` (null is not).
bool vmIsArrayOfType(VmInstance* vm, ObjectRef object, ClassRef elementClass, std::uint32_t dimensions);

} // namespace tarnel::jvm
