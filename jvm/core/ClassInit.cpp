/*
 * Keeps each class's initialisation state and class object in its module's per-process statics
 * array, and answers whether a class is ready and may be used. Lookups go from class reference to
 * module and descriptor, then to the class's two words, making and filling the array on first
 * need, so even reading a state can allocate and fail. vmEnsureClassInitialized does not run
 * initialisers itself: it records the class and returns a status, and is to be called again
 * afterwards. Class objects of array and primitive types live in a list on the instance instead.
 */
#include "jvm/core/ClassInit.h"

#include "jvm/core/ArrayAccess.h"
#include "jvm/core/FlashEdition.h"
#include "jvm/core/ObjectAllocator.h"
#include "jvm/core/ObjectStorage.h"
#include "jvm/core/TypeTests.h"
#include "jvm/core/StringIntern.h"
#include "jvm/core/VmModule.h"
#include "platform/ByteReader.h"

#include <span>

namespace tarnel::jvm {

namespace {

// Superclass chains are at most this long; a longer one is damaged data.
constexpr std::uint32_t kMaxClassChain = 1024;

// The first of the class's two words in its module's static storage, from
// the class's module and descriptor.
VmStatus classSlotIn(VmThread* t, VmModule* m, const std::uint8_t* d, ObjectRef* statics, std::uint32_t* word) {
    if (!m || !d) return status::kNoClassDefFound;
    if (const VmStatus s = vmProcessStatics(t, m, statics)) return s;
    *word = rdU16(d + cdesc::kStaticSlot);
    // Both words must lie inside the array: with slot 10 a length of 12 is enough, while 11 is
    // refused.
    if (*word + 2 > vmRefArrayLength(t->vm, *statics)) return status::kNoClassDefFound;
    return status::kOk;
}

VmStatus classSlot(VmThread* t, ClassRef c, ObjectRef* statics, std::uint32_t* word) {
    VmModule* m = vmClassRefModule(t->vm, c);
    return classSlotIn(t, m, vmModuleClassDescriptor(m, c), statics, word);
}

// The module's data section as far as its record holds it; empty without one.
std::span<const std::uint8_t> dataSection(const VmInstance* vm, const VmModule* m) {
    if (!m->dataSectionHeader || !vm->host || !vm->host->recordSize) return {};
    const std::int32_t size = vm->host->recordSize(m->dataRecordHandle);
    // The first 8 bytes of the record are its header, so a 108-byte record gives a 100-byte
    // section. The size is signed, and a negative answer also counts as no section.
    if (size <= 8) return {};
    return {m->dataSectionHeader + 8, static_cast<std::size_t>(size - 8)};
}

// Fills new statics with the data section's static initial values: 6-byte
// entries {u16 slot, u32 value} between the offsets at 10 and 12, plain
// values up to the marker entry (slot 0xFFFF), string constants by their
// data-section offsets after it. An entry outside the section or naming a
// slot beyond the statics is left out. The statics are the module's already,
// so the collector keeps them while the strings are made.
VmStatus fillStatics(VmThread* t, VmModule* m, ObjectRef statics) {
    VmInstance* vm = t->vm;
    const platform::ByteReader section(dataSection(vm, m));
    // An offset that cannot be read becomes 0. An end of 0 keeps the loop from running, so a
    // module without a data section leaves its statics as allocated.
    const std::uint32_t start = section.u16At(10).value_or(0), end = section.u16At(12).value_or(0);
    const std::uint32_t slots = vmRefArrayLength(vm, statics);
    bool strings = false;
    // A trailing partial entry is ignored: from 20 to 33 the entries at 20 and 26 are read, and 32
    // is not, as it would end at 38.
    for (std::uint32_t at = start; at + 6 <= end; at += 6) {
        const auto slot = section.u16At(at);
        const auto value = section.u32At(at + 2);
        if (!slot || !value) break;
        if (*slot == 0xFFFF) {
            strings = true;
            continue;
        }
        // Tested before a string is made, so an entry that will be dropped costs no allocation.
        if (*slot >= slots) continue;
        std::uint32_t word = *value;
        if (strings) {
            // Making the string may move the module record; the section stays in flash.
            const std::uint32_t index = m->moduleIndex;
            word = vmNewFlashObject(t, m, *value, true);
            if (word == 0) return status::kOutOfMemory;
            m = vmModuleTableGet(vm, index);
            if (!m) return status::kOutOfMemory;
        }
        // The element address is taken after the string is made, because an address held across
        // that allocation could go stale.
        std::uint8_t* e = vmArrayWritableElement(vm, statics, 4 * *slot);
        if (!e) return status::kOutOfMemory;
        wrU32(e, word);
    }
    return status::kOk;
}

} // namespace

VmStatus vmProcessStatics(VmThread* t, VmModule* m, ObjectRef* out) {
    VmInstance* vm = t->vm;
    const std::uint32_t process = t->processIndex % kMaxProcesses;
    if (m->statics[process] == 0) {
        ObjectRef array = 0;
        const std::uint32_t slots = m->staticsCount ? m->staticsCount : 1;
        const VmStatus s = vmAllocArray(t, vm, jtype::kInt, &array, static_cast<std::int32_t>(slots), 0);
        if (s != status::kOk) return s;
        m->statics[process] = array;
        if (const VmStatus f = fillStatics(t, m, array)) {
            m->statics[process] = 0;
            return f;
        }
    }
    *out = m->statics[process];
    return status::kOk;
}

VmStatus vmClassState(VmThread* t, ClassRef c, std::uint32_t* state) {
    VmModule* m = vmClassRefModule(t->vm, c);
    return vmClassStateIn(t, m, vmModuleClassDescriptor(m, c), state);
}

// The state is the second of the two words, so slot 10 puts it at byte 44 of the array. The output
// is written only on success.
VmStatus vmClassStateIn(VmThread* t, VmModule* m, const std::uint8_t* descriptor, std::uint32_t* state) {
    ObjectRef statics = 0;
    std::uint32_t word = 0;
    if (const VmStatus s = classSlotIn(t, m, descriptor, &statics, &word)) return s;
    *state = rdU32(vmArrayElementPtr(t->vm, statics, 4 * (word + 1)));
    return status::kOk;
}

VmStatus vmSetClassState(VmThread* t, ClassRef c, std::uint32_t state) {
    ObjectRef statics = 0;
    std::uint32_t word = 0;
    if (const VmStatus s = classSlot(t, c, &statics, &word)) return s;
    std::uint8_t* e = vmArrayWritableElement(t->vm, statics, 4 * (word + 1));
    if (!e) return status::kOutOfMemory;
    wrU32(e, state);
    return status::kOk;
}

char vmTypeLetter(std::uint32_t typeCode) {
    // Indexed by type code: 5 gives I, 7 gives L and 12 gives D. Code 10, the other question marks
    // and codes outside 1 to 12 come out as V.
    static constexpr char kLetters[] = "?ZBCSIJL???FD";
    return typeCode >= 1 && typeCode <= 12 && kLetters[typeCode] != '?' ? kLetters[typeCode] : 'V';
}

std::uint32_t vmClassObjectWord(const VmInstance* vm, ObjectRef o, unsigned word) {
    return rdU32(vmRefToAddress(vm, o) + 4 * word);
}

bool vmSetClassObjectWord(VmInstance* vm, ObjectRef o, unsigned word, std::uint32_t value) {
    // The object may have to be made writable first, so the write goes through the address
    // returned here and not through one taken earlier.
    std::uint8_t* d = vmMakeWritable(vm, o);
    if (!d) return false;
    wrU32(d + 4 * word, value);
    return true;
}

ObjectRef vmTypeClassObject(VmThread* t, std::uint32_t typeCode, std::uint32_t dimensions, ClassRef key) {
    VmInstance* vm = t->vm;
    const char letter = vmTypeLetter(typeCode);
    // Void requests skip the search and are not linked below: such an object stands for one class
    // in one process, and vmClassObjectOfClass keeps it in that class's statics word.
    if (typeCode != jtype::kVoid)
        for (ObjectRef o = vm->classObjectList; o != 0; o = vmClassObjectWord(vm, o, clinit::kNextWord))
            if (vmClassObjectWord(vm, o, clinit::kLetterWord) == static_cast<std::uint8_t>(letter) &&
                vmClassObjectWord(vm, o, clinit::kDimensionsWord) == dimensions &&
                vmClassObjectWord(vm, o, clinit::kClassWord) == key)
                return o;
    const ClassRef cc = vmWellKnownClass(vm, WellKnownClass::kClassObject);
    if (cc == kNoClass) return 0;
    const ObjectRef o = vmAllocObject(t, vm, cc, false);
    if (!o) return 0;
    // Nothing refers to the new object yet, so it is pinned while its words are filled in.
    VmPin pin(vm, o);
    // For other type codes the key is not stored. Callers must pass kNoClass for them, or the
    // search above will not find the object again.
    const bool named = typeCode == jtype::kVoid || typeCode == jtype::kObject;
    if (!vmSetClassObjectWord(vm, o, clinit::kClassWord, named ? key : kNoClass) ||
        !vmSetClassObjectWord(vm, o, clinit::kLetterWord, static_cast<std::uint8_t>(letter)) ||
        !vmSetClassObjectWord(vm, o, clinit::kDimensionsWord, dimensions))
        return 0;
    if (typeCode != jtype::kVoid) {
        // The link is written before the list head changes, so a failed write leaves the list as
        // it was.
        if (!vmSetClassObjectWord(vm, o, clinit::kNextWord, vm->classObjectList)) return 0;
        vm->classObjectList = o;
    }
    return o;
}

ObjectRef vmClassObjectOfClass(VmThread* t, ClassRef c) {
    VmInstance* vm = t->vm;
    if (c == kNoClass) return 0;
    ObjectRef statics = 0;
    std::uint32_t word = 0;
    if (classSlot(t, c, &statics, &word) != status::kOk) return 0;
    if (const ObjectRef o = rdU32(vmArrayElementPtr(vm, statics, 4 * word))) return o;
    // Making the class object can allocate, so the statics are pinned across it and the element
    // address is fetched again afterwards.
    VmPin pinStatics(vm, statics);
    const ObjectRef o = vmTypeClassObject(t, jtype::kVoid, 0, c);
    if (!o) return 0;
    std::uint8_t* e = vmArrayWritableElement(vm, statics, 4 * word);
    if (!e) return 0;
    wrU32(e, o);
    return o;
}

// A null reference gives 0 and a plain object its class's object. An array is described by element
// type, dimensions and, for object elements, element class: a two-dimensional array of objects
// asks for letter L, dimensions 2 and that class.
ObjectRef vmClassObjectOfObject(VmThread* t, ObjectRef object) {
    VmInstance* vm = t->vm;
    if (vmRefHandle(object) == 0) return 0;
    std::uint8_t* h = vmRefToHeader(vm, object);
    if (!vmObjectIsArray(h)) return vmClassObjectOfClass(t, vmClassOf(vm, object));
    const std::uint8_t* word = vmArrayTypeDescriptor(vm, h);
    // An array without a type word counts as one-dimensional, with the element type taken from its
    // header.
    if (!word) return vmTypeClassObject(t, vmObjectElementType(h), 1, kNoClass);
    const std::uint32_t w = rdU32(word);
    const std::uint32_t type = vmArrayTypeElementType(w);
    const ClassRef element = type == jtype::kObject ? vmClassTableLookup(vm, vmArrayTypeClassId(w)) : kNoClass;
    return vmTypeClassObject(t, type, vmArrayTypeDimensions(w), element);
}

void vmClassInitFailed(VmThread* t, VmModule* m, std::uint32_t codeOffset) {
    VmInstance* vm = t->vm;
    const std::uint8_t* ds = vmModuleDataSection(m);
    const std::uint32_t n = vmDataSectionClassCount(ds);
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint8_t* d = vmDataSectionClassDescriptor(ds, i);
        // The end offset is exclusive: for a class with code from 100 to 200, offset 100 belongs
        // to it and 200 does not. When no class holds the offset, nothing is changed.
        if (codeOffset < rdU16(d + cdesc::kCodeStart) || codeOffset >= rdU16(d + cdesc::kCodeEnd)) continue;
        vmSetClassState(t, vmMakeClassRef(m->moduleIndex, i), clinit::kFailed);
        (void)vm;
        return;
    }
}

VmStatus vmEnsureClassInitialized(VmThread* t, ClassRef c) {
    VmInstance* vm = t->vm;
    std::uint32_t s = 0;
    // A class whose module, descriptor or slot cannot be found is reported as out of memory here,
    // so kNoClassDefFound comes only from the walk below.
    if (const VmStatus st = vmClassState(t, c, &s)) return st == status::kNoClassDefFound ? status::kOutOfMemory : st;
    if (s == clinit::kInitialised) return status::kOk;
    if (s == clinit::kRunning) {
        const ObjectRef o = vmClassObjectOfClass(t, c);
        // An initialiser may use its own class while it runs, so the thread recorded as owner
        // passes without further checks.
        if (o && vmClassObjectWord(vm, o, clinit::kOwnerWord) == t->index) return status::kOk;
    }
    // Classes without an initialiser become initialised only when the walk up
    // their superclasses ends well; a failed superclass leaves them as they were.
    const ClassRef first = c;
    ClassRef end = kNoClass;
    for (std::uint32_t steps = 0;; ++steps) {
        // Bounds the walk, so a damaged superclass chain that loops back on itself still ends.
        if (steps > kMaxClassChain) return status::kNoClassDefFound;
        // A superclass found initialised has initialised superclasses too.
        if (s == clinit::kInitialised) {
            end = c;
            break;
        }
        const std::uint8_t* d = vmClassRefDescriptor(vm, c);
        if (s == clinit::kFailed || !d || (vmClassFlags(d) & classflag::kInitStop)) return status::kNoClassDefFound;
        // Take C without an initialiser and its superclass B with one not yet run: B is recorded
        // and C stays uninitialised. Once B is initialised, the next call stops the walk at B and
        // marks C in the loop below.
        if (s != clinit::kRunning && rdU16(d + cdesc::kClinit) != 0) {
            vm->classInitWord = c;
            return kClinitNeedsRunning;
        }
        c = vmClassSuperRef(d, vmClassRefModule(vm, c));
        if (c == kNoClass) break;
        if (vmClassState(t, c, &s) != status::kOk) return status::kOutOfMemory;
    }
    for (ClassRef k = first; k != end && k != kNoClass;) {
        const std::uint8_t* d = vmClassRefDescriptor(vm, k);
        // Classes that have an initialiser and were passed while running keep that state; only
        // those with nothing to run are marked here.
        if (rdU16(d + cdesc::kClinit) == 0 && vmSetClassState(t, k, clinit::kInitialised) != status::kOk)
            return status::kOutOfMemory;
        k = vmClassSuperRef(d, vmClassRefModule(vm, k));
    }
    return status::kOk;
}

namespace {

// A class without a descriptor counts as unprotected. vmCheckClassAccess refuses a missing module
// before it asks for the index.
std::uint32_t protectionIndex(const VmInstance* vm, ClassRef c) {
    const std::uint8_t* d = vmClassRefDescriptor(vm, c);
    return d ? rdU16(d + cdesc::kAccessRule) : kUnprotected;
}

} // namespace

// The two outputs are set only when the result is true.
bool vmClassProtection(VmThread* t, ObjectRef object, std::uint32_t* codeRecord, std::uint32_t* index) {
    VmInstance* vm = t->vm;
    const ClassRef c = vmClassOf(vm, object);
    const std::uint32_t i = protectionIndex(vm, c);
    if (i == kUnprotected) return false;
    *codeRecord = vmClassRefModule(vm, c)->codeRecordHandle;
    *index = i;
    return true;
}

bool vmIsUnprotectedClassObject(VmThread* t, ObjectRef classObject) {
    return protectionIndex(t->vm, vmClassObjectWord(t->vm, classObject, clinit::kClassWord)) == kUnprotected;
}

bool vmCheckClassAccess(VmThread* t, ClassRef c) {
    VmInstance* vm = t->vm;
    VmModule* caller = nullptr;
    for (const VmFrame* f = t->topFrame; f && !caller; f = f->caller) {
        // Tested before the frame can become the caller, and the loop ends at the first caller
        // found. The thread's own module therefore grants access only when it is met before other
        // code with a code record; frames without such a record are passed over.
        if (f->module == t->module) return true;
        if (f->module && f->module->codeRecordHandle != 0) caller = f->module;
    }
    // With no module with a code record on the frames, there is nobody to check and access is
    // granted.
    if (!caller) return true;
    VmModule* target = vmClassRefModule(vm, c);
    if (!target) return false;
    // This holds whatever the protection index says: an unsigned caller is refused a signed target
    // even if the class itself is unprotected.
    if (!vm->host->isKrtSigned(t, caller) && vm->host->isKrtSigned(t, target)) return false;
    const std::uint32_t index = protectionIndex(vm, c);
    if (index == kUnprotected) return true;
    // Only protected classes reach the host. The position is 0 because this request does not come
    // from an entry of a class-reference table.
    const ClassAccessRequest request{vm, index, caller->codeRecordHandle, target->codeRecordHandle, 0, c};
    return vm->host->checkReference(t, &request);
}

} // namespace tarnel::jvm
