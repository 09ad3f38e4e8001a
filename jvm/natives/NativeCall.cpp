/*
 * Resolves packed text designations to method references and runs methods from native code. A
 * designation is split into package, class, member and signature; the class is looked up from the
 * thread's module, and its method list is searched by name, then by signature. The virtual lookup
 * starts from that result, finds its slot in the naming class's table and reads the same slot in
 * the receiver's table. A reference goes on to vmCallMethod, which splits it again into module
 * index and code offset. The lookups answer 0 for failure, a value vmCallMethod refuses.
 */
#include "jvm/natives/NativeCall.h"

#include "jvm/core/FlashEdition.h"
#include "jvm/core/RunLoop.h"
#include "jvm/core/TypeTests.h"
#include "jvm/core/VmModule.h"
#include "jvm/natives/NativeTable.h"
#include "jvm/natives/HostCalls.h"

#include <cstring>

namespace tarnel::jvm {

namespace {

bool sameText(const std::uint8_t* a, const std::uint8_t* b) {
    return std::strcmp(reinterpret_cast<const char*>(a), reinterpret_cast<const char*>(b)) == 0;
}

const std::uint8_t* skipText(const std::uint8_t* p) { return p + std::strlen(reinterpret_cast<const char*>(p)) + 1; }

// One text entry against one encoded entry (type byte at `e`) of module m;
// both cursors advance past what they compared.
bool entryEquals(VmInstance* vm, VmModule* from, const VmModule* m, const std::uint8_t*& text,
                 const std::uint8_t*& e, const std::uint8_t* end) {
    if (e >= end) return false;
    const std::uint8_t code = *e++ & 0x0F;
    if (*text++ != code) return false;
    if (code == 7 || code == 9) {
        if (e + 2 > end) return false;
        const ClassRef encoded = vmResolveLocalClassRefValue(m, LocalClassRef{e[0], e[1]});
        e += 2;
        const std::uint8_t* package = text;
        const std::uint8_t* cls = skipText(package);
        text = skipText(cls);
        // Without the kNoClass test, two classes that both fail to resolve would compare equal.
        // The text cursor is already past both names here.
        return encoded != kNoClass && hostsvc::vmFindClass(vm, from, cls, package) == encoded;
    }
    if (code == 8) {
        if (e >= end || *e++ != *text++) return false;  // dimensions
        // The element type follows as an entry of its own, so arrays are equal only if dimensions
        // and element both agree.
        return entryEquals(vm, from, m, text, e, end);
    }
    return true;
}

} // namespace

bool natTypeListMatches(VmInstance* vm, VmModule* from, const VmModule* m, const std::uint8_t* text,
                        const std::uint8_t* list) {
    const std::uint32_t length = vmTypeListLength(list);
    const std::uint8_t* end = list + length;
    // A set top bit in the first byte means the entries start one byte later.
    const std::uint8_t* e = list + (list[0] >> 7);
    if ((*e & 0x0F) == 0) return *text == 0;  // the empty list
    for (bool first = true; e < end; first = false) {
        // The high four bits of a later entry count extra repetitions: 0x23 stands for code 3
        // three times and uses up three text entries. The first entry's high bits are not read as
        // a count.
        const std::uint32_t repeat = first ? 0 : *e >> 4;
        const std::uint8_t* entry = e;
        for (std::uint32_t k = 0; k <= repeat; ++k) {
            e = entry;
            if (!entryEquals(vm, from, m, text, e, end)) return false;
        }
    }
    return *text == 0;
}

VmModule* natLookupModule(VmInstance* vm, const VmThread* thread) {
    // A process index out of range, or a process with module index 0, leads to the thread's
    // running module.
    const std::uint32_t index =
        thread->processIndex < kMaxProcesses ? vm->processTable[thread->processIndex].moduleIndex : 0;
    VmModule* m = index ? vmModuleTableGet(vm, index) : nullptr;
    return m ? m : thread->module;
}

VmInstance* natServiceVm(VmThread* thread) {
    VmInstance* vm = vmThreadGetVm(thread);
    vmCheckFlashEdition(vm);
    return vm;
}

MethodRef vmFindMethodByName(VmThread* thread, const std::uint8_t* designation) {
    VmInstance* vm = natServiceVm(thread);
    if (!designation) return 0;
    const Designation d = natSplitDesignation(designation, true);
    VmModule* from = natLookupModule(vm, thread);
    const ClassRef c = hostsvc::vmFindClass(vm, from, d.cls, d.package);
    const VmModule* m = vmClassRefModule(vm, c);
    const std::uint8_t* descriptor = vmClassRefDescriptor(vm, c);
    if (c == kNoClass || !m || !descriptor) return 0;
    const std::uint8_t* ds = vmModuleDataSection(m);
    const std::uint32_t codeSize = vmModuleCodeSize(m);
    const std::uint8_t* list = vmClassList(descriptor, cdesc::kMethods);
    for (std::uint32_t i = 0; i < vmClassMethodCount(descriptor); ++i) {
        const std::uint32_t offset = rdU16(list + 2 * i);
        if (offset < 9 || offset >= codeSize) continue;  // a method's header sits in front of its code
        const MethodHeader h = vmMethodHeaderAt(vm, m, offset);
        if (!sameText(ds + vmMethodNameOffset(h), d.member)) continue;
        // Module 3 with offset 0x120 gives 0x00030120. Offsets below 9 were skipped, so a found
        // method is never 0, even in module 0.
        if (natTypeListMatches(vm, from, m, d.signature, ds + vmMethodSignatureOffset(h)))
            return (std::uint32_t{m->moduleIndex} << 16) | offset;
    }
    return 0;
}

MethodRef vmFindVirtualMethodByName(VmThread* thread, ObjectRef object, const std::uint8_t* designation) {
    const MethodRef declared = vmFindMethodByName(thread, designation);
    VmInstance* vm = thread->vm;
    if (!declared || vmRefHandle(object) == 0) return 0;
    const Designation d = natSplitDesignation(designation, false);
    const ClassRef owner = hostsvc::vmFindClass(vm, natLookupModule(vm, thread), d.cls, d.package);
    const std::uint8_t* ownerDescriptor = vmClassRefDescriptor(vm, owner);
    const std::uint32_t w1 = vmHeaderWord1(vmRefToHeader(vm, object));
    // The low 16 bits serve as a class id only when the array flag is clear; a compact string
    // takes the string class and another array the root class.
    const std::uint32_t classId =
        (w1 & hdr::kArray) ? ((w1 & hdr::kCompactString) ? vm->stringClassId : vm->rootClassId) : (w1 & 0xFFFF);
    const ClassRef receiver = vmClassTableLookup(vm, classId);
    // Comparing slots has meaning only when the receiver is assignable to the owner, since the
    // loop below relies on inherited methods keeping their slot numbers.
    if (!ownerDescriptor || !vmIsAssignable(vm, receiver, owner)) return 0;
    auto table = [&](std::uint32_t id, ClassRef c, std::uint32_t* slots) -> const std::uint8_t* {
        const VmModule* m = vmClassRefModule(vm, c);
        if (id >= vm->vtableCacheCapacity || !m) return nullptr;
        *slots = vmModuleVtableCount(m, vmClassRefClassIndex(c));
        return vm->vtableCache[id];
    };
    std::uint32_t ownerSlots = 0, receiverSlots = 0;
    const std::uint8_t* ownerTable = table(vmClassId(ownerDescriptor), owner, &ownerSlots);
    const std::uint8_t* receiverTable = table(classId, receiver, &receiverSlots);
    if (!ownerTable || !receiverTable) return 0;
    // Entries are {module index, code offset}.
    for (std::uint32_t s = 0; s < ownerSlots && s < receiverSlots; ++s)
        if (vmMakeMethodRef(rdU16(ownerTable + 4 * s), rdU16(ownerTable + 4 * s + 2)) == declared)
            return vmMakeMethodRef(rdU16(receiverTable + 4 * s), rdU16(receiverTable + 4 * s + 2));
    return 0;
}

VmStatus vmCallMethod(VmThread* thread, MethodRef method) {
    VmInstance* vm = natServiceVm(thread);
    if (method == 0 || !vmModuleTableGet(vm, method >> 16)) return status::kError;
    // The call may grow (move) the stack: the argument pointer is kept as a cell index.
    const auto argCell = thread->sp - thread->stackBase;
    const VmStatus s = vmInvokeNested(thread, method >> 16, method & 0xFFFF);
    // Done for failed runs too, with stackBase read again after the call.
    thread->sp = thread->stackBase + argCell;
    return s;
}

void vmRaiseException(VmThread* thread, ObjectRef exception) { vmThreadSetPendingException(thread, exception); }

} // namespace tarnel::jvm
