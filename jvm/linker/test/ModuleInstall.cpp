/*
 * Files a module's code and data sections as two records of the fake flash, then builds the VM's
 * module record around their handles. The link table and call cache come from the VM's transient
 * heap, so the VM must already exist. Nothing is linked here; installRuntime takes the same path
 * with an image that is written once and reused for each later VM.
 */
#include "jvm/linker/test/ModuleInstall.h"

#include "jvm/core/FlashEdition.h"
#include "jvm/core/ObjectStorage.h"
#include "jvm/core/TransientHeap.h"
#include "jvm/core/VmInstance.h"
#include "jvm/linker/test/ModuleFixtures.h"

#include <algorithm>
#include <cstring>

namespace tarnel::jvm::test {

// Returns null when the module record or one of the two heap blocks cannot be had; the module
// enters the table only at the end, so `index` is then not set.
VmModule* installModule(FakeHost& host, VmInstance* vm, std::uint32_t index, std::span<const std::uint8_t> code,
                        std::span<const std::uint8_t> data, const std::vector<std::uint16_t>& imports,
                        const std::vector<std::uint16_t>& siblings) {
    // With imports {1} and a count byte of 3, one kRuntimeIndex is added, giving {1, 500}.
    std::vector<std::uint16_t> slots(imports);
    // Byte 4 of the data section counts the module itself and its imports.
    if (data.size() > 4)
        while (slots.size() + 1 < data[4]) slots.push_back(kRuntimeIndex);
    // Bytes 4 to 7 stay 0, the module number of a module not yet linked.
    std::vector<std::uint8_t> record(8, 0);
    wrU32(&record[0], 0xFFFFDA7A);
    record.insert(record.end(), data.begin(), data.end());
    VmModule* m = vmNewModuleRecord(vm);
    if (!m) return nullptr;
    m->codeRecordHandle = host.addRecord(code.data(), static_cast<std::uint32_t>(code.size()));
    m->dataRecordHandle = host.addRecord(record.data(), static_cast<std::uint32_t>(record.size()));
    // Two imports and three siblings give 6 entries and room for 14; the spare 8 are left
    // unwritten, so readers must stop at slotCount.
    const auto count = static_cast<std::uint16_t>(1 + slots.size() + siblings.size());
    const auto capacity = static_cast<std::uint16_t>(count + 8);
    m->slotIndexes = static_cast<std::uint16_t*>(vmTransientHeapAlloc(&vm->transient, 2u * capacity, ttag::kFixed));
    if (!m->slotIndexes) return nullptr;
    m->slotIndexes[0] = static_cast<std::uint16_t>(index);
    std::uint16_t* at = m->slotIndexes + 1;
    for (std::uint16_t i : slots) *at++ = i;
    for (std::uint16_t s : siblings) *at++ = s;
    m->slotCount = count;
    m->slotCapacity = capacity;
    // The call cache as module creation sizes it: the call-cache slots of
    // data-section word 2 (at least one), every entry empty.
    const std::uint32_t callSlots = std::max<std::uint32_t>(1, data.size() >= 4 ? rdU16(&data[2]) : 0);
    m->callCache = static_cast<std::uint8_t*>(vmTransientHeapAlloc(&vm->transient, 4 * callSlots, ttag::kFixed));
    if (!m->callCache) return nullptr;
    m->callCacheBytes = 4 * callSlots;
    std::memset(m->callCache, 0xFF, m->callCacheBytes);
    if (data.size() >= 40) m->staticsCount = rdU16(&data[38]);  // the static slot count, as module creation reads it
    vmSetModuleSlot(vm, m, index);
    vmModuleSyncPointers(m, vm);
    return m;
}

VmModule* installRuntime(FakeHost& host, VmInstance* vm) {
    static const tools::UnlinkedModule runtime = tools::writeUnlinkedModule(runtimeModule());
    // The code header takes 44 bytes, so this span ends where the code does.
    return installModule(host, vm, kRuntimeIndex, {runtime.file.data(), 44 + runtime.code.size()}, runtime.data);
}

} // namespace tarnel::jvm::test
