/*
 * Finds what the execution core's references stand for: a module, a class descriptor, a method
 * header or an original code byte. A packed class reference goes through the VM's module table to
 * a module and then to a descriptor in its data section, while the one-byte slots used inside a
 * module pass through its slot table first. Descriptors and headers come back as pointers into the
 * module's bytes, not copies. Slot uses are taken during load and given back later by the same
 * recorded import count, so both sides pick the same modules.
 */
#include "jvm/core/VmModule.h"

#include "jvm/core/DebugHooks.h"
#include "jvm/core/VmInstance.h"

#include <algorithm>
#include <new>

namespace tarnel::jvm {

// Index 0 means no module, which is how the lists linked by index end.
VmModule* vmModuleTableGet(const VmInstance* vm, std::uint32_t index) {
    return index != 0 && index < vm->moduleSlots ? vm->moduleTable[index] : nullptr;
}

VmModule* vmModuleNext(const VmInstance* vm, const VmModule* m) { return vmModuleTableGet(vm, m->mainLink); }
VmModule* vmModuleNextSecondary(const VmInstance* vm, const VmModule* m) { return vmModuleTableGet(vm, m->secondaryLink); }

const std::uint8_t* vmDataSectionClassDescriptor(const std::uint8_t* ds, std::uint32_t classIndex) {
    if (classIndex >= vmDataSectionClassCount(ds)) return nullptr;
    return ds + rdU16(ds + 0x34 + 2 * classIndex);
}

namespace {

// The module that slot `slot` of m holds a use of, or null.
VmModule* slotUse(VmInstance* vm, const VmModule* m, std::uint32_t slot) {
    if (!m->slotIndexes || slot == 0 || slot >= m->slotCount) return nullptr;
    const std::uint32_t imports = m->usedSlotsImports;
    // Slots below the import count are imports. If the slot at the count holds m's own index, m
    // heads its sibling set and the later slots count too. With a count of 3 and indexes {5, 2, 7,
    // 5, 6}, module 5 uses slots 1, 2 and 4; if slot 3 held 4 instead, slot 4 would give null.
    const bool head = imports < m->slotCount && m->slotIndexes[imports] == m->moduleIndex;
    if (!(slot < imports || (head && slot > imports))) return nullptr;
    const std::uint32_t index = m->slotIndexes[slot];
    if (index == m->moduleIndex || index == kRemovedModule) return nullptr;
    return vmModuleTableGet(vm, index);
}

} // namespace

// The slot at the import count must be filled before later slots are taken, because slotUse reads
// it to decide whether m is a head.
void vmModuleTakeSlotUse(VmInstance* vm, VmModule* m, std::uint32_t slot) {
    // The count is read on the first take and kept, so giving back does not depend on the data
    // section.
    if (m->usedSlotsEnd == 0 && m->dataSectionHeader)
        m->usedSlotsImports = static_cast<std::uint16_t>(vmDataSectionSlotCount(vmModuleDataSection(m)));
    if (VmModule* used = slotUse(vm, m, slot)) vmModuleAddRef(used, 1);
    m->usedSlotsEnd = static_cast<std::uint16_t>(std::max<std::uint32_t>(m->usedSlotsEnd, slot + 1));
}

// slotIndexes must still hold the modules resolved at load; entries since set to 513 are passed
// over. The useCount test keeps the unsigned count from wrapping below zero.
void vmModuleGiveBackSlotUses(VmInstance* vm, VmModule* m) {
    for (std::uint32_t slot = 1; slot < m->usedSlotsEnd; ++slot)
        if (VmModule* used = slotUse(vm, m, slot); used && used->useCount > 0) vmModuleAddRef(used, -1);
    // An end of 0 makes a second call do nothing and lets a new load read the import count afresh.
    m->usedSlotsEnd = 0;
}

ClassRef vmClassOfMethod(const VmModule* m, std::uint32_t codeOffset) {
    if (!m || !m->dataSectionHeader) return kNoClass;
    const std::uint8_t* ds = vmModuleDataSection(m);
    for (std::uint32_t c = 0; c < vmDataSectionClassCount(ds); ++c) {
        const std::uint8_t* d = vmDataSectionClassDescriptor(ds, c);
        // Only an exact list entry matches, so an offset inside a method's body gives kNoClass.
        const std::uint8_t* methods = vmClassList(d, cdesc::kMethods);
        for (std::uint32_t i = 0; i < vmClassMethodCount(d); ++i)
            if (rdU16(methods + 2 * i) == codeOffset) return vmMakeClassRef(m->moduleIndex, c);
    }
    return kNoClass;
}

std::uint32_t vmDataSectionSlotNameOffset(const std::uint8_t* ds, std::uint32_t slot) {
    // Slot name offsets follow the class offsets, which begin at 0x34: with 3 classes, slot 2 is
    // read at 0x34 + 6 + 4 = 0x3E.
    return rdU16(ds + 0x34 + 2 * vmDataSectionClassCount(ds) + 2 * slot);
}

const char* vmModuleDisplayName(const VmModule* m) {
    if (!m->dataSectionHeader) return "";
    const std::uint8_t* ds = vmModuleDataSection(m);
    return reinterpret_cast<const char*>(ds + vmDataSectionSlotNameOffset(ds, 0));
}

std::uint32_t vmModuleSlotToIndex(const VmModule* m, std::uint32_t slot) {
    if (slot == 255) return 0xFFFF;
    return slot < m->slotCount ? m->slotIndexes[slot] : kRemovedModule;
}

ClassRef vmResolveLocalClassRefValue(const VmModule* m, LocalClassRef local) {
    // Without this test the class byte would stay in the result, so {255, 3} would become
    // 0xFFFF0003 instead of kNoClass.
    if (local.slot == 255) return kNoClass;
    return vmMakeClassRef(vmModuleSlotToIndex(m, local.slot), local.classIndex);
}

ClassRef vmResolveLocalClassRef(const VmModule* m, const std::uint8_t* local) {
    return vmResolveLocalClassRefValue(m, LocalClassRef{local[0], local[1]});
}

VmModule* vmClassRefModule(const VmInstance* vm, ClassRef c) {
    if (c == kNoClass) return nullptr;
    return vmModuleTableGet(vm, vmClassRefModuleIndex(c));
}

const std::uint8_t* vmModuleClassDescriptor(const VmModule* m, ClassRef c) {
    if (!m || !m->dataSectionHeader) return nullptr;
    return vmDataSectionClassDescriptor(vmModuleDataSection(m), vmClassRefClassIndex(c));
}

const std::uint8_t* vmClassRefDescriptor(const VmInstance* vm, ClassRef c) {
    return vmModuleClassDescriptor(vmClassRefModule(vm, c), c);
}

std::uint32_t vmModuleSlotOf(VmInstance* vm, VmModule* m, std::uint32_t moduleIndex) {
    if (moduleIndex == 0xFFFF) return 255;
    for (std::uint32_t s = 0; s < m->slotCount; ++s)
        if (m->slotIndexes[s] == moduleIndex) return s;
    // Slot 255 is reserved for "no class", so the highest slot that can be appended is 254.
    if (m->slotCount >= m->slotCapacity || m->slotCount >= 255) vmFatalError(vm, status::kModuleSlotsFull, "no module slot left");
    m->slotIndexes[m->slotCount] = static_cast<std::uint16_t>(moduleIndex);
    // The new slot takes no use of its module: usedSlotsEnd stays as it was.
    return m->slotCount++;
}

LocalClassRef vmLocalClassRefOf(VmInstance* vm, VmModule* m, ClassRef c) {
    if (c == kNoClass) return {255, 255};
    return {static_cast<std::uint8_t>(vmModuleSlotOf(vm, m, vmClassRefModuleIndex(c))),
            static_cast<std::uint8_t>(vmClassRefClassIndex(c))};
}

ClassRef vmClassSuperRef(const std::uint8_t* d, const VmModule* m) { return vmResolveLocalClassRef(m, d + cdesc::kSuper); }

std::uint32_t vmTypeListLength(const std::uint8_t* list) {
    const std::uint8_t b0 = list[0];
    if (!(b0 & 0x80)) {
        // Bits 4-6 carry the length: 0x35 gives 3, and 0x0A gives 1.
        const std::uint32_t n = (b0 >> 4) & 7;
        return n ? n : 1;
    }
    if (!(b0 & 0x40)) return b0 & 0x3F;
    // The 10-bit form joins six bits of the first byte with the top four of the second: 0xC2 0x30
    // gives (2 << 4) | 3 = 35.
    return (std::uint32_t{b0 & 0x3Fu} << 4) | (list[1] >> 4);
}

MethodHeader vmMethodHeaderAt(const VmInstance*, const VmModule* m, std::uint32_t codeOffset) {
    const std::uint8_t* c = m->codeBase + codeOffset;
    // In a compact header this byte is the code length plus 2, so it is at least 2. In a 14-byte
    // header the same place, offset 9, is the high byte of the flags, which stays below 2 because
    // the flags end at bit 8.
    if (c[-9 + 4] >= 2) return {c - 9, true};
    return {c - 14, false};
}

// A compact header has one byte of flags, so it cannot carry kClassInitializer, which is bit 8.
std::uint16_t vmMethodFlags(const MethodHeader& h) { return h.compact ? h.at[5] : rdU16(h.at + 8); }
std::uint16_t vmMethodNameOffset(const MethodHeader& h) { return h.compact ? rdU16(h.at + 6) : rdU16(h.at); }
std::uint16_t vmMethodSignatureOffset(const MethodHeader& h) { return rdU16(h.at + 2); }
std::uint16_t vmMethodCodeLength(const MethodHeader& h) {
    return h.compact ? static_cast<std::uint16_t>(h.at[4] - 2) : rdU16(h.at + 6);
}
std::uint16_t vmMethodField0(const MethodHeader& h) { return h.compact ? rdU16(h.at) : rdU16(h.at + 4); }

MethodCounts vmMethodCounts(const MethodHeader& h) {
    MethodCounts c{};
    if (h.compact) {
        // Two bits per count: 0x1B gives 1 local, 2 arguments and 3 stack words.
        const std::uint8_t b = h.at[8];
        c = {static_cast<std::uint32_t>((b >> 4) & 3), static_cast<std::uint32_t>((b >> 2) & 3), static_cast<std::uint32_t>(b & 3)};
    } else {
        c = {h.at[0x0B], h.at[0x0C], h.at[0x0D]};
    }
    const std::uint8_t* code = vmMethodCode(h);
    // These opcodes carry the high bytes of the three counts: 4 locals in the header and code[1]
    // of 1 make 260. The length test keeps the read inside the method.
    if (vmMethodCodeLength(h) >= 4 && (code[0] == 15 || code[0] == 17)) {
        c.locals += 256u * code[1];
        c.arguments += 256u * code[2];
        c.stack += 256u * code[3];
    }
    return c;
}

const std::uint8_t* vmMethodHandlerTable(const MethodHeader& h, const VmModule* m) {
    const std::uint32_t length = vmMethodCodeLength(h);
    const std::uint8_t* table = vmMethodCode(h) + length;
    // Before version 78 the table starts at an even distance from the header: a compact header
    // with 10 code bytes ends at 19, so one byte is skipped.
    if (m->recordAddress && vmModuleCodeFileVersion(m) < 78) {
        const std::uint32_t headerSize = h.compact ? 9 : 14;
        if ((headerSize + length) % 2 != 0) table += 1;
    }
    return table;
}

const std::uint8_t* vmModuleVtable(const VmModule* m, std::uint32_t classIndex) {
    if (!m->vtables) return nullptr;
    return m->vtables + rdU16(m->vtables + 2 * classIndex);
}

std::uint32_t vmModuleVtableCount(const VmModule* m, std::uint32_t classIndex) {
    if (!m->vtables) return 0;
    // vtables points 12 bytes into its record, so this reads the record's bytes 10-11. The offset
    // found there counts from vtables, not from the record's start.
    const std::uint32_t countsAt = rdU16(m->vtables - 12 + 10);
    return rdU16(m->vtables + countsAt + 2 * classIndex);
}

ObjectRef vmModuleProcessStatics(VmInstance*, VmModule* m, const VmThread* t) {
    return m->statics[(t ? t->processIndex : 0) % kMaxProcesses];
}

VmModule* vmNewModuleRecord(VmInstance* vm) {
    void* p = vmTransientHeapAlloc(&vm->transient, sizeof(VmModule), ttag::kModuleRecord);
    if (!p) return nullptr;
    // Construction runs the member initialisers, so nameBucket starts at 128 and not 0. The record
    // has no index yet and is in no list.
    auto* m = new (p) VmModule();
    m->flags = modflag::kListed;
    return m;
}

std::uint8_t* vmFindBreakpoint(const VmModule* m, std::uint32_t codeOffset) {
    for (std::uint32_t i = 0; i < m->breakpointCount; ++i) {
        // Each entry is 4 bytes: the code offset, then at byte 2 the opcode that was replaced.
        // Callers get the entry itself and can change it in place.
        std::uint8_t* entry = m->breakpointRecords + 4 * i;
        if (rdU16(entry) == codeOffset) return entry;
    }
    return nullptr;
}

std::uint8_t vmReplacedOpcode(const VmModule* m, std::uint32_t codeOffset) {
    const std::uint8_t* entry = vmFindBreakpoint(m, codeOffset);
    return entry ? entry[2] : 0;
}

std::uint8_t vmCodeByteAt(const VmModule* m, std::uint32_t codeOffset) {
    // A breakpoint is the byte 0 (armed or not); the table keeps what it replaced.
    const std::uint8_t byte = m->codeBase[codeOffset];
    // A genuine zero byte has no entry, and vmReplacedOpcode then answers 0, so it still reads
    // correctly.
    return byte != 0 ? byte : vmReplacedOpcode(m, codeOffset);
}

std::uint16_t vmCodeU16At(const VmModule* m, std::uint32_t codeOffset) {
    // Each half is looked up separately, low byte first, so a breakpoint on either one is seen
    // through: 0x34, 0x12 gives 0x1234.
    return static_cast<std::uint16_t>(vmCodeByteAt(m, codeOffset) | vmCodeByteAt(m, codeOffset + 1) << 8);
}

} // namespace tarnel::jvm
