// The reflection natives of the VM's own runtime: types are handed to Java
// code as packed 32-bit words.
//
// Type word: kind in bits 28-31 (the type codes: 1 boolean ... 6 long, 7
// object, 8 array, 10 void, 11 float, 12 double, 13 string), array
// dimensions in bits 20-27, module index in bits 8-19 and class index (or,
// for an array of a primitive, the element kind) in bits 0-7. Member words
// carry their static flag in bit 31 and their accessible flag in bit 30.
//
// Field word: bits 24-29 the depth (superclass steps from the type's class
// to the declaring class), bits 12-23 the field's index in its class's
// instance-field or static-field table, bits 0-11 its word within the object
// or its slot within the module's statics. Method word: bit 31 the method's
// static flag (flag bit 4), bit 30 its public flag, bits 24-29 the depth and
// bits 0-15 the code offset of its header. A member word from Java is used
// only when it equals the word its class's tables give for that member, so
// a made-up word reaches nothing.
//
// Reads, writes and calls through a member that is not accessible (a field
// whose accessible bit is clear, a method that is not public or is private)
// are allowed only when the member access rule admits the calling method's
// class, or when its module is signed; otherwise they answer 64.
#include "jvm/core/ArrayAccess.h"
#include "jvm/core/ClassInit.h"
#include "jvm/core/JavaThreads.h"
#include "jvm/core/MemberAccess.h"
#include "jvm/core/ObjectStorage.h"
#include "jvm/core/StringIntern.h"
#include "jvm/core/TypeTests.h"
#include "jvm/core/VmModule.h"
#include "jvm/core/PackedNames.h"
#include "jvm/natives/NativeArrays.h"
#include "jvm/natives/NativeCall.h"
#include "jvm/natives/ObjectServices.h"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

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

// --- members -----------------------------------------------------------------------------

namespace {

constexpr std::uint32_t kStaticBit = 1u << 31, kAccessibleBit = 1u << 30;
constexpr std::uint32_t kMaxDepth = 64;

constexpr std::uint32_t depthOf(std::uint32_t member) { return (member >> 24) & 0x3F; }

// A class of the type's chain: its module, descriptor and reference.
struct ClassAt {
    VmModule* module;
    const std::uint8_t* descriptor;
    ClassRef cls;
};

// The class of a type word (kind 7 or 13) taken `depth` superclasses up;
// nothing when the word names no loaded class or the chain ends first.
std::optional<ClassAt> classAtDepth(const VmInstance* vm, std::uint32_t type, std::uint32_t depth) {
    if (kindOf(type) != kKindObject && kindOf(type) != kKindString) return std::nullopt;
    ClassRef c = classOf(type);
    for (std::uint32_t step = 0;; ++step) {
        VmModule* m = vmClassRefModule(vm, c);
        const std::uint8_t* d = m ? vmModuleClassDescriptor(m, c) : nullptr;
        if (!d) return std::nullopt;
        if (step == depth) return ClassAt{m, d, c};
        c = vmClassSuperRef(d, m);
    }
}

// The first type byte of an encoded type list (after its header byte, if any).
const std::uint8_t* firstTypeByte(const std::uint8_t* list) { return list + (list[0] >> 7); }
bool isWideCode(std::uint8_t code) { return code == 6 || code == 12; }

// The type word of the type-list entry at `p` (its type code in the low
// nibble) of module m; `end` bounds the entry. Sets `*size` to its bytes.
std::uint32_t entryTypeWord(const VmInstance* vm, const VmModule* m, const std::uint8_t* p, const std::uint8_t* end,
                            std::uint32_t* size) {
    const std::uint32_t code = p[0] & 0x0F;
    const ClassRef string = vmWellKnownClass(vm, WellKnownClass::kString);
    if (code == 7 || code == 9) {
        *size = 3;
        if (p + 3 > end) return 0;
        const ClassRef cls = vmResolveLocalClassRef(m, p + 1);
        return typeWord(cls == string ? kKindString : kKindObject, 0, cls);
    }
    if (code == kKindArray) {
        if (p + 3 > end) return *size = 3, 0;
        const std::uint32_t dims = p[1], element = p[2] & 0x0F;
        if (element == 7 || element == 9) {
            *size = 5;
            return p + 5 > end ? 0 : typeWord(kKindArray, dims, vmResolveLocalClassRef(m, p + 3));
        }
        *size = 3;
        return kKindArray << 28 | (dims & 0xFF) << 20 | element;
    }
    *size = 1;
    return code << 28;
}

// One field of a class: its word and where its name and type are.
struct FieldAt {
    ClassAt owner;
    std::uint32_t word;
    bool wide;
    const std::uint8_t* typeList;
    std::uint16_t nameOffset;
};

// Calls f(FieldAt) for every field of the class at `depth`: its instance
// fields from the last to the first, then its static fields in order.
// Fields whose index reaches 4095 or whose word lies beyond 4095 are left out.
template <class F>
void forEachField(const ClassAt& c, std::uint32_t depth, F f) {
    const std::uint8_t* ds = vmModuleDataSection(c.module);
    const std::uint8_t* fields = vmClassList(c.descriptor, cdesc::kFields);
    std::uint32_t counter = vmClassInstanceWords(c.descriptor);
    for (std::uint32_t i = vmClassFieldCount(c.descriptor); i-- > 0;) {
        const std::uint8_t* entry = fields + 4 * i;
        const std::uint8_t* type = ds + rdU16(entry + 2);
        const std::uint8_t typeByte = *firstTypeByte(type);
        const bool wide = isWideCode(typeByte & 0x0F);
        const std::uint32_t width = wide ? 2 : 1;
        if (counter < width) return;
        counter -= width;
        if (counter > 4095 || i >= 4095) continue;
        f(FieldAt{c, (typeByte & 1u) << 30 | depth << 24 | i << 12 | counter, wide, type, rdU16(entry)});
    }
    const std::uint8_t* statics = vmClassList(c.descriptor, cdesc::kStaticFields);
    for (std::uint32_t i = 0; i < vmClassStaticFieldCount(c.descriptor) && i < 4095; ++i) {
        const std::uint8_t* entry = statics + 6 * i;
        const std::uint8_t* type = ds + rdU16(entry + 2);
        const std::uint8_t typeByte = *firstTypeByte(type);
        const std::uint32_t slot = rdU16(entry + 4);
        if (slot > 4095) continue;
        f(FieldAt{c, kStaticBit | (typeByte & 1u) << 30 | depth << 24 | i << 12 | slot, isWideCode(typeByte & 0x0F),
                  type, rdU16(entry)});
    }
}

// The field a field word names, from the type's class; nothing when the
// word is not one the class's tables give.
std::optional<FieldAt> resolveField(const VmInstance* vm, std::uint32_t type, std::uint32_t word) {
    const auto c = classAtDepth(vm, type, depthOf(word));
    if (!c) return std::nullopt;
    std::optional<FieldAt> found;
    forEachField(*c, depthOf(word), [&](const FieldAt& f) {
        if (f.word == word) found = f;
    });
    return found;
}

// One method of a class.
struct MethodAt {
    ClassAt owner;
    std::uint32_t offset;
    std::uint16_t flags;
    std::uint32_t word;
    MethodHeader header;
};

template <class F>
void forEachMethod(const VmInstance* vm, const ClassAt& c, std::uint32_t depth, F f) {
    const std::uint8_t* list = vmClassList(c.descriptor, cdesc::kMethods);
    for (std::uint32_t i = 0; i < vmClassMethodCount(c.descriptor); ++i) {
        const std::uint32_t offset = rdU16(list + 2 * i);
        const MethodHeader h = vmMethodHeaderAt(vm, c.module, offset);
        const std::uint16_t flags = vmMethodFlags(h);
        const std::uint32_t word = ((flags & mflag::kStatic) ? kStaticBit : 0) |
                                   ((flags & mflag::kPublic) ? kAccessibleBit : 0) | depth << 24 | offset;
        f(MethodAt{c, offset, flags, word, h});
    }
}

std::optional<MethodAt> resolveMethod(const VmInstance* vm, std::uint32_t type, std::uint32_t word) {
    const auto c = classAtDepth(vm, type, depthOf(word));
    if (!c) return std::nullopt;
    std::optional<MethodAt> found;
    forEachMethod(vm, *c, depthOf(word), [&](const MethodAt& m) {
        if (m.word == word) found = m;
    });
    return found;
}

// Whether the caller may use a field or method (see the head of this file).
bool mayUseField(VmThread* thread, const FieldAt& f) {
    return (f.word & kAccessibleBit) || vmCallerMayReach(thread, maccess::kPrivate, f.owner.cls);
}
bool mayUseMethod(VmThread* thread, const MethodAt& m) {
    const bool open = (m.flags & maccess::kPublic) && !(m.flags & maccess::kPrivate);
    return open || vmCallerMayReach(thread, static_cast<std::uint16_t>(m.flags & 0x0F), m.owner.cls);
}

// The interned string of the text as the native's result.
VmStatus answerInterned(VmThread* thread, const std::string& text) {
    NativeCallScope scope;
    const ObjectRef s = vmNewStringFromText(thread, text.c_str(), static_cast<std::int32_t>(text.size()));
    if (!s) return status::kOutOfMemory;
    const ObjectRef interned = vmInternString(thread, s);
    if (!interned) return status::kOutOfMemory;
    JavaSlot::setReference(natArgs(thread), interned);
    return status::kOk;
}

VmStatus answerInts(VmThread* thread, const std::vector<std::uint32_t>& values) {
    const ObjectRef a = natNewIntArray(thread, values);
    if (!a) return status::kOutOfMemory;
    JavaSlot::setReference(natArgs(thread), a);
    return status::kOk;
}

// The expanded name at a data-section offset of m; "" for none.
std::string memberName(const VmModule* m, std::uint16_t nameOffset) {
    char text[256];
    if (nameOffset == 0) return "";
    vmUnpackName(vmModuleDataSection(m) + nameOffset, text, sizeof text);
    return text;
}

std::string unnamed(const char* prefix, std::uint32_t word) {
    char text[32];
    std::snprintf(text, sizeof text, "%s0x%08X", prefix, word);
    return text;
}

// Where a field's value lies: its words, read-only or made writable.
// Null when it has no address: an instance field of an object that is not
// of the declaring class, a static slot beyond the module's statics.
std::uint8_t* fieldAddress(VmThread* thread, const FieldAt& f, ObjectRef object, bool write, VmStatus* s) {
    VmInstance* vm = natServiceVm(thread);
    const std::uint32_t words = f.wide ? 2 : 1, at = f.word & 0xFFF;
    *s = status::kOk;
    if (f.word & kStaticBit) {
        ObjectRef statics = 0;
        if ((*s = vmProcessStatics(thread, f.owner.module, &statics)) != status::kOk) return nullptr;
        if (vmRefHandle(statics) == 0 || at + words > vmRefArrayLength(vm, statics)) return nullptr;
        std::uint8_t* e = write ? vmArrayWritableElement(vm, statics, 4 * at) : vmArrayElementPtr(vm, statics, 4 * at);
        if (!e) *s = status::kOutOfMemory;
        return e;
    }
    if (vmRefHandle(object) == 0) return nullptr;
    const std::uint8_t* header = vmRefToHeader(vm, object);
    if (vmObjectIsArray(header) || vmObjectIsString(header) || !vmIsAssignable(vm, vmClassOf(vm, object), f.owner.cls) ||
        vmHeaderBlockBytes(header) < 8 + 4 * (at + words))
        return nullptr;
    std::uint8_t* data = write ? vmMakeWritable(vm, object) : vmObjectAddress(thread, object);
    if (!data) {
        *s = status::kOutOfMemory;
        return nullptr;
    }
    return data + 4 * at;
}

// Rows 250-253: the field of (type, field word) of the object in cell 2,
// read or written; `words` 1 for int, 2 for long.
VmStatus fieldAccess(VmThread* thread, std::uint32_t words, bool write) {
    const auto type = static_cast<std::uint32_t>(natIntArg(thread, 0)), word = static_cast<std::uint32_t>(natIntArg(thread, 1));
    const ObjectRef object = natRefArg(thread, 2);
    std::uint32_t value[2] = {write ? natArgs(thread)[3] : 0, write && words == 2 ? natArgs(thread)[4] : 0};
    const auto f = resolveField(natServiceVm(thread), type, word);
    if (f && !mayUseField(thread, *f)) return status::kIllegalAccess;
    VmStatus s = status::kOk;
    std::uint8_t* at = f && (f->wide ? 2u : 1u) == words ? fieldAddress(thread, *f, object, write, &s) : nullptr;
    if (s) return s;
    if (write) {
        for (std::uint32_t i = 0; at && i < words; ++i) wrU32(at + 4 * i, value[i]);
        return status::kOk;
    }
    for (std::uint32_t i = 0; i < words; ++i) value[i] = at ? rdU32(at + 4 * i) : 0;
    if (words == 2)
        JavaSlot::setLong(natArgs(thread), value[0], value[1]);
    else
        JavaSlot::setInt(natArgs(thread), value[0]);
    return status::kOk;
}

// The instance (or, with `statics`, the static) methods of the class at
// depth 0 and, for instance lists, its superclasses, that are public or all
// are asked for; methods without code and class initialisers are left out.
// `name`, when given, is the packed name the methods must have.
std::vector<std::uint32_t> methodWords(const VmInstance* vm, std::uint32_t type, bool all, bool statics,
                                       const std::string* name) {
    std::vector<std::uint32_t> words;
    for (std::uint32_t depth = 0; depth < (statics ? 1 : kMaxDepth); ++depth) {
        const auto c = classAtDepth(vm, type, depth);
        if (!c) break;
        forEachMethod(vm, *c, depth, [&](const MethodAt& m) {
            if (m.flags & (mflag::kNoCode | mflag::kClassInitializer)) return;
            if (((m.flags & mflag::kStatic) != 0) != statics) return;
            if (!all && !(m.flags & mflag::kPublic)) return;
            if (name && *name != reinterpret_cast<const char*>(vmModuleDataSection(c->module) + vmMethodNameOffset(m.header)))
                return;
            words.push_back(m.word);
        });
    }
    return words;
}

} // namespace

VmStatus natFieldList(VmThread* thread) {
    const VmInstance* vm = natServiceVm(thread);
    const auto type = static_cast<std::uint32_t>(natIntArg(thread, 0));
    const bool all = natIntArg(thread, 1) != 0;
    std::vector<std::uint32_t> words;
    for (std::uint32_t depth = 0; depth < kMaxDepth; ++depth) {
        const auto c = classAtDepth(vm, type, depth);
        if (!c) break;
        forEachField(*c, depth, [&](const FieldAt& f) {
            if (all || (f.word & kAccessibleBit)) words.push_back(f.word);
        });
    }
    return answerInts(thread, words);
}

VmStatus natFieldType(VmThread* thread) {
    const VmInstance* vm = natServiceVm(thread);
    const auto f = resolveField(vm, static_cast<std::uint32_t>(natIntArg(thread, 0)), static_cast<std::uint32_t>(natIntArg(thread, 1)));
    std::uint32_t word = 0, size = 0;
    if (f) word = entryTypeWord(vm, f->owner.module, firstTypeByte(f->typeList), f->typeList + vmTypeListLength(f->typeList), &size);
    JavaSlot::setInt(natArgs(thread), word);
    return status::kOk;
}

VmStatus natGetIntField(VmThread* thread) { return fieldAccess(thread, 1, false); }
VmStatus natSetIntField(VmThread* thread) { return fieldAccess(thread, 1, true); }
VmStatus natGetLongField(VmThread* thread) { return fieldAccess(thread, 2, false); }
VmStatus natSetLongField(VmThread* thread) { return fieldAccess(thread, 2, true); }

VmStatus natFieldTypeByte(VmThread* thread) {
    const auto f = resolveField(natServiceVm(thread), static_cast<std::uint32_t>(natIntArg(thread, 0)),
                                static_cast<std::uint32_t>(natIntArg(thread, 1)));
    JavaSlot::setInt(natArgs(thread), f ? *firstTypeByte(f->typeList) : 0);
    return status::kOk;
}

VmStatus natMethodAccessFlags(VmThread* thread) {
    const auto m = resolveMethod(natServiceVm(thread), static_cast<std::uint32_t>(natIntArg(thread, 0)),
                                 static_cast<std::uint32_t>(natIntArg(thread, 1)));
    JavaSlot::setInt(natArgs(thread), m ? m->flags : 0);
    return status::kOk;
}

VmStatus natTypeClassFlags(VmThread* thread) {
    const auto type = static_cast<std::uint32_t>(natIntArg(thread, 0));
    const auto c = kindOf(type) == kKindObject ? classAtDepth(natServiceVm(thread), type, 0) : std::nullopt;
    JavaSlot::setInt(natArgs(thread), c ? vmClassFlags(c->descriptor) : 0);
    return status::kOk;
}

VmStatus natMethodList(VmThread* thread) {
    return answerInts(thread, methodWords(natServiceVm(thread), static_cast<std::uint32_t>(natIntArg(thread, 0)),
                                          natIntArg(thread, 1) != 0, false, nullptr));
}

VmStatus natStaticMethodList(VmThread* thread) {
    return answerInts(thread, methodWords(natServiceVm(thread), static_cast<std::uint32_t>(natIntArg(thread, 0)),
                                          natIntArg(thread, 1) != 0, true, nullptr));
}

// The name is a byte or char array of up to 255 characters, packed before
// it is compared; with the all flag it is not compared.
VmStatus natMethodListNamed(VmThread* thread) {
    const ObjectRef array = natRefArg(thread, 0);
    const auto type = static_cast<std::uint32_t>(natIntArg(thread, 1));
    const bool all = natIntArg(thread, 2) != 0;
    std::string packed;
    if (!all) {
        if (vmRefHandle(array) == 0) return status::kNullPointer;
        const std::uint8_t* header = vmRefToHeader(natServiceVm(thread), array);
        if (!vmObjectIsArray(header) || vmObjectIsString(header) || vmArrayElementSize(thread, array) > 2)
            return status::kIllegalArgument;
        ArrayWindow w(thread, array, true);
        std::uint8_t name[256];
        const std::uint32_t n = std::min<std::uint32_t>(w.length(), 255);
        for (std::uint32_t i = 0; i < n; ++i) name[i] = static_cast<std::uint8_t>(w.get(i));
        const std::uint32_t length = vmPackNameInPlace(name, n);
        packed.assign(reinterpret_cast<const char*>(name), std::min<std::uint32_t>(length, n));
    }
    return answerInts(thread, methodWords(natServiceVm(thread), type, all, false, all ? nullptr : &packed));
}

VmStatus natFieldName(VmThread* thread) {
    const auto word = static_cast<std::uint32_t>(natIntArg(thread, 1));
    const auto f = resolveField(natServiceVm(thread), static_cast<std::uint32_t>(natIntArg(thread, 0)), word);
    const std::string name = f ? memberName(f->owner.module, f->nameOffset) : "";
    return answerInterned(thread, name.empty() ? unnamed("_field_", word) : name);
}

VmStatus natMethodName(VmThread* thread) {
    const auto word = static_cast<std::uint32_t>(natIntArg(thread, 1));
    const auto m = resolveMethod(natServiceVm(thread), static_cast<std::uint32_t>(natIntArg(thread, 0)), word);
    const std::string name = m ? memberName(m->owner.module, vmMethodNameOffset(m->header)) : "";
    return answerInterned(thread, name.empty() ? unnamed("_method_", word) : name);
}

// A method without a stored return type returns void.
VmStatus natMethodReturnType(VmThread* thread) {
    const VmInstance* vm = natServiceVm(thread);
    const auto m = resolveMethod(vm, static_cast<std::uint32_t>(natIntArg(thread, 0)), static_cast<std::uint32_t>(natIntArg(thread, 1)));
    std::uint32_t word = 0, size = 0;
    if (m) {
        const std::uint16_t at = vmMethodField0(m->header);
        const std::uint8_t* list = vmModuleDataSection(m->owner.module) + at;
        word = at == 0 ? 10u << 28 : entryTypeWord(vm, m->owner.module, firstTypeByte(list), list + vmTypeListLength(list), &size);
    }
    JavaSlot::setInt(natArgs(thread), word);
    return status::kOk;
}

// The signature's entries up to the first void entry, repeat counts
// expanded, the receiver left out of an instance method's.
VmStatus natMethodParameterTypes(VmThread* thread) {
    const VmInstance* vm = natServiceVm(thread);
    const auto m = resolveMethod(vm, static_cast<std::uint32_t>(natIntArg(thread, 0)), static_cast<std::uint32_t>(natIntArg(thread, 1)));
    std::vector<std::uint32_t> types;
    if (m) {
        const std::uint8_t* list = vmModuleDataSection(m->owner.module) + vmMethodSignatureOffset(m->header);
        const std::uint8_t* end = list + vmTypeListLength(list);
        const std::uint8_t* p = firstTypeByte(list);
        for (bool first = true; p < end && *p != 0; first = false) {
            if ((*p & 0x0F) == 10) break;
            const std::uint32_t repeat = first ? 1 : 1 + (*p >> 4);
            std::uint32_t size = 1;
            const std::uint32_t word = entryTypeWord(vm, m->owner.module, p, end, &size);
            for (std::uint32_t i = 0; i < repeat; ++i) types.push_back(word);
            p += size;
        }
        if (!(m->word & kStaticBit) && !types.empty()) types.erase(types.begin());
    }
    return answerInts(thread, types);
}

namespace {

bool isIntArray(const VmInstance* vm, ObjectRef a) {
    std::uint8_t* header = vmRefToHeader(vm, a);
    return vmObjectIsArray(header) && !vmObjectIsString(header) && !vmArrayTypeDescriptor(vm, header) &&
           vmObjectElementType(header) == jtype::kInt;
}

// Pushes the receiver (when given) and the argument cells of the int array
// for the method and asks for its tail call. The cells replace the native's
// own from `first` on.
VmStatus tailCall(VmThread* thread, const MethodAt& m, std::uint32_t first, const ObjectRef* receiver, ObjectRef arguments) {
    const std::uint32_t cells = vmMethodCounts(m.header).arguments;
    const std::uint32_t fromArray = cells - (receiver ? 1 : 0);
    std::vector<std::uint32_t> pushed;
    if (receiver) pushed.push_back(*receiver);
    if (fromArray > 0) {
        if (vmRefHandle(arguments) == 0 || !isIntArray(natServiceVm(thread), arguments) || vmArrayLength(thread, arguments) < fromArray)
            return status::kIllegalArgument;
        ArrayWindow w(thread, arguments, false);
        for (std::uint32_t i = 0; i < fromArray; ++i) pushed.push_back(static_cast<std::uint32_t>(w.get(i)));
    }
    const auto own = static_cast<std::int32_t>(thread->stackTop - natArgs(thread));
    if (const VmStatus s = vmEnsureStack(thread, static_cast<std::uint32_t>(pushed.size()) + first + 2)) return s;
    vmNativeAdjustStack(thread, static_cast<std::int32_t>(first) - own);
    for (std::uint32_t word : pushed) {
        *vmNativeStackSlot(thread, 0) = word;
        vmNativeAdjustStack(thread, 1);
    }
    *vmNativeStackSlot(thread, 0) = m.offset;
    *vmNativeStackSlot(thread, -1) = vmClassRefModuleIndex(m.owner.cls);
    return status::kRunDescribedMethod;
}

} // namespace

// The called method's result becomes the native's; a null receiver of an
// instance method gives 64, one of another class 60.
VmStatus natInvokeMethod(VmThread* thread) {
    VmInstance* vm = natServiceVm(thread);
    const auto m = resolveMethod(vm, static_cast<std::uint32_t>(natIntArg(thread, 0)), static_cast<std::uint32_t>(natIntArg(thread, 1)));
    const ObjectRef receiver = natRefArg(thread, 2), arguments = natRefArg(thread, 3);
    if (!m || (m->flags & (mflag::kNoCode | mflag::kClassInitializer))) return status::kIllegalArgument;
    if (!mayUseMethod(thread, *m)) return status::kIllegalAccess;
    if (m->word & kStaticBit) return tailCall(thread, *m, 0, nullptr, arguments);
    if (vmRefHandle(receiver) == 0) return status::kIllegalAccess;
    if (!vmIsAssignable(vm, vmClassOf(vm, receiver), m->owner.cls)) return status::kIllegalArgument;
    return tailCall(thread, *m, 0, &receiver, arguments);
}

// A new instance of the type's class, whose constructor (the method) runs
// with it as receiver; the instance is the native's result.
VmStatus natNewInstanceInvoke(VmThread* thread) {
    VmInstance* vm = natServiceVm(thread);
    const auto type = static_cast<std::uint32_t>(natIntArg(thread, 0));
    const auto m = resolveMethod(vm, type, static_cast<std::uint32_t>(natIntArg(thread, 1)));
    const ObjectRef arguments = natRefArg(thread, 2);
    if (!m || (m->word & kStaticBit) || (m->flags & (mflag::kNoCode | mflag::kClassInitializer)))
        return status::kIllegalArgument;
    if (!mayUseMethod(thread, *m)) return status::kIllegalAccess;
    NativeCallScope scope;
    const ObjectRef object = vmNewInstance(thread, classOf(type));
    if (!object) return status::kOutOfMemory;
    JavaSlot::setReference(natArgs(thread), object);
    return tailCall(thread, *m, 1, &object, arguments);
}

VmStatus natNewTypedArray(VmThread* thread) {
    const auto type = static_cast<std::uint32_t>(natIntArg(thread, 0));
    const std::int32_t length = natIntArg(thread, 1);
    if (!classAtDepth(natServiceVm(thread), type, 0)) return status::kIllegalArgument;
    if (length < 0) return status::kNegativeArraySize;
    NativeCallScope scope;
    const ObjectRef a = vmNewObjectArrayOfClass(thread, classOf(type), length);
    if (!a) return status::kOutOfMemory;
    JavaSlot::setReference(natArgs(thread), a);
    return status::kOk;
}

// Whether a value of type B can be assigned to type A.
VmStatus natTypeAssignable(VmThread* thread) {
    VmInstance* vm = natServiceVm(thread);
    const auto a = static_cast<std::uint32_t>(natIntArg(thread, 0)), b = static_cast<std::uint32_t>(natIntArg(thread, 1));
    auto kind = [](std::uint32_t t) { return kindOf(t) == kKindString ? kKindObject : kindOf(t); };
    auto known = [&](ClassRef c) { return vmClassRefDescriptor(vm, c) != nullptr; };
    bool yes = false;
    if (kind(a) == kind(b)) {
        const ClassRef ca = classOf(a), cb = classOf(b);
        if (kind(a) == kKindObject) {
            yes = known(ca) && known(cb) && vmIsAssignable(vm, cb, ca);
        } else if (kind(a) == kKindArray && dimsOf(a) == dimsOf(b)) {
            const bool primitive = ((a >> 8) & 0xFFF) == 0 || ((b >> 8) & 0xFFF) == 0;
            yes = primitive ? (a & 0xFFFFF) == (b & 0xFFFFF) : known(ca) && known(cb) && vmIsAssignable(vm, cb, ca);
        }
    }
    JavaSlot::setInt(natArgs(thread), yes ? 1 : 0);
    return status::kOk;
}

} // namespace tarnel::jvm
