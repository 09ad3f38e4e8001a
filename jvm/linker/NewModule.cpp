/*
 * Builds the in-memory module of a stored code record and resizes its link table around a link.
 * Creation checks the code and data records before it allocates anything, then picks an index,
 * allocates the tables and fills in the module before entering it in the module table. Growing and
 * shrinking share one helper that swaps the table and leaves the module record in place. The slot
 * count and slot names are read from the data section, so they do not depend on what the link
 * table holds.
 */
#include "jvm/linker/NewModule.h"

#include "jvm/core/FlashEdition.h"
#include "jvm/core/ObjectStorage.h"
#include "jvm/core/TransientHeap.h"
#include "jvm/core/VmInstance.h"
#include "jvm/linker/DataSection.h"
#include "jvm/linker/InstanceLayout.h"
#include "jvm/linker/ModuleLinker.h"

#include <algorithm>
#include <cstring>

namespace tarnel::jvm {

namespace {

constexpr std::uint32_t kDataRecordTag = 0xFFFFDA7A;
constexpr std::uint32_t kHeaderModuleNumber = 4, kHeaderDataRecord = 28;


std::uint32_t freeModuleIndex(const VmInstance* vm, std::uint32_t held) {
    // The module table may be smaller than the index range: with 100 slots the last index tried is
    // 99. Index 0 is never handed out, which lets 0 mean that none is free.
    const std::uint32_t last = std::min(kLastCodeModule, vm->moduleSlots - 1);
    if (held >= 1 && held <= last && !vmModuleTableGet(vm, held)) return held;
    for (std::uint32_t i = 1; i <= last; ++i)
        if (!vmModuleTableGet(vm, i)) return i;
    return 0;
}

// Gives the module a link table of `capacity` entries holding the entries
// in use, the rest 513; false when memory is short.
bool replaceLinkTable(VmInstance* vm, VmModule* m, std::uint32_t capacity) {
    // The new table is allocated while the old one is still in place, because the entries are
    // copied across and a failure must leave the module with a usable table.
    auto* table = static_cast<std::uint16_t*>(vmTransientHeapAlloc(&vm->transient, 2 * capacity, ttag::kFixed));
    if (!table) return false;
    // With 12 slots in use and a capacity of 255, entries 0-11 are copied and 12-254 are set to
    // 513.
    const std::uint32_t used = std::min<std::uint32_t>(m->slotCount, capacity);
    if (m->slotIndexes) std::copy_n(m->slotIndexes, used, table);
    std::fill(table + used, table + capacity, static_cast<std::uint16_t>(kRemovedModule));
    if (m->slotIndexes) vmTransientHeapFree(&vm->transient, m->slotIndexes);
    m->slotIndexes = table;
    m->slotCapacity = static_cast<std::uint16_t>(capacity);
    return true;
}

} // namespace

VmModule* vmGrowLinkTable(VmInstance* vm, VmModule* m) {
    // A table already at full capacity is kept as it is, but the list record's entries are still
    // restored into it below.
    if (m->slotCapacity < kLinkTableCapacity && !replaceLinkTable(vm, m, kLinkTableCapacity)) return nullptr;
    // Entries that do not fit leave the table as it is; the module's
    // fixups are then not current and it is linked afresh.
    vmRestoreListedSlots(vm, m, vmModuleListRecord(vm, m));
    return m;
}

VmModule* vmShrinkLinkTable(VmInstance* vm, VmModule* m) {
    // At least one entry is kept even when no slot is in use, so the table never shrinks to size
    // zero.
    const std::uint32_t used = std::max<std::uint32_t>(m->slotCount, 1);
    if (m->slotCapacity > used) replaceLinkTable(vm, m, used);
    return m;
}

std::uint32_t vmModuleSlotCount(const VmInstance* vm, const VmModule* m) {
    const DataSectionReader ds(vmModuleDataBytes(vm, m));
    return ds.importCount() + ds.siblingNames().count;
}

std::string_view vmModuleSlotName(const VmInstance* vm, const VmModule* m, std::uint32_t slot) {
    const DataSectionReader ds(vmModuleDataBytes(vm, m));
    const std::uint32_t imports = ds.importCount();
    std::optional<std::string_view> name;
    if (slot < imports) {
        name = ds.name(ds.importName(slot));
    } else {
        const EntryRun siblings = ds.siblingNames();
        // Sibling names continue the numbering after the imports: with 3 imports, slot 4 is
        // sibling 1, whose name reference is the u16 at siblings.start + 2.
        if (slot - imports < siblings.count) name = ds.name(ds.u16(siblings.start + 2 * (slot - imports)));
    }
    return ds.ok() && name ? *name : std::string_view();
}

VmModule* vmNewModule(VmInstance* vm, std::uint32_t codeRecordHandle, VmStatus* status) {
    *status = kLinkFailed;
    const auto code = vmStoredRecord(vm, codeRecordHandle);
    if (code.size() < kModuleHeaderSize || rdU32(code.data()) != kModuleTag) return nullptr;
    const std::uint32_t dataHandle = rdU32(code.data() + kHeaderDataRecord);
    const auto data = vmStoredRecord(vm, dataHandle);
    // The data section follows an 8-byte record header, so a record of 8 bytes or fewer has no
    // section to read.
    if (data.size() <= 8 || rdU32(data.data()) != kDataRecordTag) return nullptr;
    const DataSectionReader ds(data.subspan(8));
    const std::uint32_t slots = ds.importCount() + ds.siblingNames().count;
    // The reader's state is tested after both counts are read, so a count from a failed read is
    // not used. Slot 0 stands for the module itself, hence at least one import is required.
    if (!ds.ok() || ds.importCount() == 0 || slots > kLinkTableCapacity) return nullptr;

    *status = status::kOutOfMemory;
    // Failures from here on are shortages, of a free index or of memory, and no longer a malformed
    // record.
    const std::uint32_t index = freeModuleIndex(vm, rdU32(code.data() + kHeaderModuleNumber));
    if (index == 0) return nullptr;
    VmModule* m = vmNewModuleRecord(vm);
    if (!m) return nullptr;
    const std::uint32_t capacity = std::max<std::uint32_t>(slots, 1);
    m->slotIndexes = static_cast<std::uint16_t*>(vmTransientHeapAlloc(&vm->transient, 2 * capacity, ttag::kFixed));
    // A section that asks for no call slots still gets one. Each takes 4 bytes, so 10 slots make
    // an area of 40.
    const std::uint16_t callSlots = std::max<std::uint16_t>(1, ds.u16(2));
    m->callCache = static_cast<std::uint8_t*>(vmTransientHeapAlloc(&vm->transient, 4u * callSlots, ttag::kFixed));
    // Testing both allocations together gives one cleanup path, which frees whichever succeeded
    // and then the module record. The chosen index has not been taken yet, so it needs no release.
    if (!m->slotIndexes || !m->callCache) {
        if (m->slotIndexes) vmTransientHeapFree(&vm->transient, m->slotIndexes);
        if (m->callCache) vmTransientHeapFree(&vm->transient, m->callCache);
        vmTransientHeapFree(&vm->transient, m);
        return nullptr;
    }
    m->callCacheBytes = 4u * callSlots;
    std::memset(m->callCache, 0xFF, m->callCacheBytes);
    std::fill(m->slotIndexes, m->slotIndexes + capacity, static_cast<std::uint16_t>(kRemovedModule));
    m->slotIndexes[0] = static_cast<std::uint16_t>(index);
    m->slotCount = static_cast<std::uint16_t>(slots);
    m->slotCapacity = static_cast<std::uint16_t>(capacity);
    m->codeRecordHandle = codeRecordHandle;
    m->dataRecordHandle = dataHandle;
    m->staticsCount = ds.staticSlotCount();
    // This waits until the fields above are set, because from here on the module can be found
    // through its index.
    vmSetModuleSlot(vm, m, index);
    vmModuleSyncPointers(m, vm);
    *status = status::kOk;
    return m;
}

} // namespace tarnel::jvm
