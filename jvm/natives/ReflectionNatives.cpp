// The reflection natives of the VM's own runtime: types are handed to Java
// code as packed 32-bit words.
//
// Type word: kind in bits 28-31 (the type codes: 1 boolean ... 6 long, 7
// object, 8 array, 10 void, 11 float, 12 double, 13 string), array
// dimensions in bits 20-27, module index in bits 8-19 and class index (or,
// for an array of a primitive, the element kind) in bits 0-7. Member words
// carry their static flag in bit 31 and their accessible flag in bit 30.
#include "jvm/core/ClassInit.h"
#include "jvm/core/ObjectStorage.h"
#include "jvm/core/StringIntern.h"
#include "jvm/core/TypeTests.h"
#include "jvm/core/VmModule.h"
#include "jvm/natives/NativeCall.h"
#include "jvm/natives/ObjectServices.h"

#include <string>

namespace tarnel::jvm {

namespace {

constexpr std::uint32_t kKindObject = 7, kKindArray = 8, kKindString = 13;

constexpr std::uint32_t typeWord(std::uint32_t kind, std::uint32_t dims, ClassRef cls) {
    return kind << 28 | (dims & 0xFF) << 20 | (vmClassRefModuleIndex(cls) & 0xFFF) << 8 | vmClassRefClassIndex(cls);
}
constexpr std::uint32_t kindOf(std::uint32_t type) { return type >> 28; }
constexpr std::uint32_t dimsOf(std::uint32_t type) { return (type >> 20) & 0xFF; }
constexpr ClassRef classOf(std::uint32_t type) { return vmMakeClassRef((type >> 8) & 0xFFF, type & 0xFF); }

const char* primitiveName(std::uint32_t kind) {
    switch (kind) {
    case 1: return "boolean";
    case 2: return "byte";
    case 3: return "char";
    case 4: return "short";
    case 5: return "int";
    case 6: return "long";
    case 10: return "void";
    case 11: return "float";
    case 12: return "double";
    default: return nullptr;
    }
}

std::string fullClassName(ClassRef cls) {
    char package[256], name[256];
    vmClassPackageText(package, sizeof package, cls);
    vmClassNameText(name, sizeof name, cls);
    return package[0] ? std::string(package) + "." + name : std::string(name);
}

// An array's dimensions and its element class (kNoClass for primitive
// elements) with the element kind.
struct ArrayShape {
    std::uint32_t dims;
    ClassRef element;
    std::uint32_t kind;
};
ArrayShape shapeOf(const VmInstance* vm, std::uint8_t* header) {
    if (const std::uint8_t* word = vmArrayTypeDescriptor(vm, header)) {
        const std::uint32_t w = rdU32(word);
        const std::uint32_t kind = vmArrayTypeElementType(w);
        const ClassRef element = kind == jtype::kObject ? vmClassTableLookup(vm, vmArrayTypeClassId(w)) : kNoClass;
        return {vmArrayTypeDimensions(w), element, kind};
    }
    return {1, kNoClass, vmObjectElementType(header)};
}

std::uint32_t arrayTypeWord(const ArrayShape& a, std::uint32_t dims) {
    return a.element != kNoClass ? typeWord(kKindArray, dims, a.element) : kKindArray << 28 | (dims & 0xFF) << 20 | (a.kind & 0xFF);
}

} // namespace

VmStatus natTypeOfClassObject(VmThread* thread) {
    const ObjectRef c = natRefArg(thread, 0);
    if (vmRefHandle(c) == 0) return status::kNullPointer;
    const ClassRef cls = vmClassObjectWord(natServiceVm(thread), c, clinit::kClassWord);
    JavaSlot::setInt(natArgs(thread), typeWord(kKindObject, 0, cls));
    return status::kOk;
}

namespace {
// A row answering a type word about the object in cell 0 (53 for null): f
// answers the status and sets the word.
template <class F>
VmStatus answerTypeOf(VmThread* thread, F f) {
    const ObjectRef o = natRefArg(thread, 0);
    if (vmRefHandle(o) == 0) return status::kNullPointer;
    VmInstance* vm = natServiceVm(thread);
    std::uint32_t type = 0;
    if (const VmStatus s = f(vm, vmRefToHeader(vm, o), o, &type)) return s;
    JavaSlot::setInt(natArgs(thread), type);
    return status::kOk;
}
} // namespace

VmStatus natTypeOfObject(VmThread* thread) {
    return answerTypeOf(thread, [](VmInstance* vm, std::uint8_t* header, ObjectRef o, std::uint32_t* out) {
        if (vmObjectIsString(header)) {
            *out = typeWord(kKindString, 0, vm->wellKnownClasses[static_cast<unsigned>(WellKnownClass::kString)]);
        } else if (vmObjectIsArray(header)) {
            const ArrayShape a = shapeOf(vm, header);
            *out = arrayTypeWord(a, a.dims);
        } else {
            *out = typeWord(kKindObject, 0, vmClassOf(vm, o));
        }
        return status::kOk;
    });
}

// 60 unless the object is an array of references.
VmStatus natComponentType(VmThread* thread) {
    return answerTypeOf(thread, [](VmInstance* vm, std::uint8_t* header, ObjectRef, std::uint32_t* out) {
        if (!vmObjectIsArray(header) || vmObjectIsString(header)) return status::kIllegalArgument;
        const ArrayShape a = shapeOf(vm, header);
        if (a.dims <= 1 && a.element == kNoClass) return status::kIllegalArgument;
        *out = a.dims <= 1 ? typeWord(kKindObject, 0, a.element) : arrayTypeWord(a, a.dims - 1);
        return status::kOk;
    });
}

VmStatus natTypeName(VmThread* thread) {
    const auto type = static_cast<std::uint32_t>(natIntArg(thread, 0));
    std::string name;
    const std::uint32_t kind = kindOf(type);
    if (kind == kKindString)
        name = "java.lang.String";
    else if (kind == kKindObject)
        name = fullClassName(classOf(type));
    else if (kind == kKindArray) {
        if (const char* element = primitiveName(type & 0xFF); element && ((type >> 8) & 0xFFF) == 0) {
            name = element;
            for (std::uint32_t i = 0; i < dimsOf(type); ++i) name += "[]";
        } else {
            name = fullClassName(classOf(type));
        }
    } else if (const char* primitive = primitiveName(kind))
        name = primitive;
    NativeCallScope scope;
    const ObjectRef s = vmNewStringFromText(thread, name.c_str(), static_cast<std::int32_t>(name.size()));
    if (!s) return status::kOutOfMemory;
    const ObjectRef interned = vmInternString(thread, s);
    if (!interned) return status::kOutOfMemory;
    JavaSlot::setReference(natArgs(thread), interned);
    return status::kOk;
}

VmStatus natTypeKind(VmThread* thread) {
    JavaSlot::setInt(natArgs(thread), kindOf(static_cast<std::uint32_t>(natIntArg(thread, 0))));
    return status::kOk;
}
// Rows over a type and a member word.
VmStatus natMemberIsStatic(VmThread* thread) {
    JavaSlot::setInt(natArgs(thread), static_cast<std::uint32_t>(natIntArg(thread, 1)) >> 31);
    return status::kOk;
}
VmStatus natMemberIsAccessible(VmThread* thread) {
    JavaSlot::setInt(natArgs(thread), (static_cast<std::uint32_t>(natIntArg(thread, 1)) >> 30) & 1);
    return status::kOk;
}

} // namespace tarnel::jvm
