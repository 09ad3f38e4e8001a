/*
 * Gives natives and the host their object services: making arrays, instances and strings, testing
 * types, finding classes and fields by name, and reaching an object's bytes. A class arrives as a
 * packed designation, a class number, a class object or plain text and is turned into a ClassRef
 * for the shared routines; a failed lookup travels as kNoClass and becomes the service's own
 * failure answer. New objects pass through keep before they are returned, so a native can make
 * several in a row. Services without a thread argument work on the global instance or on a VM
 * handed to them.
 */
#include "jvm/natives/ObjectServices.h"

#include "jvm/core/ArrayAccess.h"
#include "jvm/core/ClassInit.h"
#include "jvm/core/FlashEdition.h"
#include "jvm/core/FrameWalks.h"
#include "jvm/core/MemberAccess.h"
#include "jvm/core/ObjectAllocator.h"
#include "jvm/core/TypeTests.h"
#include "jvm/core/VmModule.h"
#include "jvm/crypto/Checksums.h"
#include "jvm/core/NativeSupport.h"
#include "jvm/core/PackedNames.h"
#include "jvm/linker/DataSection.h"
#include "jvm/linker/InstanceLayout.h"
#include "jvm/natives/NativeCall.h"
#include "jvm/natives/NativeTable.h"
#include "jvm/natives/HostCalls.h"

#include <cstring>
#include <string>

namespace tarnel::jvm {

namespace {

// A new object kept alive until the outermost native returns; 0 stays 0.
ObjectRef keep(VmInstance* vm, ObjectRef made) {
    // A later allocation may start a collection, and a reference held just in a native's C++
    // variable would not by itself keep the object alive.
    if (made) vmPreventGC(vm, made);
    return made;
}

} // namespace

ObjectRef vmNewArray(VmThread* thread, std::uint32_t kind, std::int32_t length, bool oneBlock) {
    VmInstance* vm = natServiceVm(thread);
    // Leaves kinds 1 to 8, 11 and 12. Kinds 7 and 8 are the reference arrays and take the other
    // allocator below.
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
    // kNoClass gives 0 without an allocation, so callers can pass the result of a class lookup
    // straight in. No constructor is started from here; that is left to the caller.
    return keep(vm, cls == kNoClass ? 0 : vmAllocObject(thread, vm, cls, false));
}

ObjectRef vmNewObjectArrayOfClass(VmThread* thread, ClassRef element, std::int32_t length) {
    VmInstance* vm = natServiceVm(thread);
    ObjectRef out = 0;
    // The element class is tested before the allocator is called, because there kNoClass would ask
    // for an array without an element class, as vmNewArray does on purpose.
    if (element == kNoClass || vmAllocObjectArray(thread, vm, &out, element, length, 0) != status::kOk) return 0;
    return keep(vm, out);
}

ObjectRef vmNewRefArray(VmThread* thread, std::int32_t length) {
    VmInstance* vm = natServiceVm(thread);
    const ObjectRef array = vmNewObjectArrayOfClass(thread, vmWellKnownClass(vm, WellKnownClass::kRoot), length);
    // An array that cannot be marked is not handed out: the caller gets either an untraced array
    // or 0, never a traced one.
    return array && vmMarkUntraced(vm, array) == status::kOk ? array : 0;
}

VmStatus vmSetArrayUntraced(VmThread* thread, ObjectRef array) {
    VmInstance* vm = natServiceVm(thread);
    return vmRefHandle(array) == 0 ? status::kNullPointer : vmMarkUntraced(vm, array);
}

ObjectRef vmNewObjectArrayOf(VmThread* thread, const std::uint8_t* elementDesignation, std::int32_t length) {
    // A null designation means the root class here, whereas natFindClassByName answers kNoClass
    // for null. A designation that names no class still ends in 0.
    const ClassRef element = elementDesignation ? natFindClassByName(thread, elementDesignation)
                                                : vmWellKnownClass(natServiceVm(thread), WellKnownClass::kRoot);
    return vmNewObjectArrayOfClass(thread, element, length);
}

ObjectRef vmNewObjectArrayOfClassNumber(VmThread* thread, std::uint32_t classNumber, std::int32_t length) {
    return vmNewObjectArrayOfClass(thread, vmClassTableLookup(natServiceVm(thread), classNumber), length);
}

ClassRef natFindClassByName(VmThread* thread, const std::uint8_t* classDesignation) {
    VmInstance* vm = natServiceVm(thread);
    if (!classDesignation) return kNoClass;
    // A designation stores the package before the class, while vmFindClass takes the class first.
    // The search starts from the module that natLookupModule picks for the thread.
    const Designation d = natSplitDesignation(classDesignation, false);
    return hostsvc::vmFindClass(vm, natLookupModule(vm, thread), d.cls, d.package);
}

namespace {

constexpr VmStatus kInstantiation = 63;

// The loaded classes as the member access rule asks about them.
struct LoadedClasses final : MemberAccessClasses {
    VmInstance* vm;
    explicit LoadedClasses(VmInstance* v) : vm(v) {}
    // The package name as stored in its module's data section; null for none.
    const char* package(ClassRef c) const {
        // The module is looked up first because the package offset in the descriptor counts from
        // that module's data section, so both are needed to form the address.
        const VmModule* m = vmClassRefModule(vm, c);
        const std::uint8_t* d = m ? vmClassRefDescriptor(vm, c) : nullptr;
        return d ? reinterpret_cast<const char*>(vmModuleDataSection(m) + rdU16(d + cdesc::kPackageName)) : nullptr;
    }
    bool samePackage(std::uint32_t a, std::uint32_t b) override {
        const char *pa = package(a), *pb = package(b);
        // Both names are packed in the same form and end in zero, so they compare without being
        // unpacked. A class without a package address shares its package with no class, not even
        // with another such class.
        return pa && pb && std::strcmp(pa, pb) == 0;
    }
    bool isSubclass(std::uint32_t sub, std::uint32_t of) override { return vmIsAssignable(vm, sub, of); }
    // Both classes must carry the flag, and the accessing class's module must list the declaring
    // class's module. The relation has a direction: swapping the two arguments asks a different
    // module.
    bool privateSiblings(std::uint32_t accessing, std::uint32_t declaring) override {
        constexpr std::uint16_t kSiblingPrivate = 1u << 9;
        const std::uint8_t *a = vmClassRefDescriptor(vm, accessing), *d = vmClassRefDescriptor(vm, declaring);
        return a && d && (vmClassFlags(a) & kSiblingPrivate) && (vmClassFlags(d) & kSiblingPrivate) &&
               vmModuleHasExtraSibling(vmClassRefModule(vm, accessing), vmClassRefModuleIndex(declaring));
    }
};

} // namespace

VmStatus vmNewInstanceOfClassObject(VmThread* thread, ObjectRef classObject, ObjectRef* out) {
    VmInstance* vm = natServiceVm(thread);
    *out = 0;
    if (vmRefHandle(classObject) == 0) return status::kNullPointer;
    // The letter 'V' marks a class object of a plain class. Class objects of arrays and primitive
    // types carry other letters and cannot be instantiated this way.
    if (vmClassObjectTypeLetter(thread, classObject) != 'V') return kInstantiation;
    const ClassRef cls = vmClassObjectWord(vm, classObject, clinit::kClassWord);
    const VmModule* m = cls == kNoClass ? nullptr : vmClassRefModule(vm, cls);
    const std::uint8_t* d = m ? vmClassRefDescriptor(vm, cls) : nullptr;
    // An interface or abstract class has a descriptor too, so the flags decide. This comes before
    // the constructor lookup, and both refusals give the same status.
    if (!d || (vmClassFlags(d) & (classflag::kInterface | classflag::kAbstract))) return kInstantiation;
    // The descriptor names the class's no-argument constructor (0: none).
    const std::uint32_t constructor = rdU16(d + cdesc::kInit);
    if (constructor == 0) return kInstantiation;
    // The calling method is the one the native's frame returns to; without
    // one (the VM itself asks) nothing is checked.
    const VmFrame* f = thread->topFrame;
    // A pc of 0 means there is no calling method to judge. kNoClass then skips the access checks
    // below.
    const ClassRef caller = f && f->pc != 0 ? vmClassAtCode(f->module, f->pc) : kNoClass;
    if (caller != kNoClass) {
        LoadedClasses classes(vm);
        // The protected bit is cleared so that being a subclass in another package does not open
        // the constructor. A protected constructor is thus judged like one with package access.
        const auto constructorFlags =
            static_cast<std::uint16_t>(vmMethodFlags(vmMethodHeaderAt(vm, m, constructor)) & ~maccess::kProtected);
        // The class and its constructor are judged separately: a public constructor of a class the
        // caller cannot reach is refused, and so is a private constructor of a public class.
        if (!vmVerifyAccess(classes, {false, vmClassFlags(d), caller, cls}) ||
            !vmVerifyAccess(classes, {false, constructorFlags, caller, cls}))
            return status::kIllegalAccess;
    }
    *out = vmNewInstance(thread, cls);
    // Success is kRunConstructor and not kOk: the object exists, but its constructor has still to
    // run. On each failure before this point *out is still 0.
    return *out ? status::kRunConstructor : status::kOutOfMemory;
}

bool vmCallerIsSigned(VmThread* thread) {
    VmInstance* vm = natServiceVm(thread);
    // With no frame on the thread the module of the thread itself is asked about.
    const VmModule* m = thread->topFrame ? vmFrameModule(thread->topFrame) : vmThreadModule(thread);
    if (!m || !vm->host->checkReference) return false;
    // The same code record stands on both sides of the request, so the module is checked against
    // itself and the host's answer depends on that module alone. A host without the callback
    // counts as not signed.
    const ClassAccessRequest request{vm, kUnprotected, m->codeRecordHandle, m->codeRecordHandle, 0, kNoClass};
    return vm->host->checkReference(thread, &request);
}

bool vmCallerMayReach(VmThread* thread, std::uint16_t flags, ClassRef declaring) {
    VmInstance* vm = natServiceVm(thread);
    const VmFrame* f = thread->topFrame;
    const ClassRef caller = f && f->pc != 0 ? vmClassAtCode(f->module, f->pc) : kNoClass;
    // Without a calling method there is no one to refuse, so the VM's own requests pass.
    if (caller == kNoClass) return true;
    LoadedClasses classes(vm);
    // The signature is asked for just when the ordinary access rule refuses.
    // vmNewInstanceOfClassObject has no such second chance.
    return vmVerifyAccess(classes, {false, flags, caller, declaring}) || vmCallerIsSigned(thread);
}

ObjectRef vmNewInstanceByName(VmThread* thread, const std::uint8_t* classDesignation) {
    return vmNewInstance(thread, natFindClassByName(thread, classDesignation));
}

ObjectRef vmNewInstanceByNumber(VmThread* thread, std::uint32_t classNumber) {
    return vmNewInstance(thread, vmClassTableLookup(natServiceVm(thread), classNumber));
}

// The length -1 stands for text that ends in zero, as the class name services below pass it. Null
// text gives 0, while empty text goes on to make a string.
ObjectRef vmNewStringFromText(VmThread* thread, const char* text, std::int32_t length) {
    VmInstance* vm = natServiceVm(thread);
    if (!text) return 0;
    return keep(vm, vmMakeStringFromText(thread, vm, text, length, false));
}

std::int32_t vmClassInfoByName(VmThread* thread, const std::uint8_t* classDesignation) {
    VmInstance* vm = natServiceVm(thread);
    const std::uint8_t* d = vmClassRefDescriptor(vm, natFindClassByName(thread, classDesignation));
    // The answer -1 covers both a name that finds no class and a class without a descriptor.
    return d ? vmClassId(d) : -1;
}

bool vmInstanceOfNamed(VmThread* thread, ObjectRef object, const std::uint8_t* classDesignation) {
    const ClassRef c = natFindClassByName(thread, classDesignation);
    if (c == kNoClass) return false;
    // Null counts as an instance, as in a Java cast, but the class must exist: an unknown class
    // answers false even for null.
    return vmRefHandle(object) == 0 || vmIsAssignable(thread->vm, vmClassOf(thread->vm, object), c);
}

bool vmInstanceOfClassNumber(VmThread* thread, ObjectRef object, std::uint32_t classNumber) {
    VmInstance* vm = natServiceVm(thread);
    const ClassRef c = vmClassTableLookup(vm, classNumber);
    if (c == kNoClass) return false;
    return vmRefHandle(object) == 0 || vmIsAssignable(vm, vmClassOf(vm, object), c);
}

// Differs from vmInstanceOfNamed in null alone: here a null object is assignable to nothing, as
// with Java's instanceof.
bool vmAssignableToNamed(VmThread* thread, ObjectRef object, const std::uint8_t* classDesignation) {
    const ClassRef c = natFindClassByName(thread, classDesignation);
    return c != kNoClass && vmRefHandle(object) != 0 && vmIsAssignable(thread->vm, vmClassOf(thread->vm, object), c);
}

bool vmSameClass(VmThread* thread, ObjectRef a, ObjectRef b) {
    VmInstance* vm = natServiceVm(thread);
    if (vmRefHandle(a) == 0 || vmRefHandle(b) == 0) return false;
    // Arrays are turned away before the classes are compared, so two arrays never count as the
    // same class, even when a and b are one array.
    if (vmObjectIsArray(vmRefToHeader(vm, a)) || vmObjectIsArray(vmRefToHeader(vm, b))) return false;
    return vmClassOf(vm, a) == vmClassOf(vm, b);
}

// The designation names the element class and dimensions the depth. Null objects and unknown
// classes answer false.
bool vmIsArrayOfTypeNamed(VmThread* thread, ObjectRef object, const std::uint8_t* classDesignation,
                          std::uint32_t dimensions) {
    const ClassRef c = natFindClassByName(thread, classDesignation);
    return c != kNoClass && vmRefHandle(object) != 0 && vmIsArrayOfType(thread->vm, object, c, dimensions);
}

bool vmIsArrayOfTypeNumber(VmThread* thread, ObjectRef object, std::uint32_t classNumber, std::uint32_t dimensions) {
    VmInstance* vm = natServiceVm(thread);
    const ClassRef c = vmClassTableLookup(vm, classNumber);
    return c != kNoClass && vmRefHandle(object) != 0 && vmIsArrayOfType(vm, object, c, dimensions);
}

// For element kinds instead of classes, so no class lookup can fail and only a null object needs
// its own answer.
bool vmIsArrayOfTypeNative(VmThread* thread, ObjectRef object, std::uint32_t kind, std::uint32_t dimensions) {
    VmInstance* vm = natServiceVm(thread);
    return vmRefHandle(object) != 0 && vmRefIsArrayOf(vm, object, kind, dimensions);
}

// Answers a word index into the instance and not a position in a field list. The search starts at
// the named class and climbs, so a field declared there hides one of the same name and type above
// it. The depth limit ends the climb even if the superclass links form a circle.
std::int32_t vmFieldIndexByName(VmThread* thread, const std::uint8_t* fieldDesignation) {
    VmInstance* vm = natServiceVm(thread);
    if (!fieldDesignation) return -1;
    const Designation d = natSplitDesignation(fieldDesignation, true);
    VmModule* from = natLookupModule(vm, thread);
    ClassRef c = hostsvc::vmFindClass(vm, from, d.cls, d.package);
    // Each class's fields follow those of its superclasses; longs and doubles take two words.
    for (std::uint32_t depth = 0; c != kNoClass && depth < 1024; ++depth) {
        const VmModule* m = vmClassRefModule(vm, c);
        const std::uint8_t* descriptor = vmClassRefDescriptor(vm, c);
        if (!m || !descriptor) return -1;
        const ClassRef super = vmClassSuperRef(descriptor, m);
        const std::uint8_t* superDescriptor = super == kNoClass ? nullptr : vmClassRefDescriptor(vm, super);
        // Counting starts after the superclass's words. With 3 of those and fields int, long, int,
        // the three fields get the indexes 3, 4 and 6, since the long fills words 4 and 5.
        std::uint32_t word = superDescriptor ? vmClassInstanceWords(superDescriptor) : 0;
        const std::uint8_t* ds = vmModuleDataSection(m);
        const std::uint8_t* list = vmClassList(descriptor, cdesc::kFields);
        // An entry is 4 bytes: the name's offset, then the type list's offset, both from the start
        // of the data section.
        for (std::uint32_t i = 0; i < vmClassFieldCount(descriptor); ++i) {
            const std::uint8_t* type = ds + rdU16(list + 4 * i + 2);
            // The type has to match along with the name. The two type lists belong to different
            // modules, from and m, so both modules go into the comparison.
            if (std::strcmp(reinterpret_cast<const char*>(ds + rdU16(list + 4 * i)),
                            reinterpret_cast<const char*>(d.member)) == 0 &&
                natTypeListMatches(vm, from, m, d.signature, type))
                return static_cast<std::int32_t>(word);
            // Runs for each field passed over; leaving a field out would shift the index of those
            // after it.
            word += (type[0] == 0x16 || type[0] == 0x1C) ? 2 : 1;
        }
        c = super;
    }
    return -1;
}

// Looks at the named class alone: a static field inherited from a superclass is not found, unlike
// the instance fields of vmFieldIndexByName.
std::uint8_t* vmStaticFieldAddress(VmThread* thread, const std::uint8_t* fieldDesignation) {
    VmInstance* vm = natServiceVm(thread);
    if (!fieldDesignation) return nullptr;
    const Designation d = natSplitDesignation(fieldDesignation, true);
    VmModule* from = natLookupModule(vm, thread);
    const ClassRef c = hostsvc::vmFindClass(vm, from, d.cls, d.package);
    VmModule* m = vmClassRefModule(vm, c);
    const std::uint8_t* descriptor = vmClassRefDescriptor(vm, c);
    if (c == kNoClass || !m || !descriptor) return nullptr;
    const std::uint8_t* ds = vmModuleDataSection(m);
    // Static-field entries: {name, type list, static slot}.
    const std::uint8_t* list = vmClassList(descriptor, cdesc::kStaticFields);
    for (std::uint32_t i = 0; i < vmClassStaticFieldCount(descriptor); ++i) {
        const std::uint8_t* entry = list + 6 * i;
        // Name and type must both match. The designation's types are resolved from the lookup
        // module and the entry's from the module that declares it.
        if (std::strcmp(reinterpret_cast<const char*>(ds + rdU16(entry)), reinterpret_cast<const char*>(d.member)) != 0 ||
            !natTypeListMatches(vm, from, m, d.signature, ds + rdU16(entry + 2)))
            continue;
        ObjectRef statics = 0;
        // The statics array is fetched for the thread's process, so the address belongs to that
        // process and must not be reused for another one.
        if (vmProcessStatics(thread, m, &statics) != status::kOk) return nullptr;
        // Each static slot is 4 bytes wide, so slot 5 begins at byte 20 of the array.
        return vmArrayWritableElement(vm, statics, 4u * rdU16(entry + 4));
    }
    return nullptr;
}

const std::uint8_t* vmDataSectionNamedEntry(std::span<const std::uint8_t> section, const char* name,
                                            std::uint32_t* size, std::int32_t* index) {
    const std::optional<NamedDataEntry> entry = vmFindNamedEntry(DataSectionReader(section), name);
    // The index is what tells a missing entry (-1) from one without data: both return null.
    if (index) *index = entry ? static_cast<std::int32_t>(entry->index) : -1;
    if (size) *size = entry ? entry->size : 0;
    return entry && !entry->data.empty() ? entry->data.data() : nullptr;
}

const std::uint8_t* vmDataSectionEntryAt(std::span<const std::uint8_t> section, std::uint32_t index,
                                         std::uint32_t* size) {
    const std::optional<NamedDataEntry> entry = vmNamedEntryAt(DataSectionReader(section), index);
    if (size) *size = entry ? entry->size : 0;
    // There is no index result here, so null means either no such entry or an entry without data.
    return entry && !entry->data.empty() ? entry->data.data() : nullptr;
}

const std::uint8_t* vmModuleNamedEntry(VmThread* thread, const char* name, std::uint32_t* size,
                                       std::int32_t* index) {
    VmInstance* vm = natServiceVm(thread);
    const VmProcess* process = vmProcessEntry(vm, thread->processIndex);
    // The module comes from the thread's process, not from the calling method, so library code
    // that asks sees the entries of the running program's module.
    const VmModule* m = process ? vmModuleTableGet(vm, process->moduleIndex) : nullptr;
    return vmDataSectionNamedEntry(vmModuleDataBytes(vm, m), name, size, index);
}

std::uint32_t vmInstanceWords(VmThread* thread, ObjectRef object) {
    VmInstance* vm = natServiceVm(thread);
    const std::uint8_t* d = vmClassRefDescriptor(vm, vmClassOf(vm, object));
    // Counts the words of the superclasses too, as vmFieldIndexByName starts a class's own fields
    // at its superclass's count. Without a descriptor the answer is 0.
    return d ? vmClassInstanceWords(d) : 0;
}

ObjectRef vmClassObjectOf(VmThread* thread, ObjectRef object) {
    VmInstance* vm = natServiceVm(thread);
    return keep(vm, vmClassObjectOfObject(thread, object));
}

std::uint32_t vmClassObjectTypeLetter(VmThread* thread, ObjectRef classObject) {
    return vmClassObjectWord(natServiceVm(thread), classObject, clinit::kLetterWord);
}

std::uint32_t vmClassObjectDimensions(VmThread* thread, ObjectRef classObject) {
    return vmClassObjectWord(natServiceVm(thread), classObject, clinit::kDimensionsWord);
}

// The 'V' of a plain class has no case of its own and reaches kVoid through the default. The tests
// below rely on this and read kVoid as a plain class, and kObject as an array of references.
std::uint32_t vmTypeLetterKind(std::uint32_t letter) {
    switch (letter) {
    case 'Z': return jtype::kBoolean;
    case 'B': return jtype::kByte;
    case 'C': return jtype::kChar;
    case 'S': return jtype::kShort;
    case 'I': return jtype::kInt;
    case 'J': return jtype::kLong;
    case 'L': return jtype::kObject;
    default: return jtype::kVoid;
    }
}

namespace {

// The three words of a class object in decoded form. For kObject cls is the element class and
// dimensions the depth, for kVoid cls is the class itself, and for the primitive kinds cls is not
// consulted.
struct TypeOf {
    std::uint32_t kind, dimensions;
    ClassRef cls;
};
TypeOf typeOf(VmInstance* vm, ObjectRef classObject) {
    return {vmTypeLetterKind(vmClassObjectWord(vm, classObject, clinit::kLetterWord)),
            vmClassObjectWord(vm, classObject, clinit::kDimensionsWord),
            vmClassObjectWord(vm, classObject, clinit::kClassWord)};
}

// For an array class object this is the descriptor of the element class, since the class word
// holds that class. Callers that need a plain class must test the letter as well.
const std::uint8_t* classObjectDescriptor(VmInstance* vm, ObjectRef classObject) {
    if (vmRefHandle(classObject) == 0) return nullptr;
    const ClassRef c = vmClassObjectWord(vm, classObject, clinit::kClassWord);
    return c == kNoClass ? nullptr : vmClassRefDescriptor(vm, c);
}

} // namespace

bool vmClassObjectIsInstance(VmThread* thread, ObjectRef classObject, ObjectRef object) {
    VmInstance* vm = natServiceVm(thread);
    if (vmRefHandle(object) == 0 || vmRefHandle(classObject) == 0) return false;
    const TypeOf t = typeOf(vm, classObject);
    // The class object for String[][] has the letter 'L', 2 dimensions and the class String, so
    // the object must be an array of String that is 2 deep.
    if (t.kind == jtype::kObject) return vmIsArrayOfType(vm, object, t.cls, t.dimensions);
    if (t.kind == jtype::kVoid) return vmIsAssignable(vm, vmClassOf(vm, object), t.cls);
    return vmRefIsArrayOf(vm, object, t.kind, t.dimensions);
}

bool vmClassObjectIsInterface(VmThread* thread, ObjectRef classObject) {
    VmInstance* vm = natServiceVm(thread);
    const std::uint8_t* d = classObjectDescriptor(vm, classObject);
    // The letter is tested because the class object of an array of interfaces leads to the
    // interface's descriptor as well, yet an array type is no interface.
    return d && vmClassObjectWord(vm, classObject, clinit::kLetterWord) == 'V' &&
           (vmClassFlags(d) & classflag::kInterface) != 0;
}

// a is the type assigned to and b the type assigned from; swapping them reverses the question.
// Null on either side is not assignable.
bool vmClassObjectIsAssignable(VmThread* thread, ObjectRef a, ObjectRef b) {
    VmInstance* vm = natServiceVm(thread);
    if (vmRefHandle(a) == 0 || vmRefHandle(b) == 0) return false;
    const TypeOf ta = typeOf(vm, a), tb = typeOf(vm, b);
    const ClassRef root = vmWellKnownClass(vm, WellKnownClass::kRoot);
    switch (ta.kind) {
    case jtype::kObject:
        // Arrays of A's class: B an array of as many dimensions of a class
        // assignable to it; arrays of the root class also hold arrays.
        if (tb.kind == jtype::kObject && tb.dimensions == ta.dimensions) return vmIsAssignable(vm, tb.cls, ta.cls);
        // For Object[] as a, int[][] as b passes (2 > 1), because its elements are arrays and
        // therefore objects. int[] fails (1 > 1), because its elements are ints.
        return ta.cls == root && tb.kind != jtype::kVoid && tb.dimensions > ta.dimensions;
    // An array given as b is judged as the root class, so it fits a variable of type Object.
    case jtype::kVoid: return vmIsAssignable(vm, tb.kind == jtype::kVoid ? tb.cls : root, ta.cls);
    // Primitive arrays do not convert: kind and depth must both be equal.
    default: return ta.kind == tb.kind && ta.dimensions == tb.dimensions;
    }
}

std::uint32_t vmClassFlagsOf(VmThread* thread, ObjectRef classObject) {
    const std::uint8_t* d = classObjectDescriptor(natServiceVm(thread), classObject);
    // The answer 0 does not tell a missing descriptor from a class with no flags set. For an array
    // class object these are the element class's flags.
    return d ? vmClassFlags(d) : 0;
}

namespace {

// The expanded name at a descriptor field (package or class name) of a class; empty for none.
void classNameField(const VmInstance* vm, ClassRef c, std::uint32_t field, char* buffer, std::uint32_t size) {
    if (size == 0) return;
    // The buffer is ended before the lookups, so the caller can read it as text whatever fails
    // below. With size 0 nothing is written.
    buffer[0] = '\0';
    const VmModule* m = c == kNoClass || !vm ? nullptr : vmClassRefModule(vm, c);
    const std::uint8_t* d = m ? vmClassRefDescriptor(vm, c) : nullptr;
    if (d) vmUnpackName(vmModuleDataSection(m) + rdU16(d + field), buffer, size);
}

constexpr std::uint32_t kNameBuffer = 256;

} // namespace

// There is no thread to take the VM from, so the global instance is used; while there is none the
// text is empty.
void vmClassNameText(char* buffer, std::uint32_t size, ClassRef cls) {
    classNameField(vmGlobalInstance(), cls, cdesc::kClassName, buffer, size);
}
void vmClassPackageText(char* buffer, std::uint32_t size, ClassRef cls) {
    classNameField(vmGlobalInstance(), cls, cdesc::kPackageName, buffer, size);
}

namespace {

// A new string of the package or class name of a class object's class.
ObjectRef classNameString(VmThread* thread, ObjectRef classObject, std::uint32_t field) {
    VmInstance* vm = natServiceVm(thread);
    char name[kNameBuffer];
    // A null class object goes on as kNoClass and yields an empty string, not a null reference.
    // The result is 0 only when the string itself cannot be made.
    classNameField(vm, vmRefHandle(classObject) ? vmClassObjectWord(vm, classObject, clinit::kClassWord) : kNoClass,
                   field, name, sizeof name);
    return vmNewStringFromText(thread, name, -1);
}

} // namespace

ObjectRef vmClassNameString(VmThread* thread, ObjectRef classObject) {
    return classNameString(thread, classObject, cdesc::kClassName);
}

ObjectRef vmClassPackageString(VmThread* thread, ObjectRef classObject) {
    return classNameString(thread, classObject, cdesc::kPackageName);
}

namespace {

// A class name given as text, its package matched through its key.
struct TextClassName {
    std::string cls;
    // CRC-16 of the package text, so the packed package names need not be unpacked for each class.
    // It is 0 for a name without a dot.
    std::uint16_t packageKey;
};

ClassRef classInModule(const VmModule* m, const TextClassName& name) {
    if (!m->dataSectionHeader) return kNoClass;
    const std::uint8_t* ds = vmModuleDataSection(m);
    for (std::uint32_t c = 0; c < vmDataSectionClassCount(ds); ++c) {
        const std::uint8_t* d = vmDataSectionClassDescriptor(ds, c);
        std::uint32_t position = 0;
        // The match must also end at the length of the wanted text, so a stored name that covers
        // just its start, such as List for ListNode, does not count. The package is compared last,
        // by its key.
        if (vmPackedNameMatches(ds + rdU16(d + cdesc::kClassName), name.cls.c_str(), &position) &&
            position == name.cls.size() && vmPackedNameCrc(ds + rdU16(d + cdesc::kPackageName)).crc == name.packageKey)
            return vmMakeClassRef(m->moduleIndex, c);
    }
    return kNoClass;
}

// The module, then the modules of its slots depth first, each once.
ClassRef classFrom(VmInstance* vm, VmModule* m, const TextClassName& name) {
    // The visited flag stops the recursion when modules refer to each other in a circle. A module
    // with a removed sibling is passed over together with its slots.
    if (!m || vmModuleIsVisited(m) || vmModuleHasRemovedSibling(m)) return kNoClass;
    vmModuleSetVisited(m);
    ClassRef found = classInModule(m, name);
    // Slot 0 is left out. The first match ends the loop, so the order of the slots decides which
    // of two classes of the same name is found.
    for (std::uint32_t s = 1; s < m->slotCount && found == kNoClass; ++s)
        found = classFrom(vm, vmModuleByIndex(vm, m->slotIndexes[s]), name);
    return found;
}

} // namespace

VmStatus vmClassForName(VmThread* thread, const char* name, ObjectRef* classObject, std::uint32_t moduleIndex) {
    VmInstance* vm = natServiceVm(thread);
    *classObject = 0;
    const std::string text(name ? name : "");
    // In java.lang.String the last dot is at 9, which gives the package java.lang and the class
    // String. Null is treated as an empty name.
    const std::size_t dot = text.rfind('.');
    const std::string package = dot == std::string::npos ? std::string() : text.substr(0, dot);
    const TextClassName wanted{dot == std::string::npos ? text : text.substr(dot + 1),
                               dot == std::string::npos ? std::uint16_t{0}
                                                        : crc16Update(0, package.data(), static_cast<std::int32_t>(package.size()))};
    ClassRef found = kNoClass;
    // A nonzero index limits the search to that one module, with neither its slots nor the other
    // modules as a fallback.
    if (moduleIndex != 0) {
        if (VmModule* m = vmModuleTableGet(vm, moduleIndex); m && !vmModuleHasRemovedSibling(m))
            found = classInModule(m, wanted);
    } else {
        found = classFrom(vm, natLookupModule(vm, thread), wanted);
        // Covers modules that the slots do not lead to. It asks classInModule directly, so flags
        // left by classFrom do not hide a module from it.
        for (VmModule* m = vmFirstModule(vm); m && found == kNoClass; m = vmModuleNext(vm, m))
            if (!vmModuleHasRemovedSibling(m)) found = classInModule(m, wanted);
        // Runs whether or not the class was found. A flag left set would make classFrom skip that
        // module in the next search.
        for (VmModule* m = vmFirstModule(vm); m; m = vmModuleNext(vm, m)) m->flags &= ~modflag::kVisited;
    }
    if (found == kNoClass) return status::kClassNotFound;
    *classObject = keep(vm, vmClassObjectOfClass(thread, found));
    if (!*classObject) return status::kOutOfMemory;
    // The class object is already stored at this point, so a caller must go by the status and not
    // by a nonzero reference. Access is checked before initialization, so a refused class is not
    // initialized by this request.
    if (!vmCheckClassAccess(thread, found)) return status::kIllegalAccess;
    return vmEnsureClassInitialized(thread, found);
}

ObjectRef vmClassModuleEntryText(VmThread* thread, ObjectRef classObject, std::uint32_t index, bool names) {
    VmInstance* vm = natServiceVm(thread);
    constexpr std::uint32_t kEntryText = 128;
    // Zero-filled, with one byte beyond the longest version, so a version of 128 bytes or more is
    // cut and still ends in zero. It stays empty for a null class object or an index past the
    // slots.
    char text[kEntryText + 1] = "";
    const ClassRef c = vmRefHandle(classObject) ? vmClassObjectWord(vm, classObject, clinit::kClassWord) : kNoClass;
    const VmModule* m = c == kNoClass ? nullptr : vmClassRefModule(vm, c);
    if (m && m->dataSectionHeader) {
        const std::uint8_t* ds = vmModuleDataSection(m);
        const std::uint32_t slots = vmDataSectionSlotCount(ds), classes = vmDataSectionClassCount(ds);
        if (index < slots) {
            // After the class offsets: the name offsets of the module slots, then their version offsets.
            const std::uint32_t at = 52 + 2 * classes + 2 * (names ? index : slots + index);
            const std::uint8_t* entry = ds + rdU16(ds + at);
            if (names) {
                vmUnpackName(entry, text, sizeof text);
            } else {
                const auto* version = reinterpret_cast<const char*>(entry);
                // A version is plain text and is copied as it stands, while a module name is
                // packed and must be expanded.
                std::memcpy(text, version, strnlen(version, kEntryText));
            }
        }
    }
    return vmNewStringFromText(thread, text, -1);
}

std::uint32_t vmPackNameInPlace(std::uint8_t* bytes, std::uint32_t length) { return vmPackName(bytes, length); }

// Pins the data, so each successful call needs a vmUnlockObject for the same object. Null pins
// nothing and gives null.
std::uint8_t* vmLockObject(VmThread* thread, ObjectRef object) {
    VmInstance* vm = natServiceVm(thread);
    return vmRefHandle(object) == 0 ? nullptr : vmPinObjectData(vm, object);
}

void vmUnlockObject(VmThread* thread, ObjectRef object) {
    VmInstance* vm = natServiceVm(thread);
    // Skips null just as vmLockObject does, so a caller can pair the two calls without testing the
    // reference.
    if (vmRefHandle(object) != 0) vmUnpinObjectData(vm, object);
}

// Unlike vmLockObject this pins nothing, so there is nothing to undo afterwards and no promise
// that the data stays in place.
std::uint8_t* vmObjectAddress(VmThread* thread, ObjectRef object) {
    VmInstance* vm = natServiceVm(thread);
    return vmRefHandle(object) == 0 ? nullptr : vmObjectDataAddress(vm, object);
}

std::uint8_t* vmObjectCopyOut(VmThread* thread, ObjectRef object, std::uint8_t** copy) {
    VmInstance* vm = natServiceVm(thread);
    *copy = nullptr;
    // The caller hands what it finds in *copy to vmObjectFreeCopy when done. It is set to null
    // first, so that call is harmless after a null object.
    return vmRefHandle(object) == 0 ? nullptr : vmCopyObjectData(vm, object, copy);
}

void vmObjectFreeCopy(VmThread* thread, ObjectRef, std::uint8_t* copy) {
    if (copy) vmFreeObjectCopy(vmThreadGetVm(thread), copy);
}

bool vmIsInReadOnlyGroup(VmThread* thread, ObjectRef object) {
    VmInstance* vm = natServiceVm(thread);
    return vmRefHandle(object) != 0 && vmObjectInReadOnlyGroup(vmRefToHeader(vm, object));
}

bool vmIsLiveRef(VmThread* thread, std::uint32_t value) { return vmIsValidRef(natServiceVm(thread), value); }

bool vmIsStringOrArray(VmThread* thread, std::uint32_t value) {
    VmInstance* vm = natServiceVm(thread);
    // The value may be any word and not just a reference, so it is checked before it is used to
    // find a header.
    if (!vmIsValidRef(vm, value)) return false;
    const std::uint8_t* h = vmRefToHeader(vm, value);
    return vmObjectIsString(h) || vmObjectIsArray(h);
}

bool vmDebuggerAttached() {
    const VmInstance* vm = vmGlobalInstance();
    return vm && vm->debuggerSession;
}

VmStatus vmDebuggerPrint(const char* text) {
    VmInstance* vm = vmGlobalInstance();
    // Without a session or an output callback the text is dropped, and the status is still kOk.
    if (text && vm && vm->debuggerSession && vm->debugOutputText) vm->debugOutputText(vm, text);
    return status::kOk;
}

VmStatus vmHostPrint(VmThread* thread, const char* text) {
    vmThreadGetVm(thread)->host->vmOutputPrint(text);
    return status::kOk;
}

// Collects text into lines, so one line may be built by several calls. The buffer belongs to the
// VM, so text from different threads joins in the order it arrives. An unfinished line waits for
// more text or for vmFlushProgramText.
VmStatus vmPrintProgramText(VmThread* thread, const char* text) {
    VmInstance* vm = vmThreadGetVm(thread);
    constexpr std::uint32_t kLongest = sizeof vm->programLine - 1;
    for (const char* c = text; *c; ++c) {
        vm->programLine[vm->programLineLength++] = *c;
        // A line goes out at its newline, which is kept, or when the buffer is full. kLongest is
        // one less than the buffer, which leaves room for the closing zero.
        if (*c != '\n' && vm->programLineLength < kLongest) continue;
        vm->programLine[vm->programLineLength] = 0;
        // The length goes back to 0 with each line handed out, so the next character starts a new
        // line and a later flush does not repeat this one.
        vm->programLineLength = 0;
        vm->host->vmOutputPrint(vm->programLine);
    }
    return status::kOk;
}

void vmFlushProgramText(VmInstance* vm) {
    // Does nothing when the last text ended in a newline, so no empty line is printed.
    if (!vm || vm->programLineLength == 0) return;
    vm->programLine[vm->programLineLength] = 0;
    vm->programLineLength = 0;
    vm->host->vmOutputPrint(vm->programLine);
}

} // namespace tarnel::jvm
