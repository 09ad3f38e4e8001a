#include "jvm/core/ProxyDispatch.h"

#include "jvm/core/ArrayAccess.h"
#include "jvm/core/JavaThreads.h"
#include "jvm/core/ObjectAllocator.h"
#include "jvm/core/ObjectStorage.h"
#include "jvm/core/TypeTests.h"
#include "jvm/core/VmModule.h"
#include "jvm/core/VmThread.h"
#include "jvm/core/PackedNames.h"

#include <cstring>
#include <vector>

namespace tarnel::jvm {

namespace {

// One decoded entry of a type list.
struct TypeEntry {
    std::uint8_t code = 0;
    std::uint8_t dimensions = 0;   // arrays
    std::uint8_t elementCode = 0;  // arrays
    ClassRef cls = kNoClass;       // class entries; arrays of classes
};

constexpr bool isClassCode(std::uint8_t code) { return code == 7 || code == 9; }

// The entries of the type list at `list` in m's data section, repeat counts
// expanded and void entries kept; false when an entry runs past the list.
bool decodeTypes(const VmModule* m, const std::uint8_t* list, std::vector<TypeEntry>& out) {
    const std::uint32_t length = vmTypeListLength(list);
    std::uint32_t at = list[0] >> 7;  // the first type byte follows a header byte, when there is one
    bool first = true;
    while (at < length) {
        TypeEntry e;
        const std::uint8_t byte = list[at++];
        e.code = byte & 0x0F;
        const std::uint32_t repeat = first ? 1 : 1 + (byte >> 4);
        first = false;
        if (isClassCode(e.code)) {
            if (at + 2 > length) return false;
            e.cls = vmResolveLocalClassRef(m, list + at);
            at += 2;
        } else if (e.code == 8) {
            if (at + 2 > length) return false;
            e.dimensions = list[at];
            e.elementCode = list[at + 1] & 0x0F;
            at += 2;
            if (isClassCode(e.elementCode)) {
                if (at + 2 > length) return false;
                e.cls = vmResolveLocalClassRef(m, list + at);
                at += 2;
            }
        }
        for (std::uint32_t r = 0; r < repeat; ++r) out.push_back(e);
    }
    return true;
}

std::uint32_t codeWord(const VmInstance* vm, const TypeEntry& e) {
    if (isClassCode(e.code)) {
        const std::uint32_t code = e.cls != kNoClass && e.cls == vmWellKnownClass(vm, WellKnownClass::kString) ? 13 : 7;
        return (e.cls & 0xFFFF00FFu) | code << 8;
    }
    if (e.code == 8) {
        const std::uint32_t dims = e.dimensions > 15 ? 15 : e.dimensions;
        const std::uint32_t element = isClassCode(e.elementCode) ? (e.cls & 0xFFFF00FFu) : (0xFFFF0000u | e.elementCode);
        return element | 8u << 8 | dims << 12;
    }
    return e.code;
}

constexpr std::uint32_t words(const TypeEntry& e) { return e.code == 6 || e.code == 12 ? 2 : e.code == 10 ? 0 : 1; }

// The implementation the receiver's class has for the proxy class's
// virtual method of that name: the entry of the receiver's virtual-method
// table in the slot the method has in the proxy class's table; 0 when none.
std::uint32_t dispatcherOf(const VmInstance* vm, ObjectRef receiver, ClassRef proxyClass, const char* name) {
    const VmModule* pm = vmClassRefModule(vm, proxyClass);
    const std::uint8_t* d = vmClassRefDescriptor(vm, proxyClass);
    if (!pm || !d) return 0;
    const std::uint8_t* ds = vmModuleDataSection(pm);
    const std::uint8_t* methods = vmClassList(d, cdesc::kVirtualMethods);
    const std::uint32_t count = vmClassListCount(d, cdesc::kVirtualMethods, cdesc::kInstanceMethods, 2);
    std::uint32_t offset = 0;
    for (std::uint32_t i = 0; i < count && offset == 0; ++i) {
        const std::uint32_t o = rdU16(methods + 2 * i);
        char text[64];
        vmUnpackName(ds + vmMethodNameOffset(vmMethodHeaderAt(vm, pm, o)), text, sizeof text);
        if (std::strcmp(text, name) == 0) offset = o;
    }
    const std::uint32_t proxyId = vmClassId(d);
    if (offset == 0 || proxyId >= vm->vtableCacheCapacity || !vm->vtableCache[proxyId]) return 0;
    const std::uint8_t* proxyTable = vm->vtableCache[proxyId];
    const std::uint32_t proxySlots = vmModuleVtableCount(pm, vmClassRefClassIndex(proxyClass));
    const std::uint32_t receiverId = vmObjectClassId(vmRefToHeader(vm, receiver));
    const ClassRef receiverClass = vmClassTableLookup(vm, receiverId);
    const VmModule* rm = vmClassRefModule(vm, receiverClass);
    if (!rm || receiverId >= vm->vtableCacheCapacity || !vm->vtableCache[receiverId]) return 0;
    const std::uint8_t* receiverTable = vm->vtableCache[receiverId];
    const std::uint32_t receiverSlots = vmModuleVtableCount(rm, vmClassRefClassIndex(receiverClass));
    for (std::uint32_t s = 0; s < proxySlots && s < receiverSlots; ++s)
        if (rdU16(proxyTable + 4 * s) == pm->moduleIndex && rdU16(proxyTable + 4 * s + 2) == offset)
            return vmMakeMethodRef(rdU16(receiverTable + 4 * s), rdU16(receiverTable + 4 * s + 2));
    return 0;
}

// A new int array holding the words; 0 when memory is short.
ObjectRef intArrayOf(VmThread* t, const std::vector<std::uint32_t>& values) {
    VmInstance* vm = t->vm;
    ObjectRef array = 0;
    if (vmAllocArray(t, vm, jtype::kInt, &array, static_cast<std::int32_t>(values.size()), 0) != status::kOk) return 0;
    for (std::uint32_t i = 0; i < values.size(); ++i) {
        std::uint8_t* e = vmArrayWritableElement(vm, array, 4 * i);
        if (!e) return 0;
        wrU32(e, values[i]);
    }
    return array;
}

} // namespace

const char* vmProxyDispatcherName(std::uint32_t returnCode) {
    if (returnCode == 6 || returnCode == 12) return kProxyDispatchLong;
    if (returnCode == 0 || returnCode == 9 || returnCode == 10 || returnCode > 12) return kProxyDispatchVoid;
    return kProxyDispatchWord;
}

std::uint32_t vmTypeCodeWord(VmThread* thread, const VmModule* m, const std::uint8_t* list) {
    std::vector<TypeEntry> entries;
    if (!decodeTypes(m, list, entries) || entries.empty()) return 0;
    return codeWord(thread->vm, entries.front());
}

std::uint32_t vmProxyDispatch(VmThread* t, ObjectRef proxy, const std::uint8_t* name, const VmModule* m,
                              std::uint32_t signatureOffset, std::uint32_t returnTypeOffset,
                              std::uint32_t argumentWords) {
    VmInstance* vm = t->vm;
    const ClassRef proxyClass = vmWellKnownClass(vm, WellKnownClass::kProxy);
    if (vmRefHandle(proxy) == 0 || proxyClass == kNoClass || argumentWords == 0 ||
        !vmIsAssignable(vm, vmClassOf(vm, proxy), proxyClass))
        return 0;
    const std::uint8_t* ds = vmModuleDataSection(m);
    std::vector<TypeEntry> parameters, result;
    if (!decodeTypes(m, ds + signatureOffset, parameters) || !decodeTypes(m, ds + returnTypeOffset, result)) return 0;
    // The empty list holds one entry of code 0; void entries take no words.
    std::erase_if(parameters, [](const TypeEntry& e) { return e.code == 0 || e.code == 10; });
    std::uint32_t slots = 0;
    for (const TypeEntry& e : parameters) slots += words(e);
    // A signature that names its receiver first covers every argument word.
    if (slots == argumentWords && !parameters.empty() && isClassCode(parameters.front().code)) {
        slots -= 1;
        parameters.erase(parameters.begin());
    }
    if (slots + 1 != argumentWords) return 0;
    const std::uint32_t returnCode = result.empty() ? 0 : result.front().code;
    const std::uint32_t dispatcher = dispatcherOf(vm, proxy, proxyClass, vmProxyDispatcherName(returnCode));
    if (dispatcher == 0) return 0;

    // The four values take the place of the arguments.
    if (t->stackTop + 4 > t->stackEnd && vmGrowStack(t, 4) != status::kOk) return 0;
    std::vector<std::uint32_t> types;
    for (const TypeEntry& e : parameters) types.push_back(codeWord(vm, e));
    const std::uint32_t returnWord = result.empty() ? 0 : codeWord(vm, result.front());
    char text[257];
    vmUnpackName(name, text, sizeof text);
    // The arguments stay on the operand stack, where the collector sees the
    // references among them, until every object is made; each object made
    // is kept alive until it is on the stack too.
    const ObjectRef typeArray = intArrayOf(t, types);
    if (!typeArray) return 0;
    VmPin typePin(vm, typeArray);
    const ObjectRef argumentArray = intArrayOf(t, std::vector<std::uint32_t>(slots, 0));
    if (!argumentArray) return 0;
    VmPin argumentPin(vm, argumentArray);
    const ObjectRef nameString = vmMakeStringFromText(t, vm, text, -1, true);
    if (!nameString) return 0;
    VmPin namePin(vm, nameString);
    for (std::uint32_t i = 0; i < slots; ++i) {
        std::uint8_t* e = vmArrayWritableElement(vm, argumentArray, 4 * i);
        if (!e) return 0;
        wrU32(e, t->stackTop[static_cast<std::int32_t>(i) - static_cast<std::int32_t>(slots)]);
    }
    t->stackTop -= slots;
    t->stackTop[0] = nameString;
    t->stackTop[1] = typeArray;
    t->stackTop[2] = argumentArray;
    t->stackTop[3] = returnWord;
    t->stackTop += 4;
    return dispatcher;
}

std::uint32_t vmProxyDispatchMethod(VmThread* t, ObjectRef target, std::uint32_t method,
                                    std::uint32_t argumentWords) {
    const VmModule* m = method ? vmModuleTableGet(t->vm, method >> 16) : nullptr;
    if (!m) return 0;
    const MethodHeader h = vmMethodHeaderAt(t->vm, m, method & 0xFFFF);
    const std::uint32_t dispatcher = vmProxyDispatch(t, target, vmModuleDataSection(m) + vmMethodNameOffset(h), m,
                                                     vmMethodSignatureOffset(h), vmMethodField0(h), argumentWords);
    if (dispatcher != 0) t->stackTop[-5] = target;
    return dispatcher;
}

} // namespace tarnel::jvm
