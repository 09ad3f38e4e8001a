/*
 * Sets breakpoints in module code held in flash, puts the code back, and decides whether a module
 * may be removed. Setting one saves the opcode in the module's RAM table and in a 12-byte flash
 * record before the code byte is altered; vmRestoreBreakpoints writes opcodes back from those
 * records and then deletes them. Both rebuild the table of addresses that vmIsBreakpointAddress
 * searches. The removal check collects garbage, then asks which uses remain of the module and its
 * siblings.
 */
#include "jvm/linker/Breakpoints.h"

#include "jvm/core/Collector.h"
#include "jvm/core/FlashEdition.h"
#include "jvm/core/ModuleUse.h"
#include "jvm/core/TransientHeap.h"
#include "jvm/core/VmInstance.h"
#include "jvm/linker/ClassResolution.h"
#include "jvm/linker/DataSection.h"

#include <cstring>

namespace tarnel::jvm {

namespace {
constexpr unsigned kBreakpointTableTag = ttag::kBreakpointTable;
constexpr unsigned kModuleSetTag = 23;
constexpr unsigned kAddressTableTag = 18;
constexpr unsigned kRestoreCopyTag = 24;
constexpr VmStatus kFlashExhausted = 31;
}

// Clears the armed byte but keeps the entry with its saved opcode and the flash record, so
// vmSetBreakpoint can arm it again without writing flash. An offset without an entry changes
// nothing.
void vmDisarmBreakpoint(VmModule* m, std::uint32_t codeOffset) {
    if (std::uint8_t* entry = vmFindBreakpoint(m, codeOffset)) entry[3] = 0;
}

VmStatus vmSetBreakpoint(VmInstance* vm, VmModule* m, std::uint32_t codeOffset) {
    m->flags |= kModuleHasBreakpoints;
    // A known offset is just armed again: its code byte has already been altered, and reading it
    // now would save the wrong opcode.
    if (std::uint8_t* entry = vmFindBreakpoint(m, codeOffset)) {
        entry[3] = 1;
        return status::kOk;
    }
    vmModuleSyncPointers(m, vm);
    if (!m->codeBase || codeOffset >= vmModuleCodeSize(m)) return kBadCodeOffset;
    const std::uint8_t opcode = m->codeBase[codeOffset];

    const std::uint32_t count = m->breakpointCount;
    auto* table = static_cast<std::uint8_t*>(vmTransientHeapAlloc(&vm->transient, 4 * (count + 1), kBreakpointTableTag));
    if (!table) return status::kOutOfMemory;
    // Keeps the table sorted by offset. With entries at 4 and 10, a new 7 gets at = 1: the first
    // entry stays in slot 0, the second moves to slot 2, and slot 1 is filled below.
    std::uint32_t at = 0;
    while (at < count && rdU16(m->breakpointRecords + 4 * at) <= codeOffset) ++at;
    if (count) {
        std::memcpy(table, m->breakpointRecords, 4 * at);
        std::memcpy(table + 4 * (at + 1), m->breakpointRecords + 4 * at, 4 * (count - at));
    }
    wrU16(table + 4 * at, static_cast<std::uint16_t>(codeOffset));
    table[4 * at + 2] = opcode;
    table[4 * at + 3] = 1;

    const HostInterface* host = vm->host;
    // The flash record is obtained before the module's table is replaced, so on failure it is
    // enough to free the new table.
    const std::uint32_t record = host->addRecord(12);
    vmCheckFlashEdition(vm);
    if (!record) {
        vmTransientHeapFree(&vm->transient, table);
        host->fatalError(kFlashExhausted, "12", false);  // reported; the call fails
        return status::kOutOfMemory;
    }
    std::uint8_t bytes[12];
    std::memset(bytes, 0xFF, sizeof bytes);
    wrU32(bytes, kBreakpointRecordTag);
    wrU32(bytes + 4, m->codeRecordHandle);
    wrU16(bytes + 8, static_cast<std::uint16_t>(codeOffset));
    bytes[10] = opcode;
    host->andRecord(bytes, record, 0, sizeof bytes);
    host->addOrphan(host->breakpointsDb ? host->breakpointsDb() : 0, record);

    if (m->breakpointRecords) vmTransientHeapFree(&vm->transient, m->breakpointRecords);
    m->breakpointRecords = table;
    m->breakpointCount = static_cast<std::uint16_t>(count + 1);
    // The code byte changes only after its opcode is in flash; a stop just before this leaves a
    // record whose restore writes back the same opcode.
    host->andRecord(nullptr, m->codeRecordHandle, kModuleHeaderSize + codeOffset, 1);
    vmModuleSyncPointers(m, vm);
    vmBuildBreakpointTable(vm);
    return status::kOk;
}

// The first pass rewrites code records; the second deletes the breakpoint records, including those
// the first skipped. Running out of memory returns before the second pass, so the saved opcodes
// remain for a later call.
VmStatus vmRestoreBreakpoints(VmInstance* vm) {
    const HostInterface* host = vm->host;
    const std::uint32_t db = host->breakpointsDb();
    if (db) {
        for (std::uint32_t r = host->firstRecord(db); r; r = host->nextRecord(db, r)) {
            const DeviceAddr at = vmFlashRecordAddress(vm, r);
            if (!at || host->recordSize(r) < 12) continue;
            const std::uint8_t* bytes = devPtr<const std::uint8_t>(at);
            if (rdU32(bytes) != kBreakpointRecordTag) continue;
            const std::uint32_t code = rdU32(bytes + 4), offset = rdU16(bytes + 8);
            const std::uint8_t saved = bytes[10];
            const std::int32_t size = host->recordSize(code);
            const DeviceAddr codeAt = vmFlashRecordAddress(vm, code);
            if (!codeAt || size <= 0 || kModuleHeaderSize + offset >= static_cast<std::uint32_t>(size)) continue;
            // The whole record is replaced from a RAM copy, as ANDing bytes into flash can't turn
            // cleared bits back on. With several breakpoints in one module, each turn copies the
            // result of the one before.
            auto* copy = static_cast<std::uint8_t*>(vmTransientHeapAlloc(&vm->transient, static_cast<std::uint32_t>(size), kRestoreCopyTag));
            if (!copy) return status::kOutOfMemory;
            std::memcpy(copy, devPtr<const std::uint8_t>(codeAt), static_cast<std::size_t>(size));
            copy[kModuleHeaderSize + offset] = saved;
            host->replaceRecord(host->byteCodeDb(), code, copy, static_cast<std::uint32_t>(size));
            vmTransientHeapFree(&vm->transient, copy);
            vmCheckFlashEdition(vm);
        }
        for (std::uint32_t r = host->firstRecord(db); r;) {
            const std::uint32_t next = host->nextRecord(db, r);
            host->deleteRecord(db, r);
            r = next;
        }
    }
    return vmBuildBreakpointTable(vm);
}

// Word 0 holds the count and the device addresses follow, so three breakpoints take 16 bytes.
// Disarmed entries are included. With no breakpoints or no memory the pointer stays null, and
// vmIsBreakpointAddress finds nothing.
VmStatus vmBuildBreakpointTable(VmInstance* vm) {
    if (vm->breakpointAddresses) vmTransientHeapFree(&vm->transient, vm->breakpointAddresses);
    vm->breakpointAddresses = nullptr;
    std::uint32_t count = 0;
    for (std::uint32_t i = 1; i < kFirstChunkModule; ++i)
        if (const VmModule* m = vmModuleTableGet(vm, i)) count += m->breakpointCount;
    if (count == 0) return status::kOk;
    auto* table = static_cast<std::uint32_t*>(vmTransientHeapAlloc(&vm->transient, 4 * count + 4, kAddressTableTag));
    if (!table) return status::kOutOfMemory;
    table[0] = count;
    std::uint32_t n = 1;
    for (std::uint32_t i = 1; i < kFirstChunkModule; ++i) {
        VmModule* m = vmModuleTableGet(vm, i);
        if (!m || !m->breakpointCount) continue;
        vmModuleSyncPointers(m, vm);
        for (std::uint32_t k = 0; k < m->breakpointCount && n <= count; ++k)
            table[n++] = m->recordAddress + kModuleHeaderSize + rdU16(m->breakpointRecords + 4 * k);
    }
    vm->breakpointAddresses = table;
    return status::kOk;
}

bool vmIsBreakpointAddress(const VmInstance* vm, const std::uint8_t* address) {
    const std::uint32_t* table = vm->breakpointAddresses;
    if (!table) return false;
    for (std::uint32_t i = table[0]; i >= 1; --i)
        if (devPtr<const std::uint8_t>(table[i]) == address) return true;
    return false;
}

bool vmIsMethodStart(std::span<const std::uint8_t> dataSection, std::uint32_t codeOffset) {
    const DataSectionReader ds(dataSection);
    for (std::uint32_t c = 0; c < ds.classCount() && ds.ok(); ++c) {
        const std::uint32_t d = ds.classDescriptor(c);
        // The three method lists run back to back from +24 to +30.
        const EntryRun methods = {d + ds.u16(d + descfield::kVirtualMethods),
                                  (ds.u16(d + descfield::kMethodsEnd) - ds.u16(d + descfield::kVirtualMethods)) / 2u};
        // An end before the start makes the count above wrap to a huge number, so this test must
        // precede the loop. Bad bounds end the whole search, not just this class.
        if (!ds.ok() || ds.u16(d + descfield::kMethodsEnd) < ds.u16(d + descfield::kVirtualMethods) ||
            methods.start + 2 * methods.count > ds.size())
            return false;
        for (std::uint32_t k = 0; k < methods.count; ++k)
            if (ds.u16(methods.start + 2 * k) == codeOffset) return true;
    }
    return false;
}

void vmModuleSetForRemoval(const VmInstance* vm, const VmModule* m, std::span<std::uint8_t> bits) {
    auto set = [&bits](std::uint32_t index) {
        // Index 19 sets bit 3 of byte 2; an index beyond the span is ignored.
        if (index / 8 < bits.size()) bits[index / 8] = static_cast<std::uint8_t>(bits[index / 8] | (1u << (index % 8)));
    };
    set(m->moduleIndex);
    if (!vmModuleHasSiblings(vm, m)) return;
    for (std::uint32_t s = vmModuleImportCount(vm, m); s < m->slotCount; ++s)
        if (m->slotIndexes[s] != kRemovedModule) set(m->slotIndexes[s]);
}

std::uint32_t vmModuleInUse(VmInstance* vm, const VmModule* m) {
    auto* bits = static_cast<std::uint8_t*>(vmTransientHeapAlloc(&vm->transient, kModuleSetBytes, kModuleSetTag));
    // A failed allocation is reported as a reason against removal, not as an unused module.
    if (!bits) return moduleuse::kInhibited;
    std::memset(bits, 0, kModuleSetBytes);
    vmModuleSetForRemoval(vm, m, std::span<std::uint8_t>(bits, kModuleSetBytes));
    const std::uint32_t mask = vmModuleUseCheck(vm, std::span<const std::uint8_t>(bits, kModuleSetBytes));
    vmTransientHeapFree(&vm->transient, bits);
    return mask;
}

// Returns 0 if the module can go, 1 if a kGroupMember use remains and 2 for other obstacles. A
// module with siblings needs bit 0 of mode.
std::uint32_t vmCanRemoveModule(VmInstance* vm, const VmModule* m, std::uint32_t mode) {
    bool memberWithLoadedHead = false;
    if (vmModuleHasSiblings(vm, m)) {
        if ((mode & 1u) == 0) return 2;
        const VmModule* head = vmModuleSiblingHead(vm, m);
        memberWithLoadedHead = head != nullptr && head != m;
    }
    std::uint32_t mask = 0;
    {
        // The host keeps its background work back while the VM is busy.
        VmBusyScope busy(vm, 0);
        // Dead objects could still count as uses, so a full collection comes first; the kPersist
        // one runs only if a group use was found.
        vmCollect(vm, gckind::kFull);
        mask = vmModuleInUse(vm, m);
        if (mask & moduleuse::kGroupMember) {
            vmCollect(vm, gckind::kPersist);
            mask = vmModuleInUse(vm, m);
        }
    }
    if (mask != 0) {
        vmTraceValue(vm, "CCUV", mask);
        return (mask & moduleuse::kGroupMember) ? 1 : 2;
    }
    // A sibling whose head is another loaded module must have exactly one use, other modules none.
    // A useCount of 1 thus gives 0 for such a sibling and 2 otherwise.
    return m->useCount == (memberWithLoadedHead ? 1u : 0u) ? 0 : 2;
}

} // namespace tarnel::jvm
