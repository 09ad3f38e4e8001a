/*
 * Re-derives raw flash addresses from record handles after the flash database has moved records.
 * vmCheckFlashEdition compares the edition word with the last one seen and, on a change, advances
 * the change counter and rebases the cached pointers. The rebase has a fixed order: the running
 * thread's code offset is taken first, then module addresses are renewed, and only then the
 * pointers computed from them, such as virtual tables and breakpoint addresses.
 */
#include "jvm/core/FlashEdition.h"

#include "jvm/core/TypeTests.h"

#include <algorithm>

namespace tarnel::jvm {

DeviceAddr vmFlashRecordAddress(const VmInstance* vm, std::uint32_t recordHandle) {
    // Only the low 16 bits of a handle select the table slot, so 0x12345 reads slot 0x2345.
    return vm->recordPointerTable[recordHandle & 0xFFFF];
}

std::uint8_t* vmFlashRecordData(const VmInstance* vm, std::uint32_t recordHandle) {
    const DeviceAddr a = vmFlashRecordAddress(vm, recordHandle);
    // Skips the record's 8-byte header; a handle without an address gives null.
    return a ? devPtr(a) + 8 : nullptr;
}

void vmCheckFlashEdition(VmInstance* vm) {
    const std::uint32_t e = *vm->editionPointer;
    // The common case ends here after one comparison, so the check is cheap to repeat.
    if (e == vm->seenEdition) return;
    vm->seenEdition = e;
    vmAdvancePointerEdition(vm);
    vmRebaseFlashPointers(vm);
}

void vmAdvancePointerEdition(VmInstance* vm) {
    vm->changeCounter += 1;
    *vm->changeCounterCell += 1;
}

void vmModuleSyncPointers(VmModule* m, VmInstance* vm) {
    // Modules with fixed code or no code record keep their code addresses, since there is no
    // handle to derive them from.
    if (!vmModuleFlag(m, modflag::kFixedCode) && m->codeRecordHandle != 0) {
        const DeviceAddr a = vmFlashRecordAddress(vm, m->codeRecordHandle);
        if (a != m->recordAddress) {
            m->recordAddress = a;
            m->codeBase = a ? devPtr(a) + kModuleHeaderSize : nullptr;
        }
    }
    // The alternative data record takes precedence over the ordinary one whenever it is set.
    const std::uint32_t dataHandle = m->altDataRecordHandle ? m->altDataRecordHandle : m->dataRecordHandle;
    if (!vmModuleFlag(m, modflag::kFixedData) && dataHandle != 0) {
        const DeviceAddr a = vmFlashRecordAddress(vm, dataHandle);
        const std::uint8_t* p = a ? devPtr(a) : nullptr;
        if (p != m->dataSectionHeader) m->dataSectionHeader = p;
    }
    // Derived table: the virtual-method tables behind their record's header.
    if (m->vtableRecordHandle != 0) {
        const DeviceAddr a = vmFlashRecordAddress(vm, m->vtableRecordHandle);
        m->vtables = a ? devPtr(a) + 12 : nullptr;
    }
    // and the reference maps behind the FieldRef record's header.
    if (m->fieldRefRecordHandle != 0) {
        const DeviceAddr a = vmFlashRecordAddress(vm, m->fieldRefRecordHandle);
        m->referenceMaps = a ? devPtr(a) + 8 : nullptr;
    }
}

ClassRef vmObjectClassRef(const std::uint8_t* header, const VmInstance* vm) {
    return vmClassTableLookup(vm, vmObjectClassId(header));
}

void vmRefreshVtableCache(VmInstance* vm, bool force) {
    // Forced after the class table changed: its class ids may name other classes now.
    if (force) vmClearInstanceTestCache(vm);
    // The instance-test cache above is cleared even before the VM has started; the rest waits
    // until then.
    if (!vmStateFlag(vm, vmstate::kStarted)) return;
    const std::uint32_t edition = vm->editionPointer ? *vm->editionPointer : 0;
    // This edition stamp is separate from the one vmCheckFlashEdition keeps, so a forced refresh
    // does not hide a pending rebase.
    if (!force && edition == vm->vtableCacheEdition) return;
    vm->vtableCacheEdition = edition;
    if (!vm->vtableCache) return;
    // Class ids beyond the cache's capacity have no slot and are left out.
    const std::uint32_t n = std::min(vm->classTableCount, vm->vtableCacheCapacity);
    for (std::uint32_t id = 0; id < n; ++id) {
        const ClassRef c = vmClassTableLookup(vm, id);
        if (c == kNoClass) continue;
        const VmModule* m = vmClassRefModule(vm, c);
        // Entries of modules with fixed code or data are not rewritten and keep their value.
        if (!m || vmModuleFlag(m, modflag::kFixedCode) || vmModuleFlag(m, modflag::kFixedData) || m->vtableRecordHandle == 0)
            continue;
        vm->vtableCache[id] = vmModuleVtable(m, vmClassRefClassIndex(c));
    }
}

void vmRebaseFlashPointers(VmInstance* vm) {
    // 1. The running thread's position as a distance from its module's code.
    const VmThread* current = vmCurrentThreadRecord(vm);
    VmModule* running = current ? current->module : nullptr;
    std::ptrdiff_t delta = 0;
    // Must be taken before the module's code base changes. With the base at 0x5000 and the pointer
    // at 0x5010 the distance is 0x10, and after a move to 0x8000 the pointer becomes 0x8010.
    if (running && running->codeBase && vm->interpreterCodePointer) delta = vm->interpreterCodePointer - running->codeBase;
    // 2. Code modules.
    for (VmModule* m = vmFirstModule(vm); m; m = vmModuleNext(vm, m)) vmModuleSyncPointers(m, vm);
    // 3. Chunk modules.
    for (VmModule* m = vmFirstSecondaryModule(vm); m; m = vmModuleNextSecondary(vm, m)) {
        if (vmModuleIsListed(m)) {
            vmModuleSyncPointers(m, vm);
        } else if (vmModuleFlag(m, modflag::kFlashChunk)) {
            // A flash chunk holds only objects, so its record address is all there is to renew.
            const DeviceAddr a = m->codeRecordHandle ? vmFlashRecordAddress(vm, m->codeRecordHandle) : 0;
            if (a != m->recordAddress) m->recordAddress = a;
        }
    }
    // 5. Class table arrays, 6 bytes into their records.
    if (vm->classTableModuleRecord) {
        const DeviceAddr a = vmFlashRecordAddress(vm, vm->classTableModuleRecord);
        vm->classTableModules = a ? devPtr(a) + 6 : nullptr;
    }
    if (vm->classTableIndexRecord) {
        const DeviceAddr a = vmFlashRecordAddress(vm, vm->classTableIndexRecord);
        vm->classTableIndexes = a ? devPtr(a) + 6 : nullptr;
    }
    // 6. The running thread keeps its code offset.
    if (running && running->codeBase && vm->interpreterCodePointer) vm->interpreterCodePointer = running->codeBase + delta;
    // 7. Virtual-table cache.
    vmRefreshVtableCache(vm, false);
    // 8. Breakpoint addresses, numbered over the main list in order.
    if (vm->breakpointAddressTable) {
        // Slot 0 of the table holds the count and the addresses follow: modules with 2 and 3
        // breakpoints fill slots 1 to 2 and 3 to 5. The index runs on across modules, so the list
        // order must match the one used to number them.
        std::uint32_t i = 0;
        const std::uint32_t count = vm->breakpointAddressTable[0];
        for (VmModule* m = vmFirstModule(vm); m; m = vmModuleNext(vm, m))
            for (std::uint32_t b = 0; b < m->breakpointCount && i < count; ++b, ++i) {
                const std::uint8_t* code = m->codeBase;
                vm->breakpointAddressTable[1 + i] = devAddr(code + rdU16(m->breakpointRecords + 4 * b));
            }
    }
}

} // namespace tarnel::jvm
